#include "cli/demo_night.h"
#include "cli/night_random.h"

#include "core/file_write.h"
#include "core/image_buffer.h"
#include "core/parallel.h"
#include "core/picture_file.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <turbojpeg.h>

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Sky rotation during one 30-second exposure. Without a pause the arcs of one frame end where
// the next frame's begin and a maximum stack draws unbroken trails.
constexpr double kOmega = 0.0022;
constexpr double kExposureSeconds = 30.0;

struct Star {
    double radius;
    double angle;
    int brightness;
    int tintRed;
    int tintBlue;
};

struct Point {
    double x;
    double y;
};

// Everything that stays the same from frame to frame.
struct Night {
    int width = 0;
    int height = 0;
    int frames = 0;
    bool camera = false;
    double turnPerFrame = kOmega; // from one exposure's start to the next's
    double poleX = 0;
    double poleY = 0;
    std::vector<Star> stars;
    std::vector<int> horizon; // first foreground row of each column
    std::vector<Point> hotPixels;
    // The plane crosses the sky during a few frames; the meteor flashes in one.
    int planeFirst = 0;
    int planeFrames = 0;
    Point planeFrom {};
    Point planeTo {};
    int meteorFrame = 0;
    Point meteorFrom {};
    Point meteorTo {};
};

double hillsAt(int x, int width, int height)
{
    const double t = double(x) / width;
    return height * (0.80 + 0.05 * std::sin(t * 9.0) + 0.025 * std::sin(t * 27.0 + 1.0));
}

// A tree line on the hills: narrow cones that rise above the ridge here and there.
double treesAt(int x, int width, int height)
{
    const double pitch = std::max(6.0, width / 90.0);
    const double u = std::fmod(x, pitch) / pitch; // 0..1 across one tree
    const int tree = int(x / pitch);
    const bool grows = ((tree * 2654435761u) >> 7) % 5 < 2;
    if (!grows) return 0.0;
    const double tall = height * (0.02 + 0.03 * (((tree * 40503u) >> 5) % 7) / 6.0);
    return tall * std::max(0.0, 1.0 - std::abs(u - 0.5) * 2.2);
}

void addLight(ImageBuffer& img, int x, int y, double red, double green, double blue)
{
    std::uint8_t* p = img.row(y) + 4 * x;
    const auto put = [](std::uint8_t& c, double v) {
        c = std::uint8_t(std::clamp(int(c) + int(std::lround(v)), 0, 255));
    };
    put(p[0], blue);
    put(p[1], green);
    put(p[2], red);
}

// A soft dot at (cx, cy): adds level times a Gaussian of the distance, above the horizon only.
void dot(ImageBuffer& img, const Night& n, double cx, double cy, double level, int tintRed,
    int tintBlue, double spread)
{
    const int ix = int(std::lround(cx)), iy = int(std::lround(cy));
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const int x = ix + dx, y = iy + dy;
            if (x < 0 || y < 0 || x >= n.width || y >= n.height) continue;
            if (y >= n.horizon[std::size_t(x)]) continue;
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            const double f = std::exp(-d2 / spread);
            if (f < 0.02) continue;
            addLight(img, x, y, (level + tintRed) * f, level * f, (level + tintBlue) * f);
        }
}

// A straight streak from a to b drawn with soft dots half a pixel apart: dashed when dashEvery
// is set, and fading in and out along its length when tapered (a meteor).
void streak(ImageBuffer& img, const Night& n, Point a, Point b, double level, double spread,
    double dashEvery = 0.0, bool tapered = false)
{
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const int steps = std::max(1, int(length * 2));
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        if (dashEvery > 0 && std::fmod(t * length, dashEvery) > dashEvery * 0.35) continue;
        const double shade = tapered ? std::sin(3.14159265 * std::pow(t, 0.7)) : 1.0;
        dot(img, n, a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, level * shade, 0, 0, spread);
    }
}

