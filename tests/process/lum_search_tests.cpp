/*
 * Checks the search for bright pixels at three levels: the yes-or-no test on one picture, the crop
 * and outline drawn around a find, and whole runs over the left list. The single-picture tests
 * build buffers in memory, while the run tests write PNG files to a temporary folder and let a
 * scripted host and a dialog callback answer what a user would. Each run reads state.left, puts
 * finds in state.right and is judged by that list, the host's recorded messages and questions, and
 * the files written.
 */
#include "core/picture_file.h"
#include "process/lum_search.h"
#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A 12 x 8 picture of level 5 with bright (level) pixels at the given places.
ImageBuffer spotted(std::initializer_list<std::pair<int, int>> spots, int level = 200)
{
    // The background stays at 5 rather than 0, so copied picture areas can be told from black
    // fill.
    ImageBuffer p = UniformPicture(12, 8, { 5, 5, 5 });
    for (const auto& [x, y] : spots) {
        // Pixels are four bytes wide; the three colour bytes are set and the fourth is left as
        // UniformPicture made it.
        std::uint8_t* px = p.row(y) + 4 * x;
        px[0] = px[1] = px[2] = std::uint8_t(level);
    }
    return p;
}

// Both thresholds are exclusive: with minPixels 2, two bright pixels are not a find but three are,
// and pixels of level 200 do not count when minLevel is 200.
TEST(SearchTest, StrictThresholdsAndMargins)
{
    struct Case {
        const char* what;
        ImageBuffer picture;
        SearchParameters values;
        bool found;
    };
    SearchParameters two;
    two.minPixels = 2;
    SearchParameters noMargins = two;
    // The same four border spots are tried with the default margins and with none: without margins
    // all four count and 4 > 2 gives a find.
    noMargins.marginLeft = noMargins.marginRight = noMargins.marginTop = noMargins.marginBottom = 0;
    SearchParameters level200 = two;
    level200.minLevel = 200;
    const Case cases[] = {
        { "exactly minPixels", spotted({ { 3, 3 }, { 4, 3 } }), two, false },
        { "one more", spotted({ { 3, 3 }, { 4, 3 }, { 5, 3 } }), two, true },
        { "level equal to minLevel", spotted({ { 3, 3 }, { 4, 3 }, { 5, 3 } }), level200, false },
        { "on the margins", spotted({ { 0, 3 }, { 11, 3 }, { 4, 0 }, { 4, 7 } }), two, false },
        { "margins 0", spotted({ { 0, 3 }, { 11, 3 }, { 4, 0 }, { 4, 7 } }), noMargins, true },
        { "inside the margins", spotted({ { 1, 1 }, { 10, 6 }, { 1, 6 } }), two, true },
    };
    // In the "inside the margins" case all three spots must count, since losing one leaves 2,
    // which is not more than minPixels. That pins columns 1 and 10 and rows 1 and 6 as searched
    // under the default margins.
    for (const Case& c : cases)
        EXPECT_EQ(SearchTest(c.picture, SearchKernelParams(c.values)), c.found) << c.what;
    // An empty buffer is a plain "not found", not an error.
    EXPECT_FALSE(SearchTest(ImageBuffer(), SearchKernelParams(two)));
}

// The crop is not centred evenly: the find lands at column width / 2 but at row height / 2 + 1.
// For the spot at (100, 50) and a 100 x 100 crop, the top is 50 - 50 - 1 = -1, so the spot sits at
// (50, 51) in the crop.
TEST(SearchTest, CropGeometry)
{
    ImageBuffer picture = UniformPicture(200, 100, { 5, 5, 5 });
    std::uint8_t* spot = picture.row(50) + 4 * 100;
    spot[0] = spot[1] = spot[2] = 250;
    SearchParameters values;
    // With minPixels 0 the single bright pixel is enough for a find.
    values.minPixels = 0;
    values.marginLeft = values.marginRight = values.marginTop = values.marginBottom = 0;
    EXPECT_EQ(MarkRectAround(100, 50, 100, 100).top, -1);
    EXPECT_EQ(MarkRectAround(100, 50, 100, 100).bottom, 99);

    ImageBuffer crop = picture;
    // The last argument, false, selects cropping; the buffer is replaced in place, which is why
    // each step starts again from a copy of picture.
    ASSERT_TRUE(MarkOrCrop(crop, SearchKernelParams(values), false));
    ASSERT_EQ(crop.width(), 100);
    ASSERT_EQ(crop.height(), 100);
    EXPECT_EQ(PixelAt(crop, 50, 51).r, 250);
    EXPECT_EQ(PixelAt(crop, 10, 0).r, 0); // above the picture
    // Crop row 1 is picture row 0, so the background level begins here.
    EXPECT_EQ(PixelAt(crop, 10, 1).r, 5);
    EXPECT_EQ(PixelAt(crop, 99, 99).r, 5);

    // An odd size is halved with the remainder dropped: 101 / 2 = 50 on each side covers only 100
    // columns and rows. The output is still 101 wide, and its last column and row are black
    // although the picture has pixels there.
    values.cropWidth = values.cropHeight = 101;
    crop = picture;
    ASSERT_TRUE(MarkOrCrop(crop, SearchKernelParams(values), false));
    ASSERT_EQ(crop.width(), 101);
    EXPECT_EQ(PixelAt(crop, 50, 51).r, 250);
    EXPECT_EQ(PixelAt(crop, 100, 40).r, 0); // last column and row stay black
    EXPECT_EQ(PixelAt(crop, 40, 100).r, 0);
    EXPECT_EQ(PixelAt(crop, 99, 99).r, 5);

    // Not found: unchanged.
    values.minPixels = 1;
    // One bright pixel is not more than a minPixels of 1, so the call must return false and leave
    // the size and pixels alone.
    crop = picture;
    EXPECT_FALSE(MarkOrCrop(crop, SearchKernelParams(values), false));
    EXPECT_TRUE(SamePixels(crop, picture));
}

