#include "app/form_main.h"
#include "lists/list_filling.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velunar"));
    QApplication::setDesktopFileName(QStringLiteral("velunar"));
    // The installed icon, else the one beside the sources' build.
    QIcon icon = QIcon::fromTheme(QStringLiteral("velunar"));
    if (icon.isNull()) icon = QIcon(QStringLiteral(VELUNAR_ICON));
    QApplication::setWindowIcon(icon);

    MainWindow form;
    form.show();
    QStringList paths = QApplication::arguments();
    paths.removeFirst();
    AddStartPaths(form.state().lists, paths, form.host());
    return QApplication::exec();
}
