/*
 * Finds pictures that hold enough bright pixels, and can outline the bright object, cut it out and
 * save the outcome. RunSearch takes the guard, rejects an empty list and asks for an output name
 * where the command saves; searchRun then shows the parameters and walks the list. Each picture is
 * loaded into one reused buffer, tested or changed there, and its name goes to the right list if
 * it was found. The overwrite answer lives as long as the walk, so a reply for all files covers
 * the later ones.
 */
#include "process/lum_search.h"

#include "core/colour.h"
#include "core/picture_file.h"
#include "lang/string_table.h"
#include "lists/list_commands.h"
#include "process/list_run.h"
#include "process/run_support.h"
#include "process/stack_run.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The sums need 64 bits: a fully bright picture of 4000 x 4000 pixels gives a sumX of about 32
// thousand million.
struct Count {
    long long pixels = 0;
    long long sumX = 0;
    long long sumY = 0;
};

// Gathers in one pass what both the test and the centre need. Coordinates are summed relative to
// the whole picture, not to the margins, so the mean can be used directly as a position in it.
Count countBright(const ImageBuffer& picture, const KernelParams& p)
{
    Count c;
    if (picture.isEmpty()) return c;
    const int x0 = std::max(0, p.marginLeft);
    // The subtraction is done in 64 bits so that an extreme margin cannot overflow, and the
    // minimum keeps a negative margin from reaching past the row. With a width of 640 and margins
    // of 1, x runs from 1 to 638.
    const int x1
        = int(std::min<long long>(picture.width(), (long long)picture.width() - p.marginRight));
    const int y0 = std::max(0, p.marginTop);
    const int y1
        = int(std::min<long long>(picture.height(), (long long)picture.height() - p.marginBottom));
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* px = picture.row(y);
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* q = px + 4 * x;
            // Pixels are stored blue, green, red, hence the reversed indices. A pixel exactly at
            // minLevel does not count.
            if (MeanLevel(q[2], q[1], q[0]) > p.minLevel) {
                ++c.pixels;
                c.sumX += x;
                c.sumY += y;
            }
        }
    }
    return c;
}

void plot(ImageBuffer& picture, long x, long y, int red, int green, int blue)
{
    // Clipping each point here lets the outline run over the picture's edge without writing
    // outside the buffer.
    if (x < 0 || y < 0 || x >= picture.width() || y >= picture.height()) return;
    std::uint8_t* px = picture.row(int(y)) + 4 * x;
    px[0] = std::uint8_t(blue);
    px[1] = std::uint8_t(green);
    px[2] = std::uint8_t(red);
}

} // namespace

KernelParams SearchKernelParams(const SearchParameters& v)
{
    KernelParams params;
    params.minLevel = v.minLevel;
    params.minPixels = v.minPixels;
    params.marginLeft = v.marginLeft;
    params.marginRight = v.marginRight;
    params.marginTop = v.marginTop;
    params.marginBottom = v.marginBottom;
    params.cropWidth = v.cropWidth;
    params.cropHeight = v.cropHeight;
    return params;
}

bool SearchTest(const ImageBuffer& picture, const KernelParams& params)
{
    return countBright(picture, params).pixels > params.minPixels;
}

MarkRect MarkRectAround(int cx, int cy, int cropWidth, int cropHeight)
{
    // With a crop of 100 x 100 round (200, 100) this gives left 150, top 49, right 250 and bottom
    // 149. Halving drops the remainder, so a width of 101 also gives a rectangle 100 wide.
    const int h = cropWidth / 2;
    const int v = cropHeight / 2;
    return { cx - h, cy - v - 1, cx + h, cy + v - 1 };
}

