#include "core/kernels.h"
#include "core/picture_file.h"
#include "process/merge_rules.h"
#include "process/stack_run.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

namespace {

// The mean the average must give, computed the plain way: per plane the 64-bit sum of the
// frames so far, then (sum + n / 2) / n; byte 3 is the first frame's.
class PlainMean {
public:
    void add(const ImageBuffer& frame)
    {
        if (m_count++ == 0) {
            m_first = frame;
            m_sums.assign(frame.byteCount(), 0);
        }
        for (std::size_t i = 0; i < m_sums.size(); ++i)
            m_sums[i] += frame.bits()[i];
    }
    ImageBuffer mean() const
    {
        ImageBuffer mean = m_first;
        for (std::size_t i = 0; i < m_sums.size(); ++i)
            if (i % 4 != 3) mean.bits()[i] = std::uint8_t((m_sums[i] + m_count / 2) / m_count);
        return mean;
    }

private:
    ImageBuffer m_first;
    std::vector<std::uint64_t> m_sums;
    std::uint64_t m_count = 0;
};

ImageBuffer referenceMean(const std::vector<ImageBuffer>& frames)
{
    PlainMean mean;
    for (const ImageBuffer& f : frames)
        mean.add(f);
    return mean.mean();
}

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

struct AverageCase {
    const char* name;
    std::vector<ImageBuffer> frames;
};

// 37 x 70: three bands of rows, and vector widths with a tail.
std::vector<AverageCase> cases()
{
    std::vector<AverageCase> all;
    all.push_back({ "one frame", { noise(37, 70, 1) } });
    std::vector<ImageBuffer> many;
    for (std::uint32_t i = 0; i < 23; ++i)
        many.push_back(noise(37, 70, 100 + i));
    all.push_back({ "many frames", many });
    // Twelve white frames: Add saturates at the second, the mean stays 255.
    all.push_back(
        { "255s", std::vector<ImageBuffer>(12, UniformPicture(37, 70, { 255, 255, 255 })) });
    // Halves round up: 0 and 1 give 1, 0 0 1 1 give 1, 0 0 1 gives 0, 254 255 gives 255.
    all.push_back({ "halves",
        { UniformPicture(37, 70, { 0, 254, 0 }), UniformPicture(37, 70, { 1, 255, 0 }),
            UniformPicture(37, 70, { 0, 255, 1 }), UniformPicture(37, 70, { 1, 254, 1 }) } });
    // The 16-bit sums hold 257 frames: the 258th folds them into the 32-bit totals and the
    // 515th adds them in. Row 0 is white (65535 at the first fold), row 1 white but for one
    // black frame after each fold, the rest noise; two bands of rows (37 x 33).
    std::vector<ImageBuffer> past;
    for (std::uint32_t i = 0; i < 520; ++i) {
        ImageBuffer p = noise(37, 33, 900 + i);
        for (int y = 0; y < 2; ++y) {
            const std::uint8_t level = y == 1 && (i == 300 || i == 517) ? 0 : 255;
            for (int x = 0; x < 37; ++x)
                std::fill_n(p.row(y) + 4 * x, 3, level);
        }
        past.push_back(std::move(p));
    }
    all.push_back({ "past the 16-bit sums", past });
    return all;
}

class AverageRun : public testing::Test {
protected:
    QTemporaryDir dir;

    QStringList write(const std::vector<ImageBuffer>& frames, const char* extension = "png")
    {
        QStringList names;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            QString name = dir.filePath(QStringLiteral("f%1.%2").arg(i).arg(extension));
            EXPECT_TRUE(SavePicture(frames[i], name));
            names << name;
        }
        return names;
    }

    struct Outcome {
        RunReport report;
        ImageBuffer result;
        QStringList steps; // the step files written, in order
        QStringList reasons;
    };

    Outcome run(const QStringList& names, bool ahead, const QString& steps = {})
    {
        MainState state;
        for (const QString& n : names)
            state.left.append(n);
        ScriptedHost host;
        host.mergeAhead = ahead;
        RunOptions options = RunOptions::forRule(*MergeRuleNamed(u"average"));
        Outcome o;
        if (steps.isEmpty()) {
            options.outputName = dir.filePath(QStringLiteral("mean.png"));
            o.report = StackRun(state, host, options);
        } else {
            options.outputName = steps;
            o.report = SaveStepsRun(state, host, options).value_or(RunReport {});
            for (const ListEntry& e : state.right.entries())
                o.steps << e.fileName;
        }
        o.result = state.result;
        o.reasons = host.panel3;
        return o;
    }

    static std::vector<ImageBuffer> loaded(const QStringList& names)
    {
        std::vector<ImageBuffer> frames;
        for (const QString& name : names) {
            ImageBuffer p;
            if (LoadPicture(p, name)) frames.push_back(std::move(p));
        }
        return frames;
    }
};

