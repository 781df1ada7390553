/*
 * Builds the modeless batch dialog, keeps its number boxes, scroll bars and default buttons in
 * step, and announces what the user asks for through signals, without processing pictures itself.
 * The scroll bars hold the numbers that count: inputs() reads them, moving a bar rewrites its box,
 * and a key release in a box travels through eventFilter() and checkBox() back to the bar. Code
 * that sets a bar blocks its signals and looks after the box text itself. chooseOperation() resets
 * the whole set and runs last in the constructor, because it needs the widgets in place.
 */
#include "process/ui/batch_window.h"

#include "process/ui/picture_filters.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The keys the number boxes check on release: digits, plus, minus and the control keys (those
// below 32 as virtual-key codes: Backspace, Tab, Enter, Shift, Ctrl, Alt, Escape...).
bool IsNumberBoxKey(int key)
{
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Minus:
    case Qt::Key_Backspace:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Escape:
    case Qt::Key_Pause:
    case Qt::Key_CapsLock:
    case Qt::Key_Clear:
        return true;
    default:
        // Qt numbers the digit keys consecutively and gives the numeric pad the same codes, so one
        // range test covers both.
        return key >= Qt::Key_0 && key <= Qt::Key_9;
    }
}

// The caption of a default button for value: the text up to its "=" (the language's own
// wording, "Default =" when it has none) followed by the number.
QString DefaultCaption(const QString& caption, int value)
{
    // Keeping the lead from the caption already on the button preserves a translated wording
    // across updates: "Default = 1" with value 20 gives "Default =" plus " 20". The last "=" is
    // the one that counts, so an earlier one stays part of the wording.
    const qsizetype equals = caption.lastIndexOf(u'=');
    const QString lead = equals >= 0 ? caption.left(equals + 1) : QStringLiteral("Default =");
    return lead + u' ' + QString::number(value);
}

} // namespace

