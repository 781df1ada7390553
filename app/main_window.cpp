/*
 * Builds the main window, two list panes beside a picture view with a four-panel status bar, and
 * turns its mouse, key, drop and close events into changes of one shared m_state. List, run and
 * view code works on that state and reaches the window again through m_host or methods such as
 * showEntry, paneChanged and showStatus. Showing an entry loads its file into the view's own
 * picture, which the pixel readout, picking and pixel grid then read. View settings pass through
 * applyStretch, setZoomPosition and setFlyOver, which keep the controls in step and store the
 * options. Construction order matters: state first, then widgets, then the event filter and stored
 * settings.
 */
#include "app/main_window.h"

#include "core/colour.h"
#include "core/picture_file.h"
#include "lang/string_table.h"
#include "lists/list_commands.h"
#include "lists/list_filling.h"
#include "lists/ui/list_pane_view.h"
#include "lists/ui/shell_browser.h"
#include "process/stack_run.h"
#include "process/ui/batch_window.h"
#include "process/ui/info_image_window.h"
#include "process/ui/number_format_window.h"
#include "process/ui/rgb_align_window.h"
#include "process/ui/start_number_window.h"
#include "view/picture_view.h"
#include "view/pixel_grid_window.h"
#include "view/pixel_readout.h"

#include <QAction>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <cstring>

#include <algorithm>

namespace {

// The system colours the panels that frame the panes take: the active caption's gradient for
// the current pane, the button face for the other.
QColor ActiveCaptionColour()
{
    // A fixed light blue, so the current pane's frame does not follow the desktop palette, while
    // the other pane's button face does.
    return { 185, 209, 234 };
}

// A status bar panel: it asks for its design width but gives way when the window is made
// narrower, so the panels never set the window's minimum width.
// A status panel: its design width, or what its text needs when more. When the bar is short
// of room every panel gives up the same amount, down to a small minimum (panel 0, which tells
// the position, keeps its whole text); a text that does not fit is cut at its end with "..."
// and shown whole in the panel's tool tip.
class StatusPanel : public QLabel {
public:
    // keepsText chooses the minimum: true makes the whole text the minimum width, false allows
    // shrinking to kMinimumWidth.
    StatusPanel(int width, bool keepsText, QWidget* parent)
        : QLabel(parent)
        , m_width(width)
        , m_keepsText(keepsText)
    {
    }
    QSize sizeHint() const override
    {
        // With a design width of 178, a text that needs 210 asks for 210 and one that needs 90
        // still asks for 178.
        return { std::max(m_width, neededWidth()), QLabel::sizeHint().height() };
    }
    QSize minimumSizeHint() const override
    {
        return { m_keepsText ? neededWidth() : kMinimumWidth, QLabel::minimumSizeHint().height() };
    }

protected:
    // Draws the text itself instead of leaving it to QLabel, which would clip a long text without
    // the "..." mark. The frame has to be drawn here too, since QLabel's own painting is not
    // called.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        drawFrame(&painter);
        const QRect room = contentsRect().adjusted(kTextMargin, 0, -kTextMargin, 0);
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        // The pen takes WindowText, the palette role that showStatus turns red for a failure.
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        // The tip exists only while the text is cut. It is compared first because setToolTip sends
        // a change event on each call, and painting happens often.
        const QString tip = shown == text() ? QString() : text();
        if (toolTip() != tip) setToolTip(tip);
    }

private:
    static constexpr int kMinimumWidth = 40;
    static constexpr int kTextMargin = 3;
    // Must agree with the room paintEvent leaves: frame and text margin on both sides, plus 2
    // spare pixels so that a fitting text is not cut. With a frame of 1 and a text 100 wide this
    // gives 100 + 2 * (1 + 3) + 2 = 110. An empty text needs nothing.
    int neededWidth() const
    {
        return text().isEmpty()
            ? 0
            : fontMetrics().horizontalAdvance(text()) + 2 * (frameWidth() + kTextMargin) + 2;
    }
    int m_width;
    bool m_keepsText;
};

} // namespace

