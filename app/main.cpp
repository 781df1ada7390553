#include "app/language_menu.h"
#include "app/main_window.h"
#include "lists/list_filling.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

#include <csignal>

namespace {

// The icon of the program's own prefix ("share/icons/hicolor" from its folder: the installed
// one, or the copy in the build folder), else the desktop theme's.
QIcon ProgramIcon()
{
    const QString theme
        = QDir::cleanPath(QApplication::applicationDirPath() + "/../share/icons/hicolor");
    QIcon icon;
    for (const int size : { 16, 32, 48, 64, 128, 256 }) {
        const QString file = QStringLiteral("%1/%2x%2/apps/velunar.png").arg(theme).arg(size);
        if (QFileInfo::exists(file)) icon.addFile(file, QSize(size, size));
    }
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("velunar"));
    return icon;
}

} // namespace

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
    QApplication::setWindowIcon(ProgramIcon());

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
