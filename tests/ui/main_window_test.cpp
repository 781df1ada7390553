// The real main window driven through its actions, panes, keys and dialogs.
#include "window_helpers.h"
#include "window_tests.h"

#include "app/main_window.h"
#include "core/picture_file.h"
#include "lists/list_commands.h"
#include "lists/list_filling.h"
#include "lists/ui/list_pane_view.h"
#include "modal_script.h"
#include "test_support.h"
#include "view/picture_view.h"
#include "view/pixel_grid_window.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

namespace {

// Both signs are required, italic and pure red (255, 0, 0), so a panel that turned red but stayed
// upright does not count as a failure look.
bool IsFailureFont(const QLabel* label)
{
    return label->font().italic()
        && label->palette().color(QPalette::WindowText) == QColor(255, 0, 0);
}

} // namespace

// Writes a one-colour PNG into the test's own folder and returns its full path, ready to append to
// a pane. Calls that give no size get a picture 8 pixels wide; tests that must tell two pictures
// apart by the view's width pass other sizes.
QString MainWindowTest::frame(const QString& name, int r, int g, int b, int w, int h)
{
    return WritePng(*m_dir, name, UniformPicture(w, h, { r, g, b }));
}

// Qt Test calls this before each test function and before each row of a data-driven one, so no
// list, zoom or file is carried over from one test to the next.
void MainWindowTest::init()
{
    OpenMainWindow(m_dir, m_form);
}

// Runs after each test, also after one that failed half-way, so it cannot count on the state a
// finished test would leave.
void MainWindowTest::cleanup()
{
    // An unsaved result makes closing ask a modal question, as closeQuestion shows. The flag is
    // dropped first so that taking the window down has nothing to ask. The null check covers a
    // test that has no window.
    if (m_form) m_form->state().resultChanged = false;
    // The window goes before the folder, because its lists name files in there.
    m_form.reset();
    m_dir.reset();
}

// Checks the state right after opening, before any list is filled. Later tests lean on these
// starting values: stretch on, zoom 50, left list current and no pixel picked.
void MainWindowTest::startsEmptyWithLayoutAndMenus()
{
    MainWindow& f = *m_form;
    QCOMPARE(f.objectName(), QStringLiteral("FormMain"));
    QVERIFY(f.windowTitle().startsWith(QStringLiteral("Velunar - Ver: 2-5-35 - 2020/11/20")));
    // The widgets are looked up by object name, so renaming one in the window breaks this test and
    // the others that use findChild.
    for (const char* name : { "ListBox1", "ListBox2", "ScrollBox1", "Image1", "TrackBar1" })
        QVERIFY2(f.findChild<QWidget*>(QLatin1String(name)), name);
    // The empty-list state: panel 2 "Empty list", red italic, blank view.
    QCOMPARE(f.statusPanel(2)->text(), QStringLiteral("Empty list"));
    QCOMPARE(f.statusPanel(0)->text(), QString());
    // Panel 0 has the failure font even though it shows no text: the empty list counts as a
    // failure state for the panels.
    QVERIFY(IsFailureFont(f.statusPanel(0)));
    // A blank view is not a missing picture but one a single pixel wide; the other tests use width
    // 1 as the sign that nothing is shown.
    QCOMPARE(f.view()->picture().width(), 1);
    QVERIFY(f.view()->isStretch());
    QVERIFY(f.action("Stretchimagetowindow1")->isChecked());
    // The zoom slider is hidden while the picture is stretched to the window, yet the label
    // already shows the zoom of 50 that applies once stretching is turned off.
    QVERIFY(!f.findChild<QSlider*>(QStringLiteral("TrackBar1"))->isVisible());
    QCOMPARE(
        f.findChild<QLabel*>(QStringLiteral("LabelZoom"))->text(), QStringLiteral(" Z = 50% "));
    // The left list is current and framed; its focus button is pressed.
    QVERIFY(f.state().lists.isCurrent(ListSide::Left));
    QVERIFY(f.action("SpeedButtonFocus1")->isChecked());
    QVERIFY(!f.action("SpeedButtonFocus2")->isChecked());
    QCOMPARE(f.action("LoadCurrentList1")->text(), QStringLiteral("Load LEFT current list"));
    // -1 means that no pixel has been picked; 0 would be a real coordinate or level.
    QCOMPARE(f.state().pickedX, -1);
    QCOMPARE(f.state().pickedLevel, -1);
    // This is the width the panel asks for, not the one it has, so the check does not depend on
    // how wide the window is.
    QCOMPARE(f.statusPanel(1)->sizeHint().width(), 325);
    // Tool bar hints.
    QCOMPARE(f.action("SpeedButtonSwap2")->toolTip(), QStringLiteral("Swap List1 <> List2"));
    QCOMPARE(f.action("SpeedButtonAbort")->toolTip(), QStringLiteral("Abort Process.."));
    QCOMPARE(f.action("Redirect1")->toolTip(), QStringLiteral("Change Current List Directory"));
}

