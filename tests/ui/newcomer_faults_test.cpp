/*
 * Runs the main window's commands and checks what a user meets: the names proposed, the questions
 * asked, and where and how things are shown. The tests with dialogs put pictures into the left
 * pane, queue answers in a ModalScript and only then trigger the command, since it can block on
 * its boxes. Afterwards the script's record is compared with what is expected, in some tests
 * together with the window's state or the files on disk. Other tests call one function or view
 * directly.
 */
#include "newcomer_faults_test.h"

#include "app/desktop_host.h"
#include "lists/ui/list_pane_view.h"
#include "modal_script.h"
#include "process/ui/batch_window.h"
#include "process/ui/rgb_align_window.h"
#include "process/ui/sample_window.h"
#include "test_support.h"
#include "view/picture_view.h"
#include "view/pixel_grid_window.h"
#include "window_helpers.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {

// A file that cannot be opened gives an empty array, so comparing with non-empty bytes also
// catches a file that has been removed.
QByteArray ReadAll(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. A failed check marks the test as failed but returns only from this
// helper, so the calling test goes on.
void WriteBytes(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

QString NewcomerFaultsTest::frame(const QString& name, int r, int g, int b, int w, int h)
{
    return WritePng(*m_dir, name, UniformPicture(w, h, { r, g, b }));
}

// The red level rises by 10 from frame to frame (0, 10, 20 for three), so the frames differ. They
// are appended to the pane's state directly, so paneChanged() has to follow to let the window
// know.
void NewcomerFaultsTest::fillLeft(int count)
{
    ListPane& left = m_form->state().left;
    for (int i = 0; i < count; ++i)
        left.append(frame(QStringLiteral("n%1.png").arg(i), 10 * i, 20, 30));
    m_form->paneChanged(left);
}

// Qt Test calls this before each test function, and again for each data row, so no row starts with
// the files or lists of another.
void NewcomerFaultsTest::init()
{
    OpenMainWindow(m_dir, m_form);
}

// Runs after a failed row too, so m_form is tested first: it can be null when init() did not get
// as far as a window. The window is destroyed before the directory its pictures are in.
void NewcomerFaultsTest::cleanup()
{
    if (m_form) m_form->state().resultChanged = false;
    m_form.reset();
    m_dir.reset();
}

void NewcomerFaultsTest::freeNumberedName_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("free");
    QTest::newRow("free as it is") << QStringList() << "trail0001.jpg"
                                   << "trail0001.jpg";
    // The first gap is wanted, not the number after the highest: 1, 2 and 4 exist, so 3 is free,
    // still written with four digits.
    QTest::newRow("next free, width kept")
        << QStringList({ "trail0001.jpg", "trail0002.jpg", "trail0004.jpg" }) << "trail0001.jpg"
        << "trail0003.jpg";
    QTest::newRow("past the width") << QStringList({ "s9.png" }) << "s9.png"
                                    << "s10.png";
    QTest::newRow("no number: the question stays") << QStringList({ "night.jpg" }) << "night.jpg"
                                                   << "night.jpg";
}

void NewcomerFaultsTest::freeNumberedName()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, name);
    QFETCH(QString, free);
    for (const QString& e : existing)
        WriteBytes(m_dir->filePath(e), "x");
    // A bare name is looked up in the folder given and comes back bare; a full path carries its
    // own folder and comes back as a full path.
    QCOMPARE(FreeNumberedName(name, m_dir->path()), free);
    QCOMPARE(FreeNumberedName(m_dir->filePath(name), QString()), m_dir->filePath(free));
}

// The outputs are numbered from 0001 whatever number is typed, so the file that matters is the
// first output and not the typed name. In the first row mm0007.png exists, yet it is returned
// unchanged because mm0001.png is free.
void NewcomerFaultsTest::freeFirstOutputName_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("free");
    QTest::newRow("first output free") << QStringList({ "mm0007.png" }) << "mm0007.png"
                                       << "mm0007.png";
    // The number goes to 0001 and the base changes instead: mm becomes mm2_, and mm3_ when that is
    // taken as well.
    QTest::newRow("first output taken") << QStringList({ "mm0001.png" }) << "mm0007.png"
                                        << "mm2_0001.png";
    QTest::newRow("next base taken too")
        << QStringList({ "mm0001.png", "mm2_0001.png" }) << "mm0001.png"
        << "mm3_0001.png";
}

