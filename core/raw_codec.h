#pragma once

#include "core/image_buffer.h"
#include "core/io_status.h"
#include "core/picture_file.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

// Camera RAW files, developed by LibRaw with one fixed development so that every frame of a
// night is treated alike: the camera's white balance, sRGB output at 8 bits with LibRaw's
// default gamma, no automatic brightening, AHD demosaic, full size (half size when
// SetRawHalfSize is on), the file's own orientation. These are the settings of
// `dcraw_emu -w -o 1 -W -q 3` (with -h for half size), which writes the same pixels.

// Reads the file name names and develops it into the 32-bit form (B, G, R, 255). The size the
// file declares (as developed) is checked against the memory cap and then handed to check
// (when set) before the raw data is unpacked. Returns true with status set when the file was
// judged here: developed, or failed as "truncated" (the file ends inside its data), "damaged
// data", "unsupported camera" (LibRaw does not know the file), "declared size too large",
// "out of memory" or a system failure. Returns false, status untouched, for a file whose
// content is a JPEG, PNG, BMP or GIF under a RAW name: the ordinary readers take it. Safe on
// any thread (one LibRaw object per call); nothing thrown escapes.
bool LoadRawFile(
    ImageBuffer& buffer, const QString& name, const DeclaredSizeCheck& check, IoStatus& status);

// A RAW file developed and held in LibRaw's own form, read out in rows of the 32-bit form as they
// are wanted, so that no whole 32-bit picture of it is made: the band merge takes its frames so.
// The rows are those LoadRawFile gives. Holds LibRaw's buffers (RawDevelopmentBytes) and their
// share of the developments' budget until cleared or destroyed. Use on one thread at a time.
class RawDevelopment {
public:
    RawDevelopment();
    ~RawDevelopment();
    RawDevelopment(const RawDevelopment&) = delete;
    RawDevelopment& operator=(const RawDevelopment&) = delete;

    // Develops the file name names as LoadRawFile does, with its check and its outcomes
    // (picture: a whole 32-bit picture will be made of it, which its share of the budget
    // counts). Returns false, with nothing held, for an ordinary picture under a RAW name.
    bool develop(const QString& name, const DeclaredSizeCheck& check, IoStatus& status,
        bool picture = false);
    // The developed picture's size; 0 x 0 when nothing is held.
    int width() const;
    int height() const;
    // Rows [y, y + rows) of the developed picture into out, width() x 4 bytes a row (B, G, R,
    // 255), one row after the other. Only while a development is held, rows inside it.
    void readRows(int y, int rows, std::uint8_t* out) const;
    // Frees LibRaw's buffers and their share of the budget.
    void clear();

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// Develops a RAW file held in memory, as LoadRawFile does for a file's bytes.
IoStatus DecodeRaw(ImageBuffer& buffer, const std::uint8_t* data, std::size_t size,
    const DeclaredSizeCheck& check = {});

// The size a RAW file's development will have (as SetRawHalfSize stands), from its header,
// without unpacking the raw data. False when the file does not open as a RAW file, or its size
// is known only once developed (a turned sensor, photosites that are not square).
bool RawFileSize(const QString& name, int& width, int& height);

// Reads the preview a RAW file carries (a JPEG or a bitmap the camera wrote) into the 32-bit
// form, without developing the raw data; "no preview" when the file has none.
IoStatus LoadRawPreview(ImageBuffer& buffer, const QString& name);

// A small picture of a RAW file for measuring it: its preview, else its development at half
// size (whatever SetRawHalfSize says); a failed status as LoadRawFile gives.
IoStatus LoadRawReduced(ImageBuffer& buffer, const QString& name);

// The memory one development read in rows (RawDevelopment) holds at most, for a width x height
// picture (as SetRawHalfSize stands): LibRaw's raw data (16 bits a photosite, read from the
// file itself) beside its working image (four 16-bit channels a pixel) while the one is copied
// into the other, the raw data being freed right after, and the demosaic's work space. About
// 240 MiB for 24 megapixels at full size; a development into a whole picture (LoadRawFile)
// holds the working image beside the picture instead, 12 bytes a pixel.
std::size_t RawDevelopmentBytes(int width, int height);
// How many developments read in rows may run at once: developments share a budget of a quarter
// of the picture cap (MaxPictureBytes), so on a machine short of memory fewer run than there
// are cores; at least 1. A development past the budget waits for room. LibRaw's own threads
// are shared out among the developments running, so that together they fill the cores.
int RawDevelopmentsAtOnce(int width, int height);

// The process-wide choice of half-size development (off at start): LibRaw then merges each
// 2 x 2 block of photosites into one pixel, four times faster, at half the width and height.
// Read at the start of every RAW load; set it between runs, never during one.
void SetRawHalfSize(bool half);
bool RawHalfSize();