// Supplies the rows for menuShortcutsAndPendingItems, which Qt Test runs once per row and reports
// under the action's name.
void MainWindowTest::menuShortcutsAndPendingItems_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("enabled");
    // An empty k means that the action has no shortcut. About1 is the one row expected to be
    // disabled.
    const struct {
        const char *n, *c, *k;
        bool e;
    } rows[] = {
        { "NewListunlimited1", "New list (unlimited)", "Ctrl+F", true },
        { "NewList1", "New list (Win Explorer with ~32 000 limit)", "Ctrl+N", true },
        { "SaveResultas1", "Save Result as...", "Ctrl+S", true },
        { "Quit1", "Quit..", "Ctrl+Q", true },
        { "TestPictures1", "Test if files are valid pictures...", "Ctrl+T", true },
        { "CheckSelection1", "Check Selection", "Ctrl+J", true },
        { "UncheckSelection1", "Uncheck Selection", "Ctrl+U", true },
        { "InvertCheckSelection1", "Invert Check Selection", "Ctrl+I", true },
        { "CheckAll1", "Check All", "Ctrl+Alt+J", true },
        { "UncheckAll1", "Uncheck All", "Ctrl+Alt+U", true },
        { "InvertCheckAll1", "Invert Check All", "Ctrl+Alt+I", true },
        { "ClearSelection1", "Clear Selection...", "Del", true },
        { "Clearall1", "Clear all...", "Shift+Del", true },
        { "Selectall1", "Select all", "Ctrl+A", true },
        { "Sendtoend1", "Send current filename to end of list", "Ctrl+E", true },
        { "Sendtohead1", "Send current filename to head of list", "Ctrl+H", true },
        { "AddMaxThresholdandSavesteps1", "AddMaxThreshold and Save steps...", "", true },
        { "AddMinLumandSavesteps1", "AddMinLum and Save steps..", "", true },
        { "Add1", "Add", "", true },
        { "MaximumSearch1", "Maximum Search", "", true },
        { "SearchSave1", "Search && Save", "", true },
        { "MovingMax1", "MovingMax ", "", true },
        { "About1", "Help", "F1", false },
        { "SortbyNum1", "Sort by Num ", "", true },
        { "StartingNumber1", "Starting Number", "", true },
        { "FormatFilenameNumbers1", "Format Filename Numbers", "", true },
    };
    for (const auto& r : rows)
        QTest::newRow(r.n) << QString::fromLatin1(r.n) << QString::fromLatin1(r.c)
                           << QString::fromLatin1(r.k) << r.e;
}

void MainWindowTest::menuShortcutsAndPendingItems()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, shortcut);
    QFETCH(bool, enabled);
    QAction* a = m_form->action(name);
    QVERIFY(a);
    // The caption is compared as stored, so trailing spaces count, and "&&" is Qt's way to write
    // one visible ampersand.
    QCOMPARE(a->text(), caption);
    // toString() gives the portable form of the keys, so the expected texts in the table hold on
    // each platform and in each language.
    QCOMPARE(a->shortcut().toString(), shortcut);
    QCOMPARE(a->isEnabled(), enabled);
}

// Asks the splitter for less room than the panes accept and checks that their minimum wins.
void MainWindowTest::panelsKeepTheirMinimumWidth()
{
    auto* splitter = m_form->findChild<QSplitter*>(QStringLiteral("Splitter1"));
    QVERIFY(splitter);
    QCOMPARE(splitter->handleWidth(), 5);
    // 40 pixels lie well under the minimum of 175, so both panes must come out wider than
    // requested, at the cost of the view beside them.
    splitter->setSizes({ 40, 40, 700 });
    // Lets pending layout events run before the widths are read.
    QTest::qWait(10);
    QVERIFY(splitter->widget(0)->width() >= 175);
    QVERIFY(splitter->widget(1)->width() >= 175);
}

// Passes a folder and a single file the way start arguments are given. The folder's pictures come
// first, then the loose file, and the first entry is shown at once.
void MainWindowTest::startPathsGoIntoTheLeftListTicked()
{
    QDir(m_dir->path()).mkdir(QStringLiteral("night"));
    // b is written before a, so the expected order a, b shows that the folder's files are sorted
    // by name and not taken in the order of their creation.
    const QString b = frame(QStringLiteral("night/b_0002.png"), 10, 10, 10);
    const QString a = frame(QStringLiteral("night/a_0001.png"), 10, 10, 10);
    const QString loose = frame(QStringLiteral("loose.png"), 1, 2, 3, 4, 4);
    // This file holds real PNG data under a .txt name. Its absence from the list shows that the
    // extension decides what is taken from a folder.
    WritePng(*m_dir, QStringLiteral("night/notes.txt"), UniformPicture(1, 1, { 0, 0, 0 }));
    AddStartPaths(
        m_form->state().lists, { m_dir->filePath(QStringLiteral("night")), loose }, m_form->host());
    const ListPane& left = m_form->state().left;
    QCOMPARE(Names(left), QStringList({ "a_0001.png", "b_0002.png", "loose.png" }));
    for (const ListEntry& e : left.entries())
        QVERIFY(e.checked && e.enabled);
    // The first entry is at index 0 but is counted from 1 for the user, hence "1/3".
    QCOMPARE(m_form->statusPanel(0)->text(), QStringLiteral("1/3"));
    QCOMPARE(m_form->statusPanel(2)->text(), a);
    // Width 8 is the size of the night frames; the loose file is 4 wide, so the view must be
    // showing the first entry.
    QCOMPARE(m_form->view()->picture().width(), 8);
    (void)b;
}

// Walks through a good entry, a missing file and a disabled one, then the keyboard and the right
// list. The differing picture widths tell what the view holds after each step.
void MainWindowTest::clickShowsEntryAndFailuresTurnRed()
{
    ListPane& left = m_form->state().left;
    left.append(frame(QStringLiteral("f1.png"), 50, 60, 70));
    left.append(frame(QStringLiteral("f2.png"), 80, 90, 100, 20, 10));
    left.append(m_dir->filePath(QStringLiteral("missing.png")));
    left.append(frame(QStringLiteral("off.png"), 1, 1, 1));
    left.entry(3).enabled = false;
    m_form->paneChanged(left);
    ListPaneView* view = m_form->listView(ListSide::Left);

    ClickRow(view, 1);
    // A success shows the position counted from 1 and the total: row 1 of four entries reads
    // "2/4".
    QCOMPARE(m_form->statusPanel(0)->text(), QStringLiteral("2/4"));
    QVERIFY(!IsFailureFont(m_form->statusPanel(0)));
    QCOMPARE(m_form->view()->picture().width(), 20);
    QCOMPARE(left.current(), 1);

    ClickRow(view, 2);
    QCOMPARE(m_form->statusPanel(2)->text(),
        QStringLiteral("Loading error: %1").arg(m_dir->filePath(QStringLiteral("missing.png"))));
    // A failure shows the bare index counted from 0, without a total. Row 2 therefore reads "2",
    // the same digit that row 1 gave above as "2/4".
    QCOMPARE(m_form->statusPanel(0)->text(), QStringLiteral("2"));
    QVERIFY(IsFailureFont(m_form->statusPanel(2)));
    // A failed load changes the entry itself: it is unticked and disabled, so that later clicks on
    // it are treated as those on a disabled entry.
    QVERIFY(!left.entry(2).checked && !left.entry(2).enabled);
    // The view goes back to its one-pixel blank picture, so the 20-pixel picture of the previous
    // entry does not stay beside the error.
    QCOMPARE(m_form->view()->picture().width(), 1);

    // A disabled entry fails without reading its (valid) file.
    ClickRow(view, 3);
    QVERIFY(m_form->statusPanel(2)->text().startsWith(QStringLiteral("Loading error: ")));
    QCOMPARE(m_form->view()->picture().width(), 1);

    // A keyboard move of the caret shows the entry too.
    QTest::keyClick(view, Qt::Key_Home);
    QCOMPARE(m_form->statusPanel(0)->text(), QStringLiteral("1/4"));

    // The right list counts its own entries.
    ListPane& right = m_form->state().right;
    // 40 entries against four on the left make sure that the total in the panel comes from the
    // pane that was clicked.
    for (int i = 0; i < 40; ++i)
        right.append(frame(QStringLiteral("r%1.png").arg(i), 5, 5, 5));
    m_form->paneChanged(right);
    ClickRow(m_form->listView(ListSide::Right), 2);
    QCOMPARE(m_form->statusPanel(0)->text(), QStringLiteral("3/40"));
    // The click alone moves the current list to the right, and the menu captions change with it
    // from LEFT to RIGHT.
    QVERIFY(m_form->state().lists.isCurrent(ListSide::Right));
    QCOMPARE(m_form->action("SaveCurrentList1")->text(), QStringLiteral("Save RIGHT current list"));
}