// Fills m_state before any widget is made, because the list views and the start number window are
// given parts of it. The lists are reset only after buildLayout, since paneChanged works on the
// list views. The closing showEntry puts the first texts in the status bar.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QStringLiteral("Velunar - Ver: 2-5-35 - 2020/11/20 - night-sky frames merged "
                                  "pixel by pixel"));
    setAcceptDrops(true);
    m_state.viewFollowsRun = true;
    // -1 means that no point is picked yet; pickPoint stores only coordinates from 0 up.
    m_state.pickedX = -1;
    m_state.pickedY = -1;
    m_state.pickedLevel = -1;
    m_state.resultChanged = false;
    ResetPicture(m_state.result);
    m_state.mergedCount = 0;
    m_state.stepNaming = StepNaming {};
    m_state.lists.currentSide = ListSide::Left;
    m_state.lists.currentCaption = Str(StringKey::kstcaption1);

    buildLayout();
    buildMenus();
    // The design's client area leaves out the menu bar.
    resize(849, 442 + menuBar()->sizeHint().height());
    // Installed on the application, so eventFilter sees the events of every widget and must itself
    // sort out those of other windows. It comes after the layout and menus because it compares
    // against the tool bars and the zoom label.
    qApp->installEventFilter(this);

    // The helper windows are children of this one and are destroyed with it; they are made once
    // and kept hidden until needed.
    m_numberFormatWindow = new NumberFormatWindow(this);
    m_numberFormatWindow->hide();
    m_startNumberWindow = new StartNumberWindow(m_state, this);
    m_startNumberWindow->hide();
    m_pixelGridWindow = new PixelGridWindow(this);
    m_pixelGridWindow->hide();
    m_shellBrowser = new ShellBrowser(this);
    m_shellBrowser->hide();
    setUpToolWindows();

    // Sets a defined starting state. Nothing is stored by this call, as saveViewOptions does
    // nothing until restoreSettings has finished.
    applyStretch(true);
    restoreSettings();
    ResetList(m_state.left, m_host);
    ResetList(m_state.right, m_host);
    m_state.lists.makeCurrent(ListSide::Left, m_host);
    showEntry(m_state.left.current(), m_state.left);
}

MainWindow::~MainWindow()
{
    // Taken off before the members go, so that events raised while the child widgets are destroyed
    // no longer come to this window.
    qApp->removeEventFilter(this);
    m_state.resultChanged = false;
}

QAction* MainWindow::action(const QString& name) const
{
    // Searches all descendants by object name, so the name must match exactly; the result is null
    // when no action has it, and callers have to test for that.
    return findChild<QAction*>(name);
}

