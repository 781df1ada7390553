#include "sky/streak_patches.h"

#include "core/picture_file.h"
#include "lists/list_pane.h"

#include <algorithm>
#include <cmath>

std::vector<std::uint32_t> StreakPatches::pixelsAlong(const Streak& streak, int width, int height)
{
    std::vector<std::uint32_t> offsets;
    // The width found is the line's core; its fainter edges reach about as far again.
    const double reach = std::max(1.5, streak.width) + kMargin;
    const double dx = streak.x2 - streak.x1, dy = streak.y2 - streak.y1;
    const double length2 = dx * dx + dy * dy;
    const int x0 = std::max(0, int(std::floor(std::min(streak.x1, streak.x2) - reach)));
    const int x1 = std::min(width - 1, int(std::ceil(std::max(streak.x1, streak.x2) + reach)));
    const int y0 = std::max(0, int(std::floor(std::min(streak.y1, streak.y2) - reach)));
    const int y1 = std::min(height - 1, int(std::ceil(std::max(streak.y1, streak.y2) + reach)));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            // Distance to the segment: the line round its end points too.
            double t = length2 > 0 ? ((x - streak.x1) * dx + (y - streak.y1) * dy) / length2 : 0;
            t = std::clamp(t, 0.0, 1.0);
            const double ex = x - (streak.x1 + t * dx), ey = y - (streak.y1 + t * dy);
            if (ex * ex + ey * ey <= reach * reach)
                offsets.push_back(std::uint32_t(y) * std::uint32_t(width) + std::uint32_t(x));
        }
    return offsets;
}

StreakPatches StreakPatches::make(const ListPane& list, const std::vector<Streak>& streaks,
    bool withMeteors, std::vector<std::pair<int, QString>>* failures)
{
    StreakPatches patches;
    std::vector<int> active;
    for (int p = 0; p < list.count(); ++p)
        if (list.isActive(p)) active.push_back(p);
    std::map<int, std::vector<const Streak*>> byFrame;
    for (const Streak& s : streaks)
        if (IsRemoved(s.kind, withMeteors)) byFrame[s.frame].push_back(&s);
    ImageBuffer frame;
    ImageBuffer neighbour;
    for (const auto& [position, removed] : byFrame) {
        const auto at = std::find(active.begin(), active.end(), position);
        if (at == active.end()) continue;
        const IoStatus loaded = LoadPicture(frame, list.entry(position).fileName);
        if (!loaded) {
            if (failures) failures->emplace_back(position, loaded.message);
            continue;
        }
        Patch patch;
        patch.width = frame.width();
        patch.height = frame.height();
        for (const Streak* s : removed) {
            const std::vector<std::uint32_t> along = pixelsAlong(*s, patch.width, patch.height);
            std::vector<std::uint32_t> merged;
            std::set_union(patch.offsets.begin(), patch.offsets.end(), along.begin(), along.end(),
                std::back_inserter(merged));
            patch.offsets = std::move(merged);
        }
        // The neighbours' values at the patch's pixels, gathered one neighbour at a time.
        const std::size_t count = patch.offsets.size();
        std::vector<std::uint8_t> values; // neighbour-major: count x 3 per neighbour
        int neighbours = 0;
        const std::ptrdiff_t i = at - active.begin();
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - 2);
             j <= std::min<std::ptrdiff_t>(std::ptrdiff_t(active.size()) - 1, i + 2); ++j) {
            if (j == i) continue;
            const QString& name = list.entry(active[std::size_t(j)]).fileName;
            if (!LoadPicture(neighbour, name) || neighbour.width() != patch.width
                || neighbour.height() != patch.height)
                continue;
            const std::uint8_t* bits = neighbour.bits();
            for (const std::uint32_t o : patch.offsets)
                for (int c = 0; c < 3; ++c)
                    values.push_back(bits[std::size_t(o) * 4 + std::size_t(c)]);
            ++neighbours;
        }
        if (neighbours == 0) {
            if (failures)
                failures->emplace_back(
                    position, QStringLiteral("no neighbour to take its pixels from"));
            continue;
        }
        patch.colours.resize(count * 3);
        std::vector<int> v(static_cast<std::size_t>(neighbours));
        for (std::size_t k = 0; k < count * 3; ++k) {
            for (int n = 0; n < neighbours; ++n)
                v[std::size_t(n)] = values[std::size_t(n) * count * 3 + k];
            std::sort(v.begin(), v.end());
            const std::size_t half = std::size_t(neighbours) / 2;
            patch.colours[k]
                = std::uint8_t(neighbours % 2 ? v[half] : (v[half - 1] + v[half] + 1) / 2);
        }
        patches.m_removed += int(removed.size());
        patches.m_patches.emplace(position, std::move(patch));
    }
    return patches;
}

void StreakPatches::apply(int position, ImageBuffer& frame) const
{
    const auto it = m_patches.find(position);
    if (it == m_patches.end()) return;
    const Patch& patch = it->second;
    if (frame.width() != patch.width || frame.height() != patch.height) return;
    std::uint8_t* bits = frame.bits();
    for (std::size_t k = 0; k < patch.offsets.size(); ++k) {
        std::uint8_t* p = bits + std::size_t(patch.offsets[k]) * 4;
        p[0] = patch.colours[3 * k];
        p[1] = patch.colours[3 * k + 1];
        p[2] = patch.colours[3 * k + 2];
    }
}