// The widgets start without a parent. Adding them to layouts that end up under the dialog's own
// layout makes the dialog their parent and owner, so a widget left out of the layouts would be
// neither shown in the window nor deleted with it.
BatchWindow::BatchWindow(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
    , m_function(new QComboBox)
    , m_fileLabel(new QLabel(QStringLiteral("Dark/Flat Filename:")))
    , m_fileName(new QLineEdit(QStringLiteral("Choose a Dark/Flat image...")))
    , m_browse(new QToolButton)
    , m_create(new QToolButton)
    , m_factorBox(new QLineEdit(QStringLiteral("1")))
    , m_factorBar(new QScrollBar(Qt::Horizontal))
    , m_factorDefault(new QToolButton)
    , m_offsetBox(new QLineEdit(QStringLiteral("0")))
    , m_offsetBar(new QScrollBar(Qt::Horizontal))
    , m_offsetDefault(new QToolButton)
    , m_original(new QPushButton(QStringLiteral("Original Image")))
    , m_processed(new QPushButton(QStringLiteral("Processed Image")))
    , m_applyAll(new QPushButton(QStringLiteral("Apply to All")))
    , m_close(new QPushButton(QStringLiteral("Close...")))
{
    setObjectName(QStringLiteral("FormFactor"));
    setWindowTitle(QStringLiteral("Batch Operations:"));
    setModal(false);

    m_function->setObjectName(QStringLiteral("ComboBoxFunction"));
    // Entries go in by enum value, so a box index and a BatchOperation convert to each other by a
    // plain cast. Sorting the box or inserting an entry would break operation() and
    // chooseOperation().
    for (int i = 0; i < kBatchOperationCount; ++i)
        m_function->addItem(QLatin1String(BatchOperationFor(BatchOperation(i)).boxEntry));
    m_fileLabel->setObjectName(QStringLiteral("Label1"));
    m_fileName->setObjectName(QStringLiteral("EditFileName"));
    m_fileName->setMinimumWidth(260);
    m_browse->setObjectName(QStringLiteral("SpeedButtonBrowse"));
    m_browse->setText(QStringLiteral("..."));
    m_create->setObjectName(QStringLiteral("SpeedButton1"));
    m_create->setText(QStringLiteral("Create a Dark/Flat Image"));
    auto* factorLabel = new QLabel(QStringLiteral("Factor:"));
    factorLabel->setObjectName(QStringLiteral("Label2"));
    m_factorBox->setObjectName(QStringLiteral("EditFactor"));
    m_factorBar->setObjectName(QStringLiteral("ScrollBarFactor"));
    m_factorBar->setRange(1, 255);
    m_factorBar->setValue(1);
    m_factorDefault->setObjectName(QStringLiteral("SpeedButtonFactor"));
    m_factorDefault->setText(QStringLiteral("Default = 1"));
    auto* offsetLabel = new QLabel(QStringLiteral("Offset:"));
    offsetLabel->setObjectName(QStringLiteral("Label3"));
    m_offsetBox->setObjectName(QStringLiteral("EditOffset"));
    m_offsetBar->setObjectName(QStringLiteral("ScrollBarOffset"));
    m_offsetBar->setRange(-255, 255);
    m_offsetBar->setValue(0);
    m_offsetDefault->setObjectName(QStringLiteral("SpeedButtonOffset"));
    m_offsetDefault->setText(QStringLiteral("Default = 0"));
    for (QScrollBar* bar : { m_factorBar, m_offsetBar }) {
        bar->setMinimumWidth(220);
        bar->setPageStep(10);
    }
    for (QLineEdit* box : { m_factorBox, m_offsetBox }) {
        box->setMaximumWidth(80);
        box->installEventFilter(this);
    }
    m_original->setObjectName(QStringLiteral("BitBtnUndo"));
    m_processed->setObjectName(QStringLiteral("BitBtnTestOne"));
    m_applyAll->setObjectName(QStringLiteral("BitBtnApplytoAll"));
    m_close->setObjectName(QStringLiteral("BitBtnClose"));
    // Push buttons in a QDialog are auto-default, so a focused one would take over the Enter key.
    // With that off here, Enter keeps meaning "Processed Image".
    for (QPushButton* b : { m_original, m_applyAll, m_close })
        b->setAutoDefault(false);
    m_processed->setDefault(true);

    auto* file = new QHBoxLayout;
    file->addWidget(m_fileName, 1);
    file->addWidget(m_browse);
    auto* grid = new QGridLayout;
    grid->addWidget(factorLabel, 0, 0);
    grid->addWidget(m_factorBox, 0, 1);
    grid->addWidget(m_factorBar, 0, 2);
    grid->addWidget(m_factorDefault, 0, 3);
    grid->addWidget(offsetLabel, 1, 0);
    grid->addWidget(m_offsetBox, 1, 1);
    grid->addWidget(m_offsetBar, 1, 2);
    grid->addWidget(m_offsetDefault, 1, 3);
    grid->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_original);
    buttons->addWidget(m_processed);
    buttons->addWidget(m_applyAll);
    buttons->addStretch();
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_function);
    layout->addWidget(m_fileLabel);
    layout->addLayout(file);
    layout->addWidget(m_create, 0, Qt::AlignLeft);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    // activated comes from a user's choice and not from setCurrentIndex(), so chooseOperation()
    // can set the box without calling itself again.
    connect(m_function, &QComboBox::activated, this,
        [this](int index) { chooseOperation(BatchOperation(index)); });
    connect(m_factorBar, &QScrollBar::valueChanged, this,
        [this](int value) { m_factorBox->setText(QString::number(std::max(value, 1))); });
    connect(m_offsetBar, &QScrollBar::valueChanged, this,
        [this](int value) { m_offsetBox->setText(QString::number(value)); });
    // The end of a drag previews; line and page steps do not.
    connect(m_factorBar, &QScrollBar::sliderReleased, this, &BatchWindow::preview);
    connect(m_offsetBar, &QScrollBar::sliderReleased, this, &BatchWindow::preview);
    // The default is read at the click, not at connection time, so it follows later changes of
    // operation or power.
    connect(m_factorDefault, &QToolButton::clicked, this, [this] {
        showFactor(m_defaultFactor);
        preview();
    });
    connect(m_offsetDefault, &QToolButton::clicked, this, [this] {
        {
            // A bar already at 0 would emit nothing, yet its box may hold text that is no number.
            // The box is therefore written directly below instead of relying on valueChanged.
            const QSignalBlocker block(m_offsetBar);
            m_offsetBar->setValue(0);
        }
        m_offsetBox->setText(QStringLiteral("0"));
        preview();
    });
    connect(m_browse, &QToolButton::clicked, this, &BatchWindow::browse);
    connect(m_create, &QToolButton::clicked, this, &BatchWindow::createMaskRequested);
    connect(m_original, &QPushButton::clicked, this, &BatchWindow::originalRequested);
    connect(m_processed, &QPushButton::clicked, this, &BatchWindow::preview);
    connect(m_applyAll, &QPushButton::clicked, this, &BatchWindow::applyToAll);
    connect(m_close, &QPushButton::clicked, this, &QDialog::hide);

    // Replaces the provisional ranges and captions set above with those of the first operation
    // shown, and settles which reference controls are visible.
    chooseOperation(BatchOperation::Subtract);
}

BatchOperation BatchWindow::operation() const
{
    // With nothing selected the box reports -1, which the clamp turns into operation 0, so the
    // cast yields a listed operation.
    return BatchOperation(std::clamp(m_function->currentIndex(), 0, kBatchOperationCount - 1));
}