void MainWindow::buildLayout()
{
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, central);
    m_splitter->setObjectName(QStringLiteral("Splitter1"));
    m_splitter->setHandleWidth(5);
    m_splitter->setChildrenCollapsible(false);
    outer->addWidget(m_splitter);

    m_leftList = new ListPaneView(m_state.left, QStringLiteral("ListBox1"));
    m_rightList = new ListPaneView(m_state.right, QStringLiteral("ListBox2"));
    // Wraps a tool bar and its list in a coloured frame and appends it to the splitter. The order
    // of the calls is therefore the order on screen, and the stretch factors below count on it.
    // Filling the background is needed for the colour set in currentListChanged to show.
    const auto makePanel = [this](const QString& name, QToolBar* bar, QWidget* body) {
        auto* panel = new QFrame;
        panel->setObjectName(name);
        panel->setAutoFillBackground(true);
        panel->setMinimumWidth(175);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(3, 3, 3, 3);
        layout->setSpacing(2);
        layout->addWidget(bar);
        layout->addWidget(body, 1);
        m_splitter->addWidget(panel);
        return panel;
    };
    m_leftBar = buildListToolBar(ListSide::Left);
    m_rightBar = buildListToolBar(ListSide::Right);
    m_leftPanel = makePanel(QStringLiteral("Panel1"), m_leftBar, m_leftList);
    m_rightPanel = makePanel(QStringLiteral("Panel2"), m_rightBar, m_rightList);
    m_view = new PictureView;
    auto* viewPanel = new QFrame;
    viewPanel->setObjectName(QStringLiteral("Panel3"));
    auto* viewLayout = new QVBoxLayout(viewPanel);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    viewLayout->setSpacing(0);
    viewLayout->addWidget(buildViewToolBar());
    viewLayout->addWidget(m_view, 1);
    m_splitter->addWidget(viewPanel);
    // Indexes 0 and 1 are the list panels and 2 is the view: when the window grows, the view alone
    // takes the extra width. The factors can be set only once the widgets are in the splitter.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setStretchFactor(2, 1);
    // 175 + 175 + 489 plus two handles of 5 make 849, the width the constructor gives the window.
    m_splitter->setSizes({ 175, 175, 489 });
    setCentralWidget(central);

    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("StatusBar1"));
    const int widths[4] = { 178, 325, 400, 200 };
    for (int i = 0; i < 4; ++i) {
        // Panel 0 alone keeps its whole text; the last panel alone has a stretch factor, so it
        // fills the space left over.
        m_statusPanels[i] = new StatusPanel(widths[i], i == 0, bar);
        m_statusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        m_statusPanels[i]->setFrameShape(QFrame::Panel);
        m_statusPanels[i]->setFrameShadow(QFrame::Sunken);
        bar->addWidget(m_statusPanels[i], i == 3 ? 1 : 0);
    }
    m_progress = new QProgressBar(bar);
    m_progress->setObjectName(QStringLiteral("ProgressBarRun"));
    m_progress->setMinimumWidth(260);
    m_progress->setTextVisible(true);
    m_progress->setAlignment(Qt::AlignCenter);
    // Stays hidden until the first runProgress call with a usable count.
    m_progress->hide();
    bar->addPermanentWidget(m_progress);
    setStatusBar(bar);

    connect(
        m_leftList, &ListPaneView::entryActivated, this, [this] { listActivated(ListSide::Left); });
    connect(m_rightList, &ListPaneView::entryActivated, this,
        [this] { listActivated(ListSide::Right); });
    // The test stops a loop: making a list current moves the focus to it, and that focus change
    // comes back here.
    connect(m_leftList, &ListPaneView::focusEntered, this, [this] {
        if (!m_state.lists.isCurrent(ListSide::Left)) makeCurrent(ListSide::Left);
    });
    connect(m_rightList, &ListPaneView::focusEntered, this, [this] {
        if (!m_state.lists.isCurrent(ListSide::Right)) makeCurrent(ListSide::Right);
    });
    ImageControl* image = m_view->image();
    connect(image, &ImageControl::pointerMoved, this, &MainWindow::viewPointerMoved);
    connect(image, &ImageControl::pressed, this, &MainWindow::viewPressed);
    connect(image, &ImageControl::entered, this, &MainWindow::viewEntered);
    connect(image, &ImageControl::left, this, &MainWindow::viewLeft);
    connect(m_view, &PictureView::zoomWheeled, this, &MainWindow::wheelZoom);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first show selects the left list; a later hide and show leaves the user's choice of
    // list alone.
    if (m_firstShow) {
        m_firstShow = false;
        makeCurrent(ListSide::Left);
    }
}

void MainWindow::listActivated(ListSide side)
{
    ListPane& pane = m_state.lists.pane(side);
    showEntry(pane.current(), pane);
}

void MainWindow::makeCurrent(ListSide side)
{
    m_state.lists.makeCurrent(side, m_host);
}

