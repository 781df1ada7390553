#pragma once

#include "process/picture_info.h"

#include <QDialog>

#include <functional>

class ListPane;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class RunHost;

// "Info Image" (InfoImageWindow, design name TFormCreateImg): the size and pixel format of the
// view picture and the picked point, with the maker of uniform pictures ("Create.."). Non-modal,
// kept on top of its parent; it keeps its fields between showings. Whoever opens it last is told
// when "Apply" or "Create.." is pressed.
class InfoImageWindow : public QDialog {
    Q_OBJECT
public:
    explicit InfoImageWindow(RunHost& host, QWidget* parent = nullptr);

    const InfoImageState& info() const { return m_info; }
    // Setting a field writes its box: decimal, the colour as "%8.8X".
    void setPicture(int width, int height, int bitsPerPixel);
    void setPoint(int x, int y, int level);
    void setColour(ColourValue colour);
    // The report of a created picture has been taken.
    void clearMaskCreated() { m_info.maskCreated = false; }
    // Who is told on "Apply" and "Create.." (replacing the last owner).
    void setOwner(std::function<void()> told) { m_told = std::move(told); }
    // The list whose first entry's folder the save dialog of "Create.." starts in, as long as
    // no name has been chosen in it.
    void setStartList(const ListPane& list) { m_startList = &list; }

    // "Apply": the point boxes into the fields, the colour from the level's low byte, then the
    // owner is told.
    void apply();
    // "Create..": the boxes into the fields, the save dialog, the mask written; the owner is
    // told (also after a cancelled dialog) and the window hides.
    void create();

    QLineEdit* widthBox() const { return m_width; }
    QLineEdit* heightBox() const { return m_height; }
    QLineEdit* pixelSizeBox() const { return m_pixelSize; }
    QLineEdit* colourBox() const { return m_colour; }
    QLineEdit* xBox() const { return m_x; }
    QLineEdit* yBox() const { return m_y; }
    QLineEdit* levelBox() const { return m_level; }
    QRadioButton* modeButton(MaskColourMode mode) const { return m_modes[int(mode)]; }
    QPushButton* applyButton() const { return m_apply; }
    QToolButton* colourButton() const { return m_pickColour; }
    QPushButton* createButton() const { return m_create; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void writeBoxes();
    MaskColourMode mode() const;
    void tell();

    RunHost& m_host;
    InfoImageState m_info;
    std::function<void()> m_told;
    const ListPane* m_startList = nullptr;
    QLineEdit* m_width;
    QLineEdit* m_height;
    QLineEdit* m_pixelSize;
    QLineEdit* m_colour;
    QLineEdit* m_x;
    QLineEdit* m_y;
    QLineEdit* m_level;
    QRadioButton* m_modes[3] = {};
    QPushButton* m_apply;
    QToolButton* m_pickColour;
    QPushButton* m_create;
};