void NewcomerFaultsTest::freeFirstOutputName()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, name);
    QFETCH(QString, free);
    for (const QString& e : existing)
        WriteBytes(m_dir->filePath(e), "x");
    QCOMPARE(FreeFirstOutputName(name, m_dir->path()), free);
}

void NewcomerFaultsTest::movingMaxAsksBeforeReplacingItsOutputs()
{
    fillLeft(3);
    const QString earlier = m_dir->filePath(QStringLiteral("mm0001.png"));
    WriteBytes(earlier, "earlier outputs");
    ModalScript script;
    // The answer for the sample window adds nothing to seen, so the file dialog is entry 0 and the
    // overwrite question entry 1.
    script.then([](QWidget* w) {
        if (auto* sample = qobject_cast<SampleWindow*>(w))
            sample->okButton()->click();
        else
            w->close();
    });
    // The name typed is free, but the outputs start at mm0001.png.
    script.file(m_dir->filePath(QStringLiteral("mm0005.png")));
    script.button(QMessageBox::No);
    Trigger(*m_form, "MovingMax1");
    QVERIFY2(script.done(), qPrintable(script.report()));
    QVERIFY2(script.seen.value(1).contains(QLatin1String("mm0001.png")),
        qPrintable(script.seen.join(u'\n')));
    QCOMPARE(ReadAll(earlier), QByteArray("earlier outputs"));
    QVERIFY(m_form->state().right.isEmpty());
}

void NewcomerFaultsTest::stepsDialogProposesAFreeNameAndAsksBeforeReplacing()
{
    fillLeft(2);
    QDir(m_dir->path()).mkdir(QStringLiteral("steps"));
    const QString steps = m_dir->filePath(QStringLiteral("steps"));
    // The steps of an earlier animation, and the numbering that named them.
    for (const char* n : { "/trail0001.jpg", "/trail0002.jpg" })
        WriteBytes(steps + QLatin1String(n), "earlier animation");
    // A reference into the window's state, so these lines change the naming the command itself
    // starts from. With trail0001.jpg and trail0002.jpg on disk, number 1 must lead to the
    // proposal trail0003.jpg.
    StepNaming& naming = m_form->state().stepNaming;
    naming.baseName = steps + QStringLiteral("/trail");
    naming.number = 1;
    naming.extension = QStringLiteral(".jpg");

    // The proposal is a name that does not exist; Enter on an existing one asks, and No keeps
    // the dialog open.
    {
        // The block ends this script before the next one is made. Two live scripts would both see
        // each box, and the one with no answers left would record it as unexpected and close it.
        ModalScript script;
        script.file(QString());
        Trigger(*m_form, "AddMaxandSavesteps1");
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.seen.value(0), QStringLiteral("file dialog|") + steps + "/trail0003.jpg");
    }

    ModalScript replace;
    // Typing the existing name makes the overwrite question come up inside this answer. After No
    // the file dialog is still open, so the next answer, a cancel, goes to that same dialog.
    replace.file(steps + QStringLiteral("/trail0001.jpg"));
    replace.button(QMessageBox::No);
    replace.file(QString());
    Trigger(*m_form, "AddMaxandSavesteps1");
    QVERIFY2(replace.done(), qPrintable(replace.report()));
    QVERIFY2(replace.seen.value(1).contains(QLatin1String("trail0001.jpg")),
        qPrintable(replace.seen.join(u'\n')));
    for (const char* n : { "/trail0001.jpg", "/trail0002.jpg" })
        QCOMPARE(ReadAll(steps + QLatin1String(n)), QByteArray("earlier animation"));
}

