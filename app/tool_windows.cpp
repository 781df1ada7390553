// The tool windows of the Process menu: created with the main window, hidden, and reached
// through the menu items (built with their commands in app/main_window_menus.cpp), the view's
// Shift+click and the Space key.
#include "app/main_window.h"

#include "core/colour.h"
#include "core/picture_file.h"
#include "lang/string_table.h"
#include "lists/list_commands.h"
#include "lists/ui/list_pane_view.h"
#include "process/batch_ops.h"
#include "process/lum_search.h"
#include "process/max_search.h"
#include "process/moving_max.h"
#include "process/picture_info.h"
#include "process/rgb_align.h"
#include "process/ui/batch_window.h"
#include "process/ui/info_image_window.h"
#include "process/ui/rgb_align_window.h"
#include "process/ui/sample_window.h"
#include "process/ui/search_window.h"
#include "view/picture_view.h"
#include "view/pixel_readout.h"

#include <QAction>
#include <QScreen>

#include <algorithm>

// Builds the five windows with this main window as their parent, then connects their buttons. The
// other commands here use the window pointers unchecked, so this has to run before them;
// batchWindowShown() is the one that tests for null.
void MainWindow::setUpToolWindows()
{
    m_infoImageWindow = new InfoImageWindow(m_host, this);
    m_infoImageWindow->setStartList(m_state.left);
    m_batchWindow = new BatchWindow(this);
    m_searchWindow = new SearchWindow(this);
    m_sampleWindow = new SampleWindow(this);
    m_rgbAlignWindow = new RgbAlignWindow(this);
    // The casts give the braced list a single element type; without them the five different
    // pointer types would not form one list.
    for (QWidget* w : { static_cast<QWidget*>(m_infoImageWindow),
             static_cast<QWidget*>(m_batchWindow), static_cast<QWidget*>(m_searchWindow),
             static_cast<QWidget*>(m_sampleWindow), static_cast<QWidget*>(m_rgbAlignWindow) })
        w->hide();

    // Falls back to index 0 when the left list has no valid current entry. With an empty list that
    // 0 names no entry.
    const auto currentLeft = [this] {
        const ListPane& left = m_state.left;
        return left.isValidIndex(left.current()) ? left.current() : 0;
    };

    // The inputs are read when the command runs, not when the signal is connected. The last
    // argument tells a preview (false) from a run over the whole list (true).
    connect(m_batchWindow, &BatchWindow::previewRequested, this, [this] {
        runCommandFrom(m_batchWindow,
            [this] { (void)RunBatchOperation(m_state, m_host, m_batchWindow->inputs(), false); });
    });
    connect(m_batchWindow, &BatchWindow::applyToAllRequested, this, [this] {
        runCommandFrom(m_batchWindow,
            [this] { (void)RunBatchOperation(m_state, m_host, m_batchWindow->inputs(), true); });
    });
    // Shared by the batch and the RGB align window. It copies currentLeft, so both lambdas outlive
    // this function, and it does nothing while a run is active.
    const auto showOriginal = [this, currentLeft] {
        if (m_state.runActive) return;
        showEntry(currentLeft(), m_state.left);
    };
    connect(m_batchWindow, &BatchWindow::originalRequested, this, showOriginal);
    connect(m_batchWindow, &BatchWindow::createMaskRequested, this, [this] {
        const ImageBuffer& picture = m_view->picture();
        m_infoImageWindow->setPicture(
            picture.width(), picture.height(), DepthCodeToBits(picture.depthCode()));
        // openInfoImage() gives the same window a different callback, so the owner is set again at
        // every opening; here a created mask goes to the batch window.
        m_infoImageWindow->setOwner([this] {
            const InfoImageState& info = m_infoImageWindow->info();
            if (!info.maskCreated) return;
            m_batchWindow->maskCreated(info.filename, info.colour);
            // Cleared after the name and colour are used, so that a later callback does not
            // deliver the same mask twice.
            m_infoImageWindow->clearMaskCreated();
        });
        m_infoImageWindow->show();
        KeepOnScreen(m_infoImageWindow);
        m_infoImageWindow->raise();
    });

    connect(m_rgbAlignWindow, &RgbAlignWindow::previewRequested, this, [this] {
        runCommandFrom(m_rgbAlignWindow,
            [this] { (void)DoRgbAlign(m_state, m_host, m_rgbAlignWindow->shifts(), false); });
    });
    connect(m_rgbAlignWindow, &RgbAlignWindow::applyToAllRequested, this, [this] {
        runCommandFrom(m_rgbAlignWindow,
            [this] { (void)DoRgbAlign(m_state, m_host, m_rgbAlignWindow->shifts(), true); });
    });
    connect(m_rgbAlignWindow, &RgbAlignWindow::originalRequested, this, showOriginal);

    connect(m_searchWindow, &SearchWindow::clearRightRequested, this, [this] {
        makeCurrent(ListSide::Right);
        ClearRightList(m_state.lists, m_host);
    });
}

// Callers show the window first: Qt knows the size of the title bar and borders, which
// frameGeometry() includes, only once the window is on screen.
void KeepOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    // The frame's top left, moved so that the whole frame lies inside the room (its top left
    // corner first, when it is larger than the room).
    const int x = std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width()));
    // bottom() is the last row inside the room, hence the + 1. With rows 0 to 1079 and a frame 300
    // high at top 900, the result is min(900, 780) = 780, a move of 120 up.
    const int y = std::max(room.top(), std::min(frame.top(), room.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top())
        window->move(window->pos() + QPoint(x - frame.left(), y - frame.top()));
}

