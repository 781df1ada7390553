/*
 * Runs the real main window through progress display, stored options, dialog folders, wheel zoom,
 * the pixel window and tool tips. Each test starts with a new temporary folder and window, and
 * restart() swaps the window while keeping the folder, so that what was stored can be read back.
 * fillLeft() supplies the frames that runs and views work on. Where an action opens modal dialogs,
 * a ModalScript has to be filled with the answers before Trigger(), and done() then tells whether
 * they were all used.
 */
#include "window_habits_test.h"

#include "lists/ui/list_pane_view.h"
#include "modal_script.h"
#include "process/run_progress.h"
#include "test_support.h"
#include "view/picture_view.h"
#include "view/pixel_grid_window.h"
#include "window_helpers.h"

#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

void WindowHabitsTest::init()
{
    OpenMainWindow(m_dir, m_form);
}

void WindowHabitsTest::cleanup()
{
    // The window goes first, while the folder with its frames still exists.
    m_form.reset();
    m_dir.reset();
}

// Closes the window the way a user does (which stores its layout) and starts a new one.
void WindowHabitsTest::restart()
{
    QVERIFY(m_form->close());
    // The new window is constructed before the assignment destroys the old one, so everything it
    // is to read back must already have been stored by close() above.
    m_form = std::make_unique<MainWindow>();
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

// count frames f0.png... in folder (made when missing), appended ticked to the left list.
QStringList WindowHabitsTest::fillLeft(const QString& folder, int count, int w, int h)
{
    QDir(m_dir->path()).mkpath(folder);
    QStringList names;
    ListPane& left = m_form->state().left;
    for (int i = 0; i < count; ++i) {
        // Only the first byte of this colour and the fourth survive; the loop below overwrites the
        // second and third.
        ImageBuffer picture = UniformPicture(w, h, { 10 * i, 5 * i, 200 });
        // A gradient, so that the pixel under the pointer tells where it is.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = picture.row(y) + 4 * x;
                // Column and row wrap at 256, so column 300 is stored as 44 and a picture wider
                // than that repeats its values.
                p[1] = std::uint8_t(x % 256);
                p[2] = std::uint8_t(y % 256);
            }
        const QString name = WritePng(*m_dir, folder + QStringLiteral("/f%1.png").arg(i), picture);
        left.append(name);
        names << name;
    }
    // The names were appended straight to the state, so the window has to be told that the list
    // changed.
    m_form->paneChanged(left);
    return names;
}

void WindowHabitsTest::meterRateAndTimeLeft_data()
{
    QTest::addColumn<QList<int>>("reports"); // position, count, time in ms, ...
    QTest::addColumn<QString>("text");
    // A rate needs two reports, so the first gives only the position.
    QTest::newRow("first report: no rate yet") << QList<int> { 1, 40, 5000 } << "1/40";
    // The clock starts at the first report: 10 frames in 2 s, 29 left.
    QTest::newRow("rate since the first report")
        << QList<int> { 1, 40, 5000, 11, 40, 7000 } << "11/40 - 5.0 frames/s - 0:06 left";
    // 99989 frames left at 10 a second are 9998.9 s, rounded to 9999 s, which is 2:46:39.
    QTest::newRow("hours") << QList<int> { 1, 100000, 0, 11, 100000, 1000 }
                           << "11/100000 - 10.0 frames/s - 2:46:39 left";
    QTest::newRow("done") << QList<int> { 0, 4, 0, 4, 4, 2000 } << "4/4 - 2.0 frames/s - 0:00 left";
    // A report before the last one is a new run: its clock starts again.
    QTest::newRow("started again") << QList<int> { 1, 9, 0, 8, 9, 1000, 2, 9, 60000 } << "2/9";
    // -3 counts as 0 and 9 as 5, which makes 5 frames in 1 s.
    QTest::newRow("positions clamped into the count")
        << QList<int> { -3, 5, 0, 9, 5, 1000 } << "5/5 - 5.0 frames/s - 0:00 left";
    // Two frames in 0 ms would mean a division by zero, so the text stays without a rate.
    QTest::newRow("no time passed") << QList<int> { 1, 5, 10, 3, 5, 10 } << "3/5";
}

