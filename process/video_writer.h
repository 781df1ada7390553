#pragma once

#include "core/codec_base.h"
#include "core/image_buffer.h"
#include "core/io_status.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

// The size a JPEG of width x height is decoded at for a video of the settings: the decoder's
// smallest fast reduction (each side 1/8, 2/8 or 4/8 of the picture's, rounded up) still at
// least the video's frame, or width x height itself when no such reduction is that large.
QSize VideoDecodeSize(int width, int height, const VideoSettings& settings);

// Reads a picture for a video, as LoadPictureChecked does, but a JPEG at VideoDecodeSize (the
// size VideoWriter::add takes in place of the picture's own). declared receives the size the
// picture declares, or its decoded size when it declares none: pictures of a video are compared
// by that size. check (none when empty) is called with the size about to be decoded, before
// any pixel is and after declared is set (when the picture declares a size).
IoStatus LoadVideoPicture(ImageBuffer& picture, const QString& name, const DeclaredSizeCheck& check,
    const VideoSettings& settings, QSize& declared);

// Checks the settings a person gave: a rate of 1..240 frames per second, a CRF of 0..51, one
// of x264's preset names and a width of 0 or 2..16384. The message says what is wrong.
IoStatus CheckVideoSettings(const VideoSettings& settings);

struct SwsContext;
struct AVFrame;

class VideoConverter;

// One picture converted to the video's frame band by band, from the top, then handed to
// VideoWriter::add. A picture is fed by one thread at a time; many may be fed at once.
class VideoPicture {
public:
    ~VideoPicture();
    VideoPicture(const VideoPicture&) = delete;
    VideoPicture& operator=(const VideoPicture&) = delete;

    // Converts rows [y, y + count) of the picture (4 bytes a pixel, stride bytes a row). Rows
    // must come in order from row 0 without a gap; rows past the picture's even height are left
    // out, as the writer leaves them out of a whole picture.
    void addRows(const std::uint8_t* rows, std::size_t stride, int y, int count);
    // Whether every row of the picture has been converted.
    bool isComplete() const;

private:
    friend class VideoConverter;
    friend class VideoWriter;
    VideoPicture() = default;
    VideoConverter* m_converter = nullptr;
    SwsContext* m_scaler = nullptr;
    AVFrame* m_frame = nullptr;
    int m_nextRow = 0;
};

// Makes VideoPictures for an open writer's pictures on any thread, with the writer's scaling
// and colours (byte for byte the frames add(const ImageBuffer&) makes). Its pictures must be
// gone before it is.
class VideoConverter {
public:
    ~VideoConverter();
    VideoConverter(const VideoConverter&) = delete;
    VideoConverter& operator=(const VideoConverter&) = delete;

    // A picture to fill; null when memory ran out.
    std::unique_ptr<VideoPicture> start();

private:
    friend class VideoWriter;
    friend class VideoPicture;
    VideoConverter() = default;
    int m_width = 0; // the pictures' size
    int m_height = 0;
    int m_frameWidth = 0; // the video's
    int m_frameHeight = 0;
    std::mutex m_mutex;
    std::vector<SwsContext*> m_spareScalers;
};

// Writes pictures of one size into an H.264 MP4 (yuv420p, BT.709 tags, the index at the front
// of the file) with FFmpeg's libraries. The file is written beside its name and renamed over it
// only by finish(), so a stop, a failure or a writer destroyed before finish() leaves an older
// file of that name whole and removes the new one. Pictures are converted on the calling
// thread and encoded on the encoder's own threads while the caller goes on.
class VideoWriter {
public:
    VideoWriter();
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Starts the file for pictures of width x height. Fails with the system's or the
    // encoder's reason (the folder cannot be written, no H.264 encoder, a bad preset).
    IoStatus open(const QString& name, int width, int height, const VideoSettings& settings);
    bool isOpen() const;
    // The video's frame size once open.
    QSize frameSize() const;

    // Adds one picture as the next video frame: one of the size given to open(), or one read
    // at VideoDecodeSize of it. A picture of another size is refused ("W x H, the video is
    // W' x H'") and nothing is added. A failure of the encoder or of the file (a full disk) is
    // returned here or by finish().
    IoStatus add(const ImageBuffer& picture);
    // Adds a picture made by this writer's converter as the next video frame; one not complete
    // is refused and nothing is added.
    IoStatus add(std::unique_ptr<VideoPicture> picture);
    // A converter for this writer's pictures, for pictures converted on other threads; null
    // when the writer is not open or memory ran out.
    std::unique_ptr<VideoConverter> converter() const;
    int framesAdded() const;

    // Encodes what is left, completes the file and renames it over the name. With no frame
    // added, nothing is written and the failure says so.
    IoStatus finish();
    // Drops the new file; an older file of the name stays as it was.
    void abandon();

private:
    struct Encoder;
    std::unique_ptr<Encoder> m_encoder;
};
