#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class UpDown;
struct MovingMaxOptions;

// "MovingMax - Sample" (SampleWindow, design name TFormSample): the options of the moving-window
// maximum. Modal; the number box, its arrows and the slider stay in step, and the window keeps
// its values between uses.
class SampleWindow : public QDialog {
    Q_OBJECT
public:
    explicit SampleWindow(QWidget* parent = nullptr);

    // Shows the window for a left list of entries: "Count: %d", the slider's range 2 .. entries
    // and the arrows' 2 .. min(entries, 32767). On OK, returns true with the window size, start
    // mode, darkening and show-process choices in options.
    bool ask(int entries, MovingMaxOptions& options);
    // The window size shown, held within the arrows' range.
    int samples();

    QLineEdit* samplesBox() const { return m_samples; }
    UpDown* arrows() const { return m_arrows; }
    QSlider* slider() const { return m_slider; }
    QLabel* countLabel() const { return m_count; }
    QRadioButton* progressiveButton() const { return m_progressive; }
    QRadioButton* rangeOnlyButton() const { return m_rangeOnly; }
    QCheckBox* darkeningBox() const { return m_darkening; }
    QCheckBox* showProcessBox() const { return m_showProcess; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void prepare(int entries);

    QLineEdit* m_samples;
    UpDown* m_arrows;
    QSlider* m_slider;
    QLabel* m_count;
    QRadioButton* m_progressive;
    QRadioButton* m_rangeOnly;
    QCheckBox* m_darkening;
    QCheckBox* m_showProcess;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