void BatchWindow::chooseOperation(BatchOperation op)
{
    // The box must change first: showFactor() below asks operation(), which reads it, and would
    // otherwise place the bar by the rules of the previous operation.
    m_function->setCurrentIndex(int(op));
    const BatchOperationInfo& info = BatchOperationFor(op);
    {
        // Narrowing the range can move the bar's value, and the signal would write that leftover
        // into the factor box. The range also has to be set before showFactor(), since setValue()
        // clamps to the range in force.
        const QSignalBlocker block(m_factorBar);
        m_factorBar->setRange(1, info.factorMax);
    }
    // m_power outlives a change of operation, so coming back to Power uses the power of the last
    // mask again; it is 0.0 until one has been read.
    m_defaultFactor = DefaultFactor(op, m_power);
    showFactor(m_defaultFactor);
    {
        const QSignalBlocker block(m_offsetBar);
        m_offsetBar->setRange(-255, 255);
        m_offsetBar->setValue(0);
    }
    m_offsetBox->setText(QStringLiteral("0"));
    m_offsetDefault->setText(DefaultCaption(m_offsetDefault->text(), 0));
    const bool needed = info.needsReference;
    // Hiding leaves the name in its box, so it is there again when an operation that needs a
    // reference is chosen.
    for (QWidget* w : { static_cast<QWidget*>(m_fileLabel), static_cast<QWidget*>(m_fileName),
             static_cast<QWidget*>(m_browse), static_cast<QWidget*>(m_create) })
        w->setVisible(needed);
    m_fileName->setEnabled(needed);
}

void BatchWindow::showFactor(int factor)
{
    {
        // Callers set m_defaultFactor beforehand, because the caption is built from it. The box
        // shows the factor as given while the bar takes what FactorPosition() returns, and the
        // blocked signal keeps the bar from overwriting the box.
        const QSignalBlocker block(m_factorBar);
        m_factorBar->setValue(FactorPosition(operation(), factor));
    }
    m_factorBox->setText(QString::number(factor));
    m_factorDefault->setText(DefaultCaption(m_factorDefault->text(), m_defaultFactor));
}

BatchInputs BatchWindow::inputs() const
{
    BatchInputs in;
    in.op = operation();
    in.flatFilename = m_fileName->text();
    // Numbers come from the bars, not from the box text: with "abc" typed over a factor of 12, the
    // factor is still 12. The file name, by contrast, is the box text as it stands, even while
    // hidden.
    in.factor = m_factorBar->value();
    in.offset = m_offsetBar->value();
    return in;
}

void BatchWindow::preview()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Set before the signal so that a directly connected slot already sees processesOne() as true.
    // Such slots run inside the emit, which is why the wait cursor covers their work; each
    // override needs its matching restore.
    m_processOne = true;
    emit previewRequested();
    QApplication::restoreOverrideCursor();
}

void BatchWindow::applyToAll()
{
    // Cleared before the signal for the same reason: the receiver may ask processesOne() while it
    // runs.
    m_processOne = false;
    emit applyToAllRequested();
}

void BatchWindow::maskCreated(const QString& fileName, ColourValue colour)
{
    m_fileName->setText(fileName);
    if (operation() != BatchOperation::Power) return;
    // The division is done on integers before the conversion to double, so the fraction is
    // dropped: a low byte of 25 gives 2.0 and one below 10 gives 0.0. Other operations return
    // above, keeping their factor and the stored power.
    m_power = double(int(colour & 0xFF) / 10);
    m_defaultFactor = DefaultFactor(BatchOperation::Power, m_power);
    showFactor(m_defaultFactor);
}

bool BatchWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Release is used rather than press because by then the box has taken the key into its text,
    // and checkBox() reads the new content.
    if (event->type() == QEvent::KeyRelease && (watched == m_factorBox || watched == m_offsetBox)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (!IsNumberBoxKey(key)) {
            // The press has already put its character in the box, so this only sounds the beep;
            // the bar keeps its value and the release still goes on to the box.
            QApplication::beep();
            return false;
        }
        if (watched == m_factorBox)
            checkBox(m_factorBox, m_factorBar);
        else
            checkBox(m_offsetBox, m_offsetBar);
    }
    return QDialog::eventFilter(watched, event);
}

void BatchWindow::checkBox(QLineEdit* box, QScrollBar* bar)
{
    bool ok = false;
    // An empty box or a lone "-" fails to parse and is left alone, so the user can go on to type
    // "-12". Reading 64 bits lets a number too large for int, such as 3000000000, reach the clamp
    // instead of failing.
    const long long typed = box->text().trimmed().toLongLong(&ok);
    if (!ok) return;
    const long long held = std::clamp<long long>(typed, bar->minimum(), bar->maximum());
    // With a range of -255 to 255, "-400" becomes "-255". Text already in range is not rewritten,
    // which would move the cursor while the user types.
    if (held != typed) box->setText(QString::number(held));
    // Unblocked, the bar's valueChanged would write the box again and turn "007" into "7" under
    // the user's hands.
    const QSignalBlocker block(bar);
    bar->setValue(int(held));
}

void BatchWindow::browse()
{
    QFileDialog box(this);
    box.setObjectName(QStringLiteral("OpenDialog1"));
    // Qt wants this option set before the other dialog properties, hence its place ahead of the
    // file mode and the filter.
    box.setOption(QFileDialog::DontUseNativeDialog, true);
    box.setFileMode(QFileDialog::ExistingFile);
    box.setNameFilter(QLatin1String(kReadablePictureFilter));
    // Cancelling keeps the previous name. A chosen file only fills the box; no preview starts from
    // here.
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return;
    m_fileName->setText(box.selectedFiles().constFirst());
}
