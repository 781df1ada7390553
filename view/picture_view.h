#pragma once

#include "core/image_buffer.h"
#include "view/layout_picture.h"

#include <QPoint>
#include <QScrollArea>
#include <QWidget>

// The view control (Image1): draws the view picture scaled to its own rectangle, and only the
// part of it that is exposed, so drawing costs what the screen shows, not what the frame holds.
class ImageControl : public QWidget {
    Q_OBJECT
public:
    ImageControl(const ImageBuffer& picture, QWidget* parent);
    // Draws preview instead of the view picture while it is set (null: the view picture).
    void drawInstead(const ImageBuffer* preview);

signals:
    void pointerMoved(QPoint viewPoint);
    void pressed(QPoint viewPoint, Qt::KeyboardModifiers modifiers);
    void entered();
    void left();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const ImageBuffer& m_picture;
    const ImageBuffer* m_preview = nullptr;
};

// The scrolling box (ScrollBox1) that holds the view control and the view picture: a copy of a
// file or of a buffer, never the buffer itself. Stretch mode fits the picture into the box;
// zoom mode shows it at zoom() percent with scroll bars.
class PictureView : public QScrollArea {
    Q_OBJECT
public:
    explicit PictureView(QWidget* parent = nullptr);

    ImageBuffer& picture() { return m_picture; }
    const ImageBuffer& picture() const { return m_picture; }
    ImageControl* image() const { return m_image; }

    bool isStretch() const { return m_stretch; }
    void setStretch(bool on); // and lays out
    int zoom() const { return m_zoom; }
    void setZoom(int position); // 1..1000, and lays out

    double scale() const { return m_layout.scale; }
    QRect viewRect() const { return m_layout.rect; }

    // Recomputes the scale and the view rectangle for the view picture and the box size.
    void layoutPicture();
    // The view picture becomes a copy of picture (blank for null); the layout stays and the
    // copy is drawn into the current rectangle.
    void showCopy(const ImageBuffer* picture);
    // The view picture becomes 1 x 1 black (no layout).
    void resetPicture();
    // Repaints after the view picture was changed in place.
    void pictureChanged();

    // A run's result while the run goes on, as a scaled picture drawn into the current
    // rectangle in place of the view picture, which stays as it was.
    // The size such a picture of a width x height result needs: the view rectangle laid out
    // for that size, at most the screen and the picture (at least 1 x 1).
    QSize previewSize(int width, int height) const;
    // Draws scaled (taken by swapping) for a width x height result, laid out for that size
    // (the result's shape, not the last picture's); layouts meanwhile use that size. Showing
    // or changing the view picture ends the drawing, and the layout stays.
    void showPreview(ImageBuffer& scaled, int width, int height);
    // Draws the last preview again, when one is held: true. False when there is none.
    bool showLastPreview();
    // Drops the preview and draws the view picture again; returns whether the preview was
    // being drawn.
    bool endPreview();
    bool isPreviewing() const { return m_previewing; }

    // The picture pixel under the pointer (may lie outside the picture).
    QPoint pointerPicturePoint() const;

    // The picture point (in picture pixels, unrounded) under a point of the viewport.
    QPointF pictureAt(QPoint viewportPoint) const;
    // Scrolls so that the picture point lies under the viewport point, as far as the scroll
    // bars reach (nothing in stretch mode, which does not scroll).
    void placePictureAt(QPointF picturePoint, QPoint viewportPoint);

signals:
    // Ctrl+mouse wheel over the view: whole notches (up positive) at a viewport point.
    void zoomWheeled(int steps, QPoint viewportPoint);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    ImageBuffer m_picture;
    QWidget* m_canvas;
    ImageControl* m_image;
    PictureLayout m_layout;
    ImageBuffer m_preview;
    QSize m_previewFullSize;
    QSize m_laidOutSize; // the picture size the layout was made for
    bool m_previewing = false;
    void stopPreviewing();
    bool m_stretch = true;
    int m_zoom = 50;
    int m_wheelRest = 0; // eighths of a degree not yet making a notch (fine-grained wheels)

    // The view's tool tip: the picture's size and the scale it is shown at.
    void updateSizeTip();
};

// dst becomes a copy of src, its spare byte set to 255 so that every drawing path takes it as
// opaque. The copy is split over a few threads: it is bound by memory traffic.
void CopyForView(const ImageBuffer& src, ImageBuffer& dst);

// Sets the spare byte of every pixel to 255 (drawing takes the picture as opaque).
void MakeOpaque(ImageBuffer& picture);