// Shows the current side in the panel colours, captions and focus buttons. The side is read from
// m_state.lists, which must already hold the new one when this is called.
void MainWindow::currentListChanged()
{
    const bool left = m_state.lists.isCurrent(ListSide::Left);
    const QColor face = palette().color(QPalette::Button);
    for (QFrame* panel : { m_leftPanel, m_rightPanel }) {
        QPalette p = panel->palette();
        // True for the left panel when left is current and for the right panel when it is not, so
        // exactly one panel gets the caption colour.
        const bool current = (panel == m_leftPanel) == left;
        p.setColor(QPalette::Window, current ? ActiveCaptionColour() : face);
        panel->setPalette(p);
    }
    if (m_loadList) m_loadList->setText(m_state.lists.loadCaption);
    if (m_saveList) m_saveList->setText(m_state.lists.saveCaption);
    if (m_focusLeft) m_focusLeft->setChecked(left);
    if (m_focusRight) m_focusRight->setChecked(!left);
    // The current list holds the keyboard focus, so Del and Shift+Del act on the list the
    // user sees as current.
    ListPaneView* view = listView(m_state.lists.currentSide);
    // A list that already has the focus is left alone.
    if (view && !view->hasFocus()) view->setFocus(Qt::OtherFocusReason);
}

void MainWindow::paneChanged(const ListPane& pane)
{
    // Panes are told apart by address, so a copy of a pane would refresh neither view.
    if (&pane == &m_state.left) m_leftList->syncFromPane();
    if (&pane == &m_state.right) m_rightList->syncFromPane();
}

void MainWindow::setStatusText(int panel, const QString& text)
{
    // A panel number outside 0 to 3 is ignored.
    if (panel >= 0 && panel < 4) m_statusPanels[panel]->setText(text);
}

// Hides the helper windows that could cover something, and later shows the same ones again. Calls
// are not counted: after two calls with true, the first call with false brings everything back.
void MainWindow::lowerTopWindows(bool lower)
{
    if (lower) {
        for (QWidget* w :
            { static_cast<QWidget*>(m_pixelGridWindow), static_cast<QWidget*>(m_startNumberWindow),
                static_cast<QWidget*>(m_infoImageWindow), static_cast<QWidget*>(m_batchWindow),
                static_cast<QWidget*>(m_rgbAlignWindow) }) {
            // Only visible windows are noted, so one the user had closed is not opened by the
            // restore. Some of these pointers may be null.
            if (w && w->isVisible()) {
                w->hide();
                m_loweredWindows.emplace_back(w);
            }
        }
        return;
    }
    // A QPointer turns null when its window is destroyed in the meantime, so such a window is
    // skipped.
    for (const QPointer<QWidget>& w : m_loweredWindows)
        if (w) w->show();
    m_loweredWindows.clear();
}

// Loads the entry's file into the view and reports it in the status bar. An entry already marked
// as failed is not read again; its stored reason becomes the result. Any failure, or an index
// outside the list, leaves a blank picture, so the view does not keep showing the entry before it.
void MainWindow::showEntry(int index, ListPane& pane)
{
    bool shown = false;
    if (index >= 0 && !pane.isEmpty() && index < pane.count()) {
        const ListEntry& entry = pane.entry(index);
        const QString name = entry.fileName;
        // A red entry tells why it failed when its reason is known.
        const QString reason = entry.enabled ? QString() : entry.failure;
        const IoStatus loaded
            = entry.enabled ? LoadPicture(m_view->picture(), name) : IoStatus::failure(reason);
        if (loaded) {
            MakeOpaque(m_view->picture());
            showStatus(index, name, pane, true);
            shown = true;
        } else {
            MarkFailed(index, pane, m_host, loaded.message);
            const QString text = reason.isEmpty()
                ? FormatText(Str(StringKey::kstunknownformat), name)
                : FileNamePart(name) + QStringLiteral(": ") + reason;
            // A negative index goes with a failure: entry 4 is passed as -4. Entry 0 stays 0, so
            // the sign alone cannot tell, and the last argument says it outright.
            showStatus(-index, text, pane, false);
        }
    } else {
        showStatus(-pane.count(), Str(StringKey::kstemptylist), pane, false);
    }
    // Also discards whatever a failed load left in the picture; pictureChanged must follow in both
    // cases so the view takes up the new content.
    if (!shown) ResetPicture(m_view->picture());
    m_view->pictureChanged();
    layoutPicture();
}

