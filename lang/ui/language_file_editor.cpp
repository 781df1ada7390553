/*
 * Edits one language file as plain text in a tool window. Text is decoded on load and held with
 * bare line feeds, then given carriage returns and encoded again on save, with the encoding
 * remembered in between. The document's modified flag decides whether applying or closing offers
 * to save first. The buttons and menu entries record a close mode before calling close(), and
 * closeEvent() reads it to decide whether to ask. Both find boxes are children of the editor and
 * feed the same search code.
 */
#include "lang/ui/language_file_editor.h"

#include "core/file_write.h"
#include "core/picture_names.h"
#include "lang/string_table.h"
#include "lang/ui/find_replace_dialog.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Counts the editors built so far; the first gets serial 1, the next 2, stored as a property
// because they all share one object name.
int g_editorSerial = 0;

// The background the translation tools share: red 240, green 202, blue 166.
const QColor kToolsBackground(240, 202, 166);

} // namespace

LanguageFileEditor::LanguageFileEditor(QWidget* parent)
    : QWidget(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("FormEdit"));
    setProperty("creationSerial", ++g_editorSerial);
    setWindowTitle(Str(StringKey::lngedit));
    QPalette p = palette();
    p.setColor(QPalette::Window, kToolsBackground);
    setPalette(p);
    setAutoFillBackground(true);
    resize(573, 565);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("MainMenu1"));
    outer->setMenuBar(bar);

    m_text = new QTextEdit(this);
    m_text->setObjectName(QStringLiteral("RichEdit1"));
    // Pasted text loses its formatting, which a save could not keep, as it writes plain text.
    m_text->setAcceptRichText(false);
    // One line of the file stays one line on screen, however long.
    m_text->setLineWrapMode(QTextEdit::NoWrap);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(m_text, 1);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    auto* row = new QHBoxLayout(panel);
    // Adds each button to the row as it is made, so the order of the calls below is the order from
    // left to right.
    const auto button = [panel, row](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, panel);
        b->setObjectName(QLatin1String(name));
        row->addWidget(b);
        return b;
    };
    QPushButton* load = button("BitBtnLoad", QStringLiteral("Lire..."));
    QPushButton* saveButton = button("BitBtnSave", QStringLiteral("Enregistrer"));
    m_apply = button("BitBtnApply", QStringLiteral("Appliquer..."));
    // Stays hidden until a callback exists; setApplyProc() and open() both set its visibility from
    // that.
    m_apply->hide();
    row->addStretch(1);
    QPushButton* cancel = button("BitBtnCancel", QStringLiteral("Annuler"));
    QPushButton* ok = button("BitBtnOk", QStringLiteral("OK"));
    // A tool window has no resize border everywhere: the grip in the corner resizes it too.
    auto* grip = new QSizeGrip(panel);
    row->addWidget(grip, 0, Qt::AlignBottom | Qt::AlignRight);
    outer->addWidget(panel);

    m_find = new FindReplaceDialog(false, this);
    m_replace = new FindReplaceDialog(true, this);
    // The lambda holds its own copy of d, so each box searches with its own text and options.
    for (FindReplaceDialog* d : { m_find, m_replace })
        connect(d, &FindReplaceDialog::findNextRequested, this, [this, d] { findNext(d); });
    connect(m_replace, &FindReplaceDialog::replaceRequested, this, [this] { replace(m_replace); });

    // Makes one menu entry whose shortcut works while the editor is the active window; an empty
    // key sequence gives an entry without a shortcut.
    const auto item = [this](QMenu* menu, const char* name, const QString& caption,
                          const QKeySequence& key, auto slot) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    // The mode has to be set before close(), because closeEvent() runs inside that call. Accepted
    // still asks about unsaved changes, as a close from the title bar does; Cancelled alone skips
    // the question.
    const auto accept = [this] {
        m_closeMode = CloseMode::Accepted;
        close();
    };
    QMenu* file = bar->addMenu(QStringLiteral("Fichier"));
    file->setObjectName(QStringLiteral("Fichier1"));
    item(file, "Ouvrir1", QStringLiteral("Ouvrir..."), {}, [this] { askOpen(); });
    item(file, "Enregistrersous1", QStringLiteral("Enregistrer sous..."),
        QKeySequence(QStringLiteral("Ctrl+S")), [this] { askSave(); });
    file->addSeparator();
    item(file, "Fermer1", QStringLiteral("Fermer"), QKeySequence(QStringLiteral("Ctrl+Q")), accept);
    QMenu* edit = bar->addMenu(QStringLiteral("Editer"));
    edit->setObjectName(QStringLiteral("Editer1"));
    item(edit, "Rechercher1", QStringLiteral("Rechercher..."), QKeySequence(Qt::Key_F3),
        [this] { showFind(m_find); });
    item(edit, "Remplacer1", QStringLiteral("Remplacer..."), {}, [this] { showFind(m_replace); });
    edit->addSeparator();
    item(edit, "Couper1", QStringLiteral("Couper"), QKeySequence(QStringLiteral("Ctrl+X")),
        [this] { m_text->cut(); });
    item(edit, "Copier1", QStringLiteral("Copier"), QKeySequence(QStringLiteral("Ctrl+C")),
        [this] { m_text->copy(); });
    item(edit, "Coller1", QStringLiteral("Coller"), QKeySequence(QStringLiteral("Ctrl+V")),
        [this] { m_text->paste(); });

    connect(load, &QPushButton::clicked, this, [this] { askOpen(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { askSave(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { applyClicked(); });
    connect(ok, &QPushButton::clicked, this, accept);
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_closeMode = CloseMode::Cancelled;
        close();
    });
}

void LanguageFileEditor::open(
    const QString& fileName, const QString& defaultDir, const QString& filter)
{
    // Kept for the later open and save dialogs too, not just the one below.
    m_filter = filter;
    m_apply->setVisible(bool(m_applyProc));
    // A folder or a missing file fails this test and leads to the file dialog.
    if (!fileName.isEmpty() && QFileInfo(fileName).isFile()) {
        load(fileName);
    } else {
        QFileDialog box(this);
        box.setOption(QFileDialog::DontUseNativeDialog, true);
        box.setFileMode(QFileDialog::ExistingFile);
        box.setDirectory(defaultDir);
        // Without a filter all files are listed: description and pattern are then both "*.*".
        box.setNameFilters(QtNameFilters(filter.isEmpty() ? QStringLiteral("*.*|*.*") : filter));
        box.selectFile(fileName.isEmpty() ? QStringLiteral("*.*") : QFileInfo(fileName).fileName());
        if (box.exec() == QDialog::Accepted && !box.selectedFiles().isEmpty()) {
            load(box.selectedFiles().constFirst());
        } else {
            // On cancel the editor still opens, empty and without a file name, and counts as
            // unmodified so that closing it at once asks nothing.
            m_fileName.clear();
            m_text->clear();
            m_text->document()->setModified(false);
        }
    }
    // Puts the window's middle on the middle of the free screen area. With an area of 1920 by 1080
    // at the origin and a window of 573 by 565, the centres are (959, 539) and (286, 282), so the
    // corner goes to (673, 257).
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    raise();
    activateWindow();
}

void LanguageFileEditor::setTitleFor(const QString& path)
{
    setWindowTitle(QStringLiteral("%1 : %2").arg(Str(StringKey::lngedit), path));
}

void LanguageFileEditor::load(const QString& path)
{
    m_fileName = path;
    setTitleFor(path);
    QFile file(path);
    QString text;
    // Reset first, so that a file that cannot be opened does not inherit the encoding of the one
    // before it.
    m_encoding = TextEncoding::None;
    if (file.open(QIODevice::ReadOnly)) {
        text = DecodeKeyFileText(file.readAll(), &m_encoding);
        // The pairs must go first: "a\r\nb\rc" becomes "a\nb\nc", while replacing single carriage
        // returns first would turn the pair into two line ends.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    }
    m_text->setPlainText(text);
    // The text just loaded is the state that later changes are measured against.
    m_text->document()->setModified(false);
}

bool LanguageFileEditor::save(const QString& path)
{
    QString text = m_text->toPlainText();
    // Undoes the conversion made on loading: "a\nb", three characters, is written as the four of
    // "a\r\nb".
    text.replace(u'\n', QStringLiteral("\r\n"));
    // Starts from the encoding the file was read with, but the text has a say, since typing may
    // have added characters that encoding cannot hold.
    const TextEncoding encoding = EncodingFor(text, m_encoding);
    const QByteArray bytes = EncodeKeyFileText(text, encoding);
    const IoStatus written = WriteReplacing(path, bytes, SyncToDisk::Yes);
    // On failure the file name, encoding, title and modified flag all stay as they were, so the
    // user can try again, and closeEvent() keeps the window open.
    if (!written) {
        QMessageBox::warning(
            this, Str(StringKey::lngedit), QStringLiteral("%1\n%2").arg(path, written.message));
        return false;
    }
    m_fileName = path;
    // The next save starts from the encoding now on disk, not from the one first loaded.
    m_encoding = encoding;
    setTitleFor(path);
    m_text->document()->setModified(false);
    return true;
}

bool LanguageFileEditor::isModified() const
{
    return m_text->document()->isModified();
}

void LanguageFileEditor::setApplyProc(std::function<void(const QString&)> apply)
{
    m_applyProc = std::move(apply);
    m_apply->setVisible(bool(m_applyProc));
}

void LanguageFileEditor::askOpen()
{
    QFileDialog box(this);
    box.setOption(QFileDialog::DontUseNativeDialog, true);
    box.setFileMode(QFileDialog::ExistingFile);
    const QFileInfo info(m_fileName);
    // Starts in the folder of the edited file; without one the dialog keeps its own starting
    // folder.
    if (!m_fileName.isEmpty()) box.setDirectory(info.absolutePath());
    if (!m_filter.isEmpty()) box.setNameFilters(QtNameFilters(m_filter));
    box.selectFile(info.fileName());
    if (box.exec() == QDialog::Accepted && !box.selectedFiles().isEmpty())
        load(box.selectedFiles().constFirst());
}

void LanguageFileEditor::askSave()
{
    QFileDialog box(this);
    box.setOption(QFileDialog::DontUseNativeDialog, true);
    box.setAcceptMode(QFileDialog::AcceptSave);
    // Allows a name that does not exist yet, unlike the dialog in askOpen().
    box.setFileMode(QFileDialog::AnyFile);
    const QFileInfo info(m_fileName);
    if (!m_fileName.isEmpty()) box.setDirectory(info.absolutePath());
    if (!m_filter.isEmpty()) box.setNameFilters(QtNameFilters(m_filter));
    box.selectFile(info.fileName());
    // The result can be dropped because save() reports a failure to the user itself.
    if (box.exec() == QDialog::Accepted && !box.selectedFiles().isEmpty())
        (void)save(box.selectedFiles().constFirst());
}

void LanguageFileEditor::applyClicked()
{
    if (!m_applyProc) return;
    // The callback gets a file name and not the text, so edits have to reach the disk first.
    // Saving under another name changes m_fileName, and the new file is then the one applied.
    if (isModified()) askSave();
    m_applyProc(m_fileName);
    raise();
    activateWindow();
}

void LanguageFileEditor::showFind(FindReplaceDialog* dialog)
{
    // With the box already open the menu entry or F3 steps to the next match, using what the box
    // holds.
    if (dialog->isVisible()) {
        findNext(dialog);
        return;
    }
    // The box is a window of its own, so the corner of the text area is converted to screen
    // coordinates.
    dialog->move(m_text->mapToGlobal(QPoint(0, 0)));
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    dialog->findEdit()->setFocus();
}

void LanguageFileEditor::findNext(FindReplaceDialog* dialog)
{
    QTextDocument::FindFlags flags;
    if (dialog->matchesCase()) flags |= QTextDocument::FindCaseSensitively;
    if (dialog->matchesWholeWord()) flags |= QTextDocument::FindWholeWords;
    const QTextCursor current = m_text->textCursor();
    // In "ab ab", a search for "ab" without a selection starts at 0 and selects 0 to 2. The next
    // starts at 2 and selects 3 to 5, and a third starts at 5 and finds nothing.
    const int start = current.hasSelection() ? current.selectionEnd() : 0;
    const QString text = dialog->findText();
    const QTextCursor found
        = text.isEmpty() ? QTextCursor() : m_text->document()->find(text, start, flags);
    if (!found.isNull()) {
        m_text->setFocus();
        m_text->setTextCursor(found);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Not find!"), text, QMessageBox::Ok, this);
    box.exec();
    // A fresh cursor stands at position 0 with no selection, so the next search begins again at
    // the top.
    QTextCursor top(m_text->document());
    m_text->setTextCursor(top);
}

void LanguageFileEditor::replace(FindReplaceDialog* dialog)
{
    QTextCursor cursor = m_text->textCursor();
    // With nothing selected only the search runs: a first press selects a match, and the next
    // press replaces it.
    if (cursor.hasSelection()) {
        m_text->setFocus();
        const int begin = cursor.selectionStart();
        cursor.insertText(dialog->replaceText());
        cursor.setPosition(begin);
        m_text->setTextCursor(cursor);
    }
    findNext(dialog);
}

void LanguageFileEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Read again at each showing, so a language applied since the window was built appears in the
    // title.
    setWindowTitle(Str(StringKey::lngedit));
}

void LanguageFileEditor::closeEvent(QCloseEvent* event)
{
    // The callback ends with the close; a caller who wants the button sets it again for the next
    // showing.
    m_applyProc = nullptr;
    m_apply->hide();
    m_find->close();
    m_replace->close();
    const CloseMode mode = m_closeMode;
    // The mode counts for one close only. Without the reset, a Cancelled left over would make a
    // later close from the title bar skip the question.
    m_closeMode = CloseMode::Ask;
    if (mode != CloseMode::Cancelled && isModified()) {
        const QMessageBox::StandardButton answer
            = QMessageBox::question(this, m_fileName, Str(StringKey::lngsaveedit),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        // A save that fails after Yes is treated like Cancel: the window stays open and the text
        // is kept. No goes on to the accept below and drops the changes.
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Yes && !save(m_fileName))) {
            event->ignore();
            return;
        }
    }
    event->accept();
}
