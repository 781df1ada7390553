#pragma once

#include "core/image_buffer.h"
#include "core/io_status.h"

#include <QSize>
#include <QString>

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

    // Adds one picture as the next video frame. A picture of another size than the one given
    // to open() is refused ("W x H, the video is W' x H'") and nothing is added. A failure of
    // the encoder or of the file (a full disk) is returned here or by finish().
    IoStatus add(const ImageBuffer& picture);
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
