// "Steps into a video too": a saved-steps run from the Processing menu writes its steps as a
// video, asking the video's settings and name before the run.
#include "window_helpers.h"
#include "window_tests.h"

#include "app/main_window.h"
#include "modal_script.h"
#include "test_support.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QTest>

void MainWindowTest::stepsIntoAVideoFromTheProcessingMenu()
{
    ListPane& left = m_form->state().left;
    for (int i = 0; i < 4; ++i)
        left.append(frame(QStringLiteral("v%1.png").arg(i), 50 * i, 20, 200 - 40 * i, 32, 16));
    m_form->paneChanged(left);
    auto* item = m_form->findChild<QAction*>(QStringLiteral("Stepsintoavideotoo1"));
    QVERIFY(item && item->isCheckable());
    item->trigger();
    QVERIFY(item->isChecked());

    const QString video = m_dir->filePath(QStringLiteral("steps.mp4"));
    const QString first = m_dir->filePath(QStringLiteral("vstep_0001.png"));
    {
        // Cancelling the video's settings runs nothing.
        ModalScript cancel;
        cancel.then([](QWidget* w) {
            auto* box = qobject_cast<QDialog*>(w);
            QVERIFY(box && box->objectName() == QLatin1String("FormVideo"));
            box->reject();
        });
        Trigger(*m_form, "AddAverageandSavesteps1");
        QVERIFY2(cancel.done(), qPrintable(cancel.report()));
        QVERIFY(!QFile::exists(first));
    }
    ModalScript script;
    script.then([](QWidget* w) {
        auto* box = qobject_cast<QDialog*>(w);
        QVERIFY(box && box->objectName() == QLatin1String("FormVideo"));
        box->findChild<QComboBox*>(QStringLiteral("ComboBoxPreset"))
            ->setCurrentText(QStringLiteral("ultrafast"));
        box->accept();
    });
    script.file(video); // the video's name
    script.file(first); // the first step's
    script.button(QMessageBox::Ok);
    Trigger(*m_form, "AddAverageandSavesteps1");
    QVERIFY2(script.done(), qPrintable(script.report()));
    QVERIFY(FileBytes(video).contains("avc1"));
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("vstep_0004.png"))));
    QCOMPARE(Names(m_form->state().right).last(), QStringLiteral("steps.mp4"));
    item->trigger(); // unticked: the next saved-steps run asks nothing more
}
