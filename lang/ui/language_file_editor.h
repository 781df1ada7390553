#pragma once

#include "lang/key_file.h"

#include <QWidget>

#include <functional>

class FindReplaceDialog;
class QPushButton;
class QTextEdit;

// The language-file editor: plain text with find and replace, the clipboard, open and save.
// Built-in texts are French; the title and the closing question come from the string table
// ("lngedit", "lngsaveedit"). Files are read and written in the language files' form (a
// byte-order mark selects UTF-8 or UTF-16, anything else is Windows-1252; a text that code page
// cannot hold is written as UTF-8 with its mark). A resizable tool window over the window that
// opened it, its text area taking the room it is given.
class LanguageFileEditor : public QWidget {
    Q_OBJECT
public:
    explicit LanguageFileEditor(QWidget* parent = nullptr);

    // Prepares and shows the editor: loads fileName when it exists, otherwise asks for a file
    // in defaultDir (nothing loaded on cancel). filter is the "description|pattern|..." text of
    // the file dialogs.
    void open(const QString& fileName, const QString& defaultDir, const QString& filter);
    // Takes path as the edited file and its text (empty when the file does not exist).
    void load(const QString& path);
    // Writes the text to path and takes it as the edited file; false (with a message) when the
    // file could not be written, the text then stays modified.
    bool save(const QString& path);

    // When set, the "Appliquer..." button shows and calls it with the edited file.
    void setApplyProc(std::function<void(const QString&)> apply);

    const QString& fileName() const { return m_fileName; }
    bool isModified() const;
    QTextEdit* textArea() const { return m_text; }
    FindReplaceDialog* findDialog() const { return m_find; }
    FindReplaceDialog* replaceDialog() const { return m_replace; }

    // "Rechercher..." / "Remplacer...": opens the box over the text area, or, when it is already
    // open, finds the next match.
    void showFind(FindReplaceDialog* dialog);
    // Searches forward from the end of the selection (the start of the text when nothing is
    // selected); selects the match, or shows "Not find!" and puts the caret at the start.
    void findNext(FindReplaceDialog* dialog);
    // Replaces the selection by the replacement, then finds the next match from the start.
    void replace(FindReplaceDialog* dialog);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    enum class CloseMode { Ask, Accepted, Cancelled };
    void askOpen();
    void askSave();
    void applyClicked();
    void setTitleFor(const QString& path);

    QTextEdit* m_text = nullptr;
    QPushButton* m_apply = nullptr;
    FindReplaceDialog* m_find = nullptr;
    FindReplaceDialog* m_replace = nullptr;
    QString m_fileName;
    QString m_filter;
    TextEncoding m_encoding = TextEncoding::None;
    std::function<void(const QString&)> m_applyProc;
    CloseMode m_closeMode = CloseMode::Ask;
};
