// The list commands of the Files and Current List menus, driven through their menu items and
// the real file and folder dialogs.
#include "window_helpers.h"
#include "window_tests.h"

#include "app/main_window.h"
#include "core/picture_file.h"
#include "lists/list_commands.h"
#include "lists/ui/list_pane_view.h"
#include "lists/ui/shell_browser.h"
#include "modal_script.h"
#include "test_support.h"
#include "view/picture_view.h"

#include <QAction>
#include <QComboBox>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QUrl>

namespace {

// What the pane's view shows: "name:c" for a ticked row, "name:" otherwise.
QStringList Rows(const ListPaneView* view)
{
    // The tick is read through the model's check-state role, so this tests what the view is given
    // and not the entry itself. Highlights and failed marks do not appear: an unticked failed row
    // and an unticked highlighted row both read "name:".
    QStringList out;
    const QAbstractItemModel* m = view->model();
    for (int row = 0; row < m->rowCount(); ++row) {
        const QModelIndex i = m->index(row, 0);
        out << i.data().toString() + u':'
                + QLatin1String(i.data(Qt::CheckStateRole).toInt() == Qt::Checked ? "c" : "");
    }
    return out;
}

// A file or folder dialog: records "mode|filters|proposed name" and accepts with path (empty:
// cancels).
ModalScript::Answer Chooser(QStringList& log, const QString& path)
{
    // The log is captured by reference and the path by value, so the caller's log must outlive the
    // script that runs this answer. The tests declare the log outside the script's block for that
    // reason.
    return [&log, path](QWidget* w) {
        auto* box = qobject_cast<QFileDialog*>(w);
        // A window of another kind is closed so that its modal loop ends and the test can go on.
        // The line put in the log then makes a comparison of the log fail with a readable cause.
        if (!box) {
            log << QStringLiteral("not a file dialog");
            w->close();
            return;
        }
        // The folder case is tested first, because a folder chooser also has an accept mode and
        // would otherwise be logged as "open" or "save".
        const char* mode = box->fileMode() == QFileDialog::Directory ? "folder"
            : box->acceptMode() == QFileDialog::AcceptSave           ? "save"
                                                                     : "open";
        // value(0) yields an empty string when the dialog has no selection, so the third part is
        // then empty instead of an index out of range.
        log << QLatin1String(mode) + u'|' + box->nameFilters().join(QStringLiteral(";;")) + u'|'
                + FileNamePart(box->selectedFiles().value(0));
        if (path.isEmpty()) {
            box->reject();
            return;
        }
        // "fileNameEdit" is the object name of the name box inside Qt's own file dialog. A native
        // platform dialog has no such child widget, and the answer would then log "no name box"
        // and cancel.
        auto* edit = box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) {
            log << QStringLiteral("no name box");
            box->reject();
            return;
        }
        edit->setText(path);
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own checks still run, such as the question before
        // overwriting a file.
        static_cast<QDialog*>(box)->accept();
    };
}

