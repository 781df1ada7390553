// The tool windows of the Process menu: created with the main window, hidden, and reached
// through the menu items, the view's Shift+click and the Space key.
#include "app/form_main.h"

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
#include "process/ui/form_create_img.h"
#include "process/ui/form_factor.h"
#include "process/ui/form_rgb_align.h"
#include "process/ui/form_sample.h"
#include "process/ui/form_search.h"
#include "view/picture_view.h"
#include "view/pixel_readout.h"

#include <QAction>

void MainWindow::setUpToolWindows()
{
    m_formCreateImg = new InfoImageWindow(m_host, this);
    m_formFactor = new BatchWindow(this);
    m_formSearch = new SearchWindow(this);
    m_formSample = new SampleWindow(this);
    m_formRgbAlign = new RgbAlignWindow(this);
    for (QWidget* w : { static_cast<QWidget*>(m_formCreateImg), static_cast<QWidget*>(m_formFactor),
             static_cast<QWidget*>(m_formSearch), static_cast<QWidget*>(m_formSample),
             static_cast<QWidget*>(m_formRgbAlign) })
        w->hide();

    // Menu items of commands that run over the lists are disabled while a run goes on.
    const auto enable = [this](const QString& name, bool isRun, std::function<void()> handler) {
        QAction* a = action(name);
        Q_ASSERT(a);
        if (!a) return;
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
        if (isRun) m_runActions.push_back(a);
    };
    // The non-modal windows need a list to work on.
    const auto showOnList = [this](QWidget* window) {
        if (m_state.left.isEmpty()) {
            m_host.showMessage(Str(kstemptylist), Str(kstemptylist));
            return false;
        }
        window->show();
        window->raise();
        window->activateWindow();
        return true;
    };
    const auto currentLeft = [this] {
        const ListPane& left = m_state.left;
        return left.isValidIndex(left.current()) ? left.current() : 0;
    };

    enable(QStringLiteral("Createablackimage1"), true, [this] {
        runCommand([this] { (void)CreateBlackImage(m_state, m_host, m_view->picture()); });
    });
    enable(QStringLiteral("MaximumSearch1"), true,
        [this] { runCommand([this] { (void)MaxSearchRun(m_state, m_host); }); });
    enable(QStringLiteral("MovingMax1"), true, [this] {
        runCommand([this] {
            m_host.setStatusText(2, QString());
            if (m_state.left.isEmpty()) return;
            MovingMaxOptions options;
            if (!m_formSample->ask(m_state.left.count(), options)) return;
            const RunReport report = MovingMax(m_state, m_host, options);
            for (const QString& name : report.written)
                m_state.right.add(name, true, true);
            if (!report.written.isEmpty()) paneChanged(m_state.right);
        });
    });
    enable(QStringLiteral("Infoimage1"), false, [this] {
        // The stored point stays; its level is read again from the view.
        const ImageBuffer& picture = m_view->picture();
        const int x = m_state.pickedX;
        const int y = m_state.pickedY;
        if (x >= 0 && y >= 0 && x < picture.width() && y < picture.height()) {
            const PixelRgb c = ReadPixel(picture, x, y);
            m_state.pickedLevel = (c.r + c.g + c.b) / 3;
        }
        openInfoImage();
    });

    const char* batchItems[kBatchOperationCount] = { "SubImageDark1", "AddImage1", "DivImageFlat1",
        "MultiplyImage1", "SquareImage1", "CubeImage1", "PowerImage1" };
    for (int i = 0; i < kBatchOperationCount; ++i) {
        const auto op = BatchOperation(i);
        enable(QLatin1String(batchItems[i]), false, [this, op, showOnList] {
            if (!m_state.left.isEmpty()) m_formFactor->chooseOperation(op);
            (void)showOnList(m_formFactor);
        });
    }
    connect(m_formFactor, &BatchWindow::previewRequested, this, [this] {
        runCommand(
            [this] { (void)RunBatchOperation(m_state, m_host, m_formFactor->inputs(), false); });
    });
    connect(m_formFactor, &BatchWindow::applyToAllRequested, this, [this] {
        runCommand(
            [this] { (void)RunBatchOperation(m_state, m_host, m_formFactor->inputs(), true); });
    });
    const auto showOriginal = [this, currentLeft] {
        if (m_state.runActive) return;
        showEntry(currentLeft(), m_state.left);
    };
    connect(m_formFactor, &BatchWindow::originalRequested, this, showOriginal);
    connect(m_formFactor, &BatchWindow::createMaskRequested, this, [this] {
        const ImageBuffer& picture = m_view->picture();
        m_formCreateImg->setPicture(
            picture.width(), picture.height(), DepthCodeToBits(picture.depthCode()));
        m_formCreateImg->setOwner([this] {
            const InfoImageState& info = m_formCreateImg->info();
            if (!info.maskCreated) return;
            m_formFactor->maskCreated(info.filename, info.colour);
            m_formCreateImg->clearMaskCreated();
        });
        m_formCreateImg->show();
        m_formCreateImg->raise();
    });

    enable(QStringLiteral("RGBAlignment1"), false,
        [this, showOnList] { (void)showOnList(m_formRgbAlign); });
    connect(m_formRgbAlign, &RgbAlignWindow::previewRequested, this, [this] {
        runCommand([this] { (void)DoRgbAlign(m_state, m_host, m_formRgbAlign->shifts(), false); });
    });
    connect(m_formRgbAlign, &RgbAlignWindow::applyToAllRequested, this, [this] {
        runCommand([this] { (void)DoRgbAlign(m_state, m_host, m_formRgbAlign->shifts(), true); });
    });
    connect(m_formRgbAlign, &RgbAlignWindow::originalRequested, this, showOriginal);

    const struct {
        const char* name;
        SearchCommand command;
    } searches[] = {
        { "Search1", SearchCommand::Search },
        { "SearchSave1", SearchCommand::SearchAndSave },
        { "ShowSave1", SearchCommand::ShowAndSave },
        { "CropSave1", SearchCommand::CropAndSave },
    };
    for (const auto& s : searches) {
        const SearchCommand command = s.command;
        enable(QLatin1String(s.name), true, [this, command] {
            runCommand([this, command] {
                (void)RunSearch(m_state, m_host, command, m_formSearch->dialogState(),
                    [this](SearchDialogState& dialog) {
                        lowerTopWindows(true);
                        const bool ok = m_formSearch->ask(dialog);
                        lowerTopWindows(false);
                        return ok;
                    });
            });
        });
    }
    connect(m_formSearch, &SearchWindow::clearRightRequested, this, [this] {
        makeCurrent(ListSide::Right);
        ClearRightList(m_state.lists, m_host);
    });
}