void DrawEllipseOutline(ImageBuffer& picture, const MarkRect& r, int red, int green, int blue)
{
    if (r.right <= r.left || r.bottom <= r.top) return;
    // Centre and radii of the pixel centres of the rectangle; one pass over the columns and one
    // over the rows leave no gap in the outline whatever its slope.
    const double cx = (r.left + r.right - 1) / 2.0;
    // One is taken off because right and bottom are exclusive: rows 49 to 148 have their centre at
    // 98.5 and a radius of 49.5.
    const double cy = (r.top + r.bottom - 1) / 2.0;
    const double a = (r.right - r.left - 1) / 2.0;
    const double b = (r.bottom - r.top - 1) / 2.0;
    // Gives the half-extent of the ellipse along the other axis at distance t from the centre: the
    // full radius at t = 0, nothing at the ends.
    const auto offset = [](double t, double radius, double other) {
        // A rectangle one pixel across has radius 0; returning here avoids the division and makes
        // the outline a straight line.
        if (radius <= 0) return other;
        // The clamp keeps rounding from pushing the square root's argument below zero.
        const double u = std::clamp(t / radius, -1.0, 1.0);
        return other * std::sqrt(1.0 - u * u);
    };
    for (int x = r.left; x < r.right; ++x) {
        const double dy = offset(x - cx, a, b);
        plot(picture, x, std::lround(cy - dy), red, green, blue);
        plot(picture, x, std::lround(cy + dy), red, green, blue);
    }
    for (int y = r.top; y < r.bottom; ++y) {
        const double dx = offset(y - cy, b, a);
        plot(picture, std::lround(cx - dx), y, red, green, blue);
        plot(picture, std::lround(cx + dx), y, red, green, blue);
    }
}

bool MarkOrCrop(ImageBuffer& picture, const KernelParams& params, bool mark)
{
    const Count c = countBright(picture, params);
    // The test for zero matters when minPixels is negative: the first condition would then let an
    // empty count through to the divisions below.
    if (c.pixels <= params.minPixels || c.pixels == 0) return false;
    const int cx = int(c.sumX / c.pixels);
    const int cy = int(c.sumY / c.pixels);
    const MarkRect r = MarkRectAround(cx, cy, params.cropWidth, params.cropHeight);
    if (mark) {
        DrawEllipseOutline(picture, r, 255, 255, 255);
        return true;
    }
    // The crop is built in a separate buffer because its rows are read from the picture, which
    // must stay whole until the copying is done. If the buffer cannot be allocated, the picture is
    // left as it was and counts as not found.
    ImageBuffer crop;
    if (!crop.resize(params.cropWidth, params.cropHeight)) return false;
    std::memset(crop.bits(), 0, crop.byteCount());
    const int w = std::min(r.right - r.left, crop.width());
    const int h = std::min(r.bottom - r.top, crop.height());
    // The part of the rectangle inside the picture, in crop coordinates.
    const int x0 = std::max(0, -r.left);
    // With left at -30, a picture 640 wide and w = 100, x0 is 30 and x1 is 100, so picture columns
    // 0 to 69 land in crop columns 30 to 99.
    const int x1 = std::min(w, picture.width() - r.left);
    const int y0 = std::max(0, -r.top);
    const int y1 = std::min(h, picture.height() - r.top);
    // Testing x0 < x1 as well keeps a negative width from turning into a huge unsigned byte count.
    for (int y = y0; y < y1 && x0 < x1; ++y)
        std::memcpy(crop.row(y) + 4 * x0, picture.row(r.top + y) + 4 * (r.left + x0),
            std::size_t(x1 - x0) * 4);
    picture = std::move(crop);
    return true;
}

SaveFoundResult SaveFound(MainState& state, RunHost& host, const ImageBuffer& picture,
    QString& name, OverwriteAnswer& answer)
{
    const bool exists = QFileInfo::exists(name);
    // A plain Yes or No from an earlier file does not carry over, so the next existing file asks
    // again.
    if (exists && answer != OverwriteAnswer::YesToAll && answer != OverwriteAnswer::NoToAll)
        answer = host.askOverwrite(FormatText(Str(StringKey::kstoverwrite), name));
    // A file that does not exist yet needs no question, but an earlier No to all still holds it
    // back.
    const bool write = exists
        ? (answer == OverwriteAnswer::Yes || answer == OverwriteAnswer::YesToAll)
        : answer != OverwriteAnswer::NoToAll;
    if (write) {
        const IoStatus saved
            = SavePicture(picture, name, QLatin1String(kDefaultOutputName), QStringLiteral(".JPG"));
        const bool written = saved.ok;
        if (!written) host.showUnwritten(name, saved.message);
        state.resultChanged = !written;
        return written ? SaveFoundResult::Written : SaveFoundResult::NotWritten;
    }
    if (answer == OverwriteAnswer::Cancel) {
        state.stopRequested = true;
        return SaveFoundResult::Cancelled;
    }
    return SaveFoundResult::Declined;
}

