#include "band_run_window_test.h"
#include "tool_windows_test.h"
#include "window_tests.h"

#include <QApplication>
#include <QTest>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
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
    return status;
}