// The rectangle is half-open, so the outline must touch columns 10 and 40 and rows 5 and 25, the
// last ones inside right 41 and bottom 26.
TEST(SearchTest, MarkDrawsTheInscribedOutline)
{
    ImageBuffer picture = UniformPicture(60, 40, { 0, 0, 0 });
    const MarkRect r { 10, 5, 41, 26 }; // 31 x 21
    DrawEllipseOutline(picture, r, 255, 255, 255);
    // The extremes start out of range, so an outline that was never drawn fails the four bound
    // checks below.
    int minX = 999, maxX = -1, minY = 999, maxY = -1, white = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            if (PixelAt(picture, x, y).g == 255) {
                ++white;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
                // Every outline pixel has an outline neighbour: no stray dots.
                int neighbours = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if ((dx || dy) && x + dx >= 0 && y + dy >= 0 && x + dx < 60 && y + dy < 40
                            && PixelAt(picture, x + dx, y + dy).g == 255)
                            ++neighbours;
                // Two of the eight surrounding pixels must be set, as on a closed curve where each
                // pixel has one before and one after it; a loose end would have only one.
                EXPECT_GE(neighbours, 2) << x << "," << y;
            }
    EXPECT_EQ(minX, r.left);
    EXPECT_EQ(maxX, r.right - 1);
    EXPECT_EQ(minY, r.top);
    EXPECT_EQ(maxY, r.bottom - 1);
    // (25, 15) is the middle of the rectangle: 10 + 15 and 5 + 10.
    EXPECT_EQ(PixelAt(picture, 25, 15).g, 0); // not filled
    // The limit is 217 pixels; a filled ellipse of this size would cover about 511.
    EXPECT_LT(white, 31 * 21 / 3);

    // Clipped at the picture's edge without harm.
    DrawEllipseOutline(picture, { -20, -20, 10, 10 }, 255, 255, 255);
}

class SearchRunTest : public testing::Test {
protected:
    QTemporaryDir dir;
    MainState state;
    ScriptedHost host;
    SearchDialogState dialog;
    int asked = 0;
    // Stands in for the user accepting the dialog. It sets minPixels to 0, so the one-spot
    // pictures count as finds, and leaves other values, such as a crop size set beforehand, as
    // they are.
    AskSearchParameters ok = [this](SearchDialogState& d) {
        ++asked;
        d.values.minPixels = 0;
        return true;
    };

    QString file(const QString& name, const ImageBuffer& p) { return WritePng(dir, name, p); }
    QString out(const QString& name) const { return dir.filePath(name); }
    // Names without folders in list order, with " (off)" after disabled entries, so one comparison
    // covers order and state.
    QStringList right() const
    {
        QStringList names;
        for (const ListEntry& e : state.right.entries())
            names << QStringLiteral("%1%2").arg(
                FileNamePart(e.fileName), e.enabled ? "" : " (off)");
        return names;
    }
};