namespace {

SearchReport searchRun(MainState& state, RunHost& host, SearchCommand command, bool save,
    SearchDialogState& dialog, const AskSearchParameters& ask)
{
    SearchReport report;
    ListRun run(state, host);
    ListPane& list = state.left;
    state.mergedCount = 0;
    run.start();
    dialog.save = save;
    // Reads entry 0, so the list must not be empty; RunSearch checks that first.
    if (dialog.outputName.isEmpty()) dialog.outputName = list.entry(0).fileName;
    if (!ask(dialog)) return report;
    report.ran = true;
    const KernelParams params = SearchKernelParams(dialog.values);
    // The window can change the save choice, so its value replaces the one the command came with.
    save = dialog.save;
    QString folder;
    QString extension;
    if (save) {
        // Without a slash lastIndexOf gives -1, so the folder becomes empty.
        folder = dialog.outputName.left(dialog.outputName.lastIndexOf(u'/') + 1);
        extension = ExtensionOf(dialog.outputName);
    }
    ListPane& right = state.right;
    // Yes is only a neutral start: it neither suppresses the question for an existing file nor
    // blocks a new one.
    OverwriteAnswer answer = OverwriteAnswer::Yes;
    ImageBuffer picture;
    // A ticked entry is examined whether it is enabled or not; the pause request is ignored.
    ListRun::Walk how;
    how.visitsDisabled = true;
    how.inputAfterSkipped = false;
    how.reportsProgress = true;
    run.walk(0, how, [&](int p) {
        const QString name = list.entry(p).fileName;
        if (const IoStatus loaded = LoadPicture(picture, name); !loaded) {
            ++report.errors;
            // Drops whatever the failed read left in the shared buffer.
            ResetPicture(picture);
            run.fail(p, loaded.message);
            return ListRun::Step::Next;
        }
        MarkValid(p, list, host);
        host.showStatus(p, name, list, true);
        bool found = false;
        switch (command) {
        case SearchCommand::Search:
        case SearchCommand::SearchAndSave:
            found = SearchTest(picture, params);
            break;
        case SearchCommand::ShowAndSave:
            found = MarkOrCrop(picture, params, true);
            break;
        case SearchCommand::CropAndSave:
            // Cuts the object out only when the outcome is to be saved; otherwise it is just
            // outlined in memory.
            found = MarkOrCrop(picture, params, !save);
            break;
        }
        if (!found) {
            run.failureStatus(p);
        } else if (!save) {
            right.add(name, true, true);
            host.paneChanged(right);
        } else {
            QString output = folder + WithoutExtension(FileNamePart(name)) + extension;
            const SaveFoundResult saved = SaveFound(state, host, picture, output, answer);
            if (saved == SaveFoundResult::NotWritten) ++report.unwritten;
            if (saved == SaveFoundResult::Written) {
                right.add(output, true, true);
                host.paneChanged(right);
            } else if (!state.stopRequested) {
                // A declined or unwritten file is still listed, but after Cancel nothing is added,
                // and the walk ends before its next entry.
                right.add(output, false, false);
                host.paneChanged(right);
            }
        }
        return ListRun::Step::Next;
    });
    report.stopped = state.stopRequested;
    if (report.errors > 0 || report.unwritten > 0) {
        const QString text = report.errors > 0 ? RunReportText(report.errors, report.unwritten)
                                               : UnwrittenText(report.unwritten);
        host.showMessage(Str(StringKey::lngprocpictures), text);
    }
    return report;
}

} // namespace

SearchReport RunSearch(MainState& state, RunHost& host, SearchCommand command,
    SearchDialogState& dialog, const AskSearchParameters& ask)
{
    SearchReport report;
    RunGuard guard(state); // held through the output name's dialog too
    // The guard is tested before any dialog opens, so a refused call returns a report with ran
    // still false.
    if (guard.busy() || state.left.isEmpty()) return report;
    if (command == SearchCommand::Search)
        return searchRun(state, host, command, false, dialog, ask);
    SaveDialogState names { QStringLiteral("(CurrentFileName).bmp"), 1, SaveOutput::SearchOutput };
    if (!host.askSaveName(names, QLatin1String(PictureSaveFilter), QStringLiteral("JPG")))
        return report;
    dialog.outputName = names.fileName;
    return searchRun(state, host, command, true, dialog, ask);
}
