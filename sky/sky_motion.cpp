#include "sky/sky_motion.h"

#include "core/jpeg_codec.h"
#include "core/parallel.h"
#include "core/picture_read.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

namespace {

// Spots larger than this (in reduced pixels) are no star, nor a star's short arc.
constexpr int kMaxStarArea = 160;
constexpr int kMaxStarLength = 28;
constexpr std::size_t kMaxStars = 600;
// The brightest stars of a frame seed the match: few enough to be far apart.
constexpr std::size_t kSeedStars = 200;
constexpr std::size_t kCandidates = 8;
constexpr int kMinMatches = 6;

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    const auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

struct Match {
    double x0, y0; // frame i, relative to the frame's centre
    double x1, y1; // frame i + 1
};

// A uniform grid over star positions, for finding the stars near a point.
class StarGrid {
public:
    StarGrid(const std::vector<SkyStar>& stars, double cell)
        : m_stars(stars)
        , m_cell(std::max(cell, 1.0))
    {
        if (stars.empty()) return;
        m_minX = m_maxX = stars[0].x;
        m_minY = m_maxY = stars[0].y;
        for (const SkyStar& s : stars) {
            m_minX = std::min(m_minX, s.x);
            m_maxX = std::max(m_maxX, s.x);
            m_minY = std::min(m_minY, s.y);
            m_maxY = std::max(m_maxY, s.y);
        }
        m_columns = int((m_maxX - m_minX) / m_cell) + 1;
        m_rows = int((m_maxY - m_minY) / m_cell) + 1;
        m_cells.resize(std::size_t(m_columns) * std::size_t(m_rows));
        for (std::size_t i = 0; i < stars.size(); ++i)
            m_cells[cellOf(stars[i].x, stars[i].y)].push_back(int(i));
    }

    // Indexes of the stars within radius of (x, y), nearest first.
    std::vector<int> near(double x, double y, double radius) const
    {
        std::vector<std::pair<double, int>> found;
        (void)within(x, y, radius, [&](double d, int i) {
            found.emplace_back(d, i);
            return false;
        });
        std::sort(found.begin(), found.end());
        std::vector<int> out;
        out.reserve(found.size());
        for (const auto& f : found)
            out.push_back(f.second);
        return out;
    }

    // Whether any star lies within radius of (x, y): near()'s test, without the list.
    bool hasNear(double x, double y, double radius) const
    {
        return within(x, y, radius, [](double, int) { return true; });
    }

private:
    // Calls take(distance, index) for the stars within radius of (x, y), cell by cell, until it
    // returns true; whether it did.
    template <typename Take> bool within(double x, double y, double radius, Take&& take) const
    {
        if (m_cells.empty()) return false;
        const int c0 = std::max(0, int((x - radius - m_minX) / m_cell));
        const int c1 = std::min(m_columns - 1, int((x + radius - m_minX) / m_cell));
        const int r0 = std::max(0, int((y - radius - m_minY) / m_cell));
        const int r1 = std::min(m_rows - 1, int((y + radius - m_minY) / m_cell));
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                for (const int i :
                    m_cells[std::size_t(r) * std::size_t(m_columns) + std::size_t(c)]) {
                    const double d
                        = std::hypot(m_stars[std::size_t(i)].x - x, m_stars[std::size_t(i)].y - y);
                    if (d <= radius && take(d, i)) return true;
                }
        return false;
    }

    std::size_t cellOf(double x, double y) const
    {
        const int c = std::clamp(int((x - m_minX) / m_cell), 0, m_columns - 1);
        const int r = std::clamp(int((y - m_minY) / m_cell), 0, m_rows - 1);
        return std::size_t(r) * std::size_t(m_columns) + std::size_t(c);
    }

