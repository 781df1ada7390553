// The main window against faults a newcomer met: focus and current list, save dialog names and
// extensions, the overwrite question, the window's size, colours and window names.
#include "window_helpers.h"
#include "window_tests.h"

#include "app/main_window.h"
#include "core/picture_file.h"
#include "lists/ui/list_pane_view.h"
#include "lists/ui/shell_browser.h"
#include "modal_script.h"
#include "process/ui/number_format_window.h"
#include "process/ui/start_number_window.h"
#include "test_support.h"
#include "view/pixel_grid_window.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include <algorithm>

void MainWindowTest::focusFollowsTheCurrentList()
{
    MainWindow& f = *m_form;
    ListPane& left = f.state().left;
    for (const char* n : { "a.png", "b.png", "c.png" })
        left.append(frame(QLatin1String(n), 1, 1, 1));
    left.entry(0).highlighted = true;
    f.paneChanged(left);
    ListPaneView* leftView = f.listView(ListSide::Left);
    ListPaneView* rightView = f.listView(ListSide::Right);
    leftView->setFocus();
    QCOMPARE(f.focusWidget(), leftView);

    // The copy button makes the right list current and gives it the focus.
    Trigger(f, "SpeedButtonCopy2");
    QVERIFY(f.state().lists.isCurrent(ListSide::Right));
    QCOMPARE(f.focusWidget(), rightView);

    // A click back in the left pane makes it current again; Del then asks about the left
    // list and deletes its highlighted entry.
    ClickRow(leftView, 1);
    QVERIFY(f.state().lists.isCurrent(ListSide::Left));
    {
        ModalScript script;
        script.button(QMessageBox::Yes);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.seen, QStringList({ "Left list|Clear selection" }));
    }
    QCOMPARE(Names(left), QStringList({ "a.png", "c.png" }));
    QCOMPARE(f.state().right.count(), 1);

    // Swap, and a run, move the focus with the current list.
    Trigger(f, "SpeedButtonSwap2");
    QVERIFY(f.state().lists.isCurrent(ListSide::Right));
    QCOMPARE(f.focusWidget(), rightView);
    {
        ModalScript script;
        script.file(QString());
        script.button(QMessageBox::Ok);
        Trigger(f, "AddMax1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    QVERIFY(f.state().lists.isCurrent(ListSide::Left));
    QCOMPARE(f.focusWidget(), leftView);
    // Shift+Del on the focused pane empties the left list, the one shown current.
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    {
        ModalScript script;
        script.button(QMessageBox::Yes);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete, Qt::ShiftModifier);
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.seen, QStringList({ "Left list|Clear list?" }));
    }
    QCOMPARE(left.count(), 0);
    QCOMPARE(f.state().right.count(), 2);
}

