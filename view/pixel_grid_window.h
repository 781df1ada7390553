#pragma once

#include "view/pixel_readout.h"

#include <QWidget>

#include <array>

class ImageBuffer;
class QToolButton;

// The grid of the pixel-values window: 9 x 9 cells of 50 x 50 pixels drawn by the program, the
// centre cell red, each cell's three values in a small font.
class PixelGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 9;
    static constexpr int kHalf = kSide / 2;
    static constexpr int kCell = 50;

    explicit PixelGrid(QWidget* parent = nullptr);
    std::array<PixelRgb, kSide * kSide> cells;
    int mode = 0; // 0: r, g, b; 1: h, s, v

    // The three text lines of a cell in the current mode.
    QStringList cellLines(int column, int row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// "Pixels Value" (PixelGridWindow): the 9 x 9 pixels around a point as RGB or HSV, kept on top.
class PixelGridWindow : public QWidget {
    Q_OBJECT
public:
    explicit PixelGridWindow(QWidget* parent = nullptr);

    int mode() const { return m_grid->mode; }
    void setMode(int mode); // 0 RGB, 1 HSV; redraws from the stored values
    // Cell (c, r) := the picture's pixel (x + c - 4, y + r - 4), 255s outside; shows the window.
    void fill(const ImageBuffer& picture, int x, int y);
    const PixelGrid* grid() const { return m_grid; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    PixelGrid* m_grid;
    QToolButton* m_rgb;
    QToolButton* m_hsv;
};
