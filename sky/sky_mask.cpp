#include "sky/sky_mask.h"

#include "core/parallel.h"
#include "core/picture_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

SkyMask::SkyMask(int width, int height)
{
    if (width <= 0 || height <= 0) return;
    m_width = width;
    m_height = height;
    m_sky.assign(std::size_t(width) * std::size_t(height), 1);
}

bool SkyMask::hasGround() const
{
    return std::find(m_sky.begin(), m_sky.end(), std::uint8_t(0)) != m_sky.end();
}

void SkyMask::spans(int y, bool sky, std::vector<std::pair<int, int>>& out) const
{
    out.clear();
    const std::uint8_t* row = m_sky.data() + index(0, y);
    const std::uint8_t* end = row + m_width;
    const int wanted = sky ? 1 : 0;
    // Rows are long runs of one value: memchr leaps over them.
    for (const std::uint8_t* at = row; at < end;) {
        const auto* first
            = static_cast<const std::uint8_t*>(std::memchr(at, wanted, std::size_t(end - at)));
        if (!first) break;
        const auto* last = static_cast<const std::uint8_t*>(
            std::memchr(first, 1 - wanted, std::size_t(end - first)));
        if (!last) last = end;
        out.emplace_back(int(first - row), int(last - first));
        at = last;
    }
}

void SkyMask::skySpans(int y, std::vector<std::pair<int, int>>& out) const
{
    spans(y, true, out);
}

void SkyMask::groundSpans(int y, std::vector<std::pair<int, int>>& out) const
{
    spans(y, false, out);
}

int SkyMask::skyBottom() const
{
    for (int y = m_height; y > 0; --y) {
        const std::uint8_t* row = m_sky.data() + index(0, y - 1);
        if (std::find(row, row + m_width, std::uint8_t(1)) != row + m_width) return y;
    }
    return 0;
}

ImageBuffer SkyMask::toPicture() const
{
    ImageBuffer picture;
    if (isEmpty() || !picture.resize(m_width, m_height)) return picture;
    for (int y = 0; y < m_height; ++y) {
        std::uint8_t* p = picture.row(y);
        const std::uint8_t* s = m_sky.data() + index(0, y);
        for (int x = 0; x < m_width; ++x, p += 4) {
            const std::uint8_t v = s[x] ? 255 : 0;
            p[0] = p[1] = p[2] = v;
            p[3] = 0;
        }
    }
    return picture;
}

SkyMask SkyMask::fromPicture(const ImageBuffer& picture)
{
    SkyMask mask(picture.width(), picture.height());
    for (int y = 0; y < mask.m_height; ++y) {
        const std::uint8_t* p = picture.row(y);
        std::uint8_t* s = mask.m_sky.data() + mask.index(0, y);
        for (int x = 0; x < mask.m_width; ++x, p += 4)
            s[x] = std::max({ p[0], p[1], p[2] }) >= 128 ? 1 : 0;
    }
    return mask;
}

IoStatus LoadSkyMask(const QString& name, int width, int height, SkyMask& mask)
{
    ImageBuffer picture;
    if (IoStatus loaded = LoadPicture(picture, name); !loaded) return loaded;
    if (picture.width() != width || picture.height() != height)
        return IoStatus::failure(QStringLiteral("the sky mask is %1 x %2, the frames are %3 x %4")
                                     .arg(picture.width())
                                     .arg(picture.height())
                                     .arg(width)
                                     .arg(height));
    mask = SkyMask::fromPicture(picture);
    return IoStatus::success();
}

IoStatus SaveSkyMask(const SkyMask& mask, QString& name)
{
    const ImageBuffer picture = mask.toPicture();
    if (picture.isEmpty()) return PictureFailure(PictureReason::OutOfMemory);
    return SavePicture(picture, name, QStringLiteral("skymask.png"), QStringLiteral(".png"));
}

void GroundSurvey::add(const ReducedFrame& frame, const std::vector<std::uint8_t>& spots)
{
    if (frame.isEmpty() || spots.size() != frame.grey.size()) return;
    if (m_frames == 0) {
        m_width = frame.width;
        m_height = frame.height;
        m_factor = frame.factor;
        m_spotCount.assign(frame.grey.size(), 0);
        m_darkest = frame.grey;
    } else if (frame.width != m_width || frame.height != m_height) {
        return;
    } else {
        for (std::size_t i = 0; i < m_darkest.size(); ++i)
            m_darkest[i] = std::min(m_darkest[i], frame.grey[i]);
    }
    for (std::size_t i = 0; i < spots.size(); ++i)
        m_spotCount[i] += std::uint16_t(spots[i] != 0 && m_spotCount[i] < 65535);
    ++m_frames;
}

void GroundSurvey::merge(const GroundSurvey& other)
{
    if (other.m_frames == 0) return;
    if (m_frames == 0) {
        *this = other;
        return;
    }
    if (other.m_width != m_width || other.m_height != m_height) return;
    for (std::size_t i = 0; i < m_darkest.size(); ++i) {
        m_darkest[i] = std::min(m_darkest[i], other.m_darkest[i]);
        m_spotCount[i] = std::uint16_t(std::min(65535, m_spotCount[i] + other.m_spotCount[i]));
    }
    m_frames += other.m_frames;
}

