#pragma once

#include <QPoint>
#include <QRect>

// Rounds to the nearest integer, halves to even (2.5 gives 2, 3.5 gives 4).
int RoundHalfEven(double value);

// Where the view draws a picture and at which scale.
struct PictureLayout {
    double scale = 1.0; // view pixels per picture pixel
    QRect rect; // the view control's rectangle inside the scrolling box
    bool scrolling = false; // zoom mode scrolls, stretch mode does not
};

// The view's arithmetic for a picture of pictureWidth x pictureHeight in a scrolling box of
// boxWidth x boxHeight (outer size). Stretch mode fits the picture into the box less a 6-pixel
// margin, keeping its ratio and enlarging small pictures, centred and shifted by 2 pixels; zoom
// mode scales by zoomPosition / 100 (1 when 0) from the top left corner. Every rounding is to
// the nearest integer with halves to even. A box smaller than the margin gives a scale from the
// negative room clamped to a tiny positive value, so the picture shrinks to nothing instead of
// flipping.
PictureLayout LayoutPicture(int pictureWidth, int pictureHeight, int boxWidth, int boxHeight,
    bool stretch, int zoomPosition);

// The picture pixel under a view point: round(X / scale), round(Y / scale), halves to even.
QPoint PictureCoordinates(QPoint viewPoint, double scale);

// The zoom position (1..1000 percent) that steps notches of the mouse wheel give from a view
// at scale: 25 % more per notch up, 20 % less per notch down, at least one percent a notch.
int WheelZoomPosition(double scale, int steps);