void renderSky(ImageBuffer& img, const Night& n, int k)
{
    const int w = n.width, h = n.height;
    // Light pollution low on one side, darker towards the zenith; the sky slowly brightens
    // over the night as the moon rises.
    const double dawn = 4.0 * k / std::max(1, n.frames);
    for (int y = 0; y < h; ++y) {
        NightRandom rng { 0x9E3779B97F4A7C15ull ^ (std::uint64_t(k) << 32) ^ std::uint64_t(y + 1) };
        std::uint8_t* row = img.row(y);
        const double height01 = double(y) / h;
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = row + 4 * x;
            const std::uint32_t r = rng.next();
            if (y >= n.horizon[std::size_t(x)]) {
                // The foreground: nearly black, a little lighter towards the bottom.
                const int base = 6 + int(6 * (y - n.horizon[std::size_t(x)]) / double(h));
                p[0] = std::uint8_t(base + (r & 3));
                p[1] = std::uint8_t(base + 1 + ((r >> 2) & 3));
                p[2] = std::uint8_t(base + 2 + ((r >> 4) & 3));
            } else {
                const double side = double(x) / w;
                const double glow = 10 + 26 * height01 * height01 + 14 * side * height01 + dawn;
                const int noise = int((r & 15) + ((r >> 4) & 15)) / 3 - 5;
                // A sensor's noise differs in every channel: three sums of two uniform draws,
                // a spread of about 6 levels.
                int blue = noise, green = noise, red = noise + int((r >> 8) & 3);
                if (n.camera) {
                    const std::uint32_t q = rng.next();
                    blue = int((r >> 12) & 31) + int(q & 31) - 31;
                    green = int((r >> 17) & 31) + int((q >> 5) & 31) - 31;
                    red = int((r >> 22) & 31) + int((q >> 10) & 31) - 31;
                    blue /= 2;
                    green /= 2;
                    red /= 2;
                }
                p[0] = std::uint8_t(std::clamp(int(glow) + 5 + blue, 0, 255));
                p[1] = std::uint8_t(std::clamp(int(glow) + 2 + green, 0, 255));
                p[2] = std::uint8_t(std::clamp(int(glow * 1.15) + red, 0, 255));
            }
            p[3] = 255;
        }
    }

    // Each star sweeps its arc of this exposure; a longer arc spreads the same light wider,
    // so faint stars fade a little towards the pole's far side.
    for (const Star& s : n.stars) {
        const double a0 = s.angle + n.turnPerFrame * k;
        const double arc = s.radius * kOmega;
        const int samples = std::max(1, int(arc * 2.0));
        const double level = s.brightness * std::clamp(2.5 / std::max(arc, 1.0), 0.55, 1.0);
        for (int i = 0; i <= samples; ++i) {
            const double a = a0 + kOmega * i / samples;
            const double cx = n.poleX + s.radius * std::cos(a);
            const double cy = n.poleY + s.radius * std::sin(a);
            if (cx < -3 || cy < -3 || cx > w + 3 || cy > h + 3) continue;
            dot(img, n, cx, cy, level / std::max(1.0, samples / 2.0) + level * 0.35, s.tintRed,
                s.tintBlue, 0.9);
        }
    }

    // The plane: a dashed line (its blinking light) with a steady, fainter trace.
    const int planeStep = k - n.planeFirst;
    if (planeStep >= 0 && planeStep < n.planeFrames) {
        const auto at = [&](double t) {
            return Point { n.planeFrom.x + (n.planeTo.x - n.planeFrom.x) * t,
                n.planeFrom.y + (n.planeTo.y - n.planeFrom.y) * t };
        };
        const Point a = at(double(planeStep) / n.planeFrames);
        const Point b = at(double(planeStep + 1) / n.planeFrames);
        streak(img, n, a, b, 60, 0.6);
        streak(img, n, a, b, 200, 1.0, std::max(8.0, w / 120.0));
    }
    if (k == n.meteorFrame) streak(img, n, n.meteorFrom, n.meteorTo, 240, 1.6, 0.0, true);

    // Hot pixels of the sensor: the same spots, equally bright, in every frame.
    for (const Point& hot : n.hotPixels) {
        std::uint8_t* p = img.row(int(hot.y)) + 4 * int(hot.x);
        p[0] = 90;
        p[1] = 70;
        p[2] = 250;
    }
}