// Three commands share the window but must each remember their own folder and name. The first
// three turns save once with each, and the last three cancel, only to read the proposal.
void NewcomerFaultsTest::eachOutputProposesItsOwnName()
{
    fillLeft(2);
    QDir(m_dir->path()).mkpath(QStringLiteral("out/batch"));
    const QString out = m_dir->filePath(QStringLiteral("out"));
    const QString batch = out + QStringLiteral("/batch");
    BatchWindow* w = m_form->batchWindow();
    const auto applyBatch = [&] {
        Trigger(*m_form, "SquareImage1");
        w->applyToAllButton()->click();
    };
    const auto saveSteps = [&] { Trigger(*m_form, "AddMaxandSavesteps1"); };
    const auto saveResult = [&] { Trigger(*m_form, "SaveResultas1"); };
    // Each turn: the command, the proposal it must show, the name typed (empty: cancel).
    const struct {
        std::function<void()> command;
        // An empty proposal is not checked, as in the first turns of the steps and the batch.
        QString proposed;
        QString typed;
    } turns[] = {
        { saveSteps, {}, out + QStringLiteral("/trail0001.jpg") },
        { applyBatch, {}, batch + QStringLiteral("/sq0001.png") },
        // The result after both: its own first name in the frames' folder.
        { saveResult, m_dir->filePath(QStringLiteral("process.jpg")),
            out + QStringLiteral("/night.jpg") },
        // The steps go on in their own folder with a free number, the batch in its own.
        { saveSteps, out + QStringLiteral("/trail0003.jpg"), QString() },
        { applyBatch, batch + QStringLiteral("/sq0003.png"), QString() },
        { saveResult, out + QStringLiteral("/night.jpg"), QString() },
    };
    int turnNumber = 0;
    for (const auto& turn : turns) {
        ++turnNumber;
        ModalScript script;
        script.file(turn.typed);
        // Only the steps and the batch end with a report box. A cancelled turn or the saved result
        // has none, and an answer queued for it would stay unused and fail done().
        if (!turn.typed.isEmpty() && !turn.typed.endsWith(QLatin1String("night.jpg")))
            script.button(QMessageBox::Ok); // the run's report
        turn.command();
        QVERIFY2(script.done(), qPrintable(QString::number(turnNumber) + u' ' + script.report()));
        if (!turn.proposed.isEmpty())
            QCOMPARE(script.seen.value(0), QStringLiteral("file dialog|") + turn.proposed);
        w->hide();
    }
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/night.jpg")));
    // Two frames give two numbered files per run, which is why the later proposals are
    // trail0003.jpg and sq0003.png.
    QVERIFY(QFileInfo::exists(batch + QStringLiteral("/sq0002.png")));
}

void NewcomerFaultsTest::boxesOpenAboveTheWindowThatAsked_data()
{
    QTest::addColumn<QString>("asker");
    QTest::newRow("batch Apply to All") << "batch";
    QTest::newRow("RGB Apply to All") << "rgb";
    QTest::newRow("Maximum Search with the batch window open") << "main";
}

void NewcomerFaultsTest::boxesOpenAboveTheWindowThatAsked()
{
    QFETCH(QString, asker);
    fillLeft(2);
    QWidget* window = m_form.get();
    if (asker == QLatin1String("rgb")) {
        Trigger(*m_form, "RGBAlignment1");
        window = m_form->rgbAlignWindow();
    } else {
        // Also opened when the main window asks: the batch window is then a second candidate for
        // the box's parent, and window must stay the main one.
        Trigger(*m_form, "SquareImage1");
        if (asker == QLatin1String("batch")) window = m_form->batchWindow();
    }
    // Activation arrives through the event loop, so the test waits for it before the window asks.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));

    // Every box: a child of the window that asked, and above the windows that stay on top.
    QStringList where;
    // Describes a box as class, parent and layer in one string, for example "QMessageBox child on
    // top", so the final comparison also checks the number and order of boxes. A parent inside the
    // asking window counts too, through window().
    const auto look = [&where, window](QWidget* box) {
        // The title is not cut: the box is wider than its title beside a frame's buttons.
        QFont bold = box->font();
        bold.setBold(true);
        // A cut title adds an entry of its own, so the comparison fails and shows the width. The
        // 100 pixels allow for the frame's buttons: a title 150 pixels wide in bold needs a box of
        // at least 250.
        if (qobject_cast<QMessageBox*>(box)
            && box->width() < QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 100)
            where << QStringLiteral("title cut: %1 px").arg(box->width());
        where << QStringLiteral("%1 %2 %3")
                     .arg(QLatin1String(box->metaObject()->className()),
                         box->parentWidget() && box->parentWidget()->window() == window
                             ? QStringLiteral("child")
                             : QStringLiteral("not a child"),
                         box->windowFlags().testFlag(Qt::WindowStaysOnTopHint)
                             ? QStringLiteral("on top")
                             : QStringLiteral("below"));
    };
    ModalScript script;
    const QString name = m_dir->filePath(QStringLiteral("out0001.png"));
    if (asker != QLatin1String("main")) {
        script.then([&](QWidget* box) {
            look(box);
            auto* dialog = qobject_cast<QFileDialog*>(box);
            if (!dialog) {
                box->close();
                return;
            }
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
            static_cast<QDialog*>(dialog)->accept();
        });
    }
    script.then([&](QWidget* box) {
        look(box);
        auto* message = qobject_cast<QMessageBox*>(box);
        if (message && message->button(QMessageBox::Ok))
            message->button(QMessageBox::Ok)->click();
        else
            box->close();
    });
    if (asker == QLatin1String("batch"))
        m_form->batchWindow()->applyToAllButton()->click();
    else if (asker == QLatin1String("rgb"))
        m_form->rgbAlignWindow()->applyToAllButton()->click();
    else
        Trigger(*m_form, "MaximumSearch1");
    QVERIFY2(script.done(), qPrintable(script.report()));
    QStringList expected;
    if (asker != QLatin1String("main")) expected << QStringLiteral("QFileDialog child on top");
    expected << QStringLiteral("QMessageBox child on top");
    QCOMPARE(where, expected);
}

