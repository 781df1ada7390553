// Writes the language file of the built-in texts of every window: the start of a translation.
// Run with no current language file (an empty XDG_DATA_HOME) so that nothing is applied first.
#include "app/language_menu.h"
#include "app/main_window.h"
#include "lang/ui/window_texts.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velunar"));
    if (argc != 2) {
        QTextStream(stderr) << "usage: velunar-capture-lng FILE.lng\n";
        return 2;
    }
    MainWindow form;
    AttachLanguageTools(form);
    return WriteLanguageFile(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