    const std::vector<SkyStar>& m_stars;
    double m_cell;
    double m_minX = 0, m_maxX = 0, m_minY = 0, m_maxY = 0;
    int m_columns = 0;
    int m_rows = 0;
    std::vector<std::vector<int>> m_cells;
};

bool fitPartial(const std::vector<cv::Point2f>& from, const std::vector<cv::Point2f>& to,
    double threshold, cv::Mat& model, std::vector<uchar>& inliers)
{
    if (from.size() < 2) return false;
    try {
        model = cv::estimateAffinePartial2D(
            from, to, inliers, cv::RANSAC, threshold, 5000, 0.999, 10);
    } catch (const cv::Exception&) {
        return false;
    }
    if (model.empty()) return false;
    const double a = model.at<double>(0, 0);
    const double b = model.at<double>(1, 0);
    const double scale = std::hypot(a, b);
    return scale > 0.97 && scale < 1.03;
}

// The stars of two consecutive frames that are the same stars, found by a robust rotation fit:
// first the brightest stars against their likely partners within reach, then every star at
// the place that fit predicts. Positions relative to (cx, cy).
std::vector<Match> matchPair(const std::vector<SkyStar>& a, const std::vector<SkyStar>& b,
    double reach, double tolerance, double cx, double cy)
{
    if (a.size() < std::size_t(kMinMatches) || b.size() < std::size_t(kMinMatches)) return {};
    const StarGrid grid(b, reach);
    std::vector<cv::Point2f> from, to;
    const std::size_t seeds = std::min(a.size(), kSeedStars);
    for (std::size_t i = 0; i < seeds; ++i) {
        std::size_t taken = 0;
        for (const int j : grid.near(a[i].x, a[i].y, reach)) {
            const double ratio = b[std::size_t(j)].flux / std::max(a[i].flux, 1e-9);
            if (ratio < 0.33 || ratio > 3.0) continue;
            from.emplace_back(float(a[i].x - cx), float(a[i].y - cy));
            to.emplace_back(float(b[std::size_t(j)].x - cx), float(b[std::size_t(j)].y - cy));
            if (++taken == kCandidates) break;
        }
    }
    cv::Mat model;
    std::vector<uchar> inliers;
    if (!fitPartial(from, to, 1.5 * tolerance, model, inliers)) return {};

    // Every star where the fit puts it, each star of b taken once, nearest first.
    struct Pair {
        double distance;
        std::size_t i;
        int j;
    };
    std::vector<Pair> pairs;
    const double m00 = model.at<double>(0, 0), m01 = model.at<double>(0, 1);
    const double m02 = model.at<double>(0, 2), m10 = model.at<double>(1, 0);
    const double m11 = model.at<double>(1, 1), m12 = model.at<double>(1, 2);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = a[i].x - cx, y = a[i].y - cy;
        const double px = m00 * x + m01 * y + m02 + cx, py = m10 * x + m11 * y + m12 + cy;
        const std::vector<int> near = grid.near(px, py, 2.0 * tolerance);
        if (!near.empty())
            pairs.push_back(
                { std::hypot(b[std::size_t(near[0])].x - px, b[std::size_t(near[0])].y - py), i,
                    near[0] });
    }
    std::sort(pairs.begin(), pairs.end(),
        [](const Pair& l, const Pair& r) { return l.distance < r.distance; });
    std::vector<char> used(b.size(), 0);
    from.clear();
    to.clear();
    for (const Pair& p : pairs) {
        if (used[std::size_t(p.j)]) continue;
        used[std::size_t(p.j)] = 1;
        from.emplace_back(float(a[p.i].x - cx), float(a[p.i].y - cy));
        to.emplace_back(float(b[std::size_t(p.j)].x - cx), float(b[std::size_t(p.j)].y - cy));
    }
    if (!fitPartial(from, to, tolerance, model, inliers)) return {};
    std::vector<Match> matches;
    for (std::size_t k = 0; k < from.size(); ++k)
        if (inliers[k]) matches.push_back({ from[k].x, from[k].y, to[k].x, to[k].y });
    if (matches.size() < std::size_t(kMinMatches)) return {};
    return matches;
}

// The angle that best turns the matches about (px, py): the least-squares rotation.
double angleAbout(const std::vector<Match>& matches, double px, double py)
{
    double cross = 0, dot = 0;
    for (const Match& m : matches) {
        const double ux = m.x0 - px, uy = m.y0 - py;
        const double vx = m.x1 - px, vy = m.y1 - py;
        cross += ux * vy - uy * vx;
        dot += ux * vx + uy * vy;
    }
    return std::atan2(cross, dot);
}

