#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPrinter;
class QToolButton;

// The built-in help text, one entry per line.
QStringList HelpTextLines();

// Prints lines as plain text in the printer's default font, one line after the other, starting
// a new page when the next line does not fit. On failure the job is ended and error says why.
bool PrintLines(QPrinter& printer, const QStringList& lines, QString* error);

// The help window: logo, title, the help text (Memo1, translatable like every plain-text box on
// a window) and printing on the default printer without a dialog. Creating it applies the
// current language file when there is one: made last at start, it reaches every window.
class HelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    QPlainTextEdit* memo() const { return m_memo; }
    QToolButton* printButton() const { return m_print; }
    QToolButton* closeButton() const { return m_close; }
    // Prints the help text on the default printer; a message tells why when that fails.
    void print();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QPlainTextEdit* m_memo = nullptr;
    QToolButton* m_print = nullptr;
    QToolButton* m_close = nullptr;
};
