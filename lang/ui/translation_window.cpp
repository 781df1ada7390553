/*
 * Lets the user pick a language file from a list, try it, edit it, write a new one, or make it the
 * current language. Applying changes the program's texts at once but leaves the current language
 * file alone. Closing with the close button copies the chosen file over the current one, while
 * cancelling applies the current file again and so takes back what was tried. The list is read
 * again at each showing and after editing or creating, and m_preselected says which row is
 * selected then.
 */
#include "lang/ui/translation_window.h"

#include "lang/language_folder.h"
#include "lang/string_table.h"
#include "lang/ui/language_file_editor.h"
#include "lang/ui/window_texts.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Stands for the choice when no row is selected, and is the row looked for at the first showing.
const QString kCurrentName = QStringLiteral("current.lng");

} // namespace

TranslationWindow::TranslationWindow(QWidget* parent)
    : QDialog(parent)
    , m_preselected(kCurrentName)
{
    setObjectName(QStringLiteral("LngForm"));
    setWindowTitle(QString::fromUtf8("Fichiers de Traduction"));
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(240, 202, 166));
    setPalette(p);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);
    auto* top = new QHBoxLayout;
    const auto flat = [this, top](const char* name, const QString& caption) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setText(caption);
        b->setAutoRaise(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        top->addWidget(b);
        return b;
    };
    m_edit = flat("SpeedButtonEditLng", QStringLiteral("Editer"));
    m_apply = flat("SpeedButtonApplyLng", QStringLiteral("Appliquer"));
    m_create = flat("SpeedButtonSaveLng", QString::fromUtf8("Créer..."));
    outer->addLayout(top);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("ListBox1"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Mouse events of a list arrive at its viewport, so a filter on the list itself would not see
    // the clicks.
    m_list->viewport()->installEventFilter(this);
    outer->addWidget(m_list, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("BitBtnLngCancel"));
    // Neither button takes the Enter key, so pressing it in the list does not close the window.
    m_cancel->setAutoDefault(false);
    m_ok = new QPushButton(QStringLiteral("Close"), this);
    m_ok->setObjectName(QStringLiteral("BitBtnLngOk"));
    m_ok->setAutoDefault(false);
    bottom->addWidget(m_cancel);
    bottom->addWidget(m_ok);
    outer->addLayout(bottom);
    setFixedSize(245, 285);

    connect(m_edit, &QToolButton::clicked, this, &TranslationWindow::editSelected);
    connect(m_apply, &QToolButton::clicked, this, &TranslationWindow::applySelected);
    connect(m_create, &QToolButton::clicked, this, &TranslationWindow::createFile);
    connect(m_ok, &QPushButton::clicked, this, &TranslationWindow::closeClicked);
    connect(m_cancel, &QPushButton::clicked, this, &TranslationWindow::cancelClicked);
}

QString TranslationWindow::selectedName() const
{
    const QList<QListWidgetItem*> items = m_list->selectedItems();
    return items.isEmpty() ? kCurrentName : items.constFirst()->text();
}

// Rebuilds the list and selects the row named by m_preselected, not the row selected before. When
// no name matches, nothing is selected and selectedName() falls back to kCurrentName.
void TranslationWindow::refreshList()
{
    m_list->clear();
    m_list->addItems(ListLanguageFiles(LanguageFolder()));
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->text().compare(m_preselected, Qt::CaseInsensitive) == 0) {
            m_list->setCurrentRow(i);
            return;
        }
    }
    m_list->clearSelection();
}

void TranslationWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    refreshList();
    if (parentWidget()) {
        // A window at (100, 100) of 800 by 600 has its centre at (499, 399); this one, 245 by 285,
        // has its own at (122, 142), so it moves to (377, 257).
        const QRect frame = parentWidget()->window()->geometry();
        move(frame.center() - rect().center());
    }
}

void TranslationWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape presses Cancel; QDialog would only hide the window.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        m_cancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Takes over presses and double clicks in the list; other events go on as usual. The event is
// consumed, so the selection has to be made here.
bool TranslationWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched != m_list->viewport()
        || (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick))
        return QDialog::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    QListWidgetItem* item = m_list->itemAt(mouse->position().toPoint());
    // A click below the last row selects the first one; an empty list has nothing to select.
    if (!item && m_list->count() > 0) item = m_list->item(0);
    if (item) m_list->setCurrentItem(item);
    if (type == QEvent::MouseButtonDblClick) applySelected();
    // Comes after the selection above, so a right click ends with the files read again and the
    // m_preselected row selected.
    if (mouse->button() == Qt::RightButton) refreshList();
    return true;
}

void TranslationWindow::applySelected()
{
    // The name is joined directly to the folder, which therefore has to end with a separator.
    ApplyLanguageFile(LanguageFolder() + selectedName());
}

void TranslationWindow::editSelected()
{
    auto* editor = new LanguageFileEditor(this);
    // Each click makes a new editor, which deletes itself once its close is accepted. No callback
    // is set, so its apply button stays hidden.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->open(LanguageFolder() + selectedName(), LanguageFolder(), Str(StringKey::lngfilter));
    // open() returns once the editor shows, without waiting for it to close; files saved from it
    // later appear at the next refresh.
    refreshList();
}

void TranslationWindow::createFile()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Puts the cursor back however the function ends.
    const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    // Done before the name is asked, so the selected language stays applied even when the dialog
    // is cancelled.
    applySelected();
    QFileDialog box(this);
    box.setObjectName(QStringLiteral("SaveDialog1"));
    box.setOption(QFileDialog::DontUseNativeDialog, true);
    box.setOption(QFileDialog::DontConfirmOverwrite, true);
    box.setAcceptMode(QFileDialog::AcceptSave);
    box.setFileMode(QFileDialog::AnyFile);
    box.setWindowTitle(Str(StringKey::lngsavelng));
    box.setDirectory(LanguageFolder());
    // A name typed without a suffix is completed: "deutsch" comes back as "deutsch.lng".
    box.setDefaultSuffix(QStringLiteral("lng"));
    box.selectFile(LanguageNamePart(LanguageFileFor(selectedName())));
    if (box.exec() == QDialog::Accepted && !box.selectedFiles().isEmpty())
        (void)WriteLanguageFile(box.selectedFiles().constFirst());
    refreshList();
}

void TranslationWindow::closeClicked()
{
    const QString chosen = LanguageFileFor(selectedName());
    const QString current = CurrentLanguageFile();
    // Choosing the current file itself needs no copy, and a file deleted since the list was read
    // is passed over.
    if (chosen.compare(current, Qt::CaseInsensitive) != 0 && QFileInfo::exists(chosen)) {
        // The choice is remembered only when the copy succeeded. After choosing "english.lng", the
        // next showing selects that row, although the texts are loaded from the current file.
        if (ReplaceWithCopy(chosen, current)) m_preselected = LanguageNamePart(chosen);
    }
    // Makes sure there is a file to apply in the next step, for instance at a first use.
    if (!QFileInfo::exists(current)) (void)WriteLanguageFile();
    ApplyLanguageFile(current);
    accept();
}

void TranslationWindow::cancelClicked()
{
    // Takes back texts applied while trying files; without a current file they stay as last
    // applied.
    if (QFileInfo::exists(CurrentLanguageFile())) ApplyLanguageFile(CurrentLanguageFile());
    m_preselected = kCurrentName;
    reject();
}
