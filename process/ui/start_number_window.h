#pragma once

#include <QWidget>

class QCheckBox;
class QPushButton;
class QSpinBox;
struct MainState;

// "Starting Number" (StartNumberWindow): the number the next saved-steps run starts with
// (startNumber, 0..32767) and whether it is forced (forcesStartNumber, mirrored by the check
// box). Non-modal, kept on top of its parent; it writes the two fields of the state directly.
class StartNumberWindow : public QWidget {
    Q_OBJECT
public:
    explicit StartNumberWindow(MainState& state, QWidget* parent = nullptr);

    // The start number is set: raised to 0 when negative; forced exactly when above 0.
    void setStartNumber(int value);
    // The check box follows forcesStartNumber again after something else (a run) changed it.
    void syncFromState();

    QCheckBox* forceBox() const { return m_force; }
    QSpinBox* numberBox() const { return m_number; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void forceClicked(bool on);
    void accept();
    void cancel();

    MainState& m_state;
    QCheckBox* m_force;
    QSpinBox* m_number;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};
