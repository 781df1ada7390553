// "Steps into a video too": a saved-steps run from the Processing menu writes its steps as a
// video, asking the video's settings and name before the run.
#include "window_helpers.h"
#include "window_tests.h"

#include "app/main_window.h"
#include "modal_script.h"
#include "test_support.h"
#include "view/picture_view.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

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

// After "AddMax..", the readout over the result names the frame each pixel came from; with the
// map switched off it names none.
void MainWindowTest::readoutNamesTheFrameOfAPixel()
{
    ListPane& left = m_form->state().left;
    ImageBuffer dim = UniformPicture(30, 20, { 10, 10, 10 });
    ImageBuffer bright = dim;
    bright.row(7)[12 * 4 + 1] = 200;
    left.append(WritePng(*m_dir, QStringLiteral("IMG_0001.png"), dim));
    left.append(WritePng(*m_dir, QStringLiteral("IMG_0123.png"), bright));
    left.append(WritePng(*m_dir, QStringLiteral("IMG_0124.png"), dim));
    m_form->paneChanged(left);
    auto* keep = m_form->findChild<QAction*>(QStringLiteral("Keepthesourcemap1"));
    QVERIFY(keep && keep->isChecked());
    if (m_form->action("SpeedButtonStretch")->isChecked())
        m_form->action("SpeedButtonStretch")->trigger(); // pixels one to one
    for (const bool kept : { true, false }) {
        ModalScript script;
        // A name of its own each time: the dialog asks before replacing a file.
        script.file(m_dir->filePath(kept ? QStringLiteral("max.png") : QStringLiteral("max2.png")));
        script.button(QMessageBox::Ok);
        Trigger(*m_form, "AddMax1");
        QVERIFY2(script.done(), qPrintable(script.report()));
        m_form->findChild<QToolButton*>(QStringLiteral("ButtonZoom100"))->click();
        ImageControl* image = m_form->view()->image();
        QTest::mouseMove(image, QPoint(1, 1)); // a move to where the pointer is sends nothing
        QTest::mouseMove(image, QPoint(12, 7));
        QTRY_VERIFY(m_form->statusPanel(1)->text().startsWith(QStringLiteral("X0012/Y0007")));
        QVERIFY2(m_form->statusPanel(1)->text().endsWith(QStringLiteral(" // from IMG_0123.png"))
                == kept,
            qPrintable(m_form->statusPanel(1)->text()));
        if (kept) {
            // The view's command takes the list to that frame and shows it.
            Trigger(*m_form, "Showthesourceframe1");
            QCOMPARE(left.current(), 1);
            QCOMPARE(PixelAt(m_form->view()->picture(), 3, 3).g, 10);
            m_form->showBitmap(&m_form->state().result, true);
        }
        QTest::mouseMove(image, QPoint(3, 3));
        QTRY_VERIFY(m_form->statusPanel(1)->text().startsWith(QStringLiteral("X0003/Y0003")));
        QVERIFY2(m_form->statusPanel(1)->text().endsWith(QStringLiteral(" // from IMG_0001.png"))
                == kept,
            qPrintable(m_form->statusPanel(1)->text()));
        keep->trigger(); // off for the second run
    }
    keep->trigger();
}
