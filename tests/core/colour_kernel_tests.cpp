/*
 * Pins down the integer arithmetic of the colour measures and of the kernels that merge a frame
 * into a result picture. A kernel takes the frame, the result it changes in place, optional
 * parameters and an optional context, and returns a status that says why it refused. One-pixel
 * pictures show the rules by worked numbers, and a wider picture must then give the same pixels.
 * The pair functions are tested alone and through the kernels that apply them with a reference
 * picture. Rounding, ties, clamping and the refusal of unfit sizes are exact expectations, down to
 * the message text.
 */
#include "core/colour.h"
#include "core/kernels.h"
#include "core/pair_table.h"
#include "process/list_run.h"
#include "process/moving_max.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

// One colour with its expected measures. The peak is the largest channel, and the mean is rounded
// down: (200 + 100 + 50) / 3 gives 116.
struct ColourCase {
    Rgb in;
    int peak, mean;
    Hsv hsv;
};

class ColourMeasures : public testing::TestWithParam<ColourCase> { };

TEST_P(ColourMeasures, PeakMeanAndHsv)
{
    const ColourCase& c = GetParam();
    EXPECT_EQ(PeakLevel(c.in.r, c.in.g, c.in.b), c.peak);
    EXPECT_EQ(MeanLevel(c.in.r, c.in.g, c.in.b), c.mean);
    const Hsv hsv = RgbToHsv(c.in.r, c.in.g, c.in.b);
    EXPECT_EQ(hsv.h, c.hsv.h);
    EXPECT_EQ(hsv.s, c.hsv.s);
    EXPECT_EQ(hsv.v, c.hsv.v);
}

// Hue is in degrees, saturation and value run to 255. For (200, 100, 50) the hue is 60 * 50 / 150
// = 20 and the saturation 150 * 255 / 200 = 191. A negative hue wraps: (8, 0, 1) gives -7.5,
// rounded to -8, so 352. Greys have hue and saturation 0.
INSTANTIATE_TEST_SUITE_P(Table, ColourMeasures,
    testing::Values(ColourCase { { 255, 0, 0 }, 255, 85, { 0, 255, 255 } },
        ColourCase { { 0, 255, 0 }, 255, 85, { 120, 255, 255 } },
        ColourCase { { 0, 0, 255 }, 255, 85, { 240, 255, 255 } },
        ColourCase { { 255, 255, 0 }, 255, 170, { 60, 255, 255 } },
        ColourCase { { 255, 0, 255 }, 255, 170, { 300, 255, 255 } },
        ColourCase { { 128, 128, 128 }, 128, 128, { 0, 0, 128 } },
        ColourCase { { 0, 0, 0 }, 0, 0, { 0, 0, 0 } },
        ColourCase { { 200, 100, 50 }, 200, 116, { 20, 191, 200 } },
        ColourCase { { 50, 100, 200 }, 200, 116, { 220, 191, 200 } },
        ColourCase { { 10, 0, 5 }, 10, 5, { 330, 255, 10 } },
        ColourCase { { 2, 1, 1 }, 2, 1, { 0, 128, 2 } },
        ColourCase { { 8, 0, 1 }, 8, 3, { 352, 255, 8 } }));

// Signs matter because hues can be negative before they wrap. Adding half the divisor and
// truncating would turn -7.5 into -7; the rule asks for -8.
TEST(MulDiv, RoundsHalvesAwayFromZero)
{
    EXPECT_EQ(MulDiv(5, 1, 2), 3);
    EXPECT_EQ(MulDiv(-15, 1, 2), -8);
    EXPECT_EQ(MulDiv(7, 1, 2), 4);
    EXPECT_EQ(MulDiv(-1, 60, 8), -8); // -7.5
    EXPECT_EQ(MulDiv(1, 1, 3), 0);
    // The product, 4 * 10^18, needs a 64-bit intermediate even though the result fits an int.
    EXPECT_EQ(MulDiv(2000000000, 2000000000, 2000000000), 2000000000); // no overflow
}

