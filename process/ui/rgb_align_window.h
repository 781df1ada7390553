#pragma once

#include "process/rgb_align.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QToolButton;
class UpDown;

// "RGB Alignment:" (RgbAlignWindow, design name TFormRGBAlign): the red and blue shifts against
// the green plane, each held within -100 .. 100 by its arrows and box. Non-modal, kept on top of
// its parent, keeping its shifts between showings; the arrows only change the values, the
// preview and the run are the owner's, through the signals.
class RgbAlignWindow : public QDialog {
    Q_OBJECT
public:
    explicit RgbAlignWindow(QWidget* parent = nullptr);

    // The four shifts as the boxes hold them (read back within -100 .. 100).
    RgbShifts shifts();
    void setShifts(const RgbShifts& shifts);

    // Red, then blue: the box, its arrows and the Up, Dn, Lt, Rt buttons.
    QLineEdit* box(int plane, bool y) const { return m_boxes[plane][y ? 1 : 0]; }
    UpDown* arrows(int plane, bool y) const { return m_arrows[plane][y ? 1 : 0]; }
    QToolButton* upButton(int plane) const { return m_moves[plane][0]; }
    QToolButton* downButton(int plane) const { return m_moves[plane][1]; }
    QToolButton* leftButton(int plane) const { return m_moves[plane][2]; }
    QToolButton* rightButton(int plane) const { return m_moves[plane][3]; }
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* alignButton() const { return m_align; }
    QPushButton* applyToAllButton() const { return m_applyAll; }
    QPushButton* originalButton() const { return m_original; }
    QPushButton* closeButton() const { return m_close; }

signals:
    void previewRequested();
    void applyToAllRequested();
    void originalRequested();

private:
    QLineEdit* m_boxes[2][2] = {};
    UpDown* m_arrows[2][2] = {};
    QToolButton* m_moves[2][4] = {};
    QPushButton* m_reset;
    QPushButton* m_align;
    QPushButton* m_applyAll;
    QPushButton* m_original;
    QPushButton* m_close;
};
