/*
 * Asks for the options of a moving maximum and hands them over when OK is pressed. The window size
 * is shown three ways, and the arrows' position is the one that samples() returns; the slider
 * mirrors it. Each handler that passes a value on blocks the receiver's signals, so a change does
 * not travel back to where it began. ask() first fits the ranges to the list through prepare(),
 * then runs the dialog, then copies the widgets out.
 */
#include "process/ui/sample_window.h"

#include "lang/string_table.h"
#include "process/moving_max.h"
#include "process/ui/up_down.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

SampleWindow::SampleWindow(QWidget* parent)
    : QDialog(parent)
    , m_samples(new QLineEdit)
    , m_arrows(new UpDown(QStringLiteral("UpDown1"), m_samples, 2, 32767, 50))
    , m_slider(new QSlider(Qt::Horizontal))
    , m_count(new QLabel)
    , m_progressive(new QRadioButton(QStringLiteral("Progressive")))
    , m_rangeOnly(new QRadioButton(QStringLiteral("Range only")))
    , m_darkening(new QCheckBox(QStringLiteral("Darkening")))
    , m_showProcess(new QCheckBox(QStringLiteral("ShowProcess (Slower !)")))
    , m_ok(new QPushButton(QStringLiteral("OK")))
    , m_cancel(new QPushButton(QStringLiteral("Cancel")))
{
    setObjectName(QStringLiteral("FormSample"));
    setWindowTitle(QStringLiteral("MovingMax - Sample"));
    setModal(true);

    auto* label = new QLabel(QStringLiteral(" Samples:"));
    label->setObjectName(QStringLiteral("Label1"));
    label->setBuddy(m_samples);
    m_samples->setObjectName(QStringLiteral("Edit1"));
    m_samples->setMaximumWidth(70);
    m_slider->setObjectName(QStringLiteral("TrackBar1"));
    m_slider->setRange(2, 32767);
    // The handlers are not connected yet, so this value does not reach the arrows; prepare() later
    // replaces it with samples().
    m_slider->setValue(100);
    m_count->setObjectName(QStringLiteral("Label2"));
    m_count->setText(FormatText(Str(StringKey::kstcount), 0));
    auto* start = new QGroupBox(QStringLiteral("Start/Stop"));
    start->setObjectName(QStringLiteral("RadioGroupStart"));
    m_progressive->setObjectName(QStringLiteral("RadioGroupStartItem0"));
    m_rangeOnly->setObjectName(QStringLiteral("RadioGroupStartItem1"));
    m_rangeOnly->setChecked(true);
    // Adding both buttons to this layout gives them the group box as common parent, which is what
    // makes them exclude each other.
    auto* startLayout = new QVBoxLayout(start);
    startLayout->addWidget(m_progressive);
    startLayout->addWidget(m_rangeOnly);
    m_darkening->setObjectName(QStringLiteral("CheckBoxDarkening1"));
    m_darkening->setChecked(true);
    m_showProcess->setObjectName(QStringLiteral("CheckBoxShowProcess1"));
    m_ok->setObjectName(QStringLiteral("BitBtnOk"));
    m_ok->setDefault(true);
    m_cancel->setObjectName(QStringLiteral("BitBtnCancel"));

    auto* number = new QHBoxLayout;
    number->addWidget(label);
    number->addWidget(m_samples);
    number->addWidget(m_arrows);
    number->addStretch();
    number->addWidget(m_count);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(number);
    layout->addWidget(m_slider);
    layout->addWidget(start);
    layout->addWidget(m_darkening);
    layout->addWidget(m_showProcess);
    layout->addLayout(buttons);

    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // Without the block, the arrows' positionChanged would set the slider again in the middle
        // of its own change.
        const QSignalBlocker block(m_arrows);
        m_arrows->setPosition(value);
    });
    connect(m_arrows, &UpDown::positionChanged, this, [this](int value) {
        const QSignalBlocker block(m_slider);
        m_slider->setValue(value);
    });
    // textEdited fires for typing but not for setText(), so text written by code does not come
    // through here. Text that is no whole number, such as "12a", leaves the slider where it is.
    connect(m_samples, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        if (!ok) return;
        // The slider limits what it is given: typing "1" on the way to "15" puts it at 2.
        // Unblocked, that 2 would go to the arrows while the user is still typing.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(value);
    });
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void SampleWindow::prepare(int entries)
{
    m_count->setText(FormatText(Str(StringKey::kstcount), entries));
    // Shrinking the range can move the slider: one at 100, shown for 60 entries, drops to 60. The
    // block keeps that side effect from overwriting the arrows' position.
    const QSignalBlocker block(m_slider);
    m_slider->setRange(2, std::max(2, entries));
    // 40000 entries give an upper limit of 32767; 0 or 1 entries give 2, so the range is never
    // reversed.
    m_arrows->setRange(2, std::min(std::max(2, entries), 32767));
    m_slider->setValue(samples());
}

int SampleWindow::samples()
{
    return m_arrows->position();
}

bool SampleWindow::ask(int entries, MovingMaxOptions& options)
{
    prepare(entries);
    // Cancel leaves options untouched, although the widgets keep what was edited.
    if (exec() != QDialog::Accepted) return false;
    options.windowSize = samples();
    options.progressive = m_progressive->isChecked();
    options.darkening = m_darkening->isChecked();
    options.showProcess = m_showProcess->isChecked();
    return true;
}
