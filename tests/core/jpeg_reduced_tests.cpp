/*
 * Exercises the reduced-size JPEG decode on pictures encoded on the spot. For each size asked, the
 * size JpegReducedSize predicts, the size DecodeJpegReduced delivers and the table must agree, and
 * the middle of each whole block must still have its colour. A second test cuts a file in half and
 * requires the reduced decode to fail with the same text as the whole one.
 */
#include "core/jpeg_codec.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Blocks of 16 x 16 flat colours, aligned with the coder's 8 x 8 blocks, so a reduced decode
// keeps each block's colour.
ImageBuffer BlockPicture(int width, int height)
{
    ImageBuffer picture;
    EXPECT_TRUE(picture.resize(width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = picture.row(y) + 4 * x;
            // Numbers stay distinct while a picture is at most 7 blocks across; the widest here,
            // 65 pixels, has 5. Pixel (20, 40) is in block 1 + 7 * 2 = 15.
            const int block = (x / 16) + 7 * (y / 16);
            // % binds before + and -, so this byte stays within 40 to 219 and the next within 51
            // to 200, and neither cast wraps. Block 15 gives 40 + 555 % 180 = 55.
            px[0] = static_cast<std::uint8_t>(40 + block * 37 % 180);
            px[1] = static_cast<std::uint8_t>(200 - block * 23 % 150);
            px[2] = static_cast<std::uint8_t>(block * 61 % 256);
            px[3] = 255;
        }
    return picture;
}

} // namespace

TEST(JpegReducedDecode, TakesTheSmallestFastReductionStillCoveringTheSizeAsked)
{
    struct Case {
        int width, height, smallestWidth, smallestHeight, expectedWidth, expectedHeight;
    };
    // A quarter of 65 x 49 rounds up to 17 x 13, just enough when 17 x 13 is asked; 18 across is
    // one pixel more, so the half size is taken.
    const Case cases[] = {
        { 64, 48, 0, 0, 64, 48 }, // nothing asked: whole
        { 64, 48, 8, 6, 8, 6 }, // 1/8
        { 64, 48, 9, 6, 16, 12 }, // 2/8
        { 64, 48, 17, 12, 32, 24 }, // 4/8
        { 64, 48, 8, 13, 32, 24 }, // the height decides
        { 64, 48, 33, 24, 64, 48 }, // no 6/8: the decoder is slower there than whole
        { 64, 48, 100, 100, 64, 48 }, // larger than the picture: whole
        { 65, 49, 17, 13, 17, 13 }, // odd sides round up
        { 65, 49, 18, 12, 33, 25 },
    };
    for (const Case& c : cases) {
        const ImageBuffer picture = BlockPicture(c.width, c.height);
        QByteArray jpeg;
        ASSERT_TRUE(EncodeJpeg(picture, jpeg).ok);
        int width = 0;
        int height = 0;
        JpegReducedSize(c.width, c.height, c.smallestWidth, c.smallestHeight, width, height);
        EXPECT_EQ(width, c.expectedWidth) << c.smallestWidth << "x" << c.smallestHeight;
        EXPECT_EQ(height, c.expectedHeight) << c.smallestWidth << "x" << c.smallestHeight;
        ImageBuffer reduced;
        const auto* data = reinterpret_cast<const std::uint8_t*>(jpeg.constData());
        ASSERT_TRUE(DecodeJpegReduced(
            reduced, data, std::size_t(jpeg.size()), c.smallestWidth, c.smallestHeight)
                        .ok);
        // The size must hold before pixels are read, as the loop below indexes rows by it.
        ASSERT_EQ(reduced.width(), c.expectedWidth);
        ASSERT_EQ(reduced.height(), c.expectedHeight);
        // The middle of every whole block keeps its colour.
        const int scale = (c.width + c.expectedWidth - 1) / c.expectedWidth;
        for (int by = 0; by + 16 <= c.height; by += 16)
            for (int bx = 0; bx + 16 <= c.width; bx += 16) {
                const Rgb want = PixelAt(picture, bx + 8, by + 8);
                const Rgb got = PixelAt(reduced, (bx + 8) / scale, (by + 8) / scale);
                EXPECT_LE(
                    std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b),
                    12)
                    << "block " << bx << "," << by << " at 1/" << scale;
                EXPECT_EQ(reduced.row((by + 8) / scale)[4 * ((bx + 8) / scale) + 3], 255);
            }
    }
}

TEST(JpegReducedDecode, FailsAsTheWholeDecodeDoes)
{
    QByteArray jpeg;
    ASSERT_TRUE(EncodeJpeg(BlockPicture(64, 48), jpeg).ok);
    const QByteArray cut = jpeg.left(jpeg.size() / 2);
    const auto* data = reinterpret_cast<const std::uint8_t*>(cut.constData());
    ImageBuffer whole;
    ImageBuffer reduced;
    const IoStatus wholeStatus = DecodeJpeg(whole, data, std::size_t(cut.size()));
    const IoStatus reducedStatus
        = DecodeJpegReduced(reduced, data, std::size_t(cut.size()), 16, 12);
    EXPECT_FALSE(reducedStatus.ok);
    EXPECT_EQ(reducedStatus.message, wholeStatus.message);
    // Pins the text itself, so two equal but wrong messages do not pass.
    EXPECT_EQ(reducedStatus.message, QStringLiteral("truncated"));
}