double squaredError(const std::vector<Match>& matches, double px, double py, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    double sum = 0;
    for (const Match& m : matches) {
        const double ux = m.x0 - px, uy = m.y0 - py;
        const double ex = px + c * ux - s * uy - m.x1;
        const double ey = py + s * ux + c * uy - m.y1;
        sum += ex * ex + ey * ey;
    }
    return sum;
}

// One pole for every pair and an angle for each, fitted to all matches at once (Levenberg-
// Marquardt on the pole, each angle solved out through its own normal equation). Starts
// from (px, py); the angles come back in angles.
void fitPole(const std::vector<const std::vector<Match>*>& pairs, double& px, double& py,
    std::vector<double>& angles)
{
    const auto cost = [&](double x, double y, const std::vector<double>& t) {
        double sum = 0;
        for (std::size_t i = 0; i < pairs.size(); ++i)
            sum += squaredError(*pairs[i], x, y, t[i]);
        return sum;
    };
    angles.resize(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i)
        angles[i] = angleAbout(*pairs[i], px, py);
    double current = cost(px, py, angles);
    double lambda = 1e-3;
    for (int iteration = 0; iteration < 100; ++iteration) {
        // Normal equations with the angles eliminated (Schur complement on the pole).
        double s00 = 0, s01 = 0, s11 = 0, g0 = 0, g1 = 0;
        std::vector<double> hpt0(pairs.size()), hpt1(pairs.size()), htt(pairs.size()),
            gt(pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const double c = std::cos(angles[i]), s = std::sin(angles[i]);
            // Jp = I - R; Jt = R' (q - p) with R' = [-s -c; c -s].
            const double j00 = 1 - c, j01 = s, j10 = -s, j11 = 1 - c;
            double p00 = 0, p01 = 0, p11 = 0, q0 = 0, q1 = 0, pt0 = 0, pt1 = 0, tt = 0, t = 0;
            for (const Match& m : *pairs[i]) {
                const double ux = m.x0 - px, uy = m.y0 - py;
                const double rx = px + c * ux - s * uy - m.x1;
                const double ry = py + s * ux + c * uy - m.y1;
                const double jtx = -s * ux - c * uy, jty = c * ux - s * uy;
                p00 += j00 * j00 + j10 * j10;
                p01 += j00 * j01 + j10 * j11;
                p11 += j01 * j01 + j11 * j11;
                q0 += j00 * rx + j10 * ry;
                q1 += j01 * rx + j11 * ry;
                pt0 += j00 * jtx + j10 * jty;
                pt1 += j01 * jtx + j11 * jty;
                tt += jtx * jtx + jty * jty;
                t += jtx * rx + jty * ry;
            }
            s00 += p00;
            s01 += p01;
            s11 += p11;
            g0 += q0;
            g1 += q1;
            hpt0[i] = pt0;
            hpt1[i] = pt1;
            htt[i] = std::max(tt, 1e-12);
            gt[i] = t;
        }
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            s00 -= hpt0[i] * hpt0[i] / htt[i];
            s01 -= hpt0[i] * hpt1[i] / htt[i];
            s11 -= hpt1[i] * hpt1[i] / htt[i];
            g0 -= hpt0[i] * gt[i] / htt[i];
            g1 -= hpt1[i] * gt[i] / htt[i];
        }
        bool improved = false;
        for (int attempt = 0; attempt < 12 && !improved; ++attempt) {
            const double a = s00 + lambda * (s00 + 1e-12), d = s11 + lambda * (s11 + 1e-12);
            const double det = a * d - s01 * s01;
            if (!(std::abs(det) > 0)) {
                lambda *= 10;
                continue;
            }
            const double dx = -(d * g0 - s01 * g1) / det;
            const double dy = -(a * g1 - s01 * g0) / det;
            const double nx = px + dx, ny = py + dy;
            std::vector<double> t(pairs.size());
            for (std::size_t i = 0; i < pairs.size(); ++i)
                t[i] = angleAbout(*pairs[i], nx, ny);
            const double next = cost(nx, ny, t);
            if (std::isfinite(next) && next < current) {
                const double step = std::hypot(dx, dy);
                const double reach = std::hypot(px, py) + 1.0;
                px = nx;
                py = ny;
                angles = std::move(t);
                const double gain = current - next;
                current = next;
                lambda = std::max(lambda / 10, 1e-9);
                improved = true;
                if (step < 1e-6 * reach || gain < 1e-12 * current) return;
            } else {
                lambda *= 10;
            }
        }
        if (!improved) return;
    }
}

} // namespace