void NewcomerFaultsTest::growingResultKeepsItsOwnShape_data()
{
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<QSize>("result");
    QTest::addColumn<bool>("stretch");
    // Picture and result differ in shape in each row, so a rectangle still fitted to the old
    // picture would show up: 160 x 90 against 150 x 100 here.
    QTest::newRow("3:2 night after a 16:9 picture") << QSize(160, 90) << QSize(150, 100) << true;
    QTest::newRow("16:9 night after a portrait") << QSize(60, 90) << QSize(320, 180) << true;
    QTest::newRow("zoomed") << QSize(160, 90) << QSize(1500, 1000) << false;
}

void NewcomerFaultsTest::growingResultKeepsItsOwnShape()
{
    QFETCH(QSize, shown);
    QFETCH(QSize, result);
    QFETCH(bool, stretch);
    PictureView view;
    view.resize(420, 300);
    view.show();
    view.setStretch(stretch);
    const ImageBuffer last = UniformPicture(shown.width(), shown.height(), { 1, 2, 3 });
    view.showCopy(&last);
    view.layoutPicture();
    // The rectangle's sides keep the picture's ratio, to a pixel of rounding.
    const auto keepsShape = [&result](QSize s) {
        // Cross-multiplying compares the ratios without division, and one pixel too many on either
        // side still passes. For a 150 x 100 result, 420 x 281 gives |42000 - 42150| = 150, just
        // within the limit of 150, while 420 x 282 gives 300 and fails.
        return std::abs(qint64(s.width()) * result.height() - qint64(s.height()) * result.width())
            <= qint64(std::max(result.width(), result.height()));
    };
    // Asked while the old picture is still shown, since the size must follow the result's shape
    // and not the shown picture's.
    const QSize wanted = view.previewSize(result.width(), result.height());
    QVERIFY2(keepsShape(wanted),
        qPrintable(QStringLiteral("%1 x %2").arg(wanted.width()).arg(wanted.height())));
    ImageBuffer scaled = UniformPicture(wanted.width(), wanted.height(), { 9, 9, 9 });
    view.showPreview(scaled, result.width(), result.height());
    QVERIFY(keepsShape(view.viewRect().size()));
    QCOMPARE(view.image()->size(), view.viewRect().size());
    // The whole result in its place after the run: still its own shape.
    QVERIFY(view.endPreview());
    const ImageBuffer whole = UniformPicture(result.width(), result.height(), { 9, 9, 9 });
    view.showCopy(&whole);
    QVERIFY(keepsShape(view.viewRect().size()));
}