// The tick decides what is examined, not the enabled flag: c is ticked but disabled and comes back
// enabled, while d is unticked and left out. An unreadable file is counted and disabled, and the
// run goes on.
TEST_F(SearchRunTest, SearchListsFoundEntriesAndReportsUnreadable)
{
    state.left.append(file("a.png", spotted({ { 3, 3 } })));
    state.left.append(file("b.png", spotted({})));
    state.left.append(out("missing.png"));
    state.left.append(file("c.png", spotted({ { 5, 5 } })), true, false); // examined
    state.left.append(file("d.png", spotted({ { 5, 5 } })), false); // skipped
    const SearchReport report = RunSearch(state, host, SearchCommand::Search, dialog, ok);
    EXPECT_EQ(report.errors, 1);
    EXPECT_EQ(right(), QStringList({ "a.png", "c.png" }));
    EXPECT_TRUE(state.left.entry(3).enabled);
    EXPECT_FALSE(state.left.entry(2).enabled);
    EXPECT_EQ(host.messages, QStringList({ "Processed pictures|1 file(s) in error" }));
    EXPECT_EQ(dialog.outputName, state.left.entry(0).fileName); // filled from the first entry
    EXPECT_TRUE(host.questions.isEmpty());

    // "Crop && Save" with " Save ? " unticked in the dialog behaves as "Search".
    state.right.clear();
    // Entry 2 now names a readable picture, so a.png is expected twice: the disabled entry is
    // examined because it is ticked.
    state.left.entry(2).fileName = state.left.entry(0).fileName;
    state.left.entry(2).checked = true; // ticked again, still disabled
    host.saveNames << out("x.bmp");
    RunSearch(state, host, SearchCommand::CropAndSave, dialog, [&](SearchDialogState& d) {
        d.save = false;
        return ok(d);
    });
    EXPECT_EQ(right(), QStringList({ "a.png", "a.png", "c.png" }));
    EXPECT_EQ(QDir(dir.path()).entryList({ "*.bmp" }), QStringList());
}

// The chosen save name gives only the folder and the extension; each output takes its base name
// from its entry, so a.png becomes found/a.jpg. The save name is asked once, the overwrite
// question only for names that exist.
TEST_F(SearchRunTest, SavingAsksPerFileAndCancelStops)
{
    ASSERT_TRUE(QDir().mkpath(out("found")));
    for (const char* n : { "a", "b", "c", "d" })
        state.left.append(file(QString::fromLatin1(n) + ".png", spotted({ { 6, 4 } })));
    QString existing = out("found/a.jpg");
    ASSERT_TRUE(SavePicture(UniformPicture(1, 1, { 1, 2, 3 }), existing));
    existing = out("found/c.jpg");
    ASSERT_TRUE(SavePicture(UniformPicture(1, 1, { 1, 2, 3 }), existing));
    host.saveNames << out("found/whatever0001.jpg");
    dialog.values.cropWidth = 8; // the outline's top row is the picture's first
    // By the crop geometry the top is 4 - 6 / 2 - 1 = 0.
    dialog.values.cropHeight = 6;
    host.overwriteAnswers = { OverwriteAnswer::No, OverwriteAnswer::Cancel };
    const SearchReport report = RunSearch(state, host, SearchCommand::ShowAndSave, dialog, ok);
    EXPECT_TRUE(report.stopped);
    // a: declined (listed off); b: new, written without a question; c: Cancel, nothing; d: never.
    EXPECT_EQ(right(), QStringList({ "a.jpg (off)", "b.jpg" }));
    EXPECT_EQ(host.questions,
        QStringList({ "save:(CurrentFileName).bmp", "OverWrite? " + out("found/a.jpg"),
            "OverWrite? " + out("found/c.jpg") }));
    ImageBuffer b;
    ASSERT_TRUE(LoadPicture(b, out("found/b.jpg")));
    EXPECT_EQ(b.width(), 12); // marked, not cropped
    // JPEG is lossy, so the check allows for some deviation from full brightness.
    EXPECT_GT(PixelAt(b, 6, 0).g, 200); // the outline reaches the top row
    EXPECT_TRUE(host.messages.isEmpty());
}

// A failed write does not end the run with an exception or a stop: the find is still listed, but
// disabled, and counted in unwritten rather than errors.
TEST_F(SearchRunTest, CropSavesCropsAndUnwritableOnesAreListedOff)
{
    state.left.append(file("a.png", spotted({ { 6, 4 } })));
    host.saveNames << out("crops/x.png"); // no such folder
    dialog.values.cropWidth = 4;
    // The top is 4 - 2 - 1 = 1 and the left 6 - 2 = 4, which puts the spot at (2, 3) in the crop.
    dialog.values.cropHeight = 4; // rows 1 to 4, the spot's row last
    const SearchReport report = RunSearch(state, host, SearchCommand::CropAndSave, dialog, ok);
    EXPECT_EQ(report.unwritten, 1);
    EXPECT_EQ(right(), QStringList({ "a.png (off)" }));
    EXPECT_EQ(
        host.messages, QStringList({ "Processed pictures|1 picture(s) could not be written" }));

    // The same run is repeated once the folder exists; clearing the list and messages keeps the
    // first run's results out of the checks.
    ASSERT_TRUE(QDir().mkpath(out("crops")));
    state.right.clear();
    host.messages.clear();
    host.saveNames << out("crops/x.png");
    RunSearch(state, host, SearchCommand::CropAndSave, dialog, ok);
    EXPECT_EQ(right(), QStringList({ "a.png" }));
    ImageBuffer crop;
    ASSERT_TRUE(LoadPicture(crop, out("crops/a.png")));
    EXPECT_EQ(crop.width(), 4);
    EXPECT_EQ(PixelAt(crop, 2, 3).r, 200);
    EXPECT_TRUE(host.messages.isEmpty());
}

} // namespace