int ReductionFactor(int width, int height, int maxSide)
{
    const int side = std::max(width, height);
    if (maxSide <= 0 || side <= maxSide) return 1;
    return (side + maxSide - 1) / maxSide;
}

int SurveyFactor(int width, int height)
{
    const int f = ReductionFactor(width, height, kSurveySide);
    if (f == 3) return 4;
    return f > 4 ? (f + 7) / 8 * 8 : f;
}

ReducedFrame ReduceFrame(const ImageBuffer& frame, int maxSide)
{
    return ReduceFrameBy(frame, ReductionFactor(frame.width(), frame.height(), maxSide));
}

ReducedFrame ReduceFrameBy(const ImageBuffer& frame, int factor)
{
    ReducedFrame out;
    if (frame.isEmpty()) return out;
    const int f = std::clamp(factor, 1, std::min(frame.width(), frame.height()));
    out.factor = f;
    out.fullWidth = frame.width();
    out.fullHeight = frame.height();
    out.width = frame.width() / f;
    out.height = frame.height() / f;
    out.grey.assign(std::size_t(out.width) * std::size_t(out.height), 0);
    const int w = out.width;
    const int area = f * f;
    ForRowBands(out.height, 64, [&](int y0, int y1) {
        std::vector<int> sums(static_cast<std::size_t>(w));
        for (int y = y0; y < y1; ++y) {
            std::fill(sums.begin(), sums.end(), 0);
            for (int k = 0; k < f; ++k) {
                const std::uint8_t* p = frame.row(y * f + k);
                for (int x = 0; x < w; ++x) {
                    int sum = 0;
                    for (int j = 0; j < f; ++j, p += 4)
                        sum += std::max({ p[0], p[1], p[2] });
                    sums[std::size_t(x)] += sum;
                }
            }
            std::uint8_t* target = out.grey.data() + std::size_t(y) * std::size_t(w);
            for (int x = 0; x < w; ++x)
                target[x] = std::uint8_t((sums[std::size_t(x)] + area / 2) / area);
        }
    });
    return out;
}

bool ReadReducedJpeg(
    const QString& name, ReducedFrame& reduced, int (*factorFor)(int width, int height))
{
    ByteBuffer bytes;
    if (!ReadWholeFile(name, bytes) || !IsJpegData(bytes.data(), bytes.size())) return false;
    tjhandle decoder = tjInitDecompress();
    if (!decoder) return false;
    struct Closer {
        tjhandle handle;
        ~Closer() { tjDestroy(handle); }
    } closer { decoder };
    int width = 0, height = 0, subsampling = 0, colours = 0;
    if (tjDecompressHeader3(decoder, bytes.data(), (unsigned long)bytes.size(), &width, &height,
            &subsampling, &colours)
            != 0
        || width <= 0 || height <= 0
        || std::size_t(width) * std::size_t(height) * 4 > MaxPictureBytes())
        return false;
    const int factor = std::clamp(
        factorFor ? factorFor(width, height) : ReductionFactor(width, height, kReducedSide), 1,
        std::min(width, height));
    // The decoder scales by 1/2, 1/4 or 1/8 (each of its pixels is near the mean of its block):
    // the largest of these that divides the factor, the rest by block means.
    int scale = 1;
    for (const int s : { 8, 4, 2 })
        if (factor % s == 0) {
            scale = s;
            break;
        }
    const tjscalingfactor by { 1, scale };
    const int sw = TJSCALED(width, by), sh = TJSCALED(height, by);
    ImageBuffer scaled;
    if (!scaled.resize(sw, sh)) return false;
    if (tjDecompress2(decoder, bytes.data(), (unsigned long)bytes.size(), scaled.bits(), sw,
            int(scaled.stride()), sh, TJPF_BGRA, TJFLAG_ACCURATEDCT)
        != 0)
        return false;
    const int rest = factor / scale;
    reduced.factor = factor;
    reduced.fullWidth = width;
    reduced.fullHeight = height;
    reduced.width = width / factor;
    reduced.height = height / factor;
    reduced.grey.assign(std::size_t(reduced.width) * std::size_t(reduced.height), 0);
    const int area = rest * rest;
    for (int y = 0; y < reduced.height; ++y) {
        std::uint8_t* target = reduced.grey.data() + std::size_t(y) * std::size_t(reduced.width);
        if (rest == 1) {
            // The decoder's scale is the whole factor: each pixel is its own block.
            const std::uint8_t* p = scaled.row(std::min(sh - 1, y));
            for (int x = 0; x < reduced.width; ++x, p += 4)
                target[x] = std::max({ p[0], p[1], p[2] });
            continue;
        }
        for (int x = 0; x < reduced.width; ++x) {
            int sum = 0;
            for (int k = 0; k < rest; ++k) {
                const std::uint8_t* p = scaled.row(std::min(sh - 1, y * rest + k)) + 4 * x * rest;
                for (int j = 0; j < rest; ++j, p += 4)
                    sum += std::max({ p[0], p[1], p[2] });
            }
            target[x] = std::uint8_t((sum + area / 2) / area);
        }
    }
    return true;
}

