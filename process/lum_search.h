#pragma once

#include "core/image_buffer.h"
#include "core/kernels.h"
#include "process/main_state.h"
#include "process/run_host.h"

#include <QString>

#include <functional>

// The values of the Search Parameters window, with its defaults.
struct SearchParameters {
    int minLevel = 10; // a pixel counts when its MeanLevel is above this
    int minPixels = 10; // a picture is found when more pixels than this count
    int marginLeft = 1;
    int marginRight = 1;
    int marginTop = 1;
    int marginBottom = 1;
    int cropWidth = 100;
    int cropHeight = 100;
};

// The Search Parameters window's state that a search reads and writes (kept between searches).
struct SearchDialogState {
    bool save = false; // " Save ? "
    QString outputName; // the output name box: only its folder and extension are used
    SearchParameters values;
};

// Shows the Search Parameters window modally on the state; true on OK.
using AskSearchParameters = std::function<bool(SearchDialogState&)>;

// The search fields of the kernel record.
KernelParams SearchKernelParams(const SearchParameters& values);

// Whether more than minPixels pixels inside the margins have a MeanLevel above minLevel. An
// empty picture is never found.
bool SearchTest(const ImageBuffer& picture, const KernelParams& params);

// The rectangle round an object's centre (cx, cy): left cx - w/2, top cy - h/2 - 1, right cx +
// w/2, bottom cy + h/2 - 1 (right and bottom exclusive; integer halves).
struct MarkRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
MarkRect MarkRectAround(int cx, int cy, int cropWidth, int cropHeight);

// The one-pixel outline of the ellipse inscribed in the rectangle, in the colour, clipped to the
// picture; the inside is not filled.
void DrawEllipseOutline(ImageBuffer& picture, const MarkRect& rect, int red, int green, int blue);

// The search rule with the object's centre (the mean position of the counted pixels). Found:
// mark draws the white ellipse outline inscribed in MarkRectAround into the picture; otherwise
// the picture becomes the cropWidth x cropHeight crop of that rectangle, black where the
// rectangle leaves the picture (and in the last column or row for odd sizes). Not found: the
// picture is unchanged.
bool MarkOrCrop(ImageBuffer& picture, const KernelParams& params, bool mark);

enum class SaveFoundResult { Written, NotWritten, Declined, Cancelled };

// Writes a found picture, asking "OverWrite? %s" for an existing file unless the run's answer is
// already Yes to all or No to all. No declines this file only, No to all every later one,
// Cancel sets stopRequested. A write sets resultChanged to whether it failed.
SaveFoundResult SaveFound(MainState& state, RunHost& host, const ImageBuffer& picture,
    QString& name, OverwriteAnswer& answer);

// The four commands of "Search / Crop".
enum class SearchCommand { Search, SearchAndSave, ShowAndSave, CropAndSave };

struct SearchReport {
    bool ran = false; // the parameters were confirmed and the list walked
    int errors = 0; // entries that could not be read
    int unwritten = 0; // found pictures that could not be written
    bool stopped = false;
};

// SearchSaveRun for the saving commands (asks the output name first, the save dialog proposing
// "(CurrentFileName).bmp"), then SearchRun: shows the parameters, walks the ticked entries of
// the left list and appends every found picture to the right list (its own name, or the output
// name when saving: ticked when written, unticked and disabled when writing failed or was
// declined). Ends with "%d file(s) in error" when entries could not be read, and the count of
// pictures that could not be written.
SearchReport RunSearch(MainState& state, RunHost& host, SearchCommand command,
    SearchDialogState& dialog, const AskSearchParameters& ask);
