#include "fuzz/fuzz_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

void StartFuzzApplication(int* argc, char*** argv, bool widgets)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Lives as long as the process: the application's own data and runtime folders.
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/velunar-fuzz-XXXXXX"));
    const QByteArray root = QFile::encodeName(home.path());
    ::setenv("XDG_RUNTIME_DIR", root.constData(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
    // Readers' warnings about damaged inputs would fill the log at every execution.
    if (!std::getenv("VELUNAR_FUZZ_VERBOSE"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (widgets)
        new QApplication(*argc, *argv);
    else
        new QCoreApplication(*argc, *argv);
}

void FuzzFailure(const char* what)
{
    std::fprintf(stderr, "==velunar-fuzz== %s\n", what);
    std::abort();
}