// Separates two messages: "Loading error: path" when a load has just failed, and "name: reason"
// when an entry that was already marked failed is shown again.
void MainWindowTest::failedEntryShowsItsReason()
{
    ListPane& left = m_form->state().left;
    const QString good = frame(QStringLiteral("frame_0012.png"), 5, 5, 5);
    const QString cut = frame(QStringLiteral("frame_0013.png"), 5, 5, 5, 64, 64);
    QFile file(cut);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Half of the bytes are cut off, so the file exists and can be opened but no longer holds a
    // whole picture. The failure then comes from decoding and not from a missing file.
    QVERIFY(file.resize(file.size() / 2));
    file.close();
    left.append(good);
    left.append(cut);
    m_form->paneChanged(left);
    // A run marked the first entry failed with its reason.
    MarkFailed(0, left, m_form->host(), QStringLiteral("truncated"));
    ListPaneView* view = m_form->listView(ListSide::Left);
    ClickRow(view, 0);
    QCOMPARE(m_form->statusPanel(2)->text(), QStringLiteral("frame_0012.png: truncated"));
    QVERIFY(IsFailureFont(m_form->statusPanel(2)));
    QCOMPARE(m_form->statusPanel(0)->text(), QStringLiteral("0"));

    // A file that fails when shown reports the loading error, then keeps its reason.
    ClickRow(view, 1);
    QCOMPARE(m_form->statusPanel(2)->text(), QStringLiteral("Loading error: %1").arg(cut));
    const QString reason = left.entry(1).failure;
    QVERIFY(!reason.isEmpty());
    // Going to row 0 and back makes row 1 be shown a second time. Its first failure was stored in
    // the entry, so now the kept reason appears and not the loading error.
    ClickRow(view, 0);
    ClickRow(view, 1);
    QCOMPARE(m_form->statusPanel(2)->text(), QStringLiteral("frame_0013.png: ") + reason);
    QCOMPARE(m_form->statusPanel(0)->text(), QStringLiteral("1"));
    // Made valid again, it loads (and fails) afresh.
    MarkValid(1, left, m_form->host());
    QVERIFY(left.entry(1).failure.isEmpty());
}

