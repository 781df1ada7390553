#include "core/grey16_png.h"
#include "core/picture_file.h"
#include "process/merge_rules.h"
#include "process/source_map.h"
#include "process/stack_run.h"
#include "process/strip_merge.h"
#include "test_support.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

namespace {

ImageBuffer noise(int width, int height, std::uint32_t seed)
{
    ImageBuffer p;
    EXPECT_TRUE(p.resize(width, height));
    for (std::size_t i = 0; i < p.byteCount(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        p.bits()[i] = i % 4 == 3 ? 255 : std::uint8_t(seed >> 24);
    }
    return p;
}

int peak(const std::uint8_t* p)
{
    return std::max({ p[0], p[1], p[2] });
}

// The map the plain way: frame by frame, pixel by pixel, the number of the frame that set it.
std::vector<int> referenceMap(const std::vector<ImageBuffer>& frames, const char* mode, int t)
{
    ImageBuffer result = frames.front();
    const std::size_t pixels = std::size_t(result.width()) * std::size_t(result.height());
    std::vector<int> map(pixels, 1);
    for (std::size_t k = 1; k < frames.size(); ++k)
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* f = frames[k].bits() + 4 * i;
            std::uint8_t* r = result.bits() + 4 * i;
            const bool take
                = peak(f) > peak(r) && (std::strcmp(mode, "maxthreshold") || peak(f) > t);
            if (take) map[i] = int(k + 1);
            if (!std::strcmp(mode, "max"))
                for (int c = 0; c < 3; ++c)
                    r[c] = std::max(r[c], f[c]);
            else if (take)
                std::copy(f, f + 4, r);
        }
    return map;
}

// Each rule on both merge paths, with a missing frame, one of another size and a JPEG that
// breaks part-way through its rows in the night: the map is the plain one of the frames merged,
// the list names them in merge order, and the file packed as the merge goes holds the bytes of
// the map packed whole.
TEST(SourceMapRun, MatchesThePlainMapForEveryRuleOnBothPaths)
{
    QTemporaryDir dir;
    std::vector<ImageBuffer> frames;
    QStringList names, merged;
    for (std::uint32_t i = 0; i < 14; ++i) {
        frames.push_back(noise(37, 70, 40 + i));
        QString name = dir.filePath(QStringLiteral("f%1.%2").arg(i).arg(i % 2 ? "png" : "bmp"));
        ASSERT_TRUE(SavePicture(frames.back(), name));
        names << name;
        merged << name;
    }
    names.insert(3, dir.filePath(QStringLiteral("missing.png")));
    QString small = dir.filePath(QStringLiteral("small.png"));
    ASSERT_TRUE(SavePicture(noise(36, 70, 1), small));
    names.insert(8, small);
    ImageBuffer broken = noise(37, 70, 2);
    QString cut = dir.filePath(QStringLiteral("cut.jpg"));
    ASSERT_TRUE(SavePicture(broken, cut));
    QByteArray bytes = FileBytes(cut);
    ASSERT_TRUE(WriteFileBytes(cut, bytes.left(bytes.size() * 2 / 3) + QByteArray("\xFF\xD9", 2)));
    names.insert(11, cut);
    for (const char* mode : { "max", "maxlum", "maxthreshold" }) {
        const std::vector<int> want = referenceMap(frames, mode, 120);
        for (const bool ahead : { false, true }) {
            MainState state;
            state.threshold = 120;
            for (const QString& n : names)
                state.left.append(n);
            ScriptedHost host;
            host.mergeAhead = ahead;
            SourceRecord record;
            record.packsAhead = true;
            RunOptions options = RunOptions::forRule(*MergeRuleNamed(QString::fromLatin1(mode)));
            options.sources = &record;
            options.outputName = dir.filePath(QStringLiteral("out.png"));
            // A band merge says the map is final before it ends: it must then be.
            int earlyCount = -1;
            std::vector<std::uint16_t> early;
            options.sourcesFinal = [&] {
                earlyCount = record.map.count();
                early.assign(record.map.row(0), record.map.row(0) + 37 * 70);
            };
            const RunReport report = StackRun(state, host, options);
            EXPECT_EQ(report.errors, 3);
            EXPECT_EQ(earlyCount, ahead ? 14 : -1) << mode;
            if (ahead) {
                EXPECT_TRUE(std::equal(early.begin(), early.end(), record.map.row(0))) << mode;
            }
            ASSERT_EQ(record.map.count(), 14) << mode << ahead;
            EXPECT_EQ(record.frames, merged) << mode << ahead;
            int wrong = 0;
            for (int y = 0; y < 70; ++y)
                for (int x = 0; x < 37; ++x)
                    wrong += record.map.row(y)[x] != want[std::size_t(y * 37 + x)];
            EXPECT_EQ(wrong, 0) << mode << " ahead " << ahead;

            QString map = dir.filePath(QStringLiteral("map.png"));
            ASSERT_TRUE(WriteSourceMap(record, map));
            const QImage read(map);
            ASSERT_EQ(read.format(), QImage::Format_Grayscale16);
            EXPECT_EQ(
                reinterpret_cast<const std::uint16_t*>(read.constScanLine(69))[36], want.back());
            EXPECT_EQ(FileBytes(map), EncodeGrey16Png(record.map.row(0), 37, 70))
                << mode << " ahead " << ahead;
            const QByteArray list = FileBytes(dir.filePath(QStringLiteral("map.txt")));
            EXPECT_TRUE(list.contains("count=14"));
            EXPECT_TRUE(list.contains(QFile::encodeName(merged.last())));
        }
    }
}

// Frames whose planes are 0, 100 or 200: many pixels of two frames share their brightest plane
// and differ in the others, so a tie settled the wrong way changes the whole-pixel rules' bytes.
ImageBuffer tiedLevels(int width, int height, std::uint32_t seed)
{
    ImageBuffer p = noise(width, height, seed);
    for (std::size_t i = 0; i < p.byteCount(); ++i)
        if (i % 4 != 3) p.bits()[i] = std::uint8_t(100 * (p.bits()[i] % 3));
    return p;
}

// The plain fold, one frame after the other into result and map, the first frame numbered
// first; numbers past 65535 are stored as 65535.
void referenceFold(ImageBuffer& result, std::vector<std::uint16_t>& map,
    const std::vector<ImageBuffer>& frames, const char* mode, int t, int first)
{
    const bool perPlane = !std::strcmp(mode, "max");
    const bool thresholded = !std::strcmp(mode, "maxthreshold");
    for (std::size_t k = 0; k < frames.size(); ++k)
        for (std::size_t i = 0; i < map.size(); ++i) {
            const std::uint8_t* f = frames[k].bits() + 4 * i;
            std::uint8_t* r = result.bits() + 4 * i;
            const bool take = peak(f) > peak(r) && (!thresholded || peak(f) > t);
            if (take) map[i] = SourceMap::clamped(first + int(k));
            if (perPlane)
                for (int c = 0; c < 3; ++c)
                    r[c] = std::max(r[c], f[c]);
            else if (take)
                std::copy(f, f + 4, r);
        }
}

// Merging bands in any order, a frame held up in its first band while a later one merges all of
// its bands, ties everywhere and a missing frame before them: the map and the result are byte
// for byte those of the plain fold, for every rule, from a seed and from a map that goes on. Past
// 65535 two frames would tie on their numbers: there the bands keep list order.
TEST(SourceMapRun, FramesMergedOutOfOrderGiveThePlainFold)
{
    QTemporaryDir dir;
    constexpr int kWidth = 21, kHeight = 99; // the last band's 63 pixels reach every loop's tail
    constexpr int kHeld = 4, kLast = 7; // queue places; 2 is missing
    constexpr int kThreshold = 100;
    std::vector<StripMerge::Frame> queue;
    std::vector<ImageBuffer> loaded; // the frames merged, as read back
    for (int i = 0; i < 8; ++i) {
        QString name = dir.filePath(QStringLiteral("f%1.png").arg(i));
        queue.push_back({ 10 + i, name });
        if (i == 2) continue;
        ASSERT_TRUE(SavePicture(tiedLevels(kWidth, kHeight, 90 + std::uint32_t(i)), name));
        loaded.emplace_back();
        ASSERT_TRUE(LoadPicture(loaded.back(), name));
    }
    const ImageBuffer start = tiedLevels(kWidth, kHeight, 3);
    const std::size_t pixels = std::size_t(kWidth) * kHeight;
    struct Case {
        const char* mode;
        int base; // frames in the map before the queue; 0 seeds it with the first frame
        bool overtakes; // the later frame merges its bands before the held one
    };
    for (const Case c :
        { Case { "max", 0, true }, Case { "maxlum", 0, true }, Case { "maxthreshold", 0, true },
            Case { "maxlum", 3, true }, Case { "maxthreshold", 3, true },
            Case { "maxlum", 65530, false }, Case { "max", 65530, false } }) {
        const std::string what = std::string(c.mode) + " base " + std::to_string(c.base);
        ImageBuffer want = c.base ? start : loaded.front();
        std::vector<std::uint16_t> wantMap(pixels, 1);
        for (std::size_t i = 0; i < pixels; ++i)
            if (c.base) wantMap[i] = std::uint16_t(1 + i % 3);
        const std::vector<ImageBuffer> folded(loaded.begin() + (c.base ? 0 : 1), loaded.end());
        referenceFold(want, wantMap, folded, c.mode, kThreshold, c.base ? c.base + 1 : 2);

        ImageBuffer result = start;
        SourceMap map;
        if (c.base) {
            ASSERT_TRUE(map.resize(kWidth, kHeight));
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    map.row(y)[x] = std::uint16_t(1 + std::size_t(y * kWidth + x) % 3);
            map.setCount(c.base);
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool lastDone = false, overtaken = false;
        Grey16PngPieces pieces;
        StripMergeOptions options {
            .seedFirst = c.base == 0, .threads = 8, .sources = &map, .sourcesPng = &pieces
        };
        options.bandFilter = [&](int position, int firstRow, int rows, int, std::uint8_t*) {
            std::unique_lock lock(mutex);
            if (position == 10 + kLast && firstRow + rows == kHeight) {
                lastDone = true;
                changed.notify_all();
            } else if (position == 10 + kHeld && firstRow == 0) {
                overtaken = changed.wait_for(lock,
                    std::chrono::milliseconds(c.overtakes ? 5000 : 300), [&] { return lastDone; });
            }
        };
        StripMerge strips(
            result, *MergeRuleNamed(QString::fromLatin1(c.mode)), kThreshold, queue, options);
        EXPECT_FALSE(strips.takePackedSources()) << what; // frames are still to be waited for
        for (const StripMerge::Frame& frame : queue)
            EXPECT_EQ(strips.wait(frame.position, frame.name),
                frame.position == 12 ? StripMerge::Outcome::Failed : StripMerge::Outcome::Merged)
                << what;
        EXPECT_TRUE(strips.takePackedSources()) << what;
        strips.stop();
        // The pieces packed during the merge hold the numbers as they are once the missing
        // frame is taken out of them.
        EXPECT_EQ(pieces.take(map.row(0)), EncodeGrey16Png(wantMap.data(), kWidth, kHeight))
            << what;
        EXPECT_EQ(overtaken, c.overtakes) << what;
        EXPECT_EQ(map.count(), c.base + 7) << what;
        EXPECT_EQ(std::memcmp(result.bits(), want.bits(), result.byteCount()), 0) << what;
        int wrong = 0;
        for (std::size_t i = 0; i < pixels; ++i)
            wrong += map.row(0)[i] != wantMap[i];
        EXPECT_EQ(wrong, 0) << what;
    }
}

// Numbers past 65535 are written as 65535; the per-plane maximum names the earliest frame whose
// brightest plane is the result's, even when a later frame raises another plane.
TEST(SourceMapKernel, ClampsAndKeepsTheEarliestBrightestFrame)
{
    struct Sources : KernelContext {
        SourceMap map;
        SourceMap* sourceMap() override { return &map; }
    } context;
    ImageBuffer result = MakePicture(2, 1, { { 100, 10, 10 }, { 10, 10, 10 } });
    ASSERT_TRUE(
        MergeMax(MakePicture(2, 1, { { 100, 90, 10 }, { 50, 0, 0 } }), result, nullptr, &context));
    EXPECT_EQ(context.map.row(0)[0], 1); // 100 was there first: green rising does not count
    EXPECT_EQ(context.map.row(0)[1], 2);
    EXPECT_EQ(PixelAt(result, 0, 0).g, 90);
    context.map.setCount(70000);
    ASSERT_TRUE(
        MergeMax(MakePicture(2, 1, { { 0, 0, 0 }, { 0, 60, 0 } }), result, nullptr, &context));
    EXPECT_EQ(context.map.row(0)[0], 1);
    EXPECT_EQ(context.map.row(0)[1], 65535);
}

// The written file holds every number of the map: maps of one pixel, one column, wide rows and
// many rows (packed in several pieces), with runs, noise and the largest numbers, read back
// pixel for pixel.
TEST(SourceMapFile, ReadsBackPixelForPixel)
{
    QTemporaryDir dir;
    for (const QSize size : { QSize(1, 1), QSize(1, 300), QSize(5000, 3), QSize(301, 700) }) {
        SourceRecord record;
        const int width = size.width(), height = size.height();
        ASSERT_TRUE(record.map.resize(width, height));
        record.map.setCount(65535);
        std::uint32_t seed = 7;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int band = y * 3 / height + (x * 2 >= width ? 1 : 0);
                record.map.row(y)[x] = band == 0 ? std::uint16_t(1 + x / 50)
                    : band == 1                  ? std::uint16_t(seed >> 16)
                    : band == 2                  ? std::uint16_t(1 + (seed >> 29))
                                                 : std::uint16_t(65535 - (y % 3));
            }
        record.frames << QStringLiteral("a.jpg");
        const QString name = dir.filePath(QStringLiteral("map.png"));
        ASSERT_TRUE(WriteSourceMap(record, name));
        const QImage read(name);
        ASSERT_EQ(read.format(), QImage::Format_Grayscale16) << width << "x" << height;
        ASSERT_EQ(read.size(), size);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            wrong += std::memcmp(read.constScanLine(y), record.map.row(y), 2 * std::size_t(width))
                != 0;
        EXPECT_EQ(wrong, 0) << width << "x" << height;
    }
}

// Runs of every length from 1 to 300 samples (the coder's matches are at most 258 bytes, so
// long runs are split, and some leave one repeat over), numbers of both bytes, maps of one
// number only, and numbers so unevenly spread (number n about once in 2^n) that a plain Huffman
// code would run deeper than deflate's 15 bits: each is read back exactly.
TEST(SourceMapFile, RunsAndSkewedNumbersReadBack)
{
    QTemporaryDir dir;
    struct Case {
        int width, height;
        std::function<std::uint16_t(int x, int y)> number;
    };
    const Case cases[] = {
        { 600, 300, [](int x, int y) { return std::uint16_t((x / (y + 1)) % 2 ? 0x1234 : 7); } },
        { 7, 5, [](int, int) { return std::uint16_t(1); } },
        { 1000, 260, [](int, int) { return std::uint16_t(65535); } },
        { 2000, 128,
            [](int x, int y) {
                std::uint32_t h = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u;
                h ^= h >> 15;
                h *= 2246822519u;
                h ^= h >> 13;
                return std::uint16_t(1 + std::countr_zero(h | 0x80000000u));
            } },
    };
    for (const Case& c : cases) {
        SourceRecord record;
        ASSERT_TRUE(record.map.resize(c.width, c.height));
        record.map.setCount(1);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                record.map.row(y)[x] = c.number(x, y);
        record.frames << QStringLiteral("a.jpg");
        const QString name = dir.filePath(QStringLiteral("runs.png"));
        ASSERT_TRUE(WriteSourceMap(record, name));
        const QImage read(name);
        ASSERT_EQ(read.format(), QImage::Format_Grayscale16) << c.width << "x" << c.height;
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            wrong += std::memcmp(read.constScanLine(y), record.map.row(y), 2 * std::size_t(c.width))
                != 0;
        EXPECT_EQ(wrong, 0) << c.width << "x" << c.height;
    }
}

// Pieces packed in any order (some with their numbers renumbered on the way) and the others left
// to the end, packed from the picture as it then stands: the file is byte for byte the one of
// that picture packed whole.
TEST(SourceMapFile, PiecesPackedInAnyOrderGiveTheWholeFile)
{
    constexpr int kWidth = 301, kHeight = 650; // 11 pieces, the last of 10 rows
    std::vector<std::uint16_t> samples(std::size_t(kWidth) * kHeight);
    std::uint32_t seed = 11;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const std::size_t y = i / kWidth;
        samples[i] = y < 200 ? std::uint16_t(1 + (i % kWidth) / 40) // runs
            : y < 400        ? std::uint16_t(seed >> 16) // noise
                             : std::uint16_t(1 + (seed >> 30)); // few numbers
    }
    std::vector<std::uint16_t> table(65536), renumbered(samples.size());
    for (std::size_t n = 0; n < table.size(); ++n)
        table[n] = std::uint16_t(n < 3 ? n : n - 1);
    for (std::size_t i = 0; i < samples.size(); ++i)
        renumbered[i] = table[samples[i]];
    struct Case {
        const char* what;
        std::vector<int> packed; // in this order, before the end
        bool renumbers; // the pieces packed before the end are renumbered on the way
    };
    const Case cases[] = {
        { "none", {}, false },
        { "all backwards", { 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 }, false },
        { "some", { 7, 0, 10, 3 }, false },
        { "some renumbered", { 10, 2, 5 }, true },
        { "all renumbered", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, true },
    };
    for (const Case& c : cases) {
        Grey16PngPieces pieces;
        pieces.start(kWidth, kHeight);
        ASSERT_EQ(pieces.count(), 11);
        for (const int p : c.packed)
            ASSERT_TRUE(pieces.pack(p, samples.data(), c.renumbers ? table.data() : nullptr));
        const std::vector<std::uint16_t>& final = c.renumbers ? renumbered : samples;
        EXPECT_EQ(pieces.take(final.data()), EncodeGrey16Png(final.data(), kWidth, kHeight))
            << c.what;
        EXPECT_EQ(pieces.count(), 0) << c.what;
    }
}

} // namespace