void WindowHabitsTest::meterRateAndTimeLeft()
{
    QFETCH(QList<int>, reports);
    QFETCH(QString, text);
    ProgressMeter meter;
    // The flat list is read in threes; the bound on i + 2 leaves out an incomplete last group.
    for (qsizetype i = 0; i + 2 < reports.size(); i += 3)
        meter.update(reports[i], reports[i + 1], reports[i + 2]);
    QCOMPARE(meter.text(), text);
    meter.reset();
    QVERIFY(!meter.isRunning());
    // -1 stands for no estimate, which keeps it apart from 0, a run that is done.
    QCOMPARE(meter.secondsLeft(), -1);
}

void WindowHabitsTest::progressBarFollowsAStackingRun()
{
    fillLeft(QStringLiteral("night"), 5);
    QProgressBar* bar = m_form->progressBar();
    QVERIFY(bar->isHidden());
    QStringList seen;
    // The handler runs inside the stacking run, at the moment the value changes, so it records
    // whether the bar was visible at each report and not just at the end.
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        seen << QStringLiteral("%1/%2 %3")
                    .arg(value)
                    .arg(bar->maximum())
                    .arg(bar->isVisible() ? "shown" : "hidden");
    });
    ModalScript script;
    // The answers are used in this order: first the file name for the result, then the closing
    // message.
    script.file(m_dir->filePath(QStringLiteral("trail.png")));
    script.button(QMessageBox::Ok);
    Trigger(*m_form, "AddMax1");
    QVERIFY2(script.done(), qPrintable(script.report()));
    // One report per frame, each shown in the bar as it comes.
    QCOMPARE(
        seen, QStringList({ "1/5 hidden", "2/5 shown", "3/5 shown", "4/5 shown", "5/5 shown" }));
    // Hiding the bar does not clear it: the text of the last report is still there.
    QVERIFY(bar->format().startsWith(QStringLiteral("5/5")));
    QVERIFY(bar->isHidden());
}

void WindowHabitsTest::progressBarHidesWhenARunIsStopped()
{
    fillLeft(QStringLiteral("night"), 6);
    QProgressBar* bar = m_form->progressBar();
    bool aborted = false;
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        // Aborting from the value handler puts the request in the middle of the run. The flag is
        // set before the trigger, so a further change to 2 does not ask again.
        if (value == 2 && !aborted) {
            aborted = true;
            m_form->action(QStringLiteral("SpeedButtonAbort"))->trigger();
        }
    });
    {
        // The block ends this script's life before the second run sets up its own.
        ModalScript script;
        script.button(QMessageBox::Yes); // stop
        script.button(QMessageBox::Ok);
        Trigger(*m_form, "AddMax1");
        QVERIFY2(script.done(), qPrintable(script.report()));
    }
    QVERIFY(aborted);
    // Fewer than the 6 listed frames were merged, so the run really ended early.
    QVERIFY(m_form->state().mergedCount < 6);
    QVERIFY(bar->isHidden());
    // The next run starts its own count.
    QStringList seen;
    // The first handler is still connected during this run, but aborted is already true, so it
    // does not stop it.
    connect(
        bar, &QProgressBar::valueChanged, this, [&](int value) { seen << QString::number(value); });
    ModalScript again;
    again.file(m_dir->filePath(QStringLiteral("trail.png")));
    again.button(QMessageBox::Ok);
    Trigger(*m_form, "AddMin1");
    QVERIFY2(again.done(), qPrintable(again.report()));
    // value(0) gives an empty string when nothing was recorded, so the comparison fails instead of
    // reading past the list.
    QCOMPARE(seen.value(0), QStringLiteral("1"));
    QCOMPARE(seen.last(), QStringLiteral("6"));
    QVERIFY(bar->isHidden());
}

