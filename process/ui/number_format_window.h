#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class QSpinBox;

// "FileName Num Format" (NumberFormatWindow): the digit count of the saved-step numbers (1..10) and
// whether it widens to the left list's entry count. Modal; the caller fills it before showing
// and reads it back on OK. It keeps its values between uses.
class NumberFormatWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDefaultDigits = 6;

    explicit NumberFormatWindow(QWidget* parent = nullptr);

    int digits() const;
    // Clamped to 1..10 by the box.
    void setDigits(int digits);
    bool isAutoAdapt() const;
    void setAutoAdapt(bool on);
    // 6 digits, auto-adapt ticked: the values of a new window, also what "Default" sets.
    void setDefaults();

    QSpinBox* digitsBox() const { return m_digits; }
    QCheckBox* autoAdaptBox() const { return m_autoAdapt; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* defaultButton() const { return m_default; }

private:
    QSpinBox* m_digits;
    QCheckBox* m_autoAdapt;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_default;
};