void MainWindow::showStatus(int index, const QString& text, const ListPane& list, bool ok)
{
    const StatusPanel0 panel0 = StatusPanel0For(index, list.count(), ok);
    m_statusPanels[0]->setText(panel0.text);
    m_statusPanels[2]->setText(text);
    const bool failure = panel0.failure;
    // Every panel takes the same style, red italics for a failure and upright black otherwise.
    // Fonts and palettes are set only when they differ, which spares needless layout and painting
    // while entries change quickly.
    for (QLabel* label : m_statusPanels) {
        QFont f = label->font();
        if (f.italic() != failure) {
            f.setItalic(failure);
            label->setFont(f);
        }
        QPalette p = label->palette();
        const QColor colour = failure ? QColor(255, 0, 0) : QColor(0, 0, 0);
        if (p.color(QPalette::WindowText) != colour) {
            p.setColor(QPalette::WindowText, colour);
            label->setPalette(p);
        }
    }
}

// Shows a copy of the picture. Without force, nothing happens while the view is set not to follow
// the run.
void MainWindow::showBitmap(const ImageBuffer* picture, bool force)
{
    if (!force && !m_state.viewFollowsRun) return;
    // While a run merges ahead, its result is seen through the last scaled picture it showed.
    if (picture == &m_state.result && m_state.runActive && m_view->showLastPreview()) return;
    m_view->showCopy(picture);
}

void MainWindow::layoutPicture()
{
    m_view->layoutPicture();
}

QPoint MainWindow::pointerPicturePoint() const
{
    return m_view->pointerPicturePoint();
}

// Stretch and zoom exclude each other: the zoom controls are hidden and disabled while the picture
// is stretched. The menu and tool bar pointers are tested for null, the view is not.
void MainWindow::applyStretch(bool on)
{
    if (m_stretchItem) m_stretchItem->setChecked(on);
    if (m_stretchButton) m_stretchButton->setChecked(on);
    for (QAction* a : { m_zoomSliderAction, m_zoom100Action, m_zoomLabelAction }) {
        if (!a) continue;
        a->setVisible(!on);
        a->setEnabled(!on);
    }
    m_view->setStretch(on);
    saveViewOptions();
}

// The slider leads: a new position is first given to it, and its signal calls this again with the
// values equal, which does the work once. A position outside the slider's range is clamped there,
// so label and view get the clamped value.
void MainWindow::setZoomPosition(int position)
{
    if (m_zoomSlider->value() != position) {
        m_zoomSlider->setValue(position); // comes back here through valueChanged
        return;
    }
    m_zoomLabel->setText(QStringLiteral(" Z = %1%2 ").arg(position).arg(QLatin1Char('%')));
    m_view->setZoom(position);
    saveViewOptions();
}

void MainWindow::setFlyOver(bool on)
{
    // Both controls show one setting, but the menu item is the one read by viewEntered, viewLeft
    // and saveViewOptions, so it has to be right before the save.
    if (m_flyItem->isChecked() != on) m_flyItem->setChecked(on);
    if (m_flyButton->isChecked() != on) m_flyButton->setChecked(on);
    saveViewOptions();
}

void MainWindow::wheelZoom(int steps, QPoint viewportPoint)
{
    // Scale and anchor are read first, while the old layout still holds; leaving stretch or
    // changing the zoom would alter both. The last step moves the picture so that the point under
    // the pointer stays there.
    const int position = WheelZoomPosition(m_view->scale(), steps);
    const QPointF anchor = m_view->pictureAt(viewportPoint);
    if (m_view->isStretch()) applyStretch(false);
    setZoomPosition(position);
    m_view->placePictureAt(anchor, viewportPoint);
}

void MainWindow::restoreSettings()
{
    const WindowLayout layout = LoadWindowLayout();
    if (!layout.geometry.isEmpty()) restoreGeometry(layout.geometry);
    if (!layout.splitter.isEmpty()) m_splitter->restoreState(layout.splitter);
    const ViewOptions options = LoadViewOptions();
    setZoomPosition(options.zoom);
    applyStretch(options.stretch);
    setFlyOver(options.flyOver);
    // Set last: each of the three calls above ends in saveViewOptions and would otherwise write a
    // half-restored mix over the stored options.
    m_storesViewOptions = true;
}

