/*
 * Lays out one row of controls for red and one for blue, and turns button presses into shift
 * changes or signals. The widget arrays are indexed by plane (0 red, 1 blue) and then axis (0 X, 1
 * Y), and shifts() and setShifts() rely on that order. The arrows hold the current positions: the
 * move buttons step them, setShifts() sets them and shifts() collects them. No picture is touched
 * here; an owner connected to the signals calls shifts() to learn what to apply.
 */
#include "process/ui/rgb_align_window.h"

#include "process/ui/up_down.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

RgbAlignWindow::RgbAlignWindow(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
    , m_reset(new QPushButton(QStringLiteral("Reset")))
    , m_align(new QPushButton(QStringLiteral("RGBAlign...")))
    , m_applyAll(new QPushButton(QStringLiteral("Apply to All..")))
    , m_original(new QPushButton(QStringLiteral("Original Image")))
    , m_close(new QPushButton(QStringLiteral("Close..")))
{
    setObjectName(QStringLiteral("FormRGBAlign"));
    setWindowTitle(QStringLiteral("RGB Alignment:"));
    setModal(false);

    auto* grid = new QGridLayout;
    auto* xLabel = new QLabel(QStringLiteral("X Position:"));
    xLabel->setObjectName(QStringLiteral("LabelX"));
    auto* yLabel = new QLabel(QStringLiteral("Y Position:"));
    yLabel->setObjectName(QStringLiteral("LabelY"));
    // Each heading spans two columns because a box and its arrows sit side by side: X over columns
    // 1 and 2, Y over 3 and 4.
    grid->addWidget(xLabel, 0, 1, 1, 2);
    grid->addWidget(yLabel, 0, 3, 1, 2);
    const char* planes[2] = { "R", "B" };
    const char* captions[2] = { "Red:", "Blue:" };
    const char* moves[4] = { "Up", "Dn", "Lt", "Rt" };
    for (int plane = 0; plane < 2; ++plane) {
        const QString letter = QLatin1String(planes[plane]);
        auto* label = new QLabel(QLatin1String(captions[plane]));
        label->setObjectName(plane == 0 ? QStringLiteral("LabelRed") : QStringLiteral("LabelBlue"));
        grid->addWidget(label, plane + 1, 0);
        for (int axis = 0; axis < 2; ++axis) {
            // Plane 1 with axis 0 gives "BX", so the pair is named EditBX and UpDownBX.
            const QString suffix = letter + (axis == 0 ? u'X' : u'Y');
            auto* box = new QLineEdit;
            box->setObjectName(QStringLiteral("Edit") + suffix);
            box->setMaximumWidth(60);
            auto* arrows = new UpDown(QStringLiteral("UpDown") + suffix, box, -100, 100, 0);
            m_boxes[plane][axis] = box;
            m_arrows[plane][axis] = arrows;
            grid->addWidget(box, plane + 1, 1 + 2 * axis);
            grid->addWidget(arrows, plane + 1, 2 + 2 * axis);
        }
        auto* pad = new QHBoxLayout;
        for (int m = 0; m < 4; ++m) {
            auto* b = new QToolButton;
            b->setObjectName(QStringLiteral("SpeedButton") + letter + QLatin1String(moves[m]));
            b->setText(QLatin1String(moves[m]));
            m_moves[plane][m] = b;
            pad->addWidget(b);
        }
        grid->addLayout(pad, plane + 1, 5);
        // The lambdas below copy these pointers, so each row's buttons keep their own pair;
        // references to these locals would dangle once the loop pass ends.
        UpDown* x = m_arrows[plane][0];
        UpDown* y = m_arrows[plane][1];
        // Up raises Y and Dn lowers it, while Rt raises X and Lt lowers it, one unit per click.
        connect(m_moves[plane][0], &QToolButton::clicked, this,
            [y] { y->setPosition(y->position() + 1); });
        connect(m_moves[plane][1], &QToolButton::clicked, this,
            [y] { y->setPosition(y->position() - 1); });
        connect(m_moves[plane][2], &QToolButton::clicked, this,
            [x] { x->setPosition(x->position() - 1); });
        connect(m_moves[plane][3], &QToolButton::clicked, this,
            [x] { x->setPosition(x->position() + 1); });
    }
    m_reset->setObjectName(QStringLiteral("BitBtnReset"));
    m_align->setObjectName(QStringLiteral("BitBtnRGBAlign"));
    m_applyAll->setObjectName(QStringLiteral("BitBtnApplytoAll"));
    m_original->setObjectName(QStringLiteral("BitBtnUndo"));
    m_close->setObjectName(QStringLiteral("BitBtnClose"));
    // Keeps Enter on the align button: an autoDefault button would take over as the default while
    // it has the focus.
    for (QPushButton* b : { m_reset, m_applyAll, m_original, m_close })
        b->setAutoDefault(false);
    m_align->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_reset);
    buttons->addWidget(m_align);
    buttons->addWidget(m_applyAll);
    buttons->addWidget(m_original);
    buttons->addStretch();
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    // Reset moves the four positions but emits none of this window's signals, so a preview has to
    // be requested separately.
    connect(m_reset, &QPushButton::clicked, this, [this] { setShifts({}); });
    // Takes a pointer to one of the signals so that both long actions share the cursor handling.
    // Directly connected slots run inside the emit, so the wait cursor covers their work; a queued
    // slot would start after it is restored. Override cursors stack, so each set needs its
    // restore.
    const auto busy = [this](void (RgbAlignWindow::*signal)()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        emit(this->*signal)();
        QApplication::restoreOverrideCursor();
    };
    connect(
        m_align, &QPushButton::clicked, this, [busy] { busy(&RgbAlignWindow::previewRequested); });
    connect(m_applyAll, &QPushButton::clicked, this,
        [busy] { busy(&RgbAlignWindow::applyToAllRequested); });
    connect(m_original, &QPushButton::clicked, this, &RgbAlignWindow::originalRequested);
    // Hiding leaves the widgets and their positions in place for the next showing.
    connect(m_close, &QPushButton::clicked, this, &QDialog::hide);
}

RgbShifts RgbAlignWindow::shifts()
{
    RgbShifts s;
    s.redX = m_arrows[0][0]->position();
    s.redY = m_arrows[0][1]->position();
    s.blueX = m_arrows[1][0]->position();
    s.blueY = m_arrows[1][1]->position();
    return s;
}

void RgbAlignWindow::setShifts(const RgbShifts& shifts)
{
    m_arrows[0][0]->setPosition(shifts.redX);
    m_arrows[0][1]->setPosition(shifts.redY);
    m_arrows[1][0]->setPosition(shifts.blueX);
    m_arrows[1][1]->setPosition(shifts.blueY);
}
