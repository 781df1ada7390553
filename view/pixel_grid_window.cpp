/*
 * Shows the 9 x 9 pixels around a picture point as a grid of numbers in a small tool window. A
 * fill copies the pixels into the grid's cells, and painting works from those copies, so the
 * picture is not needed once the fill returns. The mode, set by the two buttons or by a caller,
 * decides at each repaint whether a cell's text gives red, green and blue or hue, saturation and
 * value.
 */
#include "view/pixel_grid_window.h"

#include "core/colour.h"
#include "core/image_buffer.h"
#include "lang/string_table.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QPainter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

PixelGrid::PixelGrid(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DrawGrid1"));
    // Nine cells of 50 plus the eight one-pixel gaps between them make 458 on each side.
    setFixedSize(kSide * kCell + kSide - 1, kSide * kCell + kSide - 1);
}

QStringList PixelGrid::cellLines(int column, int row) const
{
    // Cells are stored row by row, the order fill writes them in: column 4, row 4 is index 40, the
    // centre. Nothing checks the indices, so both must be 0 to 8.
    const PixelRgb& c = cells[std::size_t(row) * kSide + std::size_t(column)];
    if (mode == 1) {
        const Hsv hsv = RgbToHsv(c.r, c.g, c.b);
        return { FormatNumbers(TextPart(StringKey::lngpixelhsv, 0), { hsv.h }),
            FormatNumbers(TextPart(StringKey::lngpixelhsv, 1), { hsv.s }),
            FormatNumbers(TextPart(StringKey::lngpixelhsv, 2), { hsv.v }) };
    }
    return { FormatNumbers(TextPart(StringKey::lngpixelrgb, 0), { c.r }),
        FormatNumbers(TextPart(StringKey::lngpixelrgb, 1), { c.g }),
        FormatNumbers(TextPart(StringKey::lngpixelrgb, 2), { c.b }) };
}

void PixelGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // This colour stays visible in the one-pixel gaps between the cells and so forms the grid
    // lines.
    painter.fillRect(rect(), palette().color(QPalette::Mid));
    QFont font = painter.font();
    font.setPixelSize(8);
    painter.setFont(font);
    const QColor normal = palette().color(QPalette::Base);
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            const QRect cell(c * (kCell + 1), r * (kCell + 1), kCell, kCell);
            const bool centre = c == kHalf && r == kHalf;
            painter.fillRect(cell, centre ? QColor(255, 0, 0) : normal);
            painter.setPen(palette().color(QPalette::Text));
            const QStringList lines = cellLines(c, r);
            // Each line's box is 14 high, so the last ends at 48, inside the cell's 50.
            const int tops[3] = { 2, 18, 34 };
            for (int i = 0; i < 3; ++i)
                painter.drawText(QRect(cell.left() + 2, cell.top() + tops[i], kCell - 2, 14),
                    Qt::AlignLeft | Qt::AlignTop, lines[i]);
        }
    }
}

PixelGridWindow::PixelGridWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
    , m_grid(new PixelGrid(this))
    , m_rgb(new QToolButton)
    , m_hsv(new QToolButton)
{
    setObjectName(QStringLiteral("FormPixValue"));
    setWindowTitle(QStringLiteral("Pixels Value"));
    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("ToolBar1"));
    // The style paints a tool bar's own gradient over its palette; a style sheet colours it.
    bar->setStyleSheet(QStringLiteral("QToolBar { background: rgb(0, 0, 255); border: none; }"));
    m_rgb->setObjectName(QStringLiteral("ToolButtonRGB"));
    m_rgb->setText(QStringLiteral("RGB"));
    m_rgb->setToolTip(QStringLiteral("Show red, green and blue"));
    m_hsv->setObjectName(QStringLiteral("ToolButtonHSV"));
    m_hsv->setText(QStringLiteral("HSV"));
    m_hsv->setToolTip(QStringLiteral("Show hue, saturation and value"));
    auto* group = new QButtonGroup(this);
    for (QToolButton* b : { m_rgb, m_hsv }) {
        b->setCheckable(true);
        b->setAutoFillBackground(true);
        bar->addWidget(b);
    }
    // The ids must equal the mode values, because idClicked hands the id straight to setMode.
    group->addButton(m_rgb, 0);
    group->addButton(m_hsv, 1);
    m_rgb->setChecked(true);
    connect(group, &QButtonGroup::idClicked, this, &PixelGridWindow::setMode);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addWidget(m_grid);
    // A new PixelRgb holds 255s, the same as a pixel outside the picture; the grid starts black
    // instead.
    for (auto& c : m_grid->cells)
        c = PixelRgb { 0, 0, 0 };
}

void PixelGridWindow::keyPressEvent(QKeyEvent* event)
{
    // Esc closes the window, as it does a dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PixelGridWindow::setMode(int mode)
{
    // Any value but 1 means RGB. A call from code must move the checked button too; setChecked
    // does not emit idClicked, so this does not run again.
    m_grid->mode = mode == 1 ? 1 : 0;
    (m_grid->mode == 1 ? m_hsv : m_rgb)->setChecked(true);
    m_grid->update();
}

void PixelGridWindow::fill(const ImageBuffer& picture, int x, int y)
{
    // The point lands in the centre cell: for x = 10 the columns show 6 to 14. Near an edge some
    // coordinates leave the picture, and ReadPixel gives 255s for them.
    for (int r = 0; r < PixelGrid::kSide; ++r)
        for (int c = 0; c < PixelGrid::kSide; ++c)
            m_grid->cells[std::size_t(r) * PixelGrid::kSide + std::size_t(c)]
                = ReadPixel(picture, x + c - PixelGrid::kHalf, y + r - PixelGrid::kHalf);
    if (isHidden()) show();
    m_grid->update();
}