void NewcomerFaultsTest::maximumSearchEndsWithItsReport()
{
    // The last frame fails the point test: its unticking must not leave the failure style.
    const int levels[] = { 100, 66, 150, 150, 33 };
    ListPane& left = m_form->state().left;
    for (int i = 0; i < 5; ++i)
        left.append(frame(QStringLiteral("m%1.png").arg(i), levels[i], levels[i], levels[i]));
    m_form->paneChanged(left);
    MainState& s = m_form->state();
    s.pickedX = 1;
    s.pickedY = 2;
    s.pickedLevel = 100;
    // A text from before the run: the check below wants this panel empty at the end.
    m_form->setStatusText(1, QStringLiteral("Darkening : 9 / 25"));
    ModalScript script;
    script.button(QMessageBox::Ok);
    Trigger(*m_form, "MaximumSearch1");
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(m_form->statusPanel(0)->text(), QStringLiteral("5/5"));
    QCOMPARE(m_form->statusPanel(2)->text(),
        QStringLiteral("3 of 5 frame(s) ticked, the others unticked: ")
            + m_dir->filePath(QStringLiteral("m3.png")));
    QVERIFY(m_form->statusPanel(1)->text().isEmpty());
    for (int panel = 0; panel < 4; ++panel) {
        QVERIFY(!m_form->statusPanel(panel)->font().italic());
        QCOMPARE(
            m_form->statusPanel(panel)->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
}

void NewcomerFaultsTest::escClosesThePixelWindowWhereverTheFocusIs_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("left list") << "left";
    QTest::newRow("right list") << "right";
    QTest::newRow("the pixel window") << "pixels";
}

void NewcomerFaultsTest::escClosesThePixelWindowWhereverTheFocusIs()
{
    QFETCH(QString, focus);
    fillLeft(1);
    m_form->showEntry(0, m_form->state().left);
    // Emitting the signal opens the pixel window without a real mouse press, so the outcome does
    // not depend on where the picture lies on screen.
    emit m_form->view()->image()->pressed(QPoint(2, 2), Qt::ControlModifier);
    PixelGridWindow* grid = m_form->pixelGridWindow();
    QVERIFY(grid->isVisible());
    QWidget* target = grid;
    if (focus != QLatin1String("pixels")) {
        m_form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        target
            = m_form->listView(focus == QLatin1String("left") ? ListSide::Left : ListSide::Right);
        target->setFocus();
    }
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(!grid->isVisible());
    // In a list, Esc must close the pixel window and not ask for a pause as well. The pixel
    // window's own row is left out of this check.
    QVERIFY(!m_form->state().pauseRequested || focus == QLatin1String("pixels"));
}

void NewcomerFaultsTest::longListNamesKeepTheirFrameNumber_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::newRow("fits") << "night_0001.jpg" << 400;
    QTest::newRow("long") << "a_very_long_name_for_the_frames_of_a_summer_night_0042.jpg" << 140;
    // With no width at all the name may come back whole or empty; the test accepts either.
    QTest::newRow("no room") << "night_0001.jpg" << 0;
}

void NewcomerFaultsTest::longListNamesKeepTheirFrameNumber()
{
    QFETCH(QString, name);
    QFETCH(int, width);
    const QFontMetrics metrics(m_form->font());
    const QString shown = RowText(name, metrics, width);
    QVERIFY(metrics.horizontalAdvance(shown) <= width || shown == name);
    if (metrics.horizontalAdvance(name) <= width) {
        QCOMPARE(shown, name);
    } else if (width > 0) {
        // For the long row these are "0042.jpg" at the end and "a_" at the start, with the
        // ellipsis character in the text as well.
        QVERIFY2(shown.endsWith(name.right(8)), qPrintable(shown));
        QVERIFY2(shown.startsWith(name.left(2)), qPrintable(shown));
        QVERIFY(shown.contains(QChar(0x2026)));
    }
}

void NewcomerFaultsTest::statusPanelsShareTheBar_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("progress");
    QTest::newRow("849 px") << 849 << false;
    QTest::newRow("849 px while a run shows its bar") << 849 << true;
    QTest::newRow("1590 px") << 1590 << false;
    QTest::newRow("1590 px while a run shows its bar") << 1590 << true;
}