FrameStars FindStars(const ReducedFrame& frame)
{
    FrameStars found;
    if (frame.isEmpty()) return found;
    const int w = frame.width, h = frame.height;
    const cv::Mat grey(h, w, CV_8UC1, const_cast<std::uint8_t*>(frame.grey.data()));
    // The planes of the frame before, reused on this thread: each is as large as the reduced
    // frame, and fresh ones would have their pages faulted in for every frame.
    struct Planes {
        cv::Mat level, background, residual, clipped, bright, labels, stats, centroids;
    };
    thread_local Planes planes;
    cv::Mat& level = planes.level;
    cv::Mat& background = planes.background;
    cv::Mat& residual = planes.residual;
    grey.convertTo(level, CV_32F);
    cv::blur(level, background, cv::Size(21, 21), cv::Point(-1, -1), cv::BORDER_REFLECT);
    cv::subtract(level, background, residual);

    // The frame's noise: the spread of the residual about its median, on a sample of pixels.
    const int step = std::max(1, int(std::sqrt(double(w) * h / 40000.0)));
    const auto spread = [&](double& centre) {
        std::vector<double> sample;
        for (int y = 0; y < h; y += step) {
            const float* r = residual.ptr<float>(y);
            for (int x = (y / step) % step; x < w; x += step)
                sample.push_back(r[x]);
        }
        centre = median(sample);
        for (double& v : sample)
            v = std::abs(v - centre);
        return std::max(0.5, 1.4826 * median(sample));
    };
    double centre = 0;
    const double sigma = spread(centre);
    // The background again without the stars' light, which would lift it round them.
    cv::Mat& clipped = planes.clipped;
    cv::add(background, cv::Scalar(centre + 3.0 * sigma), clipped);
    cv::min(level, clipped, clipped);
    cv::blur(clipped, background, cv::Size(21, 21), cv::Point(-1, -1), cv::BORDER_REFLECT);
    cv::subtract(level, background, residual);
    (void)spread(centre);
    const double threshold = std::max(5.0 * sigma, 4.0) + centre;

    cv::Mat& bright = planes.bright;
    cv::compare(residual, threshold, bright, cv::CMP_GT); // 255 where above
    found.spots.assign(std::size_t(w) * std::size_t(h), 0);
    cv::Mat& labels = planes.labels;
    cv::Mat& stats = planes.stats;
    cv::Mat& centroids = planes.centroids;
    const int count = cv::connectedComponentsWithStats(bright, labels, stats, centroids, 8, CV_32S);
    for (int i = 1; i < count; ++i) {
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        const int bw = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int bh = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (area > kMaxStarArea || std::max(bw, bh) > kMaxStarLength) continue;
        const int x0 = stats.at<int>(i, cv::CC_STAT_LEFT);
        const int y0 = stats.at<int>(i, cv::CC_STAT_TOP);
        for (int y = y0; y < y0 + bh; ++y) {
            const int* l = labels.ptr<int>(y);
            std::uint8_t* spot = found.spots.data() + std::size_t(y) * std::size_t(w);
            for (int x = x0; x < x0 + bw; ++x)
                if (l[x] == i) spot[x] = 1;
        }
        // A star cut by the frame's edge has its centroid off its true place.
        if (x0 <= 0 || y0 <= 0 || x0 + bw >= w || y0 + bh >= h) continue;
        double sum = 0, sx = 0, sy = 0;
        for (int y = y0; y < y0 + bh; ++y) {
            const int* l = labels.ptr<int>(y);
            const float* r = residual.ptr<float>(y);
            for (int x = x0; x < x0 + bw; ++x) {
                if (l[x] != i) continue;
                const double v = r[x] - centre;
                sum += v;
                sx += v * x;
                sy += v * y;
            }
        }
        if (sum <= 0) continue;
        found.stars.push_back(
            { frame.fullX(sx / sum), frame.fullY(sy / sum), sum * frame.factor * frame.factor });
    }
    std::sort(found.stars.begin(), found.stars.end(),
        [](const SkyStar& l, const SkyStar& r) { return l.flux > r.flux; });
    if (found.stars.size() > kMaxStars) found.stars.resize(kMaxStars);
    return found;
}