// A context that answers with a fixed threshold, so the threshold kernel can run without a window
// or a process.
class KernelThreshold : public KernelContext {
public:
    explicit KernelThreshold(int t)
        : m_t(t)
    {
    }
    int threshold() const override { return m_t; }

private:
    int m_t;
};

// One pixel of result and frame through a kernel.
Rgb mergeOne(MergeKernel kernel, Rgb result, Rgb frame, int threshold = 0)
{
    ImageBuffer r = MakePicture(1, 1, { result });
    const ImageBuffer f = MakePicture(1, 1, { frame });
    KernelThreshold context(threshold);
    // The kernel takes the frame first and the result second, the reverse of this helper's own
    // arguments. It writes into r, which is read back afterwards.
    EXPECT_TRUE(kernel(f, r, nullptr, &context));
    return PixelAt(r, 0, 0);
}

void expectRgb(Rgb got, Rgb want)
{
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.g, want.g);
    EXPECT_EQ(got.b, want.b);
}

TEST(Kernels, PerPlaneRules)
{
    expectRgb(mergeOne(&MergeMax, { 10, 200, 30 }, { 20, 100, 30 }), { 20, 200, 30 });
    expectRgb(mergeOne(&MergeMin, { 10, 200, 30 }, { 20, 100, 30 }), { 10, 100, 30 });
    expectRgb(mergeOne(&MergeAdd, { 200, 100, 0 }, { 100, 100, 0 }), { 255, 200, 0 });
}

TEST(Kernels, WholePixelRulesTakeTheFramePixelOrKeep)
{
    // The peak decides, not the sum: 250 beats 200 although the grey frame is brighter in total.
    expectRgb(mergeOne(&MergeMaxLum, { 250, 0, 0 }, { 200, 200, 200 }), { 250, 0, 0 });
    expectRgb(mergeOne(&MergeMaxLum, { 250, 0, 0 }, { 0, 0, 251 }), { 0, 0, 251 });
    expectRgb(mergeOne(&MergeMaxLum, { 100, 0, 0 }, { 0, 100, 0 }), { 100, 0, 0 }); // tie keeps
    expectRgb(mergeOne(&MergeMinLum, { 100, 0, 0 }, { 0, 100, 0 }), { 100, 0, 0 });
    expectRgb(mergeOne(&MergeMinLum, { 100, 0, 0 }, { 0, 99, 5 }), { 0, 99, 5 });
    // The frame's peak has to be above the threshold, so 100 against 100 keeps the result even
    // though it is darker. For the same reason a threshold of 255 lets nothing through.
    expectRgb(mergeOne(&MergeMaxThreshold, { 50, 0, 0 }, { 100, 0, 0 }, 100), { 50, 0, 0 });
    expectRgb(mergeOne(&MergeMaxThreshold, { 100, 0, 0 }, { 0, 101, 0 }, 100), { 0, 101, 0 });
    expectRgb(mergeOne(&MergeMaxThreshold, { 0, 0, 0 }, { 255, 255, 255 }, 255), { 0, 0, 0 });
    expectRgb(mergeOne(&MergeMaxThreshold, { 9, 0, 0 }, { 10, 0, 0 }, -5), { 10, 0, 0 });
    expectRgb(mergeOne(&MergeMaxThreshold, { 10, 0, 0 }, { 10, 0, 0 }, -5), { 10, 0, 0 });
}