void NewcomerFaultsTest::statusPanelsShareTheBar()
{
    QFETCH(int, width);
    QFETCH(bool, progress);
    MainWindow& f = *m_form;
    const QString texts[4] = { QStringLiteral("10/10"),
        QStringLiteral("X: 5999 Y: 3999 R: 255 G: 255 B: 255 H: 359 S: 255 V: 255 Mean: 255"),
        m_dir->filePath(QStringLiteral("a/long/folder/of/the/night/night_0010.jpg")),
        QStringLiteral("night_0010.jpg could not be written: No space left on device") };
    for (int i = 0; i < 4; ++i)
        f.setStatusText(i, texts[i]);
    if (progress) f.runProgress(5, 10);
    f.resize(width, 700);
    QTest::qWait(20);
    QCoreApplication::processEvents();
    for (int i = 0; i < 4; ++i) {
        QLabel* panel = f.statusPanel(i);
        QVERIFY2(panel->width() >= 40,
            qPrintable(QStringLiteral("panel %1: %2 px").arg(i).arg(panel->width())));
        QCOMPARE(panel->text(), texts[i]);
        // A text that does not fit is cut and whole in the tool tip.
        panel->grab();
        // grab() makes the panel paint itself before its tool tip is read. The 8 pixels are a
        // margin: a text 200 pixels wide counts as fitting from a contents width of 208.
        const bool fits
            = panel->fontMetrics().horizontalAdvance(texts[i]) + 8 <= panel->contentsRect().width();
        if (!fits) QCOMPARE(panel->toolTip(), texts[i]);
    }
    // The position always shows whole, and the readout does when the window is wide.
    QVERIFY(f.statusPanel(0)->toolTip().isEmpty());
    if (width >= 1590) QVERIFY(f.statusPanel(1)->toolTip().isEmpty());
}

void NewcomerFaultsTest::toolWindowsOpenWhollyOnScreen_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QPoint>("corner"); // where the main window goes: -1 left/top, 1 right/bottom
    QTest::newRow("batch, bottom right") << "SquareImage1" << QPoint(1, 1);
    QTest::newRow("RGB, bottom right") << "RGBAlignment1" << QPoint(1, 1);
    QTest::newRow("batch, top left") << "SquareImage1" << QPoint(-1, -1);
    QTest::newRow("pixels, bottom right") << "pixels" << QPoint(1, 1);
}

void NewcomerFaultsTest::toolWindowsOpenWhollyOnScreen()
{
    QFETCH(QString, action);
    QFETCH(QPoint, corner);
    fillLeft(1);
    m_form->showEntry(0, m_form->state().left);
    const QRect room = m_form->screen()->availableGeometry();
    // Leaving the frame aside, 500 x 400 fixes how much stays visible after the move: about 120
    // pixels across at either side, and about 90 pixels at the bottom or 100 at the top.
    m_form->resize(500, 400);
    // Mostly off the screen's edge, as a window dragged there.
    m_form->move(corner.x() > 0 ? room.right() - 120 : room.left() - 380,
        corner.y() > 0 ? room.bottom() - 90 : room.top() - 300);
    QTest::qWait(20);
    QWidget* window = nullptr;
    if (action == QLatin1String("pixels")) {
        emit m_form->view()->image()->pressed(QPoint(1, 1), Qt::ControlModifier);
        window = m_form->pixelGridWindow();
    } else {
        // The temporary from toLatin1() lives until the end of this statement, so the pointer
        // holds for the whole call; it must not be kept in a variable.
        Trigger(*m_form, action.toLatin1().constData());
        window = action == QLatin1String("RGBAlignment1")
            ? static_cast<QWidget*>(m_form->rgbAlignWindow())
            : static_cast<QWidget*>(m_form->batchWindow());
    }
    QVERIFY(window->isVisible());
    QTest::qWait(20);
    // frameGeometry() includes the title bar and borders, so a window whose contents fit but whose
    // frame reaches off the screen fails.
    QVERIFY2(room.contains(window->frameGeometry()),
        qPrintable(QStringLiteral("%1,%2 %3x%4 outside %5x%6")
                       .arg(window->frameGeometry().x())
                       .arg(window->frameGeometry().y())
                       .arg(window->frameGeometry().width())
                       .arg(window->frameGeometry().height())
                       .arg(room.width())
                       .arg(room.height())));
}
