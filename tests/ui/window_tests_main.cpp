#include "band_run_window_test.h"
#include "tool_windows_test.h"
#include "window_tests.h"

#include "newcomer_faults_test.h"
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
    // Each suite on a fresh object, in turn; the exit status collects every failure.
    int status = 0;
    const auto run = [&](auto suite) { status |= QTest::qExec(&suite, argc, argv); };
    run(ViewGeometryTest());
    run(MainWindowTest());
    run(LanguageWindowTest());
    run(BandRunWindowTest());
    run(ToolWindowsTest());
    run(WindowHabitsTest());
    run(NewcomerFaultsTest());
    return status;
}
