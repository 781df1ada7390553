// The view's arithmetic and the pixel readout, without a window.
#include "window_tests.h"

#include "core/image_buffer.h"
#include "test_support.h"
#include "view/layout_picture.h"
#include "view/pixel_readout.h"

#include <QTest>

void ViewGeometryTest::layoutExamples_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("bw");
    QTest::addColumn<int>("bh");
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<bool>("scrolling");
    // A stretched picture gets the box less 6 pixels: (806 - 6) / 4000 and (606 - 6) / 3000 both
    // give 0.2.
    QTest::newRow("stretch shrinks 4000x3000")
        << 4000 << 3000 << 806 << 606 << true << 50 << 0.2 << QRect(2, 2, 800, 600) << false;
    // The smaller factor wins: 400 / 100 is 4 and 200 / 100 is 2, so 2. The 200 unused pixels
    // across are split, which puts the left edge at 2 + 100.
    QTest::newRow("stretch enlarges and centres")
        << 100 << 100 << 406 << 206 << true << 50 << 2.0 << QRect(102, 2, 200, 200) << false;
    // 1001 * 0.5 is 500.5 and becomes 500, while 3 * 0.5 is 1.5 and becomes 2. A zoomed picture
    // starts at 0, 0 without a margin.
    QTest::newRow("zoom halves to even")
        << 1001 << 3 << 500 << 500 << false << 50 << 0.5 << QRect(0, 0, 500, 2) << true;
    QTest::newRow("blank picture stretched fills the smaller side")
        << 1 << 1 << 306 << 206 << true << 50 << 200.0 << QRect(52, 2, 200, 200) << false;
    // 1 * 0.5 rounds to the even 0, so the rectangle is empty though the scale stays 0.5.
    QTest::newRow("blank picture at zoom 50 has no size")
        << 1 << 1 << 306 << 206 << false << 50 << 0.5 << QRect(0, 0, 0, 0) << true;
    QTest::newRow("zoom 0 counts as 100")
        << 10 << 10 << 50 << 50 << false << 0 << 1.0 << QRect(0, 0, 10, 10) << true;
    QTest::newRow("equal factors take sx")
        << 200 << 100 << 406 << 206 << true << 50 << 2.0 << QRect(2, 2, 400, 200) << false;
}

void ViewGeometryTest::layoutExamples()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, bw);
    QFETCH(int, bh);
    QFETCH(bool, stretch);
    QFETCH(int, zoom);
    QFETCH(double, scale);
    QFETCH(QRect, rect);
    QFETCH(bool, scrolling);
    const PictureLayout layout = LayoutPicture(w, h, bw, bh, stretch, zoom);
    QCOMPARE(layout.scale, scale);
    QCOMPARE(layout.rect, rect);
    QCOMPARE(layout.scrolling, scrolling);
}

void ViewGeometryTest::layoutInTinyBoxStaysSane()
{
    // A box smaller than its margin must not flip the picture or divide by a negative scale.
    const PictureLayout layout = LayoutPicture(100, 100, 3, 3, true, 50);
    // With the 6 pixels taken off, a box of 3 would leave -3, and so a scale of -0.03.
    QVERIFY(layout.scale > 0);
    QVERIFY(layout.rect.width() >= 0 && layout.rect.height() >= 0);
}

void ViewGeometryTest::roundingHalvesToEven()
{
    QCOMPARE(RoundHalfEven(0.5), 0);
    QCOMPARE(RoundHalfEven(1.5), 2);
    QCOMPARE(RoundHalfEven(2.5), 2);
    QCOMPARE(RoundHalfEven(-0.5), 0);
    QCOMPARE(RoundHalfEven(99.67), 100);
    // The last view column of a 100-pixel picture shown 3 times larger lies outside it.
    QCOMPARE(PictureCoordinates(QPoint(299, 0), 3.0), QPoint(100, 0));
    QCOMPARE(PictureCoordinates(QPoint(37, 12), 1.0), QPoint(37, 12));
}

void ViewGeometryTest::readoutText_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("expected");
    // Saturation is 150 / 200 of 255, cut to 191, and lum is the mean 350 / 3, cut to 116.
    QTest::newRow("inside") << 12 << 7
                            << "X0012/Y0007 - r200/g100/b050 // h020/s191/v200 // lum116";
    // Columns run from 0 to 99, so 100 is the first one outside.
    QTest::newRow("outside reads 255")
        << 100 << 7 << "X0100/Y0007 - r255/g255/b255 // h000/s000/v255 // lum255";
    // The minus sign comes on top of the four digits.
    QTest::newRow("negative outside")
        << -1 << 0 << "X-0001/Y0000 - r255/g255/b255 // h000/s000/v255 // lum255";
}

void ViewGeometryTest::readoutText()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QString, expected);
    ImageBuffer picture = UniformPicture(100, 20, { 0, 0, 0 });
    // A pixel takes four bytes, with blue first, then green and red.
    std::uint8_t* p = picture.row(7) + 12 * 4;
    p[0] = 50;
    p[1] = 100;
    p[2] = 200;
    QCOMPARE(PixelReadoutText(x, y, ReadPixel(picture, x, y)), expected);
}