SkyMotion FitSkyMotion(const std::vector<std::vector<SkyStar>>& frames, int width, int height,
    const MotionSettings& settings)
{
    SkyMotion motion;
    if (frames.size() < 2) return motion;
    const std::size_t pairCount = frames.size() - 1;
    motion.turns.resize(pairCount);
    const double cx = (width - 1) / 2.0, cy = (height - 1) / 2.0;
    const double reach
        = settings.maxShift > 0 ? settings.maxShift : std::hypot(width, height) / 20.0;
    // A star's place is known to about a third of a reduced pixel.
    const double tolerance = settings.tolerance > 0
        ? settings.tolerance
        : double(ReductionFactor(width, height, kReducedSide));

    // Spots that stay put while the sky turns (hot pixels, lights on the ground) would match
    // themselves without moving: a star found at the same place in most of the nearby frames
    // is left out.
    std::vector<std::vector<SkyStar>> moving(frames.size());
    constexpr int kNearby = 3;
    // The frames are looked at in runs on all cores. Each run holds the grids of the frames
    // near the one it looks at only (a grid has a cell for every few pixels of the stars'
    // extent), so memory does not grow with the night.
    constexpr std::size_t kRun = 32;
    ForEachIndex(int((frames.size() + kRun - 1) / kRun), [&](int run) {
        std::vector<std::optional<StarGrid>> grids(2 * kNearby + 1);
        std::vector<std::size_t> gridFrame(grids.size(), frames.size());
        const auto grid = [&](std::size_t j) -> const StarGrid& {
            const std::size_t slot = j % grids.size();
            if (gridFrame[slot] != j) {
                grids[slot].emplace(frames[j], 4.0 * tolerance);
                gridFrame[slot] = j;
            }
            return *grids[slot];
        };
        const std::size_t end = std::min(frames.size(), (std::size_t(run) + 1) * kRun);
        for (std::size_t i = std::size_t(run) * kRun; i < end; ++i) {
            int others = 0;
            for (int d = -kNearby; d <= kNearby; ++d) {
                const long long j = (long long)i + d;
                if (d != 0 && j >= 0 && j < (long long)frames.size()) ++others;
            }
            const int stillFrom = std::max(1, (others + 1) / 2);
            for (const SkyStar& star : frames[i]) {
                int same = 0;
                for (int d = -kNearby; d <= kNearby; ++d) {
                    const long long j = (long long)i + d;
                    if (d == 0 || j < 0 || j >= (long long)frames.size()) continue;
                    if (grid(std::size_t(j)).hasNear(star.x, star.y, 0.3 * tolerance)) ++same;
                }
                if (same < stillFrom) moving[i].push_back(star);
            }
        }
    });
    // Each pair is matched alone: the pairs are shared among the cores.
    std::vector<std::vector<Match>> matches(pairCount);
    ForEachIndex(int(pairCount), [&](int i) {
        matches[std::size_t(i)] = matchPair(
            moving[std::size_t(i)], moving[std::size_t(i) + 1], reach, tolerance, cx, cy);
    });

    std::vector<std::size_t> fitted;
    for (std::size_t i = 0; i < pairCount; ++i)
        if (!matches[i].empty()) fitted.push_back(i);
    if (fitted.empty()) return motion;

    double px = 0, py = 0; // relative to the centre
    if (settings.poleGiven) {
        px = settings.poleX - cx;
        py = settings.poleY - cy;
    }
    std::vector<double> angles;
    // Fits on the pairs kept, then leaves out the pairs that do not follow the night's pole
    // (a bumped camera, a wrong match) and fits again without them.
    for (int round = 0; round < 2 && !fitted.empty(); ++round) {
        std::vector<const std::vector<Match>*> used;
        used.reserve(fitted.size());
        for (const std::size_t i : fitted)
            used.push_back(&matches[i]);
        if (!settings.poleGiven) {
            if (round == 0) {
                // The start: each pair's own rotation (angle, shift) about the centre, and
                // the point that all of them keep fixed in the least-squares sense.
                double n0 = 0, n1 = 0, d = 0;
                for (const std::vector<Match>* m : used) {
                    double ax = 0, ay = 0, bx = 0, by = 0;
                    for (const Match& k : *m) {
                        ax += k.x0;
                        ay += k.y0;
                        bx += k.x1;
                        by += k.y1;
                    }
                    const double n = double(m->size());
                    ax /= n;
                    ay /= n;
                    bx /= n;
                    by /= n;
                    double cross = 0, dot = 0;
                    for (const Match& k : *m) {
                        const double ux = k.x0 - ax, uy = k.y0 - ay;
                        const double vx = k.x1 - bx, vy = k.y1 - by;
                        cross += ux * vy - uy * vx;
                        dot += ux * vx + uy * vy;
                    }
                    const double t = std::atan2(cross, dot);
                    const double c = std::cos(t), s = std::sin(t);
                    const double tx = bx - (c * ax - s * ay);
                    const double ty = by - (s * ax + c * ay);
                    // (I - R)^T t, and (I - R)^T (I - R) = (2 - 2 cos) I.
                    n0 += (1 - c) * tx - s * ty;
                    n1 += s * tx + (1 - c) * ty;
                    d += 2 - 2 * c;
                }
                if (d > 1e-18) {
                    px = n0 / d;
                    py = n1 / d;
                }
            }
            fitPole(used, px, py, angles);
        } else {
            angles.clear();
            for (const std::vector<Match>* m : used)
                angles.push_back(angleAbout(*m, px, py));
        }
        if (round == 1) break;
        std::vector<double> errors;
        for (std::size_t k = 0; k < fitted.size(); ++k)
            errors.push_back(std::sqrt(squaredError(matches[fitted[k]], px, py, angles[k])
                / double(matches[fitted[k]].size())));
        const double limit = std::max(2.0 * tolerance, 3.0 * median(errors));
        std::vector<std::size_t> kept;
        for (std::size_t k = 0; k < fitted.size(); ++k)
            if (errors[k] <= limit) kept.push_back(fitted[k]);
        if (kept.size() == fitted.size()) break;
        fitted = std::move(kept);
    }
    if (fitted.empty()) return motion;

    motion.found = true;
    motion.poleX = px + cx;
    motion.poleY = py + cy;
    std::vector<double> fittedAngles;
    for (std::size_t k = 0; k < fitted.size(); ++k) {
        SkyTurn& turn = motion.turns[fitted[k]];
        turn.angle = angles[k];
        turn.fitted = true;
        turn.matches = int(matches[fitted[k]].size());
        fittedAngles.push_back(angles[k]);
    }
    motion.medianAngle = median(fittedAngles);
    for (SkyTurn& turn : motion.turns)
        if (!turn.fitted) turn.angle = motion.medianAngle;
    return motion;
}
