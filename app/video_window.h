#pragma once

#include "process/video_writer.h"

#include <QDialog>

class QComboBox;
class QSpinBox;

// "Make video": the frame rate, the quality (x264's CRF), the preset and the width of a video
// made from pictures. Created once; the values last while the program runs.
class VideoSettingsWindow : public QDialog {
    Q_OBJECT
public:
    explicit VideoSettingsWindow(QWidget* parent = nullptr);

    VideoSettings settings() const;
    void setSettings(const VideoSettings& settings);

private:
    QSpinBox* m_rate = nullptr;
    QSpinBox* m_quality = nullptr;
    QSpinBox* m_width = nullptr;
    QComboBox* m_preset = nullptr;
};
