#include "app/language_menu.h"
#include "app/main_window.h"
#include "lists/list_filling.h"

#include <QApplication>
#include <QIcon>

#include <csignal>

int main(int argc, char** argv)
{
    // Past a file size limit a write then fails with its reason (EFBIG) and the writer removes
    // its unfinished file, instead of the program being killed in the middle.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velunar"));
    // Where QSettings keeps the window, view and dialog folders between starts.
    QApplication::setOrganizationName(QStringLiteral("vexa"));
    QApplication::setDesktopFileName(QStringLiteral("velunar"));
    // The installed icon, else the one beside the sources' build.
    QIcon icon = QIcon::fromTheme(QStringLiteral("velunar"));
    if (icon.isNull()) icon = QIcon(QStringLiteral(VELUNAR_ICON));
    QApplication::setWindowIcon(icon);

    StartLanguage();
    MainWindow form;
    // Last: the help window it makes applies the current language to every window.
    AttachLanguageTools(form);
    form.show();
    QStringList paths = QApplication::arguments();
    paths.removeFirst();
    AddStartPaths(form.state().lists, paths, form.host());
    return QApplication::exec();
}