TEST(Kernels, WholePixelRulesCopyTheSpareByteAlongAndPerPlaneRulesKeepIt)
{
    ImageBuffer r = MakePicture(1, 1, { { 0, 0, 0 } });
    ImageBuffer f = MakePicture(1, 1, { { 9, 9, 9 } });
    r.bits()[3] = 7;
    f.bits()[3] = 200;
    // The steps build on each other. MergeMax leaves r at (9, 9, 9), equal to f, and keeps byte 3
    // at 7 although 200 is larger; that equality makes the tie for the next call, and raising one
    // channel of f to 10 then breaks it.
    ASSERT_TRUE(MergeMax(f, r, nullptr, nullptr));
    EXPECT_EQ(r.bits()[3], 7);
    ASSERT_TRUE(MergeMaxLum(f, r, nullptr, nullptr));
    EXPECT_EQ(r.bits()[3], 7); // equal peak: kept
    f.bits()[0] = 10;
    ASSERT_TRUE(MergeMaxLum(f, r, nullptr, nullptr));
    EXPECT_EQ(r.bits()[3], 200);
}

TEST(Kernels, WideFramesMatchThePixelRuleEverywhere)
{
    // 37 x 3: the vector path and the scalar tail both take part.
    ImageBuffer a, b;
    ASSERT_TRUE(a.resize(37, 3));
    ASSERT_TRUE(b.resize(37, 3));
    for (std::size_t i = 0; i < a.byteCount(); ++i) {
        // The factors are odd, so the bytes run through all 256 values before they repeat, the
        // spare bytes included.
        a.bits()[i] = std::uint8_t((i * 37 + 11) % 256);
        b.bits()[i] = std::uint8_t((i * 91 + 5) % 256);
    }
    const MergeKernel kernels[]
        = { &MergeMax, &MergeMin, &MergeAdd, &MergeMaxLum, &MergeMinLum, &MergeMaxThreshold };
    for (MergeKernel kernel : kernels) {
        // Each kernel starts from a fresh copy, since it writes into the result; a stays untouched
        // for the one-pixel comparison below.
        ImageBuffer whole = a;
        KernelThreshold context(120);
        ASSERT_TRUE(kernel(b, whole, nullptr, &context));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 37; ++x) {
                const Rgb got = PixelAt(whole, x, y);
                const Rgb want = mergeOne(kernel, PixelAt(a, x, y), PixelAt(b, x, y), 120);
                ASSERT_EQ(got.r, want.r) << x << "," << y;
                ASSERT_EQ(got.g, want.g);
                ASSERT_EQ(got.b, want.b);
            }
    }
}

// The result here is the 1 x 1 reset picture. Unlike a one-pixel reference, it must not be
// enlarged to fit the frame, and as all the kernels share it, its size is checked after each
// refusal.
TEST(Kernels, RejectFramesOfAnotherSizeAndEmptyFrames)
{
    ImageBuffer reset;
    ResetPicture(reset);
    const ImageBuffer big = UniformPicture(4, 3, { 1, 2, 3 });
    ImageBuffer empty;
    KernelParams params;
    params.factor = 10;
    const MergeKernel kernels[] = { &MergeMax, &MergeMin, &MergeAdd, &MergeMaxLum, &MergeMinLum,
        &MergeMaxThreshold, &MergeMaxFaded, &ApplySubtract };
    for (MergeKernel kernel : kernels) {
        EXPECT_FALSE(kernel(big, reset, &params, nullptr));
        EXPECT_EQ(reset.width(), 1);
        EXPECT_EQ(reset.height(), 1);
        EXPECT_FALSE(kernel(empty, reset, &params, nullptr));
    }
}

TEST(FadedMaximum, DarkeningAmounts)
{
    // The values agree with 255 less i * 255 / n, where halves round to the even number: for i =
    // 1, 25.5 becomes 26 and leaves 229; for i = 3, 76.5 becomes 76 and leaves 179. The first
    // frame loses everything, the last one least.
    const int ten[] = { 255, 229, 204, 179, 153, 127, 102, 77, 51, 25 };
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(FadeAmount(i, 10), ten[i]) << i;
    EXPECT_EQ(FadeAmount(49, 50), 5);
    EXPECT_EQ(FadeAmount(25, 50), 127);
    EXPECT_EQ(FadeAmount(24, 50), 133);
    EXPECT_EQ(FadeAmount(1, 50), 250);
    EXPECT_EQ(FadeAmount(0, 2), 255);
    EXPECT_EQ(FadeAmount(1, 2), 127);
    EXPECT_EQ(FadeAmount(599, 600), 0);
}