void MainWindow::saveViewOptions() const
{
    if (!m_storesViewOptions) return;
    SaveViewOptions({ m_view->isStretch(), m_view->zoom(), m_flyItem->isChecked() });
}

QString MainWindow::dialogFolder(DialogKind kind) const
{
    return DialogStartFolder(RememberedFolder(kind), m_state.left);
}

void MainWindow::runProgress(int position, int count)
{
    // A run without a known number of steps has no bar.
    if (count <= 0) return;
    m_meter.update(position, count, m_state.runClock.elapsed());
    m_progress->setRange(0, m_meter.count());
    m_progress->setValue(m_meter.position());
    m_progress->setFormat(m_meter.text());
    if (m_progress->isHidden()) m_progress->show();
    // The run lets input (and painting) run before it reports: paint now, so the bar tells
    // the entry just done rather than the one before it.
    m_progress->repaint();
}

void MainWindow::viewPointerMoved(QPoint viewPoint)
{
    const QPoint p = PictureCoordinates(viewPoint, m_view->scale());
    const ImageBuffer& picture = m_view->picture();
    QString text = PixelReadoutText(p.x(), p.y(), ReadPixel(picture, p.x(), p.y()));
    // The view shows the result (or a frame whose pixel is the result's there): name the frame
    // the pixel came from.
    const ImageBuffer& result = m_state.result;
    // The raw rows may be read only after these tests: equal sizes make the result's bounds hold
    // for both pictures, and a point outside or an empty picture stops here. A pixel takes 4
    // bytes, of which the first 3 are compared; for x = 10 these are bytes 40 to 42.
    if (picture.width() == result.width() && picture.height() == result.height() && p.x() >= 0
        && p.y() >= 0 && p.x() < result.width() && p.y() < result.height()
        && std::memcmp(picture.row(p.y()) + 4 * p.x(), result.row(p.y()) + 4 * p.x(), 3) == 0) {
        const QString from = SourceReadoutText(m_state.sources, result, p.x(), p.y());
        if (!from.isEmpty()) text += QStringLiteral(" // ") + from;
    }
    m_statusPanels[1]->setText(text);
}

void MainWindow::viewPressed(QPoint viewPoint, Qt::KeyboardModifiers modifiers)
{
    const QPoint p = PictureCoordinates(viewPoint, m_view->scale());
    // The two tests are independent: with Ctrl and Shift held together, the grid is filled and the
    // point is picked.
    if (modifiers & Qt::ControlModifier) {
        m_pixelGridWindow->fill(m_view->picture(), p.x(), p.y());
        KeepOnScreen(m_pixelGridWindow);
    }
    if (modifiers & Qt::ShiftModifier) pickPoint(p);
}

void MainWindow::pickPoint(QPoint p)
{
    const ImageBuffer& picture = m_view->picture();
    // Points are valid from 0 to width - 1 and height - 1, so an empty picture has none and the
    // earlier pick stays.
    if (p.x() < 0 || p.y() < 0 || p.x() >= picture.width() || p.y() >= picture.height()) return;
    const PixelRgb c = ReadPixel(picture, p.x(), p.y());
    m_state.pickedX = p.x();
    m_state.pickedY = p.y();
    m_state.pickedLevel = MeanLevel(c.r, c.g, c.b);
    openInfoImage();
}

// The keyboard's way to the pixel grid. Unlike a click on the view, the pointer may be anywhere
// when Space is pressed, hence the bounds test.
void MainWindow::fillPixValue(QPoint p)
{
    const ImageBuffer& picture = m_view->picture();
    if (p.x() < 0 || p.y() < 0 || p.x() >= picture.width() || p.y() >= picture.height()) return;
    m_pixelGridWindow->fill(picture, p.x(), p.y());
    KeepOnScreen(m_pixelGridWindow);
}

void MainWindow::viewEntered()
{
    if (!m_flyItem->isChecked()) return;
    // An open batch window takes over: its preview is shown instead of the right list.
    if (batchWindowShown()) {
        flyOverPreview();
        return;
    }
    // The right list's entry at the left list's caret is shown.
    if (!m_state.right.isEmpty()) showEntry(m_state.left.current(), m_state.right);
}