TEST(AverageKernel, MatchesThePlainMeanAndKeepsByteThree)
{
    for (const AverageCase& c : cases()) {
        struct Sums : KernelContext {
            MeanSums sums;
            MeanSums* meanSums() override { return &sums; }
        } context;
        ImageBuffer result = c.frames.front();
        PlainMean want;
        want.add(c.frames.front());
        for (std::size_t i = 1; i < c.frames.size(); ++i) {
            ASSERT_TRUE(MergeAverage(c.frames[i], result, nullptr, &context)) << c.name;
            want.add(c.frames[i]);
            ASSERT_TRUE(SamePixels(result, want.mean())) << c.name << " frame " << i;
        }
        EXPECT_EQ(result.bits()[3], c.frames.front().bits()[3]);
    }
    // Without sums to keep there is no average: nothing is changed.
    ImageBuffer result = UniformPicture(2, 2, { 10, 10, 10 });
    EXPECT_FALSE(MergeAverage(UniformPicture(2, 2, { 20, 20, 20 }), result, nullptr, nullptr));
    EXPECT_EQ(PixelAt(result, 1, 1).g, 10);
}

// The division without a divide, at counts small and large, on either side of the fold into
// the totals, and at sums on either side of every rounding edge, in the vector lanes and the
// scalar tail (19 pixels a row): the mean of the sums as they are, and the mean once a frame of
// 1s is added in (which folds at counts 258 and 515).
TEST(AverageKernel, RoundsHalfUpAtEveryCount)
{
    const int width = 19;
    // Sums of 1 .. top, k n + n / 2 + d for every 15th k, then others up to 19 pixels a row.
    const auto sumsUpTo = [](std::int64_t n, std::int64_t top) {
        std::vector<std::uint32_t> sums;
        for (std::int64_t k = 0; k <= 255; k += 15)
            for (const std::int64_t d : { -1, 0, 1 })
                sums.push_back(std::uint32_t(std::clamp<std::int64_t>(k * n + n / 2 + d, 1, top)));
        while (sums.size() % (3 * width))
            sums.push_back(1 + std::uint32_t((sums.size() * 2654435761u) % std::uint64_t(top)));
        return sums;
    };
    // Sums of count frames adding up to sums[i] - less: narrow sums hold it all, wide ones some
    // in the recent sums and the rest in the totals. Narrow sums' totals hold rubbish, which
    // must not count.
    const auto held = [&](MeanSums& into, const std::vector<std::uint32_t>& sums, int count,
                          std::uint32_t less) {
        const int pixels = int(sums.size() / 3);
        ASSERT_TRUE(into.resize(width, pixels / width));
        ASSERT_TRUE(into.widen());
        const MeanSums::Rows rows = into.rows(0);
        for (int p = 0; p < pixels; ++p)
            for (int c = 0; c < 3; ++c) {
                const auto at = std::size_t((p / width) * 3 * width + c * width + p % width);
                const std::uint32_t sum = sums[std::size_t(3 * p + c)] - less;
                const bool wide = MeanSums::needsTotals(count);
                rows.recent[at] = std::uint16_t(wide ? sum % 251 : sum);
                rows.totals[at] = wide ? sum - sum % 251 : 0xDEADBEEFu;
            }
    };
    const auto check
        = [](const std::vector<std::uint8_t>& result, const std::vector<std::uint32_t>& sums,
              std::uint64_t n, const char* what) {
              for (std::size_t p = 0; p < sums.size() / 3; ++p) {
                  for (std::size_t c = 0; c < 3; ++c)
                      ASSERT_EQ(result[4 * p + c], (sums[3 * p + c] + n / 2) / n)
                          << what << " n " << n << " sum " << sums[3 * p + c];
                  ASSERT_EQ(result[4 * p + 3], 77) << what;
              }
          };
    for (const int n :
        { 1, 2, 3, 7, 255, 256, 257, 258, 259, 515, 1000, 65537, 1 << 23, 16000000 }) {
        const std::vector<std::uint32_t> sums = sumsUpTo(n, 255ll * n);
        const int rows = int(sums.size() / 3) / width;
        std::vector<std::uint8_t> result(sums.size() / 3 * 4, 77);
        MeanSums sumsOfN;
        held(sumsOfN, sums, n, 0);
        MeanOfSums(result.data(), sumsOfN.rows(0), width, rows, n);
        check(result, sums, std::uint64_t(n), "the sums alone");
        if (n < 2) continue;
        // A frame of 1s into sums of n - 1 frames (up to 255 each).
        const std::vector<std::uint32_t> added = sumsUpTo(n, 255ll * (n - 1) + 1);
        std::fill(result.begin(), result.end(), 77);
        const std::vector<std::uint8_t> frame(result.size(), 1);
        MeanSums before;
        held(before, added, n - 1, 1);
        AverageRows(frame.data(), result.data(), before.rows(0), width, rows, n);
        check(result, added, std::uint64_t(n), "a frame added");
    }
}