void WindowHabitsTest::optionsAndLayoutLastAcrossRestarts()
{
    // The view starts stretched, so one trigger turns stretching off.
    m_form->action("SpeedButtonStretch")->trigger();
    m_form->findChild<QSlider*>(QStringLiteral("TrackBar1"))->setValue(250);
    m_form->action("SpeedButtonFlyOver")->trigger();
    m_form->resize(1000, 640);
    auto* splitter = m_form->findChild<QSplitter*>(QStringLiteral("Splitter1"));
    splitter->setSizes({ 240, 190, 560 });
    // The splitter may adjust the requested widths to the space it has, so the sizes it really
    // took are the ones to compare with.
    const QList<int> sizes = splitter->sizes();
    restart();

    MainWindow& f = *m_form;
    QVERIFY(!f.view()->isStretch());
    QVERIFY(!f.action("Stretchimagetowindow1")->isChecked());
    QVERIFY(!f.action("SpeedButtonStretch")->isChecked());
    QCOMPARE(f.view()->zoom(), 250);
    QCOMPARE(f.findChild<QSlider*>(QStringLiteral("TrackBar1"))->value(), 250);
    QCOMPARE(
        f.findChild<QLabel*>(QStringLiteral("LabelZoom"))->text(), QStringLiteral(" Z = 250% "));
    QTRY_VERIFY(f.findChild<QSlider*>(QStringLiteral("TrackBar1"))->isVisible());
    QVERIFY(f.action("EnableFlyOverMouse1")->isChecked());
    QVERIFY(f.action("SpeedButtonFlyOver")->isChecked());
    QCOMPARE(f.size(), QSize(1000, 640));
    // Only the first two widths are compared; the third pane is left out.
    QCOMPARE(
        f.findChild<QSplitter*>(QStringLiteral("Splitter1"))->sizes().mid(0, 2), sizes.mid(0, 2));

    // Back to stretch: that lasts too.
    f.action("SpeedButtonStretch")->trigger();
    f.action("EnableFlyOverMouse1")->trigger();
    restart();
    QVERIFY(m_form->view()->isStretch());
    // isVisibleTo() asks whether the slider would show along with the window, so the answer does
    // not depend on the window itself being on screen.
    QVERIFY(!m_form->findChild<QSlider*>(QStringLiteral("TrackBar1"))->isVisibleTo(m_form.get()));
    QVERIFY(!m_form->action("SpeedButtonFlyOver")->isChecked());
}

