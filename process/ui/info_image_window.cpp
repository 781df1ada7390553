/*
 * Shows the size, point, level and colour kept in m_info, lets the user edit them, and has a mask
 * picture made from the boxes. The setters update m_info and the boxes together, while typed text
 * stays in the boxes until apply() reads the point and level or create() hands over the texts.
 * Showing the window refills the boxes from m_info. apply() and create() finish their updates
 * before tell() notifies the listener, so it finds the new state.
 */
#include "process/ui/info_image_window.h"

#include "lists/list_pane.h"
#include "process/run_host.h"

#include <QColorDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Blanks around the number are ignored. Empty text, "12.5" or a number beyond the range of int
// gives 0, so callers need no error path.
int IntOrZero(const QLineEdit* box)
{
    bool ok = false;
    const int value = box->text().trimmed().toInt(&ok);
    return ok ? value : 0;
}

QString HexColour(ColourValue colour)
{
    // Pads to eight upper-case hex digits. Red sits in the low byte, so pure red reads "000000FF",
    // not the "FF0000" order familiar from web colours.
    return QStringLiteral("%1").arg(colour, 8, 16, QChar(u'0')).toUpper();
}

} // namespace

InfoImageWindow::InfoImageWindow(RunHost& host, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
    , m_host(host)
    , m_width(new QLineEdit)
    , m_height(new QLineEdit)
    , m_pixelSize(new QLineEdit)
    , m_colour(new QLineEdit)
    , m_x(new QLineEdit)
    , m_y(new QLineEdit)
    , m_level(new QLineEdit)
    , m_apply(new QPushButton(QStringLiteral("Apply")))
    , m_pickColour(new QToolButton)
    , m_create(new QPushButton(QStringLiteral("Create..")))
{
    setObjectName(QStringLiteral("FormCreateImg"));
    setWindowTitle(QStringLiteral("Info Image"));
    setModal(false);

    m_width->setObjectName(QStringLiteral("EditW"));
    m_height->setObjectName(QStringLiteral("EditH"));
    m_pixelSize->setObjectName(QStringLiteral("EditPF"));
    // Typing cannot change this box; its text comes from m_info, and create() still passes it on
    // with the others.
    m_pixelSize->setReadOnly(true);
    m_colour->setObjectName(QStringLiteral("EditC"));
    m_x->setObjectName(QStringLiteral("EditPosX"));
    m_y->setObjectName(QStringLiteral("EditPosY"));
    m_level->setObjectName(QStringLiteral("EditVal"));
    for (QLineEdit* box : { m_width, m_height, m_pixelSize, m_x, m_y, m_level })
        box->setMaximumWidth(70);
    m_apply->setObjectName(QStringLiteral("BitBtnApply"));
    // Keeps Enter in one of the number boxes from pressing Apply, as an auto-default button in a
    // dialog would; the same goes for Create below.
    m_apply->setAutoDefault(false);
    m_pickColour->setObjectName(QStringLiteral("SpeedButtonColor"));
    m_pickColour->setText(QStringLiteral("..."));
    m_create->setObjectName(QStringLiteral("BitBtnCreate"));
    m_create->setAutoDefault(false);

    auto* size = new QFormLayout;
    const auto sizeRow = [size](const char* name, const char* caption, QLineEdit* box) {
        auto* label = new QLabel(QLatin1String(caption));
        label->setObjectName(QLatin1String(name));
        label->setBuddy(box);
        size->addRow(label, box);
    };
    sizeRow("LabelW", "Width:", m_width);
    sizeRow("LabelH", "Height:", m_height);
    sizeRow("LabelPF", "Pixel Size:", m_pixelSize);
    auto* point = new QHBoxLayout;
    auto* pointLabel = new QLabel(QStringLiteral("Mouse X / Y/L: "));
    pointLabel->setObjectName(QStringLiteral("LabelPos"));
    point->addWidget(pointLabel);
    point->addWidget(m_x);
    point->addWidget(m_y);
    point->addWidget(m_level);
    point->addWidget(m_apply);
    auto* colours = new QGroupBox(QStringLiteral("Color:"));
    colours->setObjectName(QStringLiteral("RadioGroupColor"));
    auto* colourLayout = new QHBoxLayout(colours);
    const char* modes[3] = { "RGB", "Gray", "Power" };
    // The order is fixed: mode() tests buttons 1 and 2 by index for Gray and Power. Sharing the
    // group box as parent makes the buttons exclude one another.
    for (int i = 0; i < 3; ++i) {
        m_modes[i] = new QRadioButton(QLatin1String(modes[i]));
        m_modes[i]->setObjectName(QStringLiteral("RadioGroupColorItem%1").arg(i));
        colourLayout->addWidget(m_modes[i]);
    }
    // One button is checked from the start, and auto-exclusive radio buttons do not let the user
    // clear the last one.
    m_modes[0]->setChecked(true);
    auto* mask = new QGroupBox(QStringLiteral("Mask:"));
    mask->setObjectName(QStringLiteral("GroupBoxMask"));
    auto* maskLayout = new QVBoxLayout(mask);
    auto* value = new QHBoxLayout;
    value->addWidget(m_colour, 1);
    value->addWidget(m_pickColour);
    maskLayout->addLayout(value);
    maskLayout->addWidget(colours);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(size);
    layout->addLayout(point);
    layout->addWidget(mask);
    // On the window itself, not in the mask box, so that language files reach its caption.
    layout->addWidget(m_create, 0, Qt::AlignRight);

    connect(m_apply, &QPushButton::clicked, this, &InfoImageWindow::apply);
    connect(m_create, &QPushButton::clicked, this, &InfoImageWindow::create);
    connect(m_pickColour, &QToolButton::clicked, this, [this] {
        // Unpacks red from the low byte, then green, then blue, and packs the choice the same way:
        // 0x00FF8040 opens as red 64, green 128, blue 255. The start colour is m_info's, not text
        // typed in the box. A cancelled dialog returns an invalid colour and changes nothing.
        const ColourValue c = m_info.colour;
        const QColor chosen = QColorDialog::getColor(
            QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)), this);
        if (chosen.isValid())
            setColour(ColourValue(chosen.red()) | (ColourValue(chosen.green()) << 8)
                | (ColourValue(chosen.blue()) << 16));
    });
    writeBoxes();
}