TEST(FadedMaximum, SubtractsTheAmountAndReportsIt)
{
    QStringList texts; // what the window run shows in status panel 1 before each call
    KernelParams params;
    params.factor = 10;
    params.darkening = true;
    params.index = 9;
    ImageBuffer r = MakePicture(1, 1, { { 0, 0, 0 } });
    const ImageBuffer f = MakePicture(1, 1, { { 200, 10, 30 } });
    // Frame 9 of 10 loses 25 per channel: 200 becomes 175, 10 stops at 0 and 30 becomes 5. The
    // maximum with the black result then keeps these values.
    texts << FadeStatusText(params);
    ASSERT_TRUE(MergeMaxFaded(f, r, &params, nullptr));
    expectRgb(PixelAt(r, 0, 0), { 175, 0, 5 });
    params.index = 0;
    ImageBuffer r0 = MakePicture(1, 1, { { 0, 0, 0 } });
    texts << FadeStatusText(params);
    ASSERT_TRUE(MergeMaxFaded(f, r0, &params, nullptr));
    expectRgb(PixelAt(r0, 0, 0), { 0, 0, 0 });
    params.darkening = false;
    texts << FadeStatusText(params);
    // r0 is still black from the call before, so the maximum shows the frame itself: without
    // darkening, index 0 takes nothing away.
    ASSERT_TRUE(MergeMaxFaded(f, r0, &params, nullptr));
    expectRgb(PixelAt(r0, 0, 0), { 200, 10, 30 });
    EXPECT_EQ(texts, QStringList({ "Darkening : 9 / 25", "Darkening : 0 / 255", "0 / 0" }));
}

using PairCase = std::tuple<PairFunction, int, int, int, int, int>;
class PairFunctions : public testing::TestWithParam<PairCase> { };

TEST_P(PairFunctions, Value)
{
    // The order within a case is function, picture value s, reference value r, factor, offset,
    // expected value.
    const auto [f, s, r, factor, offset, want] = GetParam();
    EXPECT_EQ(f(s, r, factor, offset), want);
}

// Clamping to 0..255 comes after the offset: 10 - 20 + 30 is 20. In PairAdd the factor scales just
// the reference, 10 + 20 * 2 + 5 = 55. Division by a zero reference gives 0 whatever the offset.
// Fractions are dropped: 100 * 50 / 255 + 10 gives 29. A factor of 0 acts as 1 where it divides.
// PairSquare and PairCube ignore r, and PairPower takes r / 10 as exponent, so 10 with 15 is
// 10^1.5, or 31.
INSTANTIATE_TEST_SUITE_P(Table, PairFunctions,
    testing::Values(PairCase { &PairSubtract, 100, 20, 1, 0, 80 },
        PairCase { &PairSubtract, 10, 20, 1, 0, 0 }, PairCase { &PairSubtract, 10, 20, 1, 30, 20 },
        PairCase { &PairAdd, 200, 100, 1, 0, 255 }, PairCase { &PairAdd, 10, 20, 2, 5, 55 },
        PairCase { &PairDivide, 100, 200, 128, 0, 64 },
        PairCase { &PairDivide, 100, 0, 128, 50, 0 }, PairCase { &PairDivide, 255, 1, 128, 0, 255 },
        PairCase { &PairMultiply, 128, 128, 128, 0, 128 },
        PairCase { &PairMultiply, 100, 50, 255, 10, 29 },
        PairCase { &PairSquare, 128, 77, 128, 0, 128 }, PairCase { &PairSquare, 15, 3, 0, 0, 225 },
        PairCase { &PairCube, 128, 0, 16384, 0, 128 }, PairCase { &PairPower, 10, 15, 1, 0, 31 },
        PairCase { &PairPower, 15, 20, 1, 0, 225 }, PairCase { &PairPower, 100, 25, 1, 0, 255 },
        PairCase { &PairPower, 0, 25, 1, 7, 7 }, PairCase { &PairPower, 200, 0, 1, 0, 1 },
        PairCase { &PairPower, 255, 255, 1, 0, 255 },
        PairCase { &PairMultiply, 10, 10, 0, 0, 100 }));