namespace {

// A file dialog: records the folder it opens in and accepts name, or cancels for none.
void OpensIn(ModalScript& script, QStringList& folders, const QString& name = {})
{
    // The step runs later, when the dialog is up. folders is held by reference and must outlive
    // the script, while name is copied.
    script.then([&folders, name](QWidget* w) {
        auto* box = qobject_cast<QFileDialog*>(w);
        if (!box) {
            // Another kind of window is closed so that the run can go on, and the text recorded
            // here makes the caller's comparison fail.
            folders << QStringLiteral("not a file dialog");
            w->close();
            return;
        }
        folders << box->directory().absolutePath();
        if (name.isEmpty()) {
            box->reject();
            return;
        }
        // fileNameEdit is the name field inside Qt's own file dialog; a native dialog has no such
        // child.
        if (auto* edit = box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(name);
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(box)->accept();
    });
}

} // namespace

// Each turn triggers an action and checks the folder its dialog opens in. The turns build on each
// other: an accepted dialog changes what later ones should show, a cancelled one must leave the
// memory as it was.
void WindowHabitsTest::dialogsOpenInTheFramesFolderThenTheRememberedOne()
{
    const QString here = QDir(m_dir->path()).absolutePath();
    const QString night = here + QStringLiteral("/night");
    const QString out = here + QStringLiteral("/out");
    QVERIFY(QDir(here).mkpath(QStringLiteral("out")));
    struct Turn {
        const char* action;
        QString folder;
        // Left empty, the dialog is cancelled; otherwise this name is entered and accepted.
        QString typed = {};
    };
    const auto play = [this](std::initializer_list<Turn> turns) {
        for (const Turn& turn : turns) {
            QStringList folders;
            ModalScript script;
            OpensIn(script, folders, turn.typed);
            Trigger(*m_form, turn.action);
            QVERIFY2(script.done(), qPrintable(script.report()));
            // Comparing with a list of one also fails when no dialog was recorded.
            QVERIFY2(folders == QStringList({ turn.folder }),
                qPrintable(
                    QStringLiteral("%1: %2").arg(QLatin1String(turn.action), folders.join(u','))));
        }
    };
    // Nothing remembered, nothing listed: the current folder.
    play({ { "SpeedButtonOpen1", here } });
    // Nothing remembered: the folder of the left list's frames, for every kind of dialog.
    // "Save Result as..." opens its dialog only when there is a result to save.
    const auto giveResult = [this] {
        m_form->state().result = UniformPicture(4, 4, { 1, 2, 3 });
        m_form->state().mergedCount = 1;
    };
    fillLeft(QStringLiteral("night"), 2);
    giveResult();
    // The first two dialogs are cancelled, so the third still starts in the frames' folder. Its
    // accepted name then makes out the folder to remember for results.
    play({
        { "SpeedButtonOpen1", night },
        { "LoadCurrentList1", night },
        { "SaveResultas1", night, out + QStringLiteral("/result.jpg") },
    });
    QVERIFY(QFileInfo::exists(out + QStringLiteral("/result.jpg")));
    restart();
    fillLeft(QStringLiteral("night"), 2);
    giveResult();
    // The output folder is remembered; the pictures and lists dialogs chose nothing.
    play({
        { "SaveResultas1", out },
        { "SpeedButtonOpen1", night },
        { "SaveCurrentList1", night, here + QStringLiteral("/night.txt") },
    });
    restart();
    play({ { "LoadCurrentList1", here } });
    // A remembered folder that is gone gives way to the frames' folder.
    QVERIFY(QDir(out).removeRecursively());
    fillLeft(QStringLiteral("night"), 1);
    giveResult();
    // out was the remembered folder until its removal, so the expected folder falls back to that
    // of the listed frame.
    play({ { "SaveResultas1", night } });
}

void WindowHabitsTest::wheelZoomSteps_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("position");
    // The scale is a factor and the position a percentage. A notch up multiplies by 1.25, a notch
    // down divides by it: 100 becomes 125 or 80.
    QTest::newRow("up a notch") << 1.0 << 1 << 125;
    QTest::newRow("down a notch") << 1.0 << -1 << 80;
    // 20 * 1.25 * 1.25 is 31.25, rounded to 31.
    QTest::newRow("two notches from a stretched scale") << 0.2 << 2 << 31;
    // 1 * 1.25 would round back to 1 and the wheel would be stuck, so the step is raised to a
    // whole percent.
    QTest::newRow("at least one percent up") << 0.01 << 1 << 2;
    // 4 / 1.25 is 3.2, which rounds to 3 and is already a full percent down.
    QTest::newRow("at least one percent down") << 0.04 << -1 << 3;
    QTest::newRow("not below 1 %") << 0.01 << -1 << 1;
    QTest::newRow("not above 1000 %") << 9.0 << 1 << 1000;
    // 4000 / 1.25 is 3200, still over the limit, so a notch down lands on 1000.
    QTest::newRow("a stretched view above 1000 % comes down") << 40.0 << -1 << 1000;
    // 1.25 to the power of 100000 is beyond the range of a double; the limit must hold for that
    // too.
    QTest::newRow("a flood of notches") << 1.0 << 100000 << 1000;
}