void InfoImageWindow::writeBoxes()
{
    // Copies everything from m_info over the box texts, including edits not yet taken in. The
    // colour mode has no part in it and stays as chosen.
    m_width->setText(QString::number(m_info.width));
    m_height->setText(QString::number(m_info.height));
    m_pixelSize->setText(QString::number(m_info.bitsPerPixel));
    m_colour->setText(HexColour(m_info.colour));
    m_x->setText(QString::number(m_info.pointX));
    m_y->setText(QString::number(m_info.pointY));
    m_level->setText(QString::number(m_info.level));
}

void InfoImageWindow::showEvent(QShowEvent* event)
{
    // Done before the base handler so that the window appears with current values; text typed
    // earlier that never reached m_info is lost here.
    writeBoxes();
    QDialog::showEvent(event);
}

void InfoImageWindow::setPicture(int width, int height, int bitsPerPixel)
{
    // Updates record and boxes even while the window is hidden. Point, level and colour stay as
    // they were, and the listener is not told.
    m_info.width = width;
    m_info.height = height;
    m_info.bitsPerPixel = bitsPerPixel;
    m_width->setText(QString::number(width));
    m_height->setText(QString::number(height));
    m_pixelSize->setText(QString::number(bitsPerPixel));
}

void InfoImageWindow::setPoint(int x, int y, int level)
{
    m_info.pointX = x;
    m_info.pointY = y;
    // The level alone does not alter the colour; apply() is where the colour is derived from it.
    m_info.level = level;
    m_x->setText(QString::number(x));
    m_y->setText(QString::number(y));
    m_level->setText(QString::number(level));
}

void InfoImageWindow::setColour(ColourValue colour)
{
    m_info.colour = colour;
    m_colour->setText(HexColour(colour));
}

MaskColourMode InfoImageWindow::mode() const
{
    if (m_modes[1]->isChecked()) return MaskColourMode::Gray;
    if (m_modes[2]->isChecked()) return MaskColourMode::Power;
    // RGB doubles as the fallback, so a mode comes back even if no button is checked.
    return MaskColourMode::Rgb;
}

void InfoImageWindow::tell()
{
    // The callback is optional; without one the change simply goes unannounced.
    if (m_told) m_told();
}

void InfoImageWindow::apply()
{
    // All three boxes are read before setPoint() rewrites them, so unreadable text shows as 0
    // afterwards. This has to come before the colour, which is computed from the level stored
    // here.
    setPoint(IntOrZero(m_x), IntOrZero(m_y), IntOrZero(m_level));
    // The mask keeps the low eight bits: a level of 300 gives the colour for 44, while m_info and
    // the box still hold 300.
    setColour(LevelColour(m_info.level & 0xFF));
    tell();
}

void InfoImageWindow::create()
{
    // The texts go over as typed, without passing through IntOrZero(), so reading them is left to
    // CreateMaskImage().
    InfoImageBoxes boxes;
    boxes.width = m_width->text();
    boxes.height = m_height->text();
    boxes.pixelSize = m_pixelSize->text();
    boxes.value = m_colour->text();
    boxes.x = m_x->text();
    boxes.y = m_y->text();
    boxes.level = m_level->text();
    boxes.mode = mode();
    // Until a name is chosen, the dialog starts beside the night's first frame.
    QString& proposed = m_info.saveDialog.fileName;
    // proposed refers into m_info, so the folder is stored: "mask.bmp" with a first frame
    // "/night/a.fit" becomes "/night/mask.bmp". Being absolute now, it is left alone next time.
    // Without a list, or with a relative first name, the proposal stays unchanged.
    if (m_startList && !m_startList->isEmpty() && !QFileInfo(proposed).isAbsolute()) {
        const QFileInfo first(m_startList->entry(0).fileName);
        if (first.isAbsolute()) proposed = first.path() + u'/' + QFileInfo(proposed).fileName();
    }
    (void)CreateMaskImage(m_info, boxes, m_host);
    // Shows the value text as boxes holds it after the call. The result is discarded, so the
    // listener is told and the window hides whatever the outcome.
    m_colour->setText(boxes.value);
    tell();
    hide();
}