TEST(PairTable, AppliesTheTableAndEnlargesAOnePixelReference)
{
    KernelParams params;
    params.factor = 128;
    ResetPicture(params.reference);
    const ImageBuffer frame = UniformPicture(3, 2, { 100, 50, 7 });
    ImageBuffer result = UniformPicture(3, 2, { 1, 1, 1 });
    ASSERT_TRUE(ApplyDivide(frame, result, &params, nullptr));
    expectRgb(PixelAt(result, 2, 1), { 0, 0, 0 }); // r = 0 everywhere
    EXPECT_EQ(params.reference.width(), 3);
    params.factor = 1;
    params.offset = 5;
    // Uses the reference enlarged by the call before, which is still black, so each channel just
    // gains the offset: 100 - 0 + 5 = 105.
    ASSERT_TRUE(ApplySubtract(frame, result, &params, nullptr));
    expectRgb(PixelAt(result, 0, 0), { 105, 55, 12 });
}

TEST(PairTable, WrongReferenceSizeShowsTheBoxAndFails)
{
    KernelParams params;
    // Just a one-pixel reference is enlarged; 2 x 2 against 3 x 2 has to fail.
    params.reference = UniformPicture(2, 2, { 1, 1, 1 });
    const ImageBuffer frame = UniformPicture(3, 2, { 100, 50, 7 });
    ImageBuffer result = frame;
    const KernelStatus status = ApplyAdd(frame, result, &params, nullptr);
    EXPECT_FALSE(status);
    EXPECT_EQ(status.failure, KernelFailure::ReferenceSize);
    EXPECT_EQ(status.reason(), QStringLiteral("the reference is 2 x 2, the picture 3 x 2"));
    // The kernel shows nothing: the run turns the failure into the box.
    MainState state;
    ScriptedHost host;
    ListRun run(state, host);
    EXPECT_EQ(run.kernelReason(status), status.reason());
    EXPECT_EQ(
        host.messages, QStringList({ "Process stopped|FlatFile must have same Size as Image" }));
    // result began as a copy of the frame, so equality shows that the refused call wrote nothing.
    EXPECT_TRUE(SamePixels(result, frame));
    EXPECT_EQ(ApplyAdd(frame, result, nullptr, nullptr).failure, KernelFailure::NoReference);
}

TEST(KernelStatus, NamesBothSizesOrTheEmptyFrame)
{
    const ImageBuffer frame = UniformPicture(6, 4, { 1, 2, 3 });
    ImageBuffer result = UniformPicture(4, 3, { 0, 0, 0 });
    const KernelStatus other = MergeMax(frame, result, nullptr, nullptr);
    EXPECT_EQ(other.failure, KernelFailure::SizeMismatch);
    EXPECT_EQ(other.reason(), QStringLiteral("6 x 4, the result is 4 x 3"));
    // An empty frame also differs in size from the result, yet it must be reported as empty and
    // not as a mismatch.
    const KernelStatus empty = MergeMin(ImageBuffer(), result, nullptr, nullptr);
    EXPECT_EQ(empty.failure, KernelFailure::EmptyFrame);
    EXPECT_EQ(empty.reason(), QStringLiteral("empty frame"));
    EXPECT_TRUE(MergeAdd(result, result, nullptr, nullptr).reason().isEmpty());
}

} // namespace