// The braces give name, ticked, enabled and highlighted in that order. Ticked is black and
// upright, unticked is blue and italic, and disabled is red.
void MainWindowTest::rowsAreDrawnByTheirState()
{
    QCOMPARE(RowLookFor({ QStringLiteral("a"), true, true, false }).colour, QColor(0, 0, 0));
    QVERIFY(!RowLookFor({ QStringLiteral("a"), true, true, false }).italic);
    QCOMPARE(RowLookFor({ QStringLiteral("a"), false, true, false }).colour, QColor(0, 0, 255));
    QVERIFY(RowLookFor({ QStringLiteral("a"), false, true, false }).italic);
    // The entry is ticked and disabled at once: red shows that being disabled outranks the tick.
    QCOMPARE(RowLookFor({ QStringLiteral("a"), true, false, true }).colour, QColor(255, 0, 0));
    QVERIFY(RowLookFor({ QStringLiteral("a"), false, false, false }).italic);

    // The drawn row shows the file-name part only, in its colour.
    ListPane& left = m_form->state().left;
    left.append(QStringLiteral("/far/away/folder/IMG_0001.JPG"), false, true);
    m_form->paneChanged(left);
    ListPaneView* view = m_form->listView(ListSide::Left);
    QCOMPARE(view->model()->index(0, 0).data().toString(), QStringLiteral("IMG_0001.JPG"));
    const QImage shot = view->viewport()->grab().toImage();
    // visualRect gives viewport coordinates, which is why the picture above is grabbed from the
    // viewport and not from the whole view.
    const QRect row = view->visualRect(view->model()->index(0, 0));
    int blue = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // The limits are wide because smoothed letters blend blue with the background. Pure
            // blue (0, 0, 255) passes, while a white background fails on red and green.
            if (c.blue() > 180 && c.red() < 90 && c.green() < 90) ++blue;
        }
    QVERIFY2(blue > 10, "an unticked row is written in blue");
    // A click on a disabled entry's box does not tick it.
    left.entry(0).enabled = false;
    // The model must refuse the change by returning false; the entry itself is read next, to be
    // sure that nothing was written before the refusal.
    QVERIFY(!view->model()->setData(view->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(!left.entry(0).checked);
}

// Checks that selection and ticks stay in step between view and entries in both directions. In the
// States texts c stands for ticked, d for disabled and h for highlighted.
void MainWindowTest::tickAndSelectCommandsFollowTheView()
{
    ListPane& left = m_form->state().left;
    for (const char* n : { "a.png", "b.png", "c.png", "d.png" })
        left.append(frame(QLatin1String(n), 1, 1, 1), false, true);
    left.entry(2).enabled = false;
    m_form->paneChanged(left);
    ListPaneView* view = m_form->listView(ListSide::Left);
    // Extended selection by the mouse reaches the entries' highlights.
    ClickRow(view, 0);
    ClickRow(view, 2, Qt::ShiftModifier);
    // The range from row 0 to row 2 takes in the disabled c.png as well: being disabled stops
    // ticking but not highlighting.
    QCOMPARE(States(left), QStringList({ "a.png:h", "b.png:h", "c.png:dh", "d.png:" }));
    Trigger(*m_form, "CheckSelection1");
    // c.png is highlighted but gets no tick, since the tick commands pass over disabled entries.
    QCOMPARE(States(left), QStringList({ "a.png:ch", "b.png:ch", "c.png:dh", "d.png:" }));
    ClickRow(view, 3, Qt::ControlModifier);
    Trigger(*m_form, "InvertCheckSelection1");
    // With d.png added to the selection, a and b lose their ticks while d gains one; c stays as it
    // was.
    QCOMPARE(States(left), QStringList({ "a.png:h", "b.png:h", "c.png:dh", "d.png:ch" }));
    // Select only checked: the view's selection follows the entries.
    Trigger(*m_form, "Selectonlychecked1");
    // After the inversion d.png is the one ticked entry, so the view must end up with row 3 alone
    // selected.
    QCOMPARE(view->selectionModel()->selectedIndexes().size(), 1);
    QCOMPARE(view->selectionModel()->selectedIndexes().constFirst().row(), 3);
    Trigger(*m_form, "UncheckAll1");
    // Unticking leaves the highlight alone, so d.png keeps its h.
    QCOMPARE(States(left), QStringList({ "a.png:", "b.png:", "c.png:d", "d.png:h" }));
}

// Sends keys to the focused pane itself, to reach combinations that the menu table does not list
// as shortcuts, such as Ctrl+Alt+K.
void MainWindowTest::keysOfTheMainWindow()
{
    ListPane& left = m_form->state().left;
    for (const char* n : { "a.png", "b.png" })
        left.append(frame(QLatin1String(n), 1, 1, 1), false, true);
    left.append(QStringLiteral("/nowhere/x.png"), false, false);
    m_form->paneChanged(left);
    ListPaneView* view = m_form->listView(ListSide::Left);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    // The enabled entries are ticked; x.png is disabled and stays without a tick.
    QCOMPARE(States(left), QStringList({ "a.png:c", "b.png:c", "x.png:d" }));
    // Ctrl+K alone does nothing.
    QTest::keyClick(view, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier);
    QTest::keyClick(view, Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(States(left), QStringList({ "a.png:", "b.png:", "x.png:d" }));
    // Esc raises the pause request.
    m_form->state().pauseRequested = false;
    QTest::keyClick(view, Qt::Key_Escape);
    QVERIFY(m_form->state().pauseRequested);
    // Space with the pointer off the picture changes nothing but takes the key.
    QCursor::setPos(m_form->mapToGlobal(QPoint(5, 5)));
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(m_form->state().pickedX, -1);
    QVERIFY(!m_form->pixelGridWindow()->isVisible());
    // By itself a Qt item view toggles a checkable row on Space. The unchanged states show that
    // the window took the key before the list could use it.
    QCOMPARE(States(left), QStringList({ "a.png:", "b.png:", "x.png:d" }));
}

// Each block makes its own script and queues the answers before triggering the command, because a
// modal question holds Trigger until it has been answered.
void MainWindowTest::clearAllAsksAndDropsNothingOnNo()
{
    ListPane& left = m_form->state().left;
    left.append(frame(QStringLiteral("a.png"), 1, 1, 1));
    m_form->paneChanged(left);
    {
        ModalScript script;
        script.button(QMessageBox::No);
        Trigger(*m_form, "Clearall1");
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.seen, QStringList({ "Left list|Clear list?" }));
        QCOMPARE(left.count(), 1);
    }
    {
        ModalScript script;
        script.button(QMessageBox::Yes);
        Trigger(*m_form, "Clearall1");
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(left.count(), 0);
        // The view's model must shrink with the pane; a row left over would point at an entry that
        // is gone.
        QCOMPARE(m_form->listView(ListSide::Left)->model()->rowCount(), 0);
        QCOMPARE(m_form->statusPanel(2)->text(), QStringLiteral("Empty list"));
    }
    {
        // An empty list clears without a question.
        ModalScript script;
        Trigger(*m_form, "Clearall1");
        // The short wait gives a question that comes up late the time to appear before the script
        // is checked.
        QTest::qWait(30);
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    {
        // Clear Selection asks even with nothing highlighted, and deletes nothing.
        left.append(frame(QStringLiteral("a.png"), 1, 1, 1));
        // Set explicitly, so that a Yes has no highlighted entry to delete and the count of 1 at
        // the end means something.
        left.entry(0).highlighted = false;
        m_form->paneChanged(left);
        ModalScript script;
        script.button(QMessageBox::Yes);
        Trigger(*m_form, "ClearSelection1");
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.seen, QStringList({ "Left list|Clear selection" }));
        QCOMPARE(left.count(), 1);
    }
}

// Moves, copies and swaps entries whose files do not exist: these commands work on names. After
// each step the pane and its view are compared.
void MainWindowTest::toolBarsMoveCopyAndSwap()
{
    ListPane& left = m_form->state().left;
    for (const char* n : { "a.png", "b.png", "c.png" })
        left.append(m_dir->filePath(QLatin1String(n)));
    left.entry(1).checked = false;
    left.entry(0).highlighted = true;
    left.entry(1).highlighted = true;
    left.setCurrent(0);
    m_form->paneChanged(left);
    Trigger(*m_form, "SpeedButtonUp1");
    // The current entry a is at the top, so moving up takes it round to the end: a, b, c becomes
    // b, c, a. b is highlighted too but is not moved on its own.
    QCOMPARE(Names(left), QStringList({ "b.png", "c.png", "a.png" }));
    // The current index goes with the moved entry from 0 to 2, and the view's caret must go with
    // it.
    QCOMPARE(left.current(), 2);
    QCOMPARE(m_form->listView(ListSide::Left)->currentIndex().row(), 2);
    Trigger(*m_form, "SpeedButtonCopy2");
    // A reference to the pane and not a copy of its entries, so after the swap below it reads what
    // the left list held before.
    const ListPane& right = m_form->state().right;
    QVERIFY(m_form->state().lists.isCurrent(ListSide::Right));
    QCOMPARE(m_form->listView(ListSide::Right)->model()->rowCount(), right.count());
    Trigger(*m_form, "SpeedButtonSwap2");
    // The copy had made the right list current; the swap turns the current side over along with
    // the contents.
    QVERIFY(m_form->state().lists.isCurrent(ListSide::Left));
    QCOMPARE(Names(right), QStringList({ "b.png", "c.png", "a.png" }));
    QCOMPARE(m_form->listView(ListSide::Right)->model()->rowCount(), 3);
    QVERIFY(m_form->action("SpeedButtonFocus1")->isChecked());
}

// Checks that menu ticks show the real state: the sort mark after the order was changed by hand,
// and one fly-over switch shared by a menu item and a button.
void MainWindowTest::optionsMenuFollowsThePanes()
{
    ListPane& left = m_form->state().left;
    for (const char* n : { "b.png", "a.png" })
        left.append(m_dir->filePath(QLatin1String(n)));
    m_form->paneChanged(left);
    Trigger(*m_form, "SortLeftList1");
    QVERIFY(left.isSorted());
    QCOMPARE(Names(left), QStringList({ "a.png", "b.png" }));
    // Moving an entry by hand breaks the sorted order, so the sort mark may not outlive it.
    Trigger(*m_form, "SpeedButtonUp1");
    auto* options = m_form->findChild<QMenu*>(QStringLiteral("Options1"));
    // The menu is not really opened here. Its tick is brought up to date when it is about to show,
    // so that signal is raised by hand before the tick is read.
    QMetaObject::invokeMethod(options, "aboutToShow");
    QVERIFY(!m_form->action("SortLeftList1")->isChecked());
    // Fly-over: the item and the button show one state.
    m_form->action("SpeedButtonFlyOver")->trigger();
    QVERIFY(m_form->action("EnableFlyOverMouse1")->isChecked());
    m_form->action("EnableFlyOverMouse1")->trigger();
    QVERIFY(!m_form->action("SpeedButtonFlyOver")->isChecked());
}

// Goes through the two ways of placing a picture, fitted to the window or scaled by the slider,
// then through the rules by which showBitmap replaces what is seen.
void MainWindowTest::zoomControlsAndLayout()
{
    ListPane& left = m_form->state().left;
    left.append(frame(QStringLiteral("big.png"), 9, 9, 9, 400, 300));
    m_form->paneChanged(left);
    m_form->showEntry(0, left);
    PictureView* view = m_form->view();
    // The expected place is worked out from the view's actual size, so the check holds for
    // whatever size the window has on this machine.
    const PictureLayout expected = LayoutPicture(400, 300, view->width(), view->height(), true, 50);
    QCOMPARE(view->scale(), expected.scale);
    QCOMPARE(view->image()->geometry(), expected.rect);

    m_form->action("SpeedButtonStretch")->trigger();
    QVERIFY(!view->isStretch());
    QVERIFY(!m_form->action("Stretchimagetowindow1")->isChecked());
    auto* bar = m_form->findChild<QSlider*>(QStringLiteral("TrackBar1"));
    // The slider appears through the event loop, so the check is repeated for a while and not made
    // once.
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(view->scale(), 0.5);
    // With stretching off the zoom of 50 applies: 400 x 300 becomes 200 x 150 at the top left
    // corner.
    QCOMPARE(view->image()->geometry(), QRect(0, 0, 200, 150));
    bar->setValue(250);
    QCOMPARE(m_form->findChild<QLabel*>(QStringLiteral("LabelZoom"))->text(),
        QStringLiteral(" Z = 250% "));
    // 250% of 400 x 300 gives 1000 x 750; moving the slider must lay the picture out again without
    // a further call.
    QCOMPARE(view->image()->size(), QSize(1000, 750));
    auto* zoom100 = m_form->findChild<QToolButton*>(QStringLiteral("ButtonZoom100"));
    zoom100->click();
    QCOMPARE(bar->value(), 100);
    QCOMPARE(view->scale(), 1.0);
    QCOMPARE(m_form->findChild<QLabel*>(QStringLiteral("LabelZoom"))->text(),
        QStringLiteral(" Z = 100% "));

    // showBitmap draws a bigger picture into the current rectangle until the next layout.
    const ImageBuffer bigger = UniformPicture(800, 600, { 1, 2, 3 });
    m_form->showBitmap(&bigger, false);
    // The rectangle still belongs to the 400 x 300 picture at 100%, so the 800 x 600 one is drawn
    // at half its size until a new layout is made.
    QCOMPARE(view->image()->size(), QSize(400, 300));
    QCOMPARE(view->picture().width(), 800);
    // With this off, a call that passes false is ignored and the 800-pixel picture stays; passing
    // true shows the new picture regardless.
    m_form->state().viewFollowsRun = false;
    const ImageBuffer small = UniformPicture(2, 2, { 1, 2, 3 });
    m_form->showBitmap(&small, false);
    QCOMPARE(view->picture().width(), 800);
    m_form->showBitmap(&small, true);
    QCOMPARE(view->picture().width(), 2);
}

// Follows one marked pixel through the mouse readout, the pick and the value window, in a picture
// where the other pixels have a different colour.
void MainWindowTest::readoutPickingAndPixelGrid()
{
    ImageBuffer picture = UniformPicture(30, 20, { 10, 20, 30 });
    // Four bytes a pixel, so 12 * 4 is the offset of column 12 in row 7. The bytes lie in the
    // order blue, green, red, as the readout below confirms with r200, g100, b050.
    std::uint8_t* p = picture.row(7) + 12 * 4;
    p[0] = 50;
    p[1] = 100;
    p[2] = 200;
    ListPane& left = m_form->state().left;
    left.append(WritePng(*m_dir, QStringLiteral("p.png"), picture));
    m_form->paneChanged(left);
    m_form->showEntry(0, left);
    // Stretch off and zoom at 100% make one widget pixel equal to one picture pixel, so the mouse
    // position (12, 7) is also the picture's.
    m_form->action("SpeedButtonStretch")->trigger();
    m_form->findChild<QToolButton*>(QStringLiteral("ButtonZoom100"))->click();
    ImageControl* image = m_form->view()->image();
    QTest::mouseMove(image, QPoint(12, 7));
    // For 200, 100, 50 the hue is 60 * (100 - 50) / 150 = 20, the saturation 255 * 150 / 200 = 191
    // and the value 200. The luminance is the plain mean, 350 / 3, cut down to 116.
    QTRY_COMPARE(m_form->statusPanel(1)->text(),
        QStringLiteral("X0012/Y0007 - r200/g100/b050 // h020/s191/v200 // lum116"));

    QTest::mouseClick(image, Qt::LeftButton, Qt::ShiftModifier, QPoint(12, 7));
    QCOMPARE(m_form->state().pickedX, 12);
    QCOMPARE(m_form->state().pickedY, 7);
    // The picked level is the luminance from the readout, not one of the colour channels.
    QCOMPARE(m_form->state().pickedLevel, 116);

    // Ctrl+click at the corner: the 4 top rows and left columns read 255.
    // (A click at QPoint(0, 0) would land in the middle: QTest reads it as "no position".)
    emit image->pressed(QPoint(0, 0), Qt::ControlModifier);
    PixelGridWindow* grid = m_form->pixelGridWindow();
    QVERIFY(grid->isVisible());
    QCOMPARE(grid->windowTitle(), QStringLiteral("Pixels Value"));
    // The clicked pixel sits in cell (4, 4), so with a click at (0, 0) cell (0, 0) stands for a
    // place four pixels outside the picture and is filled with 255.
    QCOMPARE(grid->grid()->cellLines(0, 0), QStringList({ "r=255", "g=255", "b=255" }));
    QCOMPARE(grid->grid()->cellLines(4, 4), QStringList({ "r=10", "g=20", "b=30" }));
    grid->setMode(1);
    // For 10, 20, 30 blue is the highest, so the hue is 60 * (4 + (10 - 20) / 20) = 210.
    QCOMPARE(grid->grid()->cellLines(4, 4).constFirst(), QStringLiteral("h=210"));
    grid->setMode(0);
    QCOMPARE(grid->grid()->cellLines(4, 4), QStringList({ "r=10", "g=20", "b=30" }));
    // The centre cell is drawn red.
    const QImage shot = const_cast<PixelGrid*>(grid->grid())->grab().toImage();
    // With cells 51 pixels apart, 4 * 51 + 45 = 249 lies 45 pixels into the fifth column and row,
    // which is the centre cell.
    QCOMPARE(shot.pixelColor(4 * 51 + 45, 4 * 51 + 45), QColor(255, 0, 0));
}

// Closes the window four times: with nothing to save, with Cancel, with Yes but no file name, and
// with a real save. close() returns false when the window refuses to go.
void MainWindowTest::closeQuestion()
{
    // Nothing unsaved: closes at once.
    QVERIFY(m_form->close());
    // The window object outlives a close and can be shown again, so the same one serves for the
    // following cases.
    m_form->show();
    m_form->state().result = UniformPicture(2, 2, { 1, 2, 3 });
    m_form->state().resultChanged = true;
    {
        ModalScript script;
        script.button(QMessageBox::Cancel);
        QVERIFY(!m_form->close());
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.seen, QStringList({ "Quit?|Save processed image?" }));
    }
    {
        // Yes with a cancelled save keeps the window and the unsaved result.
        ModalScript script;
        script.button(QMessageBox::Yes);
        // An empty name stands for a cancelled file dialog. Closing must then be called off too,
        // or the result would be lost after the user asked to save it.
        script.file(QString());
        QVERIFY(!m_form->close());
        QVERIFY2(script.done(), qPrintable(script.report()));
        QVERIFY(m_form->state().resultChanged);
    }
    {
        ModalScript script;
        script.button(QMessageBox::Yes);
        const QString name = m_dir->filePath(QStringLiteral("kept.png"));
        script.file(name);
        QVERIFY(m_form->close());
        QVERIFY2(script.done(), qPrintable(script.report()));
        QVERIFY(QFileInfo::exists(name));
    }
}