QStringList FileLines(const QString& path)
{
    // Splits at CRLF first and falls back to LF when that gives a single piece. Empty lines at the
    // end are dropped, so a closing line break makes no difference, while empty lines between
    // sections are kept. An empty file gives an empty list, and an unreadable one gives a line
    // that no expected content matches.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return { QStringLiteral("cannot read") };
    QStringList lines = QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"));
    if (lines.size() == 1) lines = lines.first().split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Saves a list with one ticked, one highlighted and one failed entry, then reads the same file
// back in several ways. The steps build on each other: the later loads need the file from the
// first save, and the proposed names depend on what each dialog accepted before.
void MainWindowTest::listFileSaveAndLoadRoundTrip()
{
    MainWindow& f = *m_form;
    ListPane& left = f.state().left;
    const QString a = frame(QStringLiteral("a.png"), 10, 10, 10);
    const QString b = frame(QStringLiteral("b.png"), 20, 20, 20);
    const QString c = frame(QStringLiteral("c.png"), 30, 30, 30);
    left.append(a);
    left.append(b, false);
    left.append(c);
    left.entry(1).highlighted = true;
    // Marking the entry failed also takes its tick away, although it was appended ticked. That is
    // why it is saved with chck=0 below.
    left.markFailed(2);
    f.paneChanged(left);
    const QString listPath = m_dir->filePath(QStringLiteral("night.txt"));
    const QString listFilters = QStringLiteral("*.txt (*.txt);;*.* (*.*)");

    QStringList log;
    {
        ModalScript script;
        script.then(Chooser(log, listPath));
        Trigger(f, "SaveCurrentList1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    QCOMPARE(log, QStringList({ "save|" + listFilters + "|processlist.txt" }));
    // In the file slct holds the highlight and chck the tick. Nothing in it records that an entry
    // failed, so c.png is written just like a plain unticked entry.
    QCOMPARE(FileLines(listPath),
        QStringList({ "[Application]", "name=Velunar", "Version=2-5-35", "", "[List]", "count=3",
            "", "[L0000]", "name=" + a, "slct=0", "chck=1", "", "[L0001]", "name=" + b, "slct=1",
            "chck=0", "", "[L0002]", "name=" + c, "slct=0", "chck=0" }));

    // Saving over the file asks first; No leaves it as it was.
    left.entry(0).checked = false;
    log.clear();
    {
        ModalScript script;
        script.then(Chooser(log, listPath));
        script.button(QMessageBox::No);
        // After No a file dialog has to be answered once more, and the empty path cancels it.
        // Without this third step the save command would still be waiting.
        script.then(Chooser(log, QString()));
        Trigger(f, "SaveCurrentList1");
        QVERIFY2(script.done(), qPrintable(script.report()));
        // The script's list of seen boxes holds the overwrite question alone; the two chooser
        // answers report to the log instead.
        QCOMPARE(script.seen.size(), 1);
        QVERIFY2(script.seen.first().contains(QStringLiteral("night.txt")),
            qPrintable(script.seen.first()));
    }
    // The dialog kept the chosen file, and shares it with "Save Result as...".
    QCOMPARE(log.value(0), "save|" + listFilters + "|night.txt");
    QCOMPARE(f.state().saveDialog.fileName, listPath);
    // The first entry was unticked just before the refused save, and it was the one entry saved
    // with a tick. Had the file been overwritten, no chck=1 would be left in it.
    QVERIFY(FileLines(listPath).contains(QStringLiteral("chck=1")));
    left.entry(0).checked = true;

    // Load with No to "Clear list?": the file's entries follow the kept ones, all enabled.
    log.clear();
    {
        ModalScript script;
        script.then(Chooser(log, listPath));
        script.button(QMessageBox::No);
        Trigger(f, "LoadCurrentList1");
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.seen, QStringList({ "Left list|Clear list?" }));
    }
    // The load dialog proposes the default name even though the save dialog already holds
    // night.txt, so the two do not share their last choice. After this load is accepted, the next
    // one proposes night.txt.
    QCOMPARE(log.value(0), "open|" + listFilters + "|processlist.txt");
    // Entries already in the list are kept even when the file names the same pictures, so three
    // and three give six. The kept c.png still has its failed mark, while its loaded twin has
    // none.
    QCOMPARE(States(left),
        QStringList({ "a.png:c", "b.png:h", "c.png:d", "a.png:c", "b.png:h", "c.png:" }));
    QCOMPARE(Rows(f.listView(ListSide::Left)),
        QStringList({ "a.png:c", "b.png:", "c.png:", "a.png:c", "b.png:", "c.png:" }));

    // Yes: the list holds the file's entries only; the current entry is shown.
    {
        ModalScript script;
        script.then(Chooser(log, listPath));
        script.button(QMessageBox::Yes);
        Trigger(f, "LoadCurrentList1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    QCOMPARE(log.value(1), "open|" + listFilters + "|night.txt");
    QCOMPARE(States(left), QStringList({ "a.png:c", "b.png:h", "c.png:" }));
    QCOMPARE(f.listView(ListSide::Left)->model()->rowCount(), 3);
    // The test does not fix which entry becomes current. It takes the index from the pane and
    // checks that the panels agree with it; the panel counts from one, so index 1 would read
    // "2/3".
    const int shown = left.current();
    QVERIFY(left.isValidIndex(shown));
    QCOMPARE(f.statusPanel(0)->text(), QStringLiteral("%1/3").arg(shown + 1));
    QCOMPARE(f.statusPanel(2)->text(), left.entry(shown).fileName);

    // Into the right list when it is current; a cancelled dialog reads nothing but shows.
    f.makeCurrent(ListSide::Right);
    QCOMPARE(f.action(QStringLiteral("LoadCurrentList1"))->text(),
        QStringLiteral("Load RIGHT current list"));
    QCOMPARE(f.action(QStringLiteral("SaveCurrentList1"))->text(),
        QStringLiteral("Save RIGHT current list"));
    {
        ModalScript script;
        script.then(Chooser(log, QString()));
        Trigger(f, "LoadCurrentList1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    // The right list is still empty after the cancel, and the panel now speaks for that list and
    // no longer for the left one.
    QCOMPARE(f.state().right.count(), 0);
    QCOMPARE(f.statusPanel(2)->text(), QStringLiteral("Empty list"));
    {
        ModalScript script; // an empty list loads without a question
        script.then(Chooser(log, listPath));
        Trigger(f, "LoadCurrentList1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    QCOMPARE(States(f.state().right), QStringList({ "a.png:c", "b.png:h", "c.png:" }));
    // Loading into the right list must leave the three entries of the left one alone.
    QCOMPARE(left.count(), 3);
}

void MainWindowTest::directoryListTakesPicturesUnticked()
{
    MainWindow& f = *m_form;
    MainState& s = f.state();
    // mkpath makes night and night/sub in one go, and it has to run before pictures can be written
    // into them.
    QDir(m_dir->path()).mkpath(QStringLiteral("night/sub"));
    frame(QStringLiteral("night/IMG_0001.png"), 10, 10, 10);
    frame(QStringLiteral("night/IMG_0002.PNG"), 20, 20, 20);
    // Two files that must be passed over: one with a foreign extension and one with none. The
    // upper-case .PNG above must be taken, and the picture in the sub folder below must not, as
    // the command does not descend.
    for (const char* other : { "night/notes.txt", "night/noext" }) {
        QFile file(m_dir->filePath(QLatin1String(other)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    frame(QStringLiteral("night/sub/IMG_0003.png"), 0, 0, 0);
    const QString folder = m_dir->filePath(QStringLiteral("night"));
    const QString kept = frame(QStringLiteral("kept.png"), 5, 5, 5);
    s.left.append(kept);
    f.paneChanged(s.left);

    // From the right list: the left list becomes current even when the chooser is cancelled.
    f.makeCurrent(ListSide::Right);
    QStringList log;
    {
        ModalScript script;
        script.then(Chooser(log, QString()));
        Trigger(f, "NewDirectoryList1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    // Just the mode is compared, since the filters and the proposed name do not matter for a
    // folder chooser.
    QCOMPARE(log.value(0).section(u'|', 0, 0), QStringLiteral("folder"));
    QVERIFY(s.lists.isCurrent(ListSide::Left));
    QCOMPARE(States(s.left), QStringList({ "kept.png:c" }));

    // No to "Clear list?" keeps the entry; the pictures follow it unticked and enabled.
    f.makeCurrent(ListSide::Right);
    {
        ModalScript script;
        script.then(Chooser(log, folder));
        script.button(QMessageBox::No);
        Trigger(f, "NewDirectoryList1");
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.seen, QStringList({ "Left list|Clear list?" }));
    }
    QVERIFY(s.lists.isCurrent(ListSide::Left));
    QVERIFY(f.action(QStringLiteral("SpeedButtonFocus1"))->isChecked());
    QStringList states = States(s.left);
    // The order in which a folder is listed is not part of the test, so the new entries are sorted
    // before comparing. The sort starts at the second element because the kept entry has to come
    // first.
    std::sort(states.begin() + 1, states.end());
    QCOMPARE(states, QStringList({ "kept.png:ch", "IMG_0001.png:", "IMG_0002.PNG:" }));
    // The new entries must hold full paths with a forward slash after the folder, not bare file
    // names.
    for (const ListEntry& e : s.left.entries())
        QVERIFY2(
            e.fileName == kept || e.fileName.startsWith(folder + u'/'), qPrintable(e.fileName));
    QCOMPARE(f.listView(ListSide::Left)->model()->rowCount(), 3);
    const int shown = s.left.current();
    QCOMPARE(f.statusPanel(0)->text(), QStringLiteral("%1/3").arg(shown + 1));
    QCOMPARE(f.statusPanel(2)->text(), s.left.entry(shown).fileName);

    // Yes: only the folder's pictures; the first is current and highlighted.
    {
        ModalScript script;
        script.then(Chooser(log, folder));
        script.button(QMessageBox::Yes);
        Trigger(f, "NewDirectoryList1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    QCOMPARE(s.left.count(), 2);
    QCOMPARE(s.left.current(), 0);
    QVERIFY(s.left.entry(0).highlighted);
    QVERIFY(!s.left.entry(0).checked && !s.left.entry(1).checked);
    QCOMPARE(f.statusPanel(0)->text(), QStringLiteral("1/2"));
    QCOMPARE(f.statusPanel(2)->text(), s.left.entry(0).fileName);
    // The pictures in this folder were made without giving a size, and 8 is the width they get by
    // default. The check shows that the view has loaded the new current entry.
    QCOMPARE(f.view()->picture().width(), 8);

    // A folder without pictures leaves an empty list after the question.
    QDir(m_dir->path()).mkpath(QStringLiteral("notes"));
    // The folder gets a text file so that it is not empty on disk and the extension is what rules
    // its content out.
    QFile notes(m_dir->filePath(QStringLiteral("notes/a.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    {
        ModalScript script;
        script.then(Chooser(log, m_dir->filePath(QStringLiteral("notes"))));
        script.button(QMessageBox::Yes);
        Trigger(f, "NewDirectoryList1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    // The old entries are gone even though there was nothing to put in their place: Yes clears the
    // list whatever the folder holds.
    QCOMPARE(s.left.count(), 0);
    QCOMPARE(f.statusPanel(2)->text(), QStringLiteral("Empty list"));
}

void MainWindowTest::testPicturesReportsErrorsInABox()
{
    MainWindow& f = *m_form;
    ListPane& left = f.state().left;
    // The test reads each file's header: the pictures are real ones.
    for (const char* name : { "a.png", "b.JPG", "c.tiff", "notes.bmp" }) {
        QString path = m_dir->filePath(QLatin1String(name));
        QVERIFY(SavePicture(UniformPicture(4, 3, { 9, 8, 7 }), path));
    }
    // The entries start in states the command has to change: a.png is marked failed further down
    // though it can be read, and b.JPG is unticked. notes.txt was never written, since the file on
    // disk is notes.bmp, so it is the one error counted.
    left.append(m_dir->filePath(QStringLiteral("a.png")));
    left.append(m_dir->filePath(QStringLiteral("b.JPG")), false);
    left.append(m_dir->filePath(QStringLiteral("notes.txt")));
    left.append(m_dir->filePath(QStringLiteral("c.tiff")));
    left.markFailed(0);
    f.paneChanged(left);
    // Marker texts are put into the panels so that any write to them by the command would show up
    // in the comparison afterwards.
    f.statusPanel(0)->setText(QStringLiteral("before0"));
    f.statusPanel(2)->setText(QStringLiteral("before2"));

    {
        ModalScript script;
        script.button(QMessageBox::Ok);
        Trigger(f, "TestPictures1");
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.seen, QStringList({ "Test pictures|1 file(s) in error" }));
    }
    // Readable pictures are ticked and enabled, the bad one is failed.
    QCOMPARE(States(left), QStringList({ "a.png:c", "b.JPG:c", "notes.txt:d", "c.tiff:c" }));
    QCOMPARE(Rows(f.listView(ListSide::Left)),
        QStringList({ "a.png:c", "b.JPG:c", "notes.txt:", "c.tiff:c" }));
    QCOMPARE(f.statusPanel(0)->text(), QStringLiteral("before0"));
    QCOMPARE(f.statusPanel(2)->text(), QStringLiteral("before2"));
    // The menu item must be usable again once the box has been closed.
    QVERIFY(f.action(QStringLiteral("TestPictures1"))->isEnabled());

    // No errors still shows the box; an empty right list counts 0.
    left.entry(2).fileName = m_dir->filePath(QStringLiteral("notes.bmp"));
    f.makeCurrent(ListSide::Right);
    {
        ModalScript script;
        script.button(QMessageBox::Ok);
        Trigger(f, "TestPictures1");
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.seen, QStringList({ "Test pictures|0 file(s) in error" }));
    }
    // This entry now names a readable picture but keeps its failed mark. Had the command tested
    // the left list as well as the current one, it would read "notes.bmp:c".
    QCOMPARE(States(left).value(2), QStringLiteral("notes.bmp:d"));
}

// Each entry keeps its file name and gets the chosen folder in place of its old path. Just one of
// the three names exists in the new folder, which shows that the target file need not be there.
void MainWindowTest::redirectPointsEntriesAtAnotherFolder()
{
    MainWindow& f = *m_form;
    ListPane& left = f.state().left;
    QDir(m_dir->path()).mkpath(QStringLiteral("moved"));
    const QString moved = m_dir->filePath(QStringLiteral("moved"));
    left.append(frame(QStringLiteral("a.png"), 10, 10, 10));
    // Two folder levels above the name, so that the result shows the whole old path being dropped:
    // x/y/b.png becomes moved/b.png and not moved/x/y/b.png.
    left.append(m_dir->filePath(QStringLiteral("x/y/b.png")), false);
    left.append(m_dir->filePath(QStringLiteral("gone.png")));
    left.markFailed(2);
    left.entry(1).highlighted = true;
    left.setCurrent(1);
    f.paneChanged(left);
    // This picture is 5 wide, unlike those of default size, so the width checked at the end can
    // come from the redirected file alone.
    frame(QStringLiteral("moved/b.png"), 40, 40, 40, 5, 3);
    // A copy of the entries, taken so that a cancelled chooser can be shown to have changed no
    // field of any entry.
    const std::vector<ListEntry> before = left.entries();

    QStringList log;
    {
        ModalScript script;
        script.then(Chooser(log, QString()));
        Trigger(f, "Redirect1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    QCOMPARE(log.value(0).section(u'|', 0, 0), QStringLiteral("folder"));
    QVERIFY(left.entries() == before);

    {
        ModalScript script;
        script.then(Chooser(log, moved));
        Trigger(f, "Redirect1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    QStringList names;
    for (const ListEntry& e : left.entries())
        names << e.fileName;
    QCOMPARE(names,
        QStringList({ moved + QStringLiteral("/a.png"), moved + QStringLiteral("/b.png"),
            moved + QStringLiteral("/gone.png") }));
    // Places, ticks and enabled flags stay; highlights go; the current entry is shown.
    QCOMPARE(States(left), QStringList({ "a.png:c", "b.png:", "gone.png:d" }));
    QCOMPARE(left.current(), 1);
    QCOMPARE(f.statusPanel(0)->text(), QStringLiteral("2/3"));
    QCOMPARE(f.statusPanel(2)->text(), moved + QStringLiteral("/b.png"));
    QCOMPARE(f.view()->picture().width(), 5);
    // No override cursor may be left on the application's stack once the command is done, or the
    // whole program would keep showing it.
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // The tooltip carries the full path, so it shows that the view's model follows the new folder;
    // the visible file names alone would look the same as before.
    QCOMPARE(f.listView(ListSide::Left)->model()->index(0, 0).data(Qt::ToolTipRole).toString(),
        moved + QStringLiteral("/a.png"));
}

void MainWindowTest::sortByNumberSortsTheLeftList()
{
    MainWindow& f = *m_form;
    MainState& s = f.state();
    ListPane& left = s.left;
    // No files are created for these names. They are out of order, with one that has no number,
    // and the leading zeros are kept so that 2, 10 and 100 must come out in that order.
    for (const char* n : { "IMG_0010.JPG", "IMG_0002.JPG", "night.jpg", "IMG_0100.JPG" })
        left.append(m_dir->filePath(QLatin1String(n)));
    left.entry(0).highlighted = true;
    left.markFailed(1);
    f.paneChanged(left);
    // Appended unticked so that the tick found on it after the command must come from the command.
    s.right.append(m_dir->filePath(QStringLiteral("r.png")), false);
    f.paneChanged(s.right);

    // From the right list: the left list is sorted and left unticked, the right one is ticked.
    f.makeCurrent(ListSide::Right);
    Trigger(f, "SortbyNum1");
    // The name without a number goes last. The highlight on IMG_0010 and the failed mark on
    // IMG_0002 are both gone after the sort.
    QCOMPARE(States(left),
        QStringList({ "IMG_0002.JPG:", "IMG_0010.JPG:", "IMG_0100.JPG:", "night.jpg:" }));
    QCOMPARE(Rows(f.listView(ListSide::Left)),
        QStringList({ "IMG_0002.JPG:", "IMG_0010.JPG:", "IMG_0100.JPG:", "night.jpg:" }));
    QCOMPARE(States(s.right), QStringList({ "r.png:c" }));

    // A forced start number puts the wrapped counter after the frames from it upwards; with
    // the left list current every entry ends up ticked.
    left.clear();
    for (const char* n : { "IMG_9998.JPG", "IMG_0003.JPG", "IMG_9991.JPG" })
        left.append(m_dir->filePath(QLatin1String(n)), false);
    f.paneChanged(left);
    // With 9990 as the start, 9991 and 9998 lie at or above it and come first. 0003 lies below it
    // and counts as taken after the counter wrapped, so it goes to the end; a plain sort would put
    // it first.
    s.startNumber = 9990;
    s.forcesStartNumber = true;
    f.makeCurrent(ListSide::Left);
    Trigger(f, "SortbyNum1");
    QCOMPARE(States(left), QStringList({ "IMG_9991.JPG:c", "IMG_9998.JPG:c", "IMG_0003.JPG:c" }));
    QCOMPARE(Rows(f.listView(ListSide::Left)),
        QStringList({ "IMG_9991.JPG:c", "IMG_9998.JPG:c", "IMG_0003.JPG:c" }));
}

namespace {

// The file names the browser's file pane shows, in its order.
QStringList PaneNames(const QAbstractItemView* pane)
{
    // The pane shows one folder of a tree model, so rows are counted and read below its root
    // index. Without that parent the model's top level would be listed instead.
    QStringList out;
    const QAbstractItemModel* m = pane->model();
    for (int row = 0; row < m->rowCount(pane->rootIndex()); ++row)
        out << m->index(row, 0, pane->rootIndex()).data().toString();
    return out;
}

QModelIndex PaneRow(const QAbstractItemView* pane, const QString& name)
{
    const QAbstractItemModel* m = pane->model();
    for (int row = 0; row < m->rowCount(pane->rootIndex()); ++row) {
        const QModelIndex i = m->index(row, 0, pane->rootIndex());
        if (i.data().toString() == name) return i;
    }
    // An invalid index stands for a name that is not shown. Its visual rectangle is empty, which
    // lets a caller wait until the item has appeared.
    return {};
}

} // namespace

void MainWindowTest::shellTypeFilter_data()
{
    // The choice column is an index into the browser's filter box, so these rows depend on the
    // order of its items. Inserting a filter shifts the meaning of the numbers below.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("shown");
    QTest::newRow("lower case") << "m42.jpg" << 0 << true;
    // "JP" passes because it is part of a listed extension such as JPG. The camera raw filter is
    // stricter: there "CR" is refused although CR2 is listed.
    QTest::newRow("part of an extension") << "m42.JP" << 0 << true;
    QTest::newRow("not listed") << "m42.JFIF" << 0 << false;
    // What follows the last dot is the extension, so this name is a txt file and the png before it
    // has no effect.
    QTest::newRow("last dot counts") << "m42.png.txt" << 0 << false;
    QTest::newRow("no extension") << "m42" << 0 << false;
    QTest::newRow("other type") << "m42.png" << 1 << false;
    QTest::newRow("all files") << "m42" << 6 << true;
    QTest::newRow("camera raw") << "IMG_0001.cr2" << 7 << true;
    QTest::newRow("camera raw, whole extensions") << "IMG_0001.CR" << 7 << false;
    QTest::newRow("not raw") << "m42.jpg" << 7 << false;
    QTest::newRow("raw among all images") << "IMG_0001.NEF" << 0 << false;
}

void MainWindowTest::shellTypeFilter()
{
    QFETCH(QString, name);
    QFETCH(int, choice);
    QFETCH(bool, shown);
    // The filter text is taken from the real box, so the test covers the strings the user can
    // choose and not copies of them.
    const QString filter = m_form->shellBrowser()->typeFilterBox()->itemText(choice);
    QCOMPARE(ShellFileModel::passesTypeFilter(name, filter), shown);
}

// Walks through one session with the browser: filters, view modes, selection, adding to either
// list, then folder navigation. The steps share the window and its selection, so their order
// matters; the second and third OK rely on the files clicked before the first.
void MainWindowTest::shellBrowserAddsSelectedPicturesUnticked()
{
    MainWindow& f = *m_form;
    ListPane& left = f.state().left;
    frame(QStringLiteral("a_0001.png"), 10, 10, 10, 400, 300);
    frame(QStringLiteral("b_0002.png"), 20, 20, 20);
    frame(QStringLiteral("c_0003.png"), 30, 30, 30);
    // The sub folder must stay out of the pane under each filter tried here, even the one for all
    // files, while notes.txt appears under that one alone.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("sub")));
    {
        QFile text(m_dir->filePath(QStringLiteral("notes.txt")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("x");
    }

    Trigger(f, "NewListunlimited1");
    ShellBrowser* shell = f.shellBrowser();
    QVERIFY(shell->isVisible());
    QCOMPARE(shell->objectName(), QStringLiteral("FormVirtualShellExplorer"));
    QCOMPARE(shell->windowTitle(), QStringLiteral("Select Pictures"));
    QVERIFY(shell->goToFolder(m_dir->path()));
    QCOMPARE(shell->viewMode(), int(ShellBrowser::Thumbnail));
    QCOMPARE(shell->extFilter, shell->typeFilterBox()->itemText(0));
    QCOMPARE(shell->typeFilterBox()->count(), 8);
    QVERIFY(shell->typeFilterBox()->itemText(7).startsWith(QLatin1String("Camera RAW (*.CR2;")));

    // Files only, filtered by type; another filter re-filters at once.
    QAbstractItemView* pane = shell->filePane();
    // The folder is read in the background, so the names are compared repeatedly until they match
    // or the time runs out. A single comparison could see a pane that is still empty.
    QTRY_COMPARE(PaneNames(pane), QStringList({ "a_0001.png", "b_0002.png", "c_0003.png" }));
    shell->typeFilterBox()->setCurrentIndex(6);
    QTRY_COMPARE(
        PaneNames(pane), QStringList({ "a_0001.png", "b_0002.png", "c_0003.png", "notes.txt" }));
    shell->typeFilterBox()->setCurrentIndex(1); // BMP only
    QTRY_COMPARE(PaneNames(pane), QStringList());
    shell->typeFilterBox()->setCurrentIndex(0);
    QTRY_COMPARE(PaneNames(pane).size(), 3);
    // Thumbnails come from the worker threads.
    QTRY_VERIFY(shell->fileModel()->thumbnailCount() >= 1);

    // Every view mode shows the same files, its menu item alone ticked; the button itself
    // goes back to "Thumbnail".
    auto* viewButton = shell->findChild<QToolButton*>(QStringLiteral("ToolButtonView"));
    // The order of these names follows the mode numbers, since the loop uses the mode as an index.
    // All ticked items are collected, so a second tick left over from an earlier mode fails the
    // comparison.
    const QStringList modes
        = { "FilmStrip", "Small icon", "List", "Report", "Thumbnail", "Large icon", "Tile" };
    for (int mode = 0; mode < 7; ++mode) {
        shell->setViewMode(mode);
        QStringList ticked;
        for (QAction* a : viewButton->menu()->actions())
            if (a->isChecked()) ticked << a->text();
        QCOMPARE(ticked, QStringList({ modes[mode] }));
        // The pane is asked for again in each round, because a view mode may be shown by a
        // different widget. For the same reason the local pointer is renewed after the loop.
        QTRY_COMPARE(PaneNames(shell->filePane()).size(), 3);
    }
    // The loop ended in mode 6, "Tile", so the click has a real change to make.
    viewButton->click();
    QCOMPARE(shell->viewMode(), int(ShellBrowser::Thumbnail));
    pane = shell->filePane();

    // OK with nothing selected changes nothing and asks nothing.
    {
        ModalScript script;
        shell->okButton()->click();
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    QCOMPARE(left.count(), 0);

    // Two files picked with the mouse; OK adds them unticked and enabled, the first is current
    // and highlighted, and the browser stays open.
    QVERIFY(QTest::qWaitForWindowExposed(shell));
    // The items get their places some time after the window is shown. Clicking before that would
    // use the centre of an empty rectangle and miss the file.
    QTRY_VERIFY(!pane->visualRect(PaneRow(pane, QStringLiteral("c_0003.png"))).isEmpty());
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {},
        pane->visualRect(PaneRow(pane, QStringLiteral("a_0001.png"))).center());
    // Control adds the second file to the selection; a plain click would replace the first one and
    // leave b_0002.png out just the same, but with one path instead of two.
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, Qt::ControlModifier,
        pane->visualRect(PaneRow(pane, QStringLiteral("c_0003.png"))).center());
    QCOMPARE(shell->selectedPaths(),
        QStringList({ m_dir->filePath(QStringLiteral("a_0001.png")),
            m_dir->filePath(QStringLiteral("c_0003.png")) }));
    // The left list is empty at this point, so no question comes up and no script is needed.
    shell->okButton()->click();
    QCOMPARE(States(left), QStringList({ "a_0001.png:h", "c_0003.png:" }));
    QCOMPARE(left.entry(0).fileName, m_dir->filePath(QStringLiteral("a_0001.png")));
    QCOMPARE(left.current(), 0);
    QCOMPARE(f.statusPanel(0)->text(), QStringLiteral("1/2"));
    QVERIFY(shell->isVisible());

    // A second OK asks "Clear list?"; No keeps the entries and appends.
    {
        ModalScript script;
        script.button(QMessageBox::No);
        shell->okButton()->click();
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.seen, QStringList({ "Left list|Clear list?" }));
    }
    // The selection in the browser outlives OK, so the same two files are added again: repeated
    // paths are allowed. The highlight stays on the first entry and is not moved to the new ones.
    QCOMPARE(
        States(left), QStringList({ "a_0001.png:h", "c_0003.png:", "a_0001.png:", "c_0003.png:" }));

    // Into the right list when it is current; the selection menu acts on the pane.
    f.makeCurrent(ListSide::Right);
    shell->invertSelection();
    // Two of the three files shown were selected, so inverting leaves b_0002.png alone.
    QCOMPARE(
        shell->selectedPaths(), QStringList({ m_dir->filePath(QStringLiteral("b_0002.png")) }));
    shell->okButton()->click();
    QCOMPARE(States(f.state().right), QStringList({ "b_0002.png:h" }));
    QCOMPARE(left.count(), 4);

    // New folder, Parent and Back with the status panels.
    shell->findChild<QToolButton*>(QStringLiteral("ToolButtonNewFolder"))->click();
    // The panel text is the folder name with the result joined on directly, without a space.
    QCOMPARE(shell->statusPanel(2)->text(), QStringLiteral("Nouveau dossierCreated"));
    QVERIFY(QFileInfo(m_dir->filePath(QStringLiteral("Nouveau dossier"))).isDir());
    // The second click tries the same name again, and as that folder now exists the creation
    // fails.
    shell->findChild<QToolButton*>(QStringLiteral("ToolButtonNewFolder"))->click();
    QCOMPARE(shell->statusPanel(2)->text(), QStringLiteral("Folder not created"));
    const QString here = QDir::cleanPath(m_dir->path());
    const QString up = QFileInfo(here).path();
    shell->findChild<QToolButton*>(QStringLiteral("ToolButtonParent"))->click();
    // After going up, the first panel holds the folder just left, marked with "!", and the second
    // the folder now shown. Back then swaps the two, so the current folder is the starting one and
    // the previous one is its parent.
    QCOMPARE(shell->statusPanel(0)->text(), u'!' + here);
    QCOMPARE(shell->statusPanel(1)->text(), up);
    shell->findChild<QToolButton*>(QStringLiteral("ToolButtonBack"))->click();
    QCOMPARE(shell->currentFolder, here);
    QCOMPARE(shell->previousFolder, up);

    // Cancel closes the browser.
    shell->cancelButton()->click();
    QVERIFY(!shell->isVisible());
}

void MainWindowTest::droppedAndAddedFilesKeepTheirStates()
{
    MainWindow& f = *m_form;
    MainState& s = f.state();
    const QString c = frame(QStringLiteral("c.png"), 30, 30, 30);
    const QString a = frame(QStringLiteral("a.png"), 10, 10, 10);
    QDir(m_dir->path()).mkpath(QStringLiteral("folder"));
    const QString folder = m_dir->filePath(QStringLiteral("folder"));
    const QString notes = m_dir->filePath(QStringLiteral("notes.txt"));
    {
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }

    // Dropped on the window: everything is added to the current list, ticked and enabled, at
    // its sorted place in a kept-sorted list, without any question; the first entry becomes
    // current and highlighted.
    f.makeCurrent(ListSide::Right);
    SetSortedMode(s.lists, ListSide::Right, true, f.host());
    {
        // The script has no steps, yet it must be alive while the events are sent, so that its
        // report covers any box the drop brings up.
        ModalScript script;
        // Both events keep a plain pointer to this object, so it has to live until the drop has
        // been handled. The files are listed out of order, with c.png first, so that the sorted
        // places come from the list.
        QMimeData mime;
        mime.setUrls({ QUrl::fromLocalFile(c), QUrl::fromLocalFile(folder),
            QUrl::fromLocalFile(notes), QUrl::fromLocalFile(a) });
        // The application passes a drop on only after its drag was accepted on entering.
        QDragEnterEvent enter(
            QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&f, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QVERIFY(QCoreApplication::sendEvent(&f, &drop));
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    // Neither the type nor the content is checked on a drop: the folder and the text file become
    // ticked entries like the pictures.
    QCOMPARE(States(s.right), QStringList({ "a.png:ch", "c.png:c", "folder:c", "notes.txt:c" }));
    QCOMPARE(s.right.current(), 0);
    QVERIFY(s.left.isEmpty());

    // "New list (Win Explorer ...)": the left list becomes current; No to "Clear list?" keeps
    // its entry and the chosen files follow it, ticked and enabled.
    s.left.append(c, false);
    f.paneChanged(s.left);
    {
        ModalScript script;
        // Several names are given in one string, each in double quotes, which is how Qt's file
        // dialog takes more than one file in its name box.
        script.file(QStringLiteral("\"%1\" \"%2\"").arg(a, c));
        script.button(QMessageBox::No);
        Trigger(f, "NewList1");
        QVERIFY2(script.done(), qPrintable(script.report()));
        // The file step also leaves an entry in the list of seen dialogs, so the question is the
        // second one here.
        QCOMPARE(script.seen.value(1), QStringLiteral("Left list|Clear list?"));
    }
    QVERIFY(s.lists.isCurrent(ListSide::Left));
    // The kept c.png stays unticked and takes the highlight, and its second copy is added all the
    // same. The new files keep the order they were given in, as the sorted mode was switched on
    // for the right list alone.
    QCOMPARE(States(s.left), QStringList({ "c.png:h", "a.png:c", "c.png:c" }));
}