void MainWindow::openInfoImage()
{
    const ImageBuffer& picture = m_view->picture();
    m_formCreateImg->setPicture(
        picture.width(), picture.height(), DepthCodeToBits(picture.depthCode()));
    m_formCreateImg->setPoint(m_state.pickedX, m_state.pickedY, m_state.pickedLevel);
    // The info return: the point comes back, and a created picture joins the right list.
    m_formCreateImg->setOwner([this] {
        const InfoImageState& info = m_formCreateImg->info();
        m_state.pickedX = info.pointX;
        m_state.pickedY = info.pointY;
        m_state.pickedLevel = info.level;
        if (!info.maskCreated) return;
        const int index = m_state.right.add(info.filename, true, true);
        paneChanged(m_state.right);
        makeCurrent(ListSide::Right);
        showEntry(index, m_state.right);
        m_formCreateImg->clearMaskCreated();
    });
    m_formCreateImg->update();
    if (!m_formCreateImg->isVisible()) m_formCreateImg->show();
}

bool MainWindow::batchWindowShown() const
{
    return m_formFactor && m_formFactor->isVisible();
}

void MainWindow::flyOverPreview()
{
    const ListPane& left = m_state.left;
    if (!left.isValidIndex(left.current()) || !left.entry(left.current()).enabled) return;
    m_formFactor->preview();
}