TEST(AverageKernel, HalvesRoundUpAndAddWouldSaturate)
{
    const std::vector<ImageBuffer> frames = cases()[3].frames;
    const Rgb two = PixelAt(referenceMean({ frames[0], frames[1] }), 0, 0);
    EXPECT_EQ(two.r, 1); // (0 + 1 + 1) / 2
    EXPECT_EQ(two.g, 255); // (254 + 255 + 1) / 2
    const Rgb three = PixelAt(referenceMean({ frames[0], frames[1], frames[2] }), 0, 0);
    EXPECT_EQ(three.b, 0); // (0 + 0 + 1 + 1) / 3
    ImageBuffer added = UniformPicture(1, 1, { 200, 200, 200 });
    ASSERT_TRUE(MergeAdd(UniformPicture(1, 1, { 200, 200, 200 }), added, nullptr, nullptr));
    EXPECT_EQ(PixelAt(added, 0, 0).r, 255);
}

// Every case on both merge paths, with and without saved steps: the result is the mean, and
// every step is the mean of the frames up to it.
TEST_F(AverageRun, IsExactOnBothPathsAndInEveryStep)
{
    int folder = 0;
    for (const AverageCase& c : cases()) {
        const QStringList names = write(c.frames);
        const ImageBuffer want = referenceMean(c.frames);
        for (const bool ahead : { false, true }) {
            const Outcome plain = run(names, ahead);
            EXPECT_EQ(plain.report.errors, 0) << c.name;
            EXPECT_EQ(plain.report.merged, int(c.frames.size())) << c.name;
            EXPECT_TRUE(SamePixels(plain.result, want)) << c.name << " ahead " << ahead;
            ImageBuffer saved;
            ASSERT_TRUE(LoadPicture(saved, dir.filePath(QStringLiteral("mean.png"))));
            EXPECT_TRUE(SamePixels(saved, want)) << c.name;

            // PNG steps go one by one; JPEG steps are encoded in the bands as they merge.
            for (const char* kind : { "png", "jpg" }) {
                const QString first
                    = dir.filePath(QStringLiteral("steps%1/s_0001.%2").arg(++folder).arg(kind));
                ASSERT_TRUE(QDir().mkpath(QFileInfo(first).path()));
                const Outcome stepped = run(names, ahead, first);
                EXPECT_TRUE(SamePixels(stepped.result, want)) << c.name << " " << kind;
                ASSERT_EQ(stepped.steps.size(), qsizetype(c.frames.size())) << c.name;
                PlainMean sofar;
                for (qsizetype i = 0; i < stepped.steps.size(); ++i) {
                    sofar.add(c.frames[std::size_t(i)]);
                    ImageBuffer step, expected = sofar.mean();
                    ASSERT_TRUE(LoadPicture(step, stepped.steps[i]));
                    if (QLatin1String(kind) == QLatin1String("jpg")) {
                        // The same encode of the exact mean gives the same pixels.
                        QString check = dir.filePath(QStringLiteral("check.jpg"));
                        ASSERT_TRUE(SavePicture(expected, check));
                        ASSERT_TRUE(LoadPicture(expected, check));
                    }
                    EXPECT_TRUE(SamePixels(step, expected))
                        << c.name << " " << kind << " ahead " << ahead << " step " << i;
                }
            }
        }
    }
}

// A missing seed, a frame of another size and a JPEG cut part-way through its rows (some of its
// bands merged ahead before it failed): the mean is that of the good frames on both paths.
TEST_F(AverageRun, FailedFramesLeaveTheMeanOfTheGoodOnes)
{
    std::vector<ImageBuffer> frames;
    for (std::uint32_t i = 0; i < 10; ++i)
        frames.push_back(noise(37, 70, 500 + i));
    QStringList names = write(frames, "jpg");
    QByteArray cut = FileBytes(names[4]);
    cut = cut.left(cut.size() * 2 / 3) + QByteArray("\xFF\xD9", 2);
    ASSERT_TRUE(WriteFileBytes(dir.filePath("cut.jpg"), cut));
    QStringList good = names;
    good.removeAt(4);
    names[4] = dir.filePath("cut.jpg");
    names.insert(0, dir.filePath("missing.jpg"));
    QString small = dir.filePath("small.png");
    ASSERT_TRUE(SavePicture(noise(36, 70, 9), small));
    names.insert(7, dir.filePath("small.png"));
    const ImageBuffer want = referenceMean(loaded(good));
    for (const bool ahead : { false, true }) {
        const Outcome o = run(names, ahead);
        EXPECT_EQ(o.report.errors, 3) << ahead;
        EXPECT_EQ(o.report.merged, 9) << ahead;
        EXPECT_TRUE(SamePixels(o.result, want)) << ahead;
    }
}

} // namespace
