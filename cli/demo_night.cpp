#include "cli/demo_night.h"

#include "core/image_buffer.h"
#include "core/parallel.h"
#include "core/picture_file.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct Star {
    double radius;
    double angle;
    int brightness;
    int tintRed;
    int tintBlue;
};

struct Rng {
    std::uint64_t s;
    std::uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return std::uint32_t(s >> 16);
    }
    double unit() { return (next() & 0xffffff) / double(0x1000000); }
};

double horizonAt(int x, int width, int height)
{
    const double t = double(x) / width;
    return height * (0.80 + 0.05 * std::sin(t * 9.0) + 0.025 * std::sin(t * 27.0 + 1.0));
}

void renderFrame(ImageBuffer& img, int k, const std::vector<Star>& stars, double poleX,
    double poleY, const std::vector<int>& horizon)
{
    const int w = img.width(), h = img.height();
    for (int y = 0; y < h; ++y) {
        Rng rng { 0x9E3779B97F4A7C15ull ^ (std::uint64_t(k) << 32) ^ std::uint64_t(y + 1) };
        std::uint8_t* row = img.row(y);
        const int glow = 14 + 18 * y / h;
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = row + 4 * x;
            const std::uint32_t r = rng.next();
            if (y >= horizon[std::size_t(x)]) {
                p[0] = std::uint8_t(7 + (r & 3));
                p[1] = std::uint8_t(8 + ((r >> 2) & 3));
                p[2] = std::uint8_t(9 + ((r >> 4) & 3));
            } else {
                const int n = int((r & 15) + ((r >> 4) & 15)) / 3 - 5;
                p[0] = std::uint8_t(std::clamp(glow + 6 + n, 0, 255));
                p[1] = std::uint8_t(std::clamp(glow + 2 + n, 0, 255));
                p[2] = std::uint8_t(std::clamp(glow + n + int((r >> 8) & 3), 0, 255));
            }
            p[3] = 255;
        }
    }
    const double omega = 0.0045; // radians per frame, about a 50-second exposure
    for (const Star& s : stars) {
        const double a = s.angle + omega * k;
        const double cx = poleX + s.radius * std::cos(a);
        const double cy = poleY + s.radius * std::sin(a);
        const int ix = int(std::lround(cx)), iy = int(std::lround(cy));
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int x = ix + dx, y = iy + dy;
                if (x < 0 || y < 0 || x >= w || y >= h || y >= horizon[std::size_t(x)]) continue;
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                const double f = std::exp(-d2 / 1.1);
                std::uint8_t* p = img.row(y) + 4 * x;
                const auto add
                    = [&](int c, int v) { p[c] = std::uint8_t(std::min(255, p[c] + int(v * f))); };
                add(2, s.brightness + s.tintRed);
                add(1, s.brightness);
                add(0, s.brightness + s.tintBlue);
            }
    }
}

} // namespace

int WriteDemoNight(const QString& folder, int frames, int width, int height)
{
    if (!QDir().mkpath(folder) || frames <= 0 || width <= 0 || height <= 0) return 0;
    Rng rng { 0x1234567887654321ull };
    const double poleX = width * 0.62, poleY = height * 0.12;
    const double reach = std::hypot(std::max(poleX, width - poleX), height);
    const int count = std::max(150, int(600.0 * width * height / (1920.0 * 1280.0)));
    std::vector<Star> stars;
    stars.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const double u = rng.unit();
        Star s;
        s.radius = reach * std::sqrt(u);
        s.angle = rng.unit() * 6.283185307179586;
        const double m = rng.unit();
        s.brightness = int(40 + 215 * m * m * m);
        s.tintRed = int(rng.unit() * 40) - 20;
        s.tintBlue = -s.tintRed;
        stars.push_back(s);
    }
    std::vector<int> horizon(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        horizon[std::size_t(x)] = int(horizonAt(x, width, height));

    std::atomic<int> next { 0 };
    std::atomic<int> written { 0 };
    const int threads = std::max(1, std::min(frames, UsableCores()));
    std::vector<std::thread> pool;
    pool.reserve(std::size_t(threads));
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            ImageBuffer img;
            if (!img.resize(width, height)) return;
            for (int k = next++; k < frames; k = next++) {
                renderFrame(img, k, stars, poleX, poleY, horizon);
                QString name = QDir(folder).filePath(
                    QStringLiteral("night_%1.jpg").arg(k + 1, 4, 10, QLatin1Char('0')));
                if (SavePicture(img, name)) ++written;
            }
        });
    for (std::thread& t : pool)
        t.join();
    return written;
}