void MainWindowTest::typedNameTakesTheChosenTypesExtension()
{
    MainWindow& f = *m_form;
    ListPane& left = f.state().left;
    for (int i = 0; i < 2; ++i)
        left.append(frame(QStringLiteral("n%1.png").arg(i), 10 * i, 0, 0));
    f.paneChanged(left);
    {
        ModalScript script;
        script.file(m_dir->filePath(QStringLiteral("shot7")), 4); // PNG Files
        script.button(QMessageBox::Ok);
        Trigger(f, "AddMaxandSavesteps1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    QCOMPARE(Names(f.state().right), QStringList({ "shot0007.PNG", "shot0008.PNG" }));
    QVERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("shot0008.PNG"))));
    {
        ModalScript script;
        script.file(m_dir->filePath(QStringLiteral("result")), 6); // GIF Files
        Trigger(f, "SaveResultas1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    QCOMPARE(Names(f.state().right).last(), QStringLiteral("result.GIF"));
    QVERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("result.GIF"))));
    // A list name typed bare takes ".txt".
    {
        ModalScript script;
        script.file(m_dir->filePath(QStringLiteral("night")));
        Trigger(f, "SaveCurrentList1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    QVERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("night.txt"))));
}

void MainWindowTest::dialogsProposeANameOfTheirKind()
{
    MainWindow& f = *m_form;
    ListPane& left = f.state().left;
    left.append(frame(QStringLiteral("n0.png"), 10, 0, 0));
    f.paneChanged(left);
    QDir(m_dir->path()).mkdir(QStringLiteral("out"));
    const QString out = m_dir->filePath(QStringLiteral("out"));
    {
        ModalScript script;
        script.file(out + QStringLiteral("/trail0001.jpg"));
        script.button(QMessageBox::Ok);
        Trigger(f, "AddMaxandSavesteps1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    // The list dialog after a saved step: the step's folder, a list name; then the result's
    // dialog after a saved list: a picture name of its own; then the list saved last.
    const struct {
        const char* action;
        QString typed;
        QString proposed;
    } turns[] = {
        { "SaveCurrentList1", out + QStringLiteral("/night.txt"),
            out + QStringLiteral("/processlist.txt") },
        // The result's own first name, not the step saved last.
        { "SaveResultas1", QString(), m_dir->filePath(QStringLiteral("process.jpg")) },
        { "SaveCurrentList1", QString(), out + QStringLiteral("/night.txt") },
    };
    for (const auto& turn : turns) {
        ModalScript script;
        script.file(turn.typed);
        Trigger(f, turn.action);
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.seen.value(0), QStringLiteral("file dialog|") + turn.proposed);
    }
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/night.txt")));
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/trail0001.jpg")));
}

void MainWindowTest::overwriteQuestionAsDesigned()
{
    MainWindow& f = *m_form;
    ListPane& left = f.state().left;
    for (int i = 0; i < 2; ++i)
        left.append(frame(QStringLiteral("n%1.png").arg(i), 10 * i, 0, 0));
    f.paneChanged(left);
    const QString existing = frame(QStringLiteral("trail0002.png"), 1, 1, 1);
    QString look;
    ModalScript script;
    script.file(m_dir->filePath(QStringLiteral("trail0001.png")));
    script.then([&look](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) {
            look = QStringLiteral("not a message box");
            w->close();
            return;
        }
        QList<QAbstractButton*> buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(),
            [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
        QStringList texts;
        for (QAbstractButton* b : buttons)
            texts << b->text();
        look = QStringList({ box->windowTitle(), box->text(), texts.join(u',') }).join(u'|');
        if (box->icon() != QMessageBox::Warning) look += QStringLiteral("|not a warning");
        buttons.value(1)->click(); // No
    });
    script.button(QMessageBox::Ok);
    Trigger(f, "AddMaxandSavesteps1");
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(look,
        QStringLiteral("Warning|OverWrite? %1|&Yes,&No,Cancel,N&o to All,Yes to &All")
            .arg(existing));
    // No stops the run: the existing file stays, only the first step was written.
    QCOMPARE(Names(f.state().right), QStringList({ "trail0001.png" }));
    ImageBuffer kept;
    QVERIFY(LoadPicture(kept, existing));
    QCOMPARE(PixelAt(kept, 0, 0).r, 1);
}

void MainWindowTest::sizeAndColoursAsDesigned()
{
    MainWindow& f = *m_form;
    QCOMPARE(f.width(), 849);
    QCOMPARE(f.height() - f.menuBar()->height(), 442);
    const int widths[4] = { 178, 325, 400, 200 };
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(f.statusPanel(i)->sizeHint().width(), widths[i]);
        QCOMPARE(f.statusPanel(i)->minimumWidth(), 0);
    }
    // The status bar does not hold the window wide: the panes' 175 pixels and the view's
    // tool bar do.
    QVERIFY2(f.minimumSizeHint().width() < 600,
        qPrintable(QString::number(f.minimumSizeHint().width())));
    f.resize(560, 442);
    QTRY_COMPARE(f.width(), 560);

    // The pixel-values window's tool bar is blue.
    PixelGridWindow* grid = f.pixelGridWindow();
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid));
    auto* bar = grid->findChild<QToolBar*>(QStringLiteral("ToolBar1"));
    QVERIFY(bar);
    const QImage shot = bar->grab().toImage();
    QCOMPARE(shot.pixelColor(shot.width() - 3, shot.height() / 2), QColor(0, 0, 255));
}

void MainWindowTest::windowsCarryTheirDesignNames()
{
    const QStringList designed = { "FormMain", "FormCreateImg", "FormFactor", "FormSearch",
        "FormNumFormat", "LngForm", "FormProcess", "FormSample", "FormPixValue", "FormEdit",
        "FormVirtualShellExplorer", "FormRGBAlign", "FormAbout" };
    MainWindow& f = *m_form;
    QCOMPARE(f.objectName(), QStringLiteral("FormMain"));
    QCOMPARE(f.pixelGridWindow()->objectName(), QStringLiteral("FormPixValue"));
    QCOMPARE(f.numberFormatWindow()->objectName(), QStringLiteral("FormNumFormat"));
    QCOMPARE(f.startNumberWindow()->objectName(), QStringLiteral("FormProcess"));
    QCOMPARE(f.shellBrowser()->objectName(), QStringLiteral("FormVirtualShellExplorer"));
    // Every window the main window owns is one of the design's.
    for (QWidget* w : f.findChildren<QWidget*>()) {
        const Qt::WindowType type = w->windowType();
        if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool) continue;
        QVERIFY2(designed.contains(w->objectName()),
            qPrintable(QStringLiteral("%1 \"%2\"")
                           .arg(QLatin1String(w->metaObject()->className()), w->objectName())));
    }
}
