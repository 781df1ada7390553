#include "band_run_window_test.h"
#include "tool_windows_test.h"
#include "window_tests.h"

#include "window_habits_test.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The windows remember their settings: keep them in a folder of the tests' own, never in
    // the user's.
    const QTemporaryDir settingsDir;
    if (!settingsDir.isValid()) return 1;
    QCoreApplication::setOrganizationName(QStringLiteral("VelunarTests"));
    for (const QSettings::Format format : { QSettings::NativeFormat, QSettings::IniFormat })
        for (const QSettings::Scope scope : { QSettings::UserScope, QSettings::SystemScope })
            QSettings::setPath(format, scope, settingsDir.path());
    int status = 0;
    {
        ViewGeometryTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        MainWindowTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        LanguageWindowTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        BandRunWindowTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        ToolWindowsTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        WindowHabitsTest t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}