void WindowHabitsTest::wheelZoomSteps()
{
    QFETCH(double, scale);
    QFETCH(int, steps);
    QFETCH(int, position);
    QCOMPARE(WheelZoomPosition(scale, steps), position);
}

// Sends wheel events at one fixed viewport point and checks that view, slider, label and stretch
// button agree after each, and that the picture does not slide away under the pointer.
void WindowHabitsTest::ctrlWheelZoomsAroundThePointer()
{
    fillLeft(QStringLiteral("night"), 1, 400, 300);
    MainWindow& f = *m_form;
    f.showEntry(0, f.state().left);
    PictureView* view = f.view();
    QVERIFY(view->isStretch());
    ImageControl* image = view->image();
    auto* bar = f.findChild<QSlider*>(QStringLiteral("TrackBar1"));
    const auto wheel = [&](QPoint viewportPoint, int delta, Qt::KeyboardModifiers mods) {
        // Sent events do not travel up to the parents as the system's do: straight to the
        // scroll box's viewport, where the picture's wheel events arrive.
        QWidget* viewport = view->viewport();
        // The angle delta counts 120 for one notch of the wheel.
        QWheelEvent event(QPointF(viewportPoint), QPointF(viewport->mapToGlobal(viewportPoint)),
            QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    };
    // The point lies off the centre, so that zooming around the middle of the view would be
    // noticed.
    const QPoint at(view->viewport()->width() / 2 + 40, view->viewport()->height() / 2 - 30);
    // The expected positions are worked out before any event is sent, each from the one before it;
    // dividing by 100 turns a position back into a scale.
    const struct {
        int delta;
        int position;
    } turns[] = {
        { 120, WheelZoomPosition(view->scale(), 1) }, // from stretch mode
        { 240, WheelZoomPosition(WheelZoomPosition(view->scale(), 1) / 100.0, 2) },
        { -120,
            WheelZoomPosition(
                WheelZoomPosition(WheelZoomPosition(view->scale(), 1) / 100.0, 2) / 100.0, -1) },
    };
    for (const auto& turn : turns) {
        const QPointF before = view->pictureAt(at);
        wheel(at, turn.delta, Qt::ControlModifier);
        QVERIFY(!view->isStretch());
        QVERIFY(!f.action("SpeedButtonStretch")->isChecked());
        QCOMPARE(view->zoom(), turn.position);
        QCOMPARE(bar->value(), turn.position);
        QCOMPARE(f.findChild<QLabel*>(QStringLiteral("LabelZoom"))->text(),
            QStringLiteral(" Z = %1% ").arg(turn.position));
        // The picture point under the pointer stays there, to the rounding of a scroll step.
        const QPointF after = view->pictureAt(at);
        QVERIFY2(std::abs(after.x() - before.x()) < 1.0 && std::abs(after.y() - before.y()) < 1.0,
            qPrintable(QStringLiteral("(%1, %2) moved to (%3, %4)")
                           .arg(before.x())
                           .arg(before.y())
                           .arg(after.x())
                           .arg(after.y())));
    }
    // And so does the pixel the readout names there.
    const QPoint onImage = image->mapFrom(view->viewport(), at);
    QTest::mouseMove(image, onImage);
    const QPoint pixel = PictureCoordinates(onImage, view->scale());
    QTRY_VERIFY(f.statusPanel(1)->text().startsWith(QStringLiteral("X%1/Y%2")
                                                        .arg(pixel.x(), 4, 10, QLatin1Char('0'))
                                                        .arg(pixel.y(), 4, 10, QLatin1Char('0'))));
    QVERIFY(std::abs(pixel.x() - view->pictureAt(at).x()) <= 1.0);

    // Half a notch waits for the other half; a wheel without Ctrl scrolls, it does not zoom.
    const int zoom = view->zoom();
    // 60 is half of 120: the first event must leave the zoom alone and the second complete exactly
    // one step.
    wheel(at, 60, Qt::ControlModifier);
    QCOMPARE(view->zoom(), zoom);
    wheel(at, 60, Qt::ControlModifier);
    QCOMPARE(view->zoom(), WheelZoomPosition(zoom / 100.0, 1));
    const int zoomed = view->zoom();
    wheel(at, -120, Qt::NoModifier);
    QCOMPARE(view->zoom(), zoomed);
}

void WindowHabitsTest::escClosesThePixelWindow()
{
    fillLeft(QStringLiteral("night"), 1, 30, 20);
    m_form->showEntry(0, m_form->state().left);
    // Emitting the control's signal with Ctrl stands in for a real click and brings up the pixel
    // window.
    emit m_form->view()->image()->pressed(QPoint(5, 5), Qt::ControlModifier);
    PixelGridWindow* grid = m_form->pixelGridWindow();
    QVERIFY(grid->isVisible());
    const QStringList centre = grid->grid()->cellLines(4, 4);
    // Only plain Esc closes the window; with Shift held it has to stay.
    QTest::keyClick(grid, Qt::Key_Escape, Qt::ShiftModifier);
    QVERIFY(grid->isVisible());
    QTest::keyClick(grid, Qt::Key_Escape);
    QVERIFY(!grid->isVisible());
    // It keeps its values for the next showing.
    QCOMPARE(grid->grid()->cellLines(4, 4), centre);
}

void WindowHabitsTest::toolButtonsHaveTipsAndTheViewTellsTheSize()
{
    // The tool bars of the main window (not those of the tool windows it owns) and of the
    // pixel window.
    QStringList untipped;
    int buttons = 0;
    for (QWidget* window :
        { static_cast<QWidget*>(m_form.get()), static_cast<QWidget*>(m_form->pixelGridWindow()) })
        for (const QToolBar* bar : window->findChildren<QToolBar*>()) {
            // findChildren() searches all levels and so also reaches the bars of owned windows;
            // those report another window() and are skipped.
            if (bar->window() != window) continue;
            for (const QToolButton* b : bar->findChildren<QToolButton*>()) {
                // Qt gives its own helper buttons, such as a tool bar's overflow button, names
                // starting with qt_.
                if (b->objectName().startsWith(QLatin1String("qt_"))) continue;
                ++buttons;
                // A button made for an action is identified by the action's name, so that the
                // failure text tells which one lacks a tip.
                const QString name
                    = b->defaultAction() ? b->defaultAction()->objectName() : b->objectName();
                if (b->toolTip().isEmpty()) untipped << name;
            }
        }
    // The exact count keeps the check below from passing just because no buttons were found. It
    // must be changed when a button is added or removed.
    QCOMPARE(buttons, 6 + 6 + 7 + 2);
    QVERIFY2(untipped.isEmpty(), qPrintable(untipped.join(u',')));

    fillLeft(QStringLiteral("night"), 1, 640, 480);
    m_form->showEntry(0, m_form->state().left);
    const QString tip = m_form->view()->image()->toolTip();
    QVERIFY2(tip.startsWith(QStringLiteral("640 x 480 pixels")), qPrintable(tip));
    // Stretching is turned off first, so that the zoom button decides the scale the tip names.
    m_form->action("SpeedButtonStretch")->trigger();
    m_form->findChild<QToolButton*>(QStringLiteral("ButtonZoom100"))->click();
    QCOMPARE(m_form->view()->image()->toolTip(), QStringLiteral("640 x 480 pixels, shown at 100%"));
    // A run's picture of another size tells its own size.
    const ImageBuffer other = UniformPicture(30, 20, { 1, 2, 3 });
    m_form->showBitmap(&other, true);
    QVERIFY(m_form->view()->image()->toolTip().startsWith(QStringLiteral("30 x 20 pixels")));
}
