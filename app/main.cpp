#include "app/form_main.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velunar"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velunar"));
    QApplication::setDesktopFileName(QStringLiteral("velunar"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/velunar/velunar.svg")));

    TFormMain form;
    form.show();
    QStringList paths = QApplication::arguments();
    paths.removeFirst();
    if (!paths.isEmpty()) form.addStartPaths(paths);
    return QApplication::exec();
}