// Runs a whole stack with one missing file in front: the run goes on past it, saves, lists the
// result and reports the error.
void MainWindowTest::stackRunSavesAndReports()
{
    ListPane& left = m_form->state().left;
    left.append(m_dir->filePath(QStringLiteral("missing.png")));
    left.append(frame(QStringLiteral("a.png"), 10, 200, 30));
    left.append(frame(QStringLiteral("b.png"), 100, 20, 30));
    m_form->paneChanged(left);
    const QString out = m_dir->filePath(QStringLiteral("trail.png"));
    ModalScript script;
    // The answers are queued in the order in which the run asks: first the file dialog, then the
    // closing report.
    script.file(out);
    script.button(QMessageBox::Ok);
    Trigger(*m_form, "AddMax1");
    QVERIFY2(script.done(), qPrintable(script.report()));
    // The report contains the run's duration, which differs from run to run, so it is taken out
    // before comparing.
    QCOMPARE(WithoutRunTime(script.seen.last()),
        QStringLiteral("Processed pictures|1 file(s) in error"));
    ImageBuffer written;
    QVERIFY(LoadPicture(written, out));
    // The maximum is taken for each channel by itself: red is max(10, 100) = 100 from b.png, green
    // is max(200, 20) = 200 from a.png.
    QCOMPARE(PixelAt(written, 3, 3).r, 100);
    QCOMPARE(PixelAt(written, 3, 3).g, 200);
    QCOMPARE(Names(m_form->state().right), QStringList({ "trail.png" }));
    // The save inside the run clears the flag, so closing the window afterwards has no reason to
    // ask.
    QVERIFY(!m_form->state().resultChanged);
    QVERIFY(!left.entry(0).enabled);
    // The view shows the result.
    QCOMPARE(m_form->view()->picture().width(), 8);
    QCOMPARE(PixelAt(m_form->view()->picture(), 0, 0).g, 200);
    // Run commands are disabled while a run is going, so they have to come back once it ends.
    QVERIFY(m_form->action("AddMax1")->isEnabled());
}