// Returns false, after a message and with the window untouched, when the left list is empty; true
// means the window is shown and active.
bool MainWindow::showOnLeftList(QWidget* window)
{
    if (m_state.left.isEmpty()) {
        m_host.showMessage(Str(StringKey::kstemptylist), Str(StringKey::kstemptylist));
        return false;
    }
    window->show();
    KeepOnScreen(window);
    window->raise();
    window->activateWindow();
    return true;
}

void MainWindow::movingMaxCommand()
{
    runCommand([this] {
        m_host.setStatusText(2, QString());
        if (m_state.left.isEmpty()) return;
        MovingMaxOptions options;
        // Cancelling leaves here, before anything is computed; the status text cleared above stays
        // cleared.
        if (!m_sampleWindow->ask(m_state.left.count(), options)) return;
        const RunReport report = MovingMax(m_state, m_host, options);
        // Files that were written join the right list even if the run was stopped or some others
        // failed; only the report below depends on a full success.
        for (const QString& name : report.written)
            m_state.right.add(name, true, true);
        if (!report.written.isEmpty()) paneChanged(m_state.right);
        // Both names go into one arg() call, which replaces them in a single pass, so a name that
        // itself contains %3 is not expanded.
        if (report.ran && !report.stopped && report.unwritten == 0 && !report.written.isEmpty())
            showRunReport(QStringLiteral("%1 picture(s) written: %2 to %3")
                              .arg(report.written.size())
                              .arg(FileNamePart(report.written.constFirst()),
                                  FileNamePart(report.written.constLast())));
    });
}

// Puts the text in the status bar by way of the last left entry (index 11 of 12). Part 1 is
// cleared afterwards, so nothing showStatus() may have put there remains.
void MainWindow::showRunReport(const QString& text)
{
    const ListPane& left = m_state.left;
    showStatus(left.count() - 1, text, left, true);
    setStatusText(1, QString());
}

void MainWindow::maxSearchCommand()
{
    const QString found = MaxSearchRun(m_state, m_host);
    if (m_state.stopRequested) return;
    const ListPane& left = m_state.left;
    int ticked = 0;
    // Counted from the entries after the run, so the report gives the ticks as they now stand.
    for (const ListEntry& e : left.entries())
        ticked += e.checked ? 1 : 0;
    showRunReport(found.isEmpty()
            ? QStringLiteral("No frame holds the point: all %1 were unticked").arg(left.count())
            : QStringLiteral("%1 of %2 frame(s) ticked, the others unticked: %3")
                  .arg(ticked)
                  .arg(left.count())
                  .arg(found));
}

void MainWindow::infoImageCommand()
{
    // The stored point stays; its level is read again from the view.
    const ImageBuffer& picture = m_view->picture();
    const int x = m_state.pickedX;
    const int y = m_state.pickedY;
    // Coordinates run from 0 to width - 1 and height - 1. A point outside the shown picture, or a
    // negative one, keeps its earlier level.
    if (x >= 0 && y >= 0 && x < picture.width() && y < picture.height()) {
        const PixelRgb c = ReadPixel(picture, x, y);
        m_state.pickedLevel = MeanLevel(c.r, c.g, c.b);
    }
    openInfoImage();
}

void MainWindow::searchCommand(SearchCommand command)
{
    runCommand([this, command] {
        // The report is the growth of the right list: 4 entries before and 9 after give 5 found,
        // so entries already there are not counted.
        const int before = m_state.right.count();
        const SearchReport report = RunSearch(m_state, m_host, command,
            m_searchWindow->dialogState(), [this](SearchDialogState& dialog) {
                // The two lowerTopWindows() calls form a pair around the dialog. The answer is
                // held in ok so that the second call is made on cancel as well.
                lowerTopWindows(true);
                const bool ok = m_searchWindow->ask(dialog);
                lowerTopWindows(false);
                return ok;
            });
        if (report.ran && !report.stopped && report.errors == 0 && report.unwritten == 0)
            showRunReport(command == SearchCommand::Search
                    ? QStringLiteral("%1 picture(s) found").arg(m_state.right.count() - before)
                    : QStringLiteral("%1 picture(s) found and written")
                          .arg(m_state.right.count() - before));
    });
}

void MainWindow::openInfoImage()
{
    const ImageBuffer& picture = m_view->picture();
    m_infoImageWindow->setPicture(
        picture.width(), picture.height(), DepthCodeToBits(picture.depthCode()));
    m_infoImageWindow->setPoint(m_state.pickedX, m_state.pickedY, m_state.pickedLevel);
    // The info return: the point comes back, and a created picture joins the right list.
    m_infoImageWindow->setOwner([this] {
        const InfoImageState& info = m_infoImageWindow->info();
        m_state.pickedX = info.pointX;
        m_state.pickedY = info.pointY;
        m_state.pickedLevel = info.level;
        // The point and its level come back at each callback, while the rest is done only when a
        // picture was created.
        if (!info.maskCreated) return;
        const int index = m_state.right.add(info.filename, true, true);
        paneChanged(m_state.right);
        makeCurrent(ListSide::Right);
        showEntry(index, m_state.right);
        // info is a reference into the window, so its filename has to be read before this call.
        m_infoImageWindow->clearMaskCreated();
    });
    m_infoImageWindow->update();
    // A window that is already open is only repainted and stays where the user put it.
    if (!m_infoImageWindow->isVisible()) {
        m_infoImageWindow->show();
        KeepOnScreen(m_infoImageWindow);
    }
}

bool MainWindow::batchWindowShown() const
{
    // The null test allows a call before setUpToolWindows() has run.
    return m_batchWindow && m_batchWindow->isVisible();
}

void MainWindow::flyOverPreview()
{
    const ListPane& left = m_state.left;
    // The index is checked before entry() uses it; a disabled current entry gives no preview.
    if (!left.isValidIndex(left.current()) || !left.entry(left.current()).enabled) return;
    m_batchWindow->preview();
}