void MainWindow::viewLeft()
{
    if (!m_flyItem->isChecked()) return;
    // Mirrors the conditions of viewEntered: when entering showed nothing else, the left entry
    // need not be loaded again.
    if (m_state.right.isEmpty() && !batchWindowShown()) return;
    showEntry(m_state.left.current(), m_state.left);
}

// Returning false lets the event go on to its receiver, so clicks on the bars and the zoom label
// still do their usual work; true swallows it.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress
        && (watched == m_leftBar || watched == m_rightBar)) {
        makeCurrent(watched == m_leftBar ? ListSide::Left : ListSide::Right);
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress && watched == m_zoomLabel) {
        setZoomPosition(100);
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    // Key events travel up to the parents; take each one once, at its first receiver.
    QWidget* focus = QApplication::focusWidget();
    // With a focus widget, that one is the first receiver; without one, it is the window itself.
    if (focus ? widget != focus : widget != this) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods
        = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    if (key->key() == Qt::Key_Escape) {
        // Between runs Esc closes "Pixels Value", which the main window's clicks fill and so
        // seldom has the focus.
        if (!m_state.runActive && mods == Qt::NoModifier && m_pixelGridWindow
            && m_pixelGridWindow->isVisible()) {
            m_pixelGridWindow->close();
            return true;
        }
        // Only a request: the run has to look at the flag. The key is passed on, so Esc keeps its
        // normal effect as well.
        m_state.pauseRequested = true;
        return false;
    }
    if (key->key() == Qt::Key_K && mods == (Qt::ControlModifier | Qt::AltModifier)) {
        RunTickCommand(m_state.lists, TickCommand::CheckAll, m_host);
        return true;
    }
    // Swallowed for the whole window, so Space never reaches the focused list or button. Ctrl
    // fills the grid, any other combination picks the point.
    if (key->key() == Qt::Key_Space) {
        const QPoint p = pointerPicturePoint();
        if (mods & Qt::ControlModifier)
            fillPixValue(p);
        else
            pickPoint(p);
        // Picking or filling can bring up another window; taking the activation back lets the next
        // Space arrive here again.
        activateWindow();
        return true;
    }
    return false;
}

// Three ways out: a running merge refuses the close and is asked to stop, a result without unsaved
// work closes at once, and anything else asks first. The window layout is saved only on paths that
// really close.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_state.runActive) {
        // Closing in the middle of a run would leave it running behind a hidden window: stop it
        // first, then ask the close question once it has ended.
        m_state.stopRequested = true;
        m_state.pauseRequested = true;
        m_closeAfterRun = true;
        event->ignore();
        return;
    }
    if (!m_state.resultChanged || !HasResult(m_state)) { // a blank result holds no work
        SaveWindowLayout({ saveGeometry(), m_splitter->saveState() });
        m_pixelGridWindow->close();
        m_startNumberWindow->close();
        event->accept();
        return;
    }
    const QMessageBox::StandardButton answer
        = QMessageBox::question(this, Str(StringKey::lngquit), Str(StringKey::lngsaveprocimage),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        // Closing on Yes only once the result is written: a cancelled or failed save keeps the
        // window and the unsaved result.
        if (!SaveResultAs(m_state, m_host).written) {
            event->ignore();
            return;
        }
    } else if (answer != QMessageBox::No) {
        event->ignore();
        return;
    }
    // Reached after a written save or a No, so closing again does not repeat the question.
    m_state.resultChanged = false;
    SaveWindowLayout({ saveGeometry(), m_splitter->saveState() });
    m_pixelGridWindow->close();
    m_startNumberWindow->close();
    m_shellBrowser->close();
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    QStringList names;
    // Entering accepts any link, so those that are not local files are sorted out here; the list
    // may end up empty.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) names << url.toLocalFile();
    event->acceptProposedAction();
    DropFiles(m_state.lists, names, m_host);
}