SkyMask GroundSurvey::findGround(int fullWidth, int fullHeight) const
{
    SkyMask mask(fullWidth, fullHeight);
    if (m_frames == 0 || mask.isEmpty()) return mask;
    const int w = m_width, h = m_height;
    // A spot seen in more than half the frames stays put: a hot pixel, a light on the ground.
    const int stillFrom = std::max(2, m_frames / 2 + 1);
    // The halo of a still spot is seen in some frames only, as the sky's level changes: each
    // pixel counts as still as the stillest spot beside it.
    // The largest count of the 5 x 5 pixels about each: along the rows, then down the columns.
    std::vector<std::uint16_t> across(m_spotCount.size(), 0);
    std::vector<std::uint16_t> nearby(m_spotCount.size(), 0);
    const auto cell
        = [&](int x, int y) { return std::size_t(y) * std::size_t(w) + std::size_t(x); };
    ForRowBands(h, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint16_t most = 0;
                for (int i = std::max(0, x - 2); i <= std::min(w - 1, x + 2); ++i)
                    most = std::max(most, m_spotCount[cell(i, y)]);
                across[cell(x, y)] = most;
            }
    });
    ForRowBands(h, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const int j0 = std::max(0, y - 2), j1 = std::min(h - 1, y + 2);
            std::uint16_t* out = nearby.data() + cell(0, y);
            std::copy_n(across.data() + cell(0, j0), w, out);
            for (int j = j0 + 1; j <= j1; ++j) {
                const std::uint16_t* in = across.data() + cell(0, j);
                for (int x = 0; x < w; ++x)
                    out[x] = std::max(out[x], in[x]);
            }
        }
    });
    const auto moving = [&](int x, int y) {
        const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
        return m_spotCount[i] > 0 && nearby[i] < stillFrom;
    };
    // The darkest levels, a little smoothed across columns against the noise. A still spot
    // (a hot pixel) is in every frame, so it is in the darkest levels too, where it would
    // look like the edge of the ground: its pixels take the levels beside it instead.
    const auto still = [&](int x, int y) {
        return nearby[std::size_t(y) * std::size_t(w) + std::size_t(x)] >= stillFrom;
    };
    std::vector<float> dark(std::size_t(w) * std::size_t(h));
    ForRowBands(h, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0, n = 0;
                const auto add = [&](int reach, bool stillToo) {
                    for (int k = std::max(0, x - reach); k <= std::min(w - 1, x + reach); ++k)
                        if (stillToo || !still(k, y)) {
                            sum += m_darkest[std::size_t(y) * std::size_t(w) + std::size_t(k)];
                            ++n;
                        }
                };
                add(1, false);
                if (n == 0) add(4, false);
                if (n == 0) add(1, true); // a wide still light: on the ground, where edges are
                dark[std::size_t(y) * std::size_t(w) + std::size_t(x)] = float(sum) / float(n);
            }
    });
    const auto at
        = [&](int x, int y) { return dark[std::size_t(y) * std::size_t(w) + std::size_t(x)]; };
    // The noise of a step from one row to the next, where no edge is.
    std::vector<float> steps;
    for (int y = 1; y < h; y += 2)
        for (int x = 0; x < w; x += 3)
            steps.push_back(std::abs(at(x, y) - at(x, y - 1)));
    float noise = 1;
    if (!steps.empty()) {
        const auto mid = steps.begin() + std::ptrdiff_t(steps.size() / 2);
        std::nth_element(steps.begin(), mid, steps.end());
        noise = std::max(1.0f, 1.4826f * *mid);
    }
    const float edge = std::max(6.0f, 5.0f * noise);
    const auto mean = [&](int x, int y0, int y1) {
        y0 = std::clamp(y0, 0, h - 1);
        y1 = std::clamp(y1, y0 + 1, h);
        float sum = 0;
        for (int y = y0; y < y1; ++y)
            sum += at(x, y);
        return sum / float(y1 - y0);
    };

    std::vector<int> horizon(std::size_t(w), h); // first ground row, h: none
    // Each column alone: the columns are shared among the cores.
    ForRowBands(w, w, [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x) {
            int lowest = -1;
            for (int y = h - 1; y >= 0 && lowest < 0; --y)
                if (moving(x, y)) lowest = y;
            // A little above the lowest spot: a star may have touched the horizon's rim.
            for (int y = std::max(8, lowest - 2); y < h - 1; ++y) {
                // The sky a little above, against which a soft edge (a slope, a blurred ridge)
                // shows as much as a sharp one.
                const float above = mean(x, y - 8, y - 2);
                // An edge that lasts: the rows just below it and those a little further differ
                // alike from the sky above.
                if (std::abs(mean(x, y, y + 4) - above) > edge
                    && std::abs(mean(x, y + 4, y + 10) - above) > edge) {
                    horizon[std::size_t(x)] = y;
                    break;
                }
            }
        }
    });
    // Towards the sky: each column takes the highest horizon of its neighbours, one row up.
    std::vector<int> safe(std::size_t(w), h);
    for (int x = 0; x < w; ++x) {
        int top = horizon[std::size_t(x)];
        for (int k = std::max(0, x - 1); k <= std::min(w - 1, x + 1); ++k)
            top = std::min(top, horizon[std::size_t(k)]);
        safe[std::size_t(x)] = top < h ? std::max(0, top - 1) : h;
    }
    // The first ground row of every column of the frame, then the mask row by row.
    std::vector<int> first(std::size_t(fullWidth), fullHeight);
    for (int x = 0; x < fullWidth; ++x) {
        const int top = safe[std::size_t(std::min(x / m_factor, w - 1))];
        if (top < h) first[std::size_t(x)] = std::max(0, top * m_factor);
    }
    ForRowBands(fullHeight, fullHeight, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < fullWidth; ++x)
                if (y >= first[std::size_t(x)]) mask.setSky(x, y, false);
    });
    return mask;
}