// Four frames give four step files, as the first picture counts as a step too. The numbers go on
// from the 0001 in the typed name.
void MainWindowTest::savedStepsFillTheRightList()
{
    ListPane& left = m_form->state().left;
    for (int i = 0; i < 4; ++i)
        left.append(frame(QStringLiteral("n%1.png").arg(i), 10 * i, 0, 0));
    m_form->paneChanged(left);
    ModalScript script;
    script.file(m_dir->filePath(QStringLiteral("trail0001.jpg")));
    script.button(QMessageBox::Ok);
    Trigger(*m_form, "AddMaxandSavesteps1");
    QVERIFY2(script.done(), qPrintable(script.report()));
    const ListPane& right = m_form->state().right;
    QCOMPARE(Names(right),
        QStringList({ "trail0001.jpg", "trail0002.jpg", "trail0003.jpg", "trail0004.jpg" }));
    QCOMPARE(m_form->listView(ListSide::Right)->model()->rowCount(), 4);
    for (const ListEntry& e : right.entries())
        QVERIFY(QFileInfo::exists(e.fileName));
}

// Trigger does not return until the run is over, so a timer acts from within the event loop that
// the run keeps going.
void MainWindowTest::pauseQuestionAndRefusedSecondRun()
{
    ListPane& left = m_form->state().left;
    for (int i = 0; i < 6; ++i)
        left.append(frame(QStringLiteral("n%1.png").arg(i), 10 * i, 0, 0));
    m_form->paneChanged(left);
    bool secondRefused = false;
    int pauses = 0;
    // Once the run is going: a second run command is disabled and refused; then Abort.
    QTimer poke;
    poke.setInterval(1);
    // The lambda works on locals by reference. The timer is declared after them and so is
    // destroyed before them.
    connect(&poke, &QTimer::timeout, this, [&] {
        // Stays out of the way before the run starts and while a dialog is open, where the script
        // gives the answers.
        if (!m_form->state().runActive || QApplication::activeModalWidget()) return;
        // Two merged pictures prove that the run is under way, and the counter makes this branch
        // run a single time.
        if (m_form->state().mergedCount >= 2 && pauses == 0) {
            QAction* other = m_form->action(QStringLiteral("AddMin1"));
            // Qt ignores a trigger on a disabled action, so this must do nothing. A second run
            // would ask questions of its own and use up the script's answers.
            other->trigger();
            secondRefused = !other->isEnabled();
            // Counted before Abort is triggered, since its question may run an event loop in which
            // this timer fires again.
            ++pauses;
            m_form->action(QStringLiteral("SpeedButtonAbort"))->trigger();
        }
    });
    poke.start();
    // "Abort Process.." pauses and asks; No resumes, the run ends with its save dialog and report.
    ModalScript ordered;
    ordered.button(QMessageBox::No);
    ordered.file(m_dir->filePath(QStringLiteral("result.png")));
    ordered.button(QMessageBox::Ok);
    Trigger(*m_form, "AddMax1");
    poke.stop();
    QVERIFY2(ordered.done(), qPrintable(ordered.report()));
    QVERIFY(secondRefused);
    QVERIFY2(ordered.seen.value(0)
            == QStringLiteral("STOP by User|Program in pause... Do you want to Stop process"),
        qPrintable(ordered.seen.join(u'\n')));
    // All six frames are merged although the run was paused in between: answering No goes on where
    // it stopped and skips nothing.
    QCOMPARE(m_form->state().mergedCount, 6);
    QVERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("result.png"))));
}

