/*
 * Shows eight numeric search values, plus an optional output name, on a state object supplied by
 * the caller. One table drives both the building of the rows and the copying between state and
 * arrows, so a value's name, limits and field are tied together in one place. ask() loads the
 * state into the widgets, runs the dialog and writes back on OK alone. The save tick shows or
 * hides the name controls, and browse() fills in the name without writing a file.
 */
#include "process/ui/search_window.h"

#include "process/ui/picture_filters.h"

#include "process/ui/up_down.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The member pointer lets a loop read or write the right SearchParameters field by row index, with
// no code per field.
struct ValueRow {
    const char* name; // EditX / UpDownX
    const char* caption;
    int min;
    int max;
    int SearchParameters::*field;
};

// Row order matters: the index also selects the box in valueBox() and the group in the
// constructor. A new row needs kValueCount raised and the grouping there adjusted.
const ValueRow kRows[SearchWindow::kValueCount] = {
    { "MinLevel", "Min Level:", 0, 255, &SearchParameters::minLevel },
    { "MinPixels", "Min Pixels:", 0, 1000, &SearchParameters::minPixels },
    { "Left", "Left:", 0, 1000, &SearchParameters::marginLeft },
    { "Right", "Right:", 0, 1000, &SearchParameters::marginRight },
    { "Top", "Top:", 0, 1000, &SearchParameters::marginTop },
    { "Bottom", "Bottom:", 0, 100, &SearchParameters::marginBottom },
    { "Width", "Width:", 1, 1000, &SearchParameters::cropWidth },
    { "Height", "Height:", 1, 1000, &SearchParameters::cropHeight },
};

} // namespace

SearchWindow::SearchWindow(QWidget* parent)
    : QDialog(parent)
    , m_save(new QCheckBox(QStringLiteral(" Save ? ")))
    , m_name(new QLineEdit)
    , m_browse(new QToolButton)
    , m_clearRight(new QToolButton)
    , m_ok(new QPushButton(QStringLiteral("OK")))
    , m_cancel(new QPushButton(QStringLiteral("Cancel")))
{
    setObjectName(QStringLiteral("FormSearch"));
    setWindowTitle(QStringLiteral("Search Parameters:"));
    setModal(true);

    // A default-constructed SearchParameters supplies each row's initial value.
    const SearchParameters defaults;
    QFormLayout* forms[3] = { new QFormLayout, new QFormLayout, new QFormLayout };
    for (int i = 0; i < kValueCount; ++i) {
        const ValueRow& row = kRows[i];
        auto* box = new QLineEdit;
        box->setObjectName(QStringLiteral("Edit") + QLatin1String(row.name));
        box->setMaximumWidth(70);
        m_boxes[i] = box;
        m_arrows[i] = new UpDown(QStringLiteral("UpDown") + QLatin1String(row.name), box, row.min,
            row.max, defaults.*row.field);
        auto* cell = new QHBoxLayout;
        cell->addWidget(box);
        cell->addWidget(m_arrows[i]);
        cell->addStretch();
        // Named so that language files reach the captions.
        auto* label = new QLabel(QLatin1String(row.caption));
        label->setObjectName(QStringLiteral("Label") + QLatin1String(row.name));
        label->setBuddy(box);
        // Rows 0 and 1 go to the top form, 2 to 5 to the margins, 6 and 7 to the crop group.
        forms[i < 2 ? 0 : i < 6 ? 1 : 2]->addRow(label, cell);
    }
    auto* margins = new QGroupBox(QStringLiteral(" Margins "));
    margins->setObjectName(QStringLiteral("GroupBoxMargins"));
    margins->setLayout(forms[1]);
    auto* crop = new QGroupBox(QStringLiteral(" Crop "));
    crop->setObjectName(QStringLiteral("GroupBoxCrop"));
    crop->setLayout(forms[2]);

    m_save->setObjectName(QStringLiteral("CheckBoxSave"));
    m_name->setObjectName(QStringLiteral("EditName"));
    m_name->setMinimumWidth(260);
    m_browse->setObjectName(QStringLiteral("SpeedButton1"));
    m_browse->setText(QStringLiteral("..."));
    m_clearRight->setObjectName(QStringLiteral("SpeedButton2"));
    m_clearRight->setText(QStringLiteral("Clear Right List"));
    m_ok->setObjectName(QStringLiteral("BitBtnOk"));
    m_ok->setDefault(true);
    m_cancel->setObjectName(QStringLiteral("BitBtnCancel"));
    m_cancel->setAutoDefault(false);

    auto* groups = new QHBoxLayout;
    groups->addWidget(margins);
    groups->addWidget(crop);
    auto* name = new QHBoxLayout;
    name->addWidget(m_save);
    name->addWidget(m_name, 1);
    name->addWidget(m_browse);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_clearRight);
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(forms[0]);
    layout->addLayout(groups);
    layout->addLayout(name);
    layout->addLayout(buttons);

    // toggled fires for code and user alike, so the name controls follow the tick either way.
    connect(m_save, &QCheckBox::toggled, this, &SearchWindow::showNameControls);
    // clicked does not fire for setChecked(), so loading a ticked state in ask() opens no file
    // dialog. Cancelling the file dialog leaves the tick set.
    connect(m_save, &QCheckBox::clicked, this, [this](bool on) {
        if (on && isVisible()) browse();
    });
    connect(m_browse, &QToolButton::clicked, this, &SearchWindow::browse);
    // Emitted at once, without waiting for OK, so a later Cancel does not take it back.
    connect(m_clearRight, &QToolButton::clicked, this, &SearchWindow::clearRightRequested);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The box starts unticked and has emitted no toggled, so the controls are hidden explicitly.
    showNameControls(false);
}

void SearchWindow::showNameControls(bool on)
{
    m_name->setVisible(on);
    m_browse->setVisible(on);
}

bool SearchWindow::ask(SearchDialogState& state)
{
    for (int i = 0; i < kValueCount; ++i)
        m_arrows[i]->setPosition(state.values.*kRows[i].field);
    m_save->setChecked(state.save);
    // setChecked() emits nothing when the tick is unchanged, so visibility is set here for that
    // case too.
    showNameControls(state.save);
    m_name->setText(state.outputName);
    if (exec() != QDialog::Accepted) return false;
    for (int i = 0; i < kValueCount; ++i)
        state.values.*kRows[i].field = m_arrows[i]->position();
    state.save = m_save->isChecked();
    // The name is kept even when saving is off, ready for the next showing.
    state.outputName = m_name->text();
    return true;
}

void SearchWindow::browse()
{
    QFileDialog box(this);
    box.setObjectName(QStringLiteral("SaveDialog1"));
    box.setOption(QFileDialog::DontUseNativeDialog, true);
    // Picking an existing file raises no overwrite question here.
    box.setOption(QFileDialog::DontConfirmOverwrite, true);
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setNameFilter(QLatin1String(kReadablePictureFilter));
    // A name typed without an extension gets this one: "out" becomes "out.bmp".
    box.setDefaultSuffix(QStringLiteral("bmp"));
    const QFileInfo current(m_name->text());
    // An empty or relative name gives no folder to start in, so the file dialog keeps its own.
    if (current.isAbsolute()) box.setDirectory(current.path());
    // This literal text is suggested each time, whatever name the box holds.
    box.selectFile(QStringLiteral("(CurrentFileName).bmp"));
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return;
    m_name->setText(box.selectedFiles().constFirst());
}