Night planNight(int frames, int width, int height, bool camera, double pauseSeconds)
{
    Night n;
    n.camera = camera;
    n.turnPerFrame = kOmega * (kExposureSeconds + pauseSeconds) / kExposureSeconds;
    n.width = width;
    n.height = height;
    n.frames = frames;
    NightRandom rng { 0x1234567887654321ull };
    n.poleX = width * 0.62;
    n.poleY = height * 0.12;
    const double reach = std::hypot(std::max(n.poleX, width - n.poleX), height);
    const int count = std::max(150, int(700.0 * width * height / (1920.0 * 1280.0)));
    n.stars.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        Star s;
        s.radius = reach * std::sqrt(rng.unit());
        s.angle = rng.unit() * kTwoPi;
        const double m = rng.unit();
        s.brightness = int(35 + 220 * m * m * m);
        s.tintRed = int(rng.unit() * 50) - 25;
        s.tintBlue = -s.tintRed;
        n.stars.push_back(s);
    }
    n.horizon.resize(std::size_t(width));
    for (int x = 0; x < width; ++x)
        n.horizon[std::size_t(x)]
            = std::clamp(int(hillsAt(x, width, height) - treesAt(x, width, height)), 0, height);
    const int hot = std::max(3, width * height / 400000);
    for (int i = 0; i < hot; ++i)
        n.hotPixels.push_back({ std::floor(rng.unit() * width), std::floor(rng.unit() * height) });
    n.planeFirst = frames / 4;
    n.planeFrames = std::max(1, std::min(frames - n.planeFirst, 4));
    n.planeFrom = { width * 0.05, height * 0.55 };
    n.planeTo = { width * 0.70, height * 0.30 };
    n.meteorFrame = frames * 2 / 3;
    n.meteorFrom = { width * 0.22, height * 0.18 };
    n.meteorTo = { width * 0.34, height * 0.36 };
    return n;
}

// A camera's file: quality 92, 4:2:0, through the one write routine.
IoStatus saveAsCamera(const ImageBuffer& img, const QString& name)
{
    tjhandle handle = tjInitCompress();
    if (!handle) return PictureFailure(PictureReason::OutOfMemory);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(handle, img.bits(), img.width(), int(img.stride()), img.height(),
        TJPF_BGRX, &data, &size, TJSAMP_420, 92, 0);
    IoStatus status = failed
        ? IoStatus::failure(QString::fromLatin1(tjGetErrorStr2(handle)))
        : WriteReplacing(name, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    tjFree(data);
    tjDestroy(handle);
    return status;
}

} // namespace

DemoNightOutcome WriteDemoNight(
    const QString& folder, int frames, int width, int height, bool camera, double pauseSeconds)
{
    DemoNightOutcome outcome;
    if (frames <= 0 || width <= 0 || height <= 0) return outcome;
    if (!QDir().mkpath(folder)) {
        // QDir gives no reason: the system's comes from making the folder itself.
        const int error = ::mkdir(QFile::encodeName(folder).constData(), 0777) == 0 ? 0 : errno;
        outcome.unwritten.emplace_back(
            folder, QString::fromLocal8Bit(std::strerror(error ? error : ENOENT)));
        return outcome;
    }
    const Night night = planNight(frames, width, height, camera, std::max(0.0, pauseSeconds));

    std::atomic<int> next { 0 };
    std::vector<IoStatus> saved(std::size_t(frames), IoStatus::success());
    std::vector<QString> names(static_cast<std::size_t>(frames));
    const int threads = std::max(1, std::min(frames, UsableCores()));
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(threads));
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            ImageBuffer img;
            const bool sized = img.resize(width, height);
            for (int k = next++; k < frames; k = next++) {
                QString& name = names[std::size_t(k)];
                name = QDir(folder).filePath(
                    QStringLiteral("night_%1.jpg").arg(k + 1, 4, 10, QLatin1Char('0')));
                if (!sized) {
                    saved[std::size_t(k)] = PictureFailure(PictureReason::OutOfMemory);
                    continue;
                }
                renderSky(img, night, k);
                saved[std::size_t(k)] = camera ? saveAsCamera(img, name) : SavePicture(img, name);
            }
        });
    for (std::thread& t : pool)
        t.join();
    for (std::size_t k = 0; k < saved.size(); ++k) {
        if (saved[k])
            ++outcome.written;
        else
            outcome.unwritten.emplace_back(names[k], saved[k].message);
    }
    return outcome;
}