// Cancelling the prompt must keep the old threshold and start no run, while text that is not a
// number is read as 0 and the run goes ahead.
void MainWindowTest::thresholdPrompt()
{
    ListPane& left = m_form->state().left;
    left.append(frame(QStringLiteral("a.png"), 10, 10, 10));
    m_form->paneChanged(left);
    m_form->state().threshold = 7;
    {
        ModalScript script;
        script.text(QString());
        Trigger(*m_form, "AddMaxThreshold1");
        QVERIFY2(script.done(), qPrintable(script.report()));
        // The prompt offers the present threshold of 7 as its starting text.
        QCOMPARE(script.seen, QStringList({ "AddMAx|Threshold|7" }));
        QCOMPARE(m_form->state().threshold, 7);
    }
    {
        ModalScript script;
        script.text(QStringLiteral("abc"));
        // The run that follows still asks for a file and then reports; the save is cancelled
        // because only the threshold matters here.
        script.file(QString());
        script.button(QMessageBox::Ok);
        Trigger(*m_form, "AddMaxThreshold1");
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(m_form->state().threshold, 0);
    }
}

// The result is 9 pixels wide and the list's entry 5, so the width alone tells which of the two
// the view shows.
void MainWindowTest::showAndClearResult()
{
    ListPane& left = m_form->state().left;
    left.append(frame(QStringLiteral("a.png"), 10, 10, 10, 5, 5));
    m_form->paneChanged(left);
    m_form->state().result = UniformPicture(9, 9, { 1, 2, 3 });
    m_form->state().mergedCount = 0;
    Trigger(*m_form, "ShowResult1");
    QVERIFY(m_form->action("SpeedButtonShowResult")->isChecked());
    QCOMPARE(m_form->view()->picture().width(), 9);
    // The panel keeps the position in the list while the result is on view, and panel 2 says what
    // is being shown.
    QCOMPARE(m_form->statusPanel(0)->text(), QStringLiteral("1/1"));
    QCOMPARE(m_form->statusPanel(2)->text(), QStringLiteral("Processed images"));
    m_form->action("SpeedButtonShowResult")->trigger();
    QVERIFY(!m_form->action("ShowResult1")->isChecked());
    // Turning the button off brings the current entry back and unticks the menu item along with
    // it.
    QCOMPARE(m_form->view()->picture().width(), 5);
    Trigger(*m_form, "ClearResult1");
    // A cleared result is a one-pixel picture, the same blank that an empty view has.
    QCOMPARE(m_form->state().result.width(), 1);
    QCOMPARE(m_form->state().mergedCount, 0);
    QCOMPARE(m_form->view()->picture().width(), 1);
}

