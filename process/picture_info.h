#pragma once

#include "core/image_buffer.h"
#include "core/io_status.h"
#include "process/main_state.h"
#include "process/run_host.h"

#include <QString>

#include <cstdint>
#include <optional>

// A colour value of the windowing toolkit: red in the low byte, then green, then blue.
using ColourValue = std::uint32_t;
constexpr ColourValue LevelColour(int level)
{
    const ColourValue v = ColourValue(level) & 0xFF;
    return v | (v << 8) | (v << 16);
}

// The "Color:" choice of the Info Image window.
enum class MaskColourMode { Rgb, Gray, Power };

// Reads the mask value box. Rgb: hexadecimal (blanks ignored, empty is 0), or three decimal
// levels "r,g,b"; Gray: a decimal integer v (0 when not one), level v mod 256; Power: a real p
// (0 when not one), level round(10 p) mod 256 with halves to even. shown receives what the box
// then shows ("%8.8X" for Rgb, the colour in decimal for Gray, the power for Power). Nothing
// for an Rgb text that is neither form.
std::optional<ColourValue> ReadMaskColour(
    MaskColourMode mode, const QString& box, QString* shown = nullptr);

// The Info Image window's fields.
struct InfoImageState {
    int width = 1;
    int height = 1;
    int bitsPerPixel = 32; // bits per pixel
    ColourValue colour = 0;
    int pointX = -1;
    int pointY = -1;
    int level = -1;
    bool maskCreated = false;
    QString filename; // the last picture written
    SaveDialogState saveDialog { QStringLiteral("new.bmp"), 1, SaveOutput::Mask };
};

// The box texts "Create.." reads.
struct InfoImageBoxes {
    QString width, height, pixelSize, value, x, y, level;
    MaskColourMode mode = MaskColourMode::Rgb;
};

// A width x height picture of the colour at the depth for bits (BitsToDepthCode), written with
// SavePictureAtDepth (default name "new.bmp"). name comes back as written; a failure says why.
IoStatus WriteMask(int width, int height, int bits, ColourValue colour, QString& name,
    const QString& defaultExtension);

// "Create..": reads the boxes into the fields (value box rewritten into value), asks the
// window's save dialog (All Images filter) and writes the mask; written: filename and
// maskCreated. Returns whether a picture was written. A value box the Rgb rule cannot read
// gives 0.
bool CreateMaskImage(InfoImageState& info, InfoImageBoxes& boxes, RunHost& host);

// "Create a black image of same format...": asks a name in the main window's save dialog
// ("blackmask.bmp" when it holds none, in the folder of the left list's first entry), writes a
// black picture of the view picture's size at its depth, and inserts the chosen name as the
// first entry of the left list, ticked (also when writing failed). An existing file is replaced
// only after "OverWrite? %s" is answered Yes. Returns whether the picture was written.
bool CreateBlackImage(MainState& state, RunHost& host, const ImageBuffer& view);
