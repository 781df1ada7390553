#pragma once

#include "core/image_buffer.h"
#include "core/io_status.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

// How a video is encoded: H.264 at a constant rate factor, one video frame per picture.
struct VideoSettings {
    int framesPerSecond = 25;
    int crf = 18; // x264's constant rate factor, 0 (lossless) .. 51
    QString preset = QStringLiteral("medium"); // x264's preset name
    int width = 0; // 0: the pictures' own width, rounded down to even; else scaled to it (even)
};

// The size of the video made of width x height pictures: the pictures' own size rounded down
// to even numbers, or scaled to settings.width (rounded down to even) with the height that
// keeps the ratio (even, at least 2). An empty size when the pictures are smaller than 2 x 2.
QSize VideoFrameSize(int width, int height, const VideoSettings& settings);

// Checks the settings a person gave: a rate of 1..240 frames per second, a CRF of 0..51, one
// of x264's preset names and a width of 0 or 2..16384. The message says what is wrong.
IoStatus CheckVideoSettings(const VideoSettings& settings);

// A picture being converted into a video frame, a slice of rows at a time, on any thread.
class VideoPicture {
public:
    virtual ~VideoPicture() = default;

    // Converts rows [y, y + count) of the picture (4 bytes a pixel, stride bytes a row). Rows
    // must come in order from row 0 without a gap; rows past the picture's even height are left
    // out, as the writer leaves them out of a whole picture.
    virtual void addRows(const std::uint8_t* rows, std::size_t stride, int y, int count) = 0;
    // Whether every row of the picture has been converted.
    virtual bool isComplete() const = 0;
};

// Makes the pictures of one writer; pictures may be converted on several threads at once.
class VideoConverter {
public:
    virtual ~VideoConverter() = default;

    // A picture to fill; null when memory ran out.
    virtual std::unique_ptr<VideoPicture> start() = 0;
};

// An H.264 MP4 file written beside its name and renamed over it when complete.
class VideoWriter {
public:
    virtual ~VideoWriter() = default;

    // Starts the file for pictures of width x height. Fails with the system's or the
    // encoder's reason (the folder cannot be written, no H.264 encoder, a bad preset).
    virtual IoStatus open(const QString& name, int width, int height, const VideoSettings& settings)
        = 0;
    virtual bool isOpen() const = 0;
    // The video's frame size once open.
    virtual QSize frameSize() const = 0;

    // Adds one picture as the next video frame. A picture of another size than the one given
    // to open() is refused ("W x H, the video is W' x H'") and nothing is added. A failure of
    // the encoder or of the file (a full disk) is returned here or by finish().
    virtual IoStatus add(const ImageBuffer& picture) = 0;
    // Adds a picture made by this writer's converter as the next video frame; one not complete
    // is refused and nothing is added.
    virtual IoStatus add(std::unique_ptr<VideoPicture> picture) = 0;
    // A converter for this writer's pictures, for pictures converted on other threads; null
    // when the writer is not open or memory ran out.
    virtual std::unique_ptr<VideoConverter> converter() const = 0;
    virtual int framesAdded() const = 0;

    // Encodes what is left, completes the file and renames it over the name. With no frame
    // added, nothing is written and the failure says so.
    virtual IoStatus finish() = 0;
    // Drops the new file; an older file of the name stays as it was.
    virtual void abandon() = 0;
};

// A new writer. The encoder lives in a module of its own, loaded at the first video: the
// video libraries are many, and loading them with every program start would cost each console
// command a tenth of a second. When the module cannot be loaded the writer's open() says why.
std::unique_ptr<VideoWriter> NewVideoWriter();