// The folders in the path do not exist, so the write must fail. The name may not enter the right
// list, and the result must still count as unsaved so that closing asks about it.
void MainWindowTest::saveResultFailureListsNothing()
{
    m_form->state().result = UniformPicture(2, 2, { 1, 2, 3 });
    m_form->state().resultChanged = true;
    ModalScript script;
    const QString bad = m_dir->filePath(QStringLiteral("no/such/folder/out.png"));
    script.file(bad);
    script.button(QMessageBox::Ok);
    Trigger(*m_form, "SaveResultas1");
    QVERIFY2(script.done(), qPrintable(script.report()));
    QVERIFY(script.seen.last().contains(QStringLiteral("out.png")));
    QCOMPARE(m_form->state().right.count(), 0);
    QVERIFY(m_form->state().resultChanged);
}

// Guards the speed and correctness of the bulk commands: the view's selection must match the
// entries even with tens of thousands of rows.
void MainWindowTest::bulkCommandsOnManyEntries()
{
    ListPane& left = m_form->state().left;
    std::vector<ListEntry> many;
    for (int i = 0; i < 50000; ++i)
        many.push_back({ QStringLiteral("/night/IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0')),
            i % 3 != 0, true, i % 2 == 0 });
    left.addEntries(std::move(many));
    // Highlighting each second row gives 25000 single-row pieces with gaps between them, the
    // hardest pattern for a selection kept as ranges.
    for (int i = 0; i < left.count(); i += 2)
        left.entry(i).highlighted = true;
    m_form->paneChanged(left);
    ListPaneView* view = m_form->listView(ListSide::Left);
    QCOMPARE(view->model()->rowCount(), 50000);
    QCOMPARE(view->selectionModel()->selectedIndexes().size(), 25000);
    Trigger(*m_form, "Selectall1");
    QCOMPARE(view->selectionModel()->selectedIndexes().size(), 50000);
    Trigger(*m_form, "CheckAll1");
    // Entry 3 started without a tick because 3 % 3 is 0, so its tick can come from the command
    // alone.
    QVERIFY(left.entry(3).checked);
    Trigger(*m_form, "Unselectall1");
    QCOMPARE(view->selectionModel()->selectedIndexes().size(), 0);
    Trigger(*m_form, "Sendtohead1");
    QCOMPARE(view->model()->rowCount(), 50000);
    // A click after a fragmented selection replaces it (this froze the pane in Qt's own merge).
    Trigger(*m_form, "Selectonlychecked1");
    Trigger(*m_form, "Invertselectall1");
    ClickRow(view, 1);
    QCOMPARE(view->selectionModel()->selectedIndexes().size(), 1);
    // The view's selection and the entries' highlights are counted separately, since a click has
    // to change both.
    QCOMPARE(left.highlightedCount(), 1);
}

// Makes a keogram and then a video from the same list. The order matters: the first run marks the
// missing file, which changes the second run's report.
void MainWindowTest::nightProductsFromTheFilesMenu()
{
    ListPane& left = m_form->state().left;
    for (int i = 0; i < 3; ++i)
        left.append(frame(QStringLiteral("n%1.png").arg(i), 60 * i, 10, 0));
    left.append(m_dir->filePath(QStringLiteral("missing.png")));
    m_form->paneChanged(left);

    const QString keogram = m_dir->filePath(QStringLiteral("keogram.png"));
    {
        ModalScript keogramScript;
        keogramScript.file(keogram);
        keogramScript.button(QMessageBox::Ok);
        Trigger(*m_form, "MakeKeogram1");
        QVERIFY2(keogramScript.done(), qPrintable(keogramScript.report()));
        QCOMPARE(keogramScript.seen.last(),
            QStringLiteral("Make keogram...|3 picture(s) in the keogram, 1 file(s) in error"));
    }
    ImageBuffer written;
    QVERIFY(LoadPicture(written, keogram));
    // One column for each picture that could be read, so the missing fourth file leaves no gap in
    // the width.
    QCOMPARE(written.width(), 3);
    // Column 2 comes from the third frame, whose red is 60 * 2 = 120; this shows that the columns
    // follow the order of the list.
    QCOMPARE(PixelAt(written, 2, 0).r, 120);

    const QString video = m_dir->filePath(QStringLiteral("night.mp4"));
    ModalScript videoScript;
    // The options dialog needs more than a button press, so a callback handles it. The fastest
    // encoder preset keeps the test short.
    videoScript.then([](QWidget* w) {
        auto* box = qobject_cast<QDialog*>(w);
        QVERIFY(box && box->objectName() == QLatin1String("FormVideo"));
        box->findChild<QComboBox*>(QStringLiteral("ComboBoxPreset"))
            ->setCurrentText(QStringLiteral("ultrafast"));
        box->accept();
    });
    videoScript.file(video);
    videoScript.button(QMessageBox::Ok);
    Trigger(*m_form, "MakeVideo1");
    QVERIFY2(videoScript.done(), qPrintable(videoScript.report()));
    QCOMPARE(videoScript.seen.last(),
        QStringLiteral(
            "Make video...|3 picture(s) in the video")); // the missing frame is marked now
    // "avc1" is the code that marks an H.264 track in an MP4 file, so finding it shows that a real
    // video track was written and not just an empty container.
    QVERIFY(FileBytes(video).contains("avc1"));
    // Both products are added to the right list, in the order in which they were made.
    QCOMPARE(Names(m_form->state().right), QStringList({ "keogram.png", "night.mp4" }));
}
