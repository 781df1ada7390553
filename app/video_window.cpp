/*
 * Edits a VideoSettings value through four form fields. The constructor builds the fields and sets
 * their ranges, then loads a default VideoSettings through setSettings(), so the struct's own
 * defaults appear first. settings() reads the fields as they stand, whether the dialog was
 * accepted or cancelled, so the caller has to look at the dialog's result.
 */
#include "app/video_window.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

VideoSettingsWindow::VideoSettingsWindow(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FormVideo"));
    setWindowTitle(QStringLiteral("Make video"));
    auto* form = new QFormLayout(this);
    m_rate = new QSpinBox(this);
    m_rate->setObjectName(QStringLiteral("SpinEditRate"));
    m_rate->setRange(1, 240);
    m_rate->setSuffix(QStringLiteral(" frames/s"));
    form->addRow(QStringLiteral("Rate"), m_rate);
    m_quality = new QSpinBox(this);
    m_quality->setObjectName(QStringLiteral("SpinEditQuality"));
    m_quality->setRange(0, 51);
    m_quality->setToolTip(QStringLiteral("x264's constant rate factor: 0 is lossless, 18 is "
                                         "visually lossless, 23 is the usual default"));
    form->addRow(QStringLiteral("Quality (CRF)"), m_quality);
    m_preset = new QComboBox(this);
    m_preset->setObjectName(QStringLiteral("ComboBoxPreset"));
    m_preset->addItems(
        { QStringLiteral("ultrafast"), QStringLiteral("superfast"), QStringLiteral("veryfast"),
            QStringLiteral("faster"), QStringLiteral("fast"), QStringLiteral("medium"),
            QStringLiteral("slow"), QStringLiteral("slower"), QStringLiteral("veryslow") });
    form->addRow(QStringLiteral("Preset"), m_preset);
    m_width = new QSpinBox(this);
    m_width->setObjectName(QStringLiteral("SpinEditWidth"));
    m_width->setRange(0, 16384);
    m_width->setSingleStep(2);
    // Shown in place of the number at the minimum, 0.
    m_width->setSpecialValueText(QStringLiteral("the pictures' own"));
    form->addRow(QStringLiteral("Width"), m_width);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("ButtonBoxVideo"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    // Comes after the ranges and the preset items, since a spin box limits a value to its current
    // range.
    setSettings(VideoSettings {});
}

VideoSettings VideoSettingsWindow::settings() const
{
    VideoSettings s;
    s.framesPerSecond = m_rate->value();
    s.crf = m_quality->value();
    s.preset = m_preset->currentText();
    // Clears the lowest bit, because an odd width can still be typed despite the step of 2: 1921
    // becomes 1920, and 1 becomes 0, the pictures' own width.
    s.width = m_width->value() & ~1;
    return s;
}

void VideoSettingsWindow::setSettings(const VideoSettings& settings)
{
    m_rate->setValue(settings.framesPerSecond);
    m_quality->setValue(settings.crf);
    // The box is not editable, so a name missing from its items leaves the selection unchanged.
    m_preset->setCurrentText(settings.preset);
    m_width->setValue(settings.width);
}
