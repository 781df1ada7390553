/*
 * Lets the user pick picture files from a folder tree and a pane with the files of one folder.
 * Navigation goes through goToFolder(), which sets currentFolder and previousFolder; showFolders()
 * then brings models, views, address box and status panels in line. ShellFileModel filters the
 * pane by file type and makes thumbnails on worker threads, posting each result back to its own
 * thread. The icon view and the report view share that model and one selection, so a change of
 * view mode keeps the selected files. OK calls the handler given to setReturnHandler();
 * selectedPaths() gives the files.
 */
#include "lists/ui/shell_browser.h"

#include "core/parallel.h"
#include "core/picture_names.h"
#include "core/raw_codec.h"
#include "lang/string_table.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The RAW choice, after the design's choices.
constexpr const char* kRawTypeFilter
    = "Camera RAW (*.CR2;*.CR3;*.CRW;*.NEF;*.NRW;*.ARW;*.SR2;*.SRF;"
      "*.ORF;*.RAF;*.RW2;*.PEF;*.SRW;*.DNG;*.3FR;*.IIQ;*.ERF;*.MEF;"
      "*.MOS;*.MRW;*.X3F;*.KDC;*.DCR)";

// The item text is itself the filter: applyTypeFilter() hands it to passesTypeFilter(), which
// searches it for the extension in upper case. The patterns therefore have to stay in upper case,
// with their dots.
const char* const kTypeFilters[] = {
    "All Images (*.BMP;*.JPG;*.JPS;*.JPEG;*.PNG;*.TIF;*.TIFF;*.GIF)",
    "BMP Files (*.BMP)",
    "JPEG Files(*.JPG;*.JPS;*.JPEG)",
    "PNG Files (*.PNG)",
    "TIF Files (*.TIF;*.TIFF)",
    "GIF Files (*.GIF)",
    "All Files (*.*)",
    kRawTypeFilter,
};

// The view modes in menu order: item name and caption.
const struct {
    // Object name of the menu action. The row's position in this table is the mode number passed
    // to setViewMode().
    const char* name;
    const char* caption;
} kViewModes[] = {
    { "FilmStrip1", "FilmStrip" },
    { "Smallicon1", "Small icon" },
    { "List1", "List" },
    { "Report1", "Report" },
    { "Thumbnail1", "Thumbnail" },
    { "Largeicon1", "Large icon" },
    { "Tile1", "Tile" },
};

// Edge in pixels of a thumbnail in the FilmStrip and Thumbnail modes; it sets both the icon size
// of the view and the size pictures are reduced to.
constexpr int kThumbEdge = 96;

// Items of the icon views take the size of a whole icon and a line of text from the start:
// the view measures one item for all (uniform sizes), before any thumbnail has arrived.
class ShellItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Only grows the usual size, and only in icon mode. With 96-pixel icons and a 16-pixel
        // font an item is at least 104 wide and 120 high.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const auto* view = qobject_cast<const QListView*>(parent());
        if (view && view->viewMode() == QListView::IconMode) {
            const QSize icon = view->iconSize();
            size = size.expandedTo(
                QSize(icon.width() + 8, icon.height() + option.fontMetrics.height() + 8));
        }
        return size;
    }
};

// Absolute path without "..", doubled or trailing slashes: "/a/b/../c/" becomes "/a/c".
// filterAcceptsRow() compares folders as plain text, so they need this one spelling.
QString CleanFolder(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

} // namespace

ShellFileModel::ShellFileModel(QFileSystemModel* source, QObject* parent)
    : QSortFilterProxyModel(parent)
    , m_fs(source)
{
    // One core is left for the user interface, but at least one thread remains: 8 usable cores
    // give 7 threads, 1 gives 1.
    m_pool.setMaxThreadCount(std::max(1, UsableCores() - 1));
    setSourceModel(source);
}

ShellFileModel::~ShellFileModel()
{
    // Jobs still queued are dropped; running ones are waited for, because they post their result
    // to this object.
    m_pool.clear();
    m_pool.waitForDone();
}

void ShellFileModel::setFolder(const QString& folder)
{
    // Clearing the pool does not stop jobs that are already running. The new generation number
    // makes thumbnailReady() drop their late results, and the emptied pending set lets paths be
    // asked for again.
    m_pool.clear();
    m_pending.clear();
    m_thumbs.clear();
    ++m_generation;
    m_folder = CleanFolder(folder);
    // After m_folder is set, because filterAcceptsRow() compares with it. The filter runs again
    // for all rows.
    invalidateFilter();
}

void ShellFileModel::setTypeFilter(const QString& filter)
{
    m_filter = filter;
    // The thumbnails stay: the folder is the same, and files that come back into view can use
    // them.
    invalidateFilter();
}

bool ShellFileModel::passesTypeFilter(const QString& fileName, const QString& filter)
{
    // Tested first, so that names without an extension pass as well.
    if (filter.contains(QLatin1String("*.*"))) return true;
    // The RAW choice (in any language) takes whole extensions only.
    if (filter.contains(QLatin1String("*.CR2;"))) return IsRawName(fileName);
    // The extension with its dot is looked up in the filter's text: "a.b.jpg" gives ".JPG", which
    // the JPEG choice contains. A name without a dot fails.
    const int dot = int(fileName.lastIndexOf(u'.'));
    if (dot < 0) return false;
    return filter.contains(fileName.mid(dot).toUpper());
}

void ShellFileModel::setThumbnailSize(int edge)
{
    // Thumbnails already made survive a switch between two modes of the same size, such as
    // FilmStrip and Thumbnail.
    if (edge == m_edge) return;
    m_edge = edge;
    m_pool.clear();
    m_pending.clear();
    m_thumbs.clear();
    ++m_generation;
    // Only the pictures have changed, not the rows, so the view is asked to fetch the decorations
    // again and the filter is left alone.
    const QModelIndex root = mapFromSource(m_fs->index(m_folder));
    const int rows = rowCount(root);
    if (rows > 0)
        emit dataChanged(index(0, 0, root), index(rows - 1, 0, root), { Qt::DecorationRole });
}

bool ShellFileModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // Rows outside the shown folder pass, its parent folders above all: a proxy model cannot map a
    // folder whose ancestors are filtered out, and the views need that folder as their root.
    if (m_fs->filePath(sourceParent) != m_folder) return true;
    const QModelIndex i = m_fs->index(sourceRow, 0, sourceParent);
    // The tree shows the folders; the file pane lists files only.
    if (m_fs->isDir(i)) return false;
    return passesTypeFilter(m_fs->fileName(i), m_filter);
}

QVariant ShellFileModel::data(const QModelIndex& index, int role) const
{
    // Size 0 means no thumbnails: the file-system icon of the base class is used, as it is for
    // every other column.
    if (role != Qt::DecorationRole || m_edge <= 0 || index.column() != 0)
        return QSortFilterProxyModel::data(index, role);
    const QString path = m_fs->filePath(mapToSource(index));
    const auto found = m_thumbs.constFind(path);
    if (found != m_thumbs.constEnd()) return *found;
    // The view asks for the same row many times while a job runs; the pending set keeps it to one
    // job for each path.
    if (!m_pending.contains(path) && !m_fs->isDir(mapToSource(index))) {
        m_pending.insert(path);
        // Copied here, on the model's thread, so that the job works with the values of the moment
        // it was queued and never reads the members.
        const int generation = m_generation;
        const int edge = m_edge;
        // data() is const, but the finished job has to call thumbnailReady(), which changes the
        // model.
        auto* self = const_cast<ShellFileModel*>(this);
        m_pool.start([self, path, generation, edge] {
            if (IsRawName(path)) {
                // The camera's own preview: developing the raw data would take seconds.
                ImageBuffer preview;
                // Stays null when the preview cannot be loaded. The null image is posted all the
                // same, and thumbnailReady() then leaves the file-system icon in place.
                QImage image;
                if (LoadRawPreview(preview, path).ok)
                    image = QImage(preview.bits(), preview.width(), preview.height(),
                        qsizetype(preview.stride()), QImage::Format_RGB32)
                                .scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                QMetaObject::invokeMethod(
                    self,
                    [self, path, generation, image] {
                        self->thumbnailReady(path, generation, image);
                    },
                    Qt::QueuedConnection);
                return;
            }
            QImageReader reader(path);
            // Turns the picture by the orientation stored in the file, as cameras write it.
            reader.setAutoTransform(true);
            // Taken from the file without decoding the picture, so that a large one can be reduced
            // while it is read: 6000 x 4000 at edge 96 is read as 96 x 64. Smaller pictures are
            // not enlarged.
            const QSize size = reader.size();
            if (size.isValid() && (size.width() > edge || size.height() > edge))
                reader.setScaledSize(size.scaled(edge, edge, Qt::KeepAspectRatio));
            QImage image = reader.read();
            // Catches pictures whose size was not known before reading.
            if (!image.isNull() && (image.width() > edge || image.height() > edge))
                image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // Queued, so that thumbnailReady() runs on the model's thread: the members are used
            // there without a lock, and a QPixmap belongs to the GUI thread.
            QMetaObject::invokeMethod(
                self,
                [self, path, generation, image] { self->thumbnailReady(path, generation, image); },
                Qt::QueuedConnection);
        });
    }
    // The file-system icon stands in until the thumbnail arrives and dataChanged makes the view
    // ask again.
    return QSortFilterProxyModel::data(index, role);
}

void ShellFileModel::thumbnailReady(const QString& path, int generation, const QImage& image)
{
    // The folder or the thumbnail size changed while the job ran.
    if (generation != m_generation) return;
    // Not readable: the file-system icon stays, and the path stays pending so that it is not
    // asked again.
    if (image.isNull()) return;
    m_pending.remove(path);
    m_thumbs.insert(path, QPixmap::fromImage(image));
    const QModelIndex i = mapFromSource(m_fs->index(path));
    // A file that the type filter hides by now has no row to repaint; its thumbnail is kept all
    // the same.
    if (i.isValid()) emit dataChanged(i, i, { Qt::DecorationRole });
}

ShellBrowser::ShellBrowser(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FormVirtualShellExplorer"));
    // Given at creation so that language files, which skip untitled windows, reach it.
    setWindowTitle(QStringLiteral("Select Pictures"));
    resize(900, 600);

    // Two file-system models: the tree's is rooted at the whole file system, while the root path
    // of the file pane's follows the current folder.
    m_treeFs = new QFileSystemModel(this);
    m_treeFs->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_treeFs->setRootPath(QString());
    m_fileFs = new QFileSystemModel(this);
    m_fileFs->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    m_fileFs->setReadOnly(true);
    m_files = new ShellFileModel(m_fileFs, this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);

    // Shortcuts to well-known folders.
    auto* places = new QToolBar(this);
    places->setObjectName(QStringLiteral("FolderShortcuts1"));
    // Adds a shortcut to a folder. Whether the folder exists is looked up once, here: a missing
    // one leaves its action disabled.
    const auto place
        = [this, places](const char* name, const QString& caption, const QString& folder) {
              QAction* a = places->addAction(caption);
              a->setObjectName(QLatin1String(name));
              a->setEnabled(!folder.isEmpty() && QFileInfo(folder).isDir());
              connect(a, &QAction::triggered, this, [this, folder] { goToFolder(folder); });
          };
    place("Desktop1", QStringLiteral("Desktop"),
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    place("Drives1", QStringLiteral("Drives"), QDir::rootPath());
    place("Pictures1", QStringLiteral("Pictures"),
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    place("Network1", QStringLiteral("Network"), QStringLiteral("/mnt"));
    place("Profile1", QStringLiteral("Profile"), QDir::homePath());
    place("Recent1", QStringLiteral("Recent"),
        QDir::homePath() + QStringLiteral("/.local/share/RecentDocuments"));
    outer->addWidget(places);

    // Address box and tool buttons, on a panel of their own: the address box holds a path of
    // this machine, so language files must neither capture it nor hand it one.
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    m_address = new QLineEdit(bar);
    m_address->setObjectName(QStringLiteral("ShellComboBox1"));
    // A text that is no folder changes nothing, and the box goes back to the current folder.
    connect(m_address, &QLineEdit::returnPressed, this, [this] {
        if (!goToFolder(m_address->text())) m_address->setText(currentFolder);
    });
    row->addWidget(m_address, 1);
    // Adds a button to the bar and returns it, since the View and Select buttons get a menu as
    // well.
    const auto tool = [this, bar, row](const QString& name, const QString& caption,
                          QStyle::StandardPixmap icon, std::function<void()> act) {
        auto* b = new QToolButton(bar);
        b->setObjectName(name);
        b->setText(caption);
        b->setToolTip(caption);
        b->setIcon(style()->standardIcon(icon));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        connect(b, &QToolButton::clicked, this, std::move(act));
        row->addWidget(b);
        return b;
    };
    tool(QStringLiteral("ToolButtonBack"), QStringLiteral("Back to folder"), QStyle::SP_ArrowBack,
        [this] { backToFolder(); });
    tool(QStringLiteral("ToolButtonParent"), QStringLiteral("Parent folder"),
        QStyle::SP_FileDialogToParent, [this] { parentFolder(); });
    tool(QStringLiteral("ToolButtonNewFolder"), QStringLiteral("New folder"),
        QStyle::SP_FileDialogNewFolder, [this] { newFolder(); });

    // A click on the button itself goes to the Thumbnail mode; its arrow opens the menu with all
    // modes.
    m_viewButton = tool(QStringLiteral("ToolButtonView"), QStringLiteral("View"),
        QStyle::SP_FileDialogDetailedView, [this] { setViewMode(Thumbnail); });
    auto* viewMenu = new QMenu(m_viewButton);
    viewMenu->setObjectName(QStringLiteral("PopupMenuView"));
    m_modes = new QActionGroup(this);
    m_modes->setExclusive(true);
    // Runs over the 7 rows of kViewModes. The index is stored as the action's data, by which
    // setViewMode() finds the action to check.
    for (int i = 0; i < 7; ++i) {
        QAction* a = viewMenu->addAction(QLatin1String(kViewModes[i].caption));
        a->setObjectName(QLatin1String(kViewModes[i].name));
        a->setCheckable(true);
        a->setData(i);
        m_modes->addAction(a);
        connect(a, &QAction::triggered, this, [this, i] { setViewMode(i); });
    }
    m_viewButton->setMenu(viewMenu);
    m_viewButton->setPopupMode(QToolButton::MenuButtonPopup);

    m_selectButton = tool(QStringLiteral("ToolButtonSelect"), QStringLiteral("Select"),
        QStyle::SP_DialogApplyButton, [this] { selectAll(); });
    auto* selectMenu = new QMenu(m_selectButton);
    selectMenu->setObjectName(QStringLiteral("PopupMenuSelect"));
    const auto selectItem = [this, selectMenu](const QString& name, const QString& caption,
                                const QString& key, void (ShellBrowser::*act)()) {
        QAction* a = selectMenu->addAction(caption);
        a->setObjectName(name);
        a->setShortcut(QKeySequence(key));
        addAction(a); // the shortcut works anywhere in the window
        connect(a, &QAction::triggered, this, act);
    };
    selectItem(QStringLiteral("Selectall1"), QStringLiteral("Select all"), QStringLiteral("Ctrl+A"),
        &ShellBrowser::selectAll);
    selectItem(QStringLiteral("InvertSelection1"), QStringLiteral("Invert Selection"),
        QStringLiteral("Ctrl+I"), &ShellBrowser::invertSelection);
    selectItem(QStringLiteral("Unselectall1"), QStringLiteral("Unselect all"),
        QStringLiteral("Ctrl+U"), &ShellBrowser::unselectAll);
    m_selectButton->setMenu(selectMenu);
    m_selectButton->setPopupMode(QToolButton::MenuButtonPopup);
    outer->addWidget(bar);

    // Tree and file pane.
    auto* split = new QSplitter(Qt::Horizontal, this);
    m_tree = new QTreeView(split);
    m_tree->setObjectName(QStringLiteral("ShellTreeView1"));
    m_tree->setModel(m_treeFs);
    // Leaves only the name column of the file-system model.
    for (int c = 1; c < m_treeFs->columnCount(); ++c)
        m_tree->hideColumn(c);
    m_tree->setHeaderHidden(true);
    // Passes fromTree, so that a choice in the tree leaves no folder to go back to.
    const auto treeMoved = [this](const QModelIndex& i) {
        if (i.isValid()) goToFolder(m_treeFs->filePath(i), true);
    };
    connect(m_tree, &QTreeView::clicked, this, treeMoved);
    connect(m_tree, &QTreeView::activated, this, treeMoved);

    m_stack = new QStackedWidget(split);
    m_iconView = new QListView(m_stack);
    m_iconView->setObjectName(QStringLiteral("ShellListView1"));
    m_iconView->setModel(m_files);
    m_iconView->setUniformItemSizes(true);
    m_iconView->setItemDelegate(new ShellItemDelegate(m_iconView));
    m_iconView->setResizeMode(QListView::Adjust);
    m_iconView->setMovement(QListView::Static);
    m_iconView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_iconView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_reportView = new QTreeView(m_stack);
    m_reportView->setObjectName(QStringLiteral("ShellReportView1"));
    m_reportView->setModel(m_files);
    // With no branches and nothing to expand, the tree view looks like a flat table.
    m_reportView->setRootIsDecorated(false);
    m_reportView->setItemsExpandable(false);
    m_reportView->setUniformRowHeights(true);
    m_reportView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_reportView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One selection for both views, set after their setModel() calls, as each of those installs a
    // selection model of its own.
    m_selection = new QItemSelectionModel(m_files, this);
    m_iconView->setSelectionModel(m_selection);
    m_reportView->setSelectionModel(m_selection);
    m_stack->addWidget(m_iconView);
    m_stack->addWidget(m_reportView);
    connect(m_selection, &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& i) {
        // In the report view the current cell can lie in any column, so the name is taken from
        // column 0 of its row.
        if (i.isValid()) m_panels[2]->setText(i.siblingAtColumn(0).data().toString());
    });
    split->addWidget(m_tree);
    split->addWidget(m_stack);
    split->setStretchFactor(1, 3);
    outer->addWidget(split, 1);

    // Bottom panel.
    auto* bottom = new QHBoxLayout;
    auto* typeLabel = new QLabel(QStringLiteral("File Type:"), this);
    typeLabel->setObjectName(QStringLiteral("Label1"));
    bottom->addWidget(typeLabel);
    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("ComboBoxFilter"));
    m_type->setEditable(false);
    for (const char* f : kTypeFilters)
        m_type->addItem(QLatin1String(f));
    bottom->addWidget(m_type, 1);
    auto* nameLabel = new QLabel(QStringLiteral("Filename:"), this);
    nameLabel->setObjectName(QStringLiteral("Label2"));
    bottom->addWidget(nameLabel);
    m_fileName = new QLineEdit(QStringLiteral("*.*"), this);
    m_fileName->setObjectName(QStringLiteral("EditFileName"));
    m_fileName->setEnabled(false);
    bottom->addWidget(m_fileName, 1);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("ButtonOk"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("ButtonCancel"));
    bottom->addWidget(m_ok);
    bottom->addWidget(m_cancel);
    outer->addLayout(bottom);
    // The handler is looked up at the click, so it can be set after construction; with none, OK
    // does nothing.
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (m_handler) m_handler();
    });
    connect(m_cancel, &QPushButton::clicked, this, &QWidget::close);

    auto* status = new QStatusBar(this);
    status->setObjectName(QStringLiteral("StatusBar1"));
    status->setSizeGripEnabled(false);
    // Panel 0 shows the previous folder after a '!', panel 1 the current folder, and panel 2,
    // twice as wide in stretch, the current file or a message.
    for (int p = 0; p < 3; ++p) {
        m_panels[p] = new QLabel(this);
        status->addWidget(m_panels[p], p == 2 ? 2 : 1);
    }
    outer->addWidget(status);

    // Connected only after the box is filled, because the first item added already changes the
    // current index. The first choice is therefore applied by hand below.
    connect(m_type, &QComboBox::currentIndexChanged, this,
        [this](int choice) { applyTypeFilter(choice); });
    applyTypeFilter(0);
    setViewMode(Thumbnail);
    // Comes last: showFolders() writes to the views, the address box and the panels, which all
    // have to exist by now.
    goToFolder(QDir::currentPath(), true);
}

void ShellBrowser::setReturnHandler(std::function<void()> handler, QWidget* owner)
{
    // Replaces any earlier handler. An empty one turns the OK button off in effect.
    m_handler = std::move(handler);
    m_owner = owner;
}

QAbstractItemView* ShellBrowser::filePane() const
{
    // The report view serves one mode only; all others share the icon view.
    return m_mode == Report ? static_cast<QAbstractItemView*>(m_reportView) : m_iconView;
}

QStringList ShellBrowser::selectedPaths() const
{
    // The icon views select the name column only, the report view whole rows.
    QModelIndexList rows;
    const QModelIndexList picked = m_selection->selectedIndexes();
    // Keeps one index for each file: a report row with four selected columns would otherwise give
    // its path four times.
    for (const QModelIndex& i : picked)
        if (i.column() == 0) rows << i;
    // Selected indexes come in the order of the selection ranges; sorting by row gives the files
    // in the order shown.
    std::sort(rows.begin(), rows.end(),
        [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList out;
    for (const QModelIndex& i : rows)
        out << m_fileFs->filePath(m_files->mapToSource(i));
    return out;
}

bool ShellBrowser::goToFolder(const QString& folder, bool fromTree)
{
    // On failure nothing changes, neither the folders nor the views.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
    // Worked out before previousFolder is assigned: backToFolder() passes previousFolder itself by
    // reference, so folder changes with the next line.
    const QString clean = CleanFolder(folder);
    // One step is remembered. Going from /a to /b keeps /a; going back then keeps /b, so Back
    // swaps between the two. A move from the tree clears it.
    previousFolder = fromTree ? QString() : currentFolder;
    currentFolder = clean;
    showFolders();
    return true;
}

void ShellBrowser::showFolders()
{
    // The selection belongs to the folder being left, so it goes before the models change.
    m_selection->clear();
    m_fileFs->setRootPath(currentFolder);
    m_files->setFolder(currentFolder);
    // Mapped after setFolder(), because the filter has to run for the new folder before its proxy
    // index is taken.
    const QModelIndex root = m_files->mapFromSource(m_fileFs->index(currentFolder));
    m_iconView->setRootIndex(root);
    m_reportView->setRootIndex(root);
    // Setting the current index by code emits neither clicked nor activated, so the tree does not
    // call goToFolder() again.
    const QModelIndex inTree = m_treeFs->index(currentFolder);
    if (inTree.isValid()) {
        m_tree->setCurrentIndex(inTree);
        m_tree->scrollTo(inTree);
    }
    m_address->setText(currentFolder);
    m_panels[0]->setText(u'!' + previousFolder);
    m_panels[1]->setText(currentFolder);
}

void ShellBrowser::backToFolder()
{
    // Empty after a move from the tree, and then nothing happens.
    if (!previousFolder.isEmpty()) goToFolder(previousFolder);
}

void ShellBrowser::parentFolder()
{
    QDir dir(currentFolder);
    // Fails at the root of the file system, which leaves the folder as it is.
    if (dir.cdUp()) goToFolder(dir.absolutePath());
}

void ShellBrowser::newFolder()
{
    const QString name = QStringLiteral("Nouveau dossier");
    // mkdir() also fails when a folder of that name exists. The file pane lists no folders, so the
    // status panel reports the result.
    if (QDir(currentFolder).mkdir(name))
        m_panels[2]->setText(FormatText(Str(StringKey::lngfoldercreated), name));
    else
        m_panels[2]->setText(Str(StringKey::lngfoldernotcreated));
}

void ShellBrowser::setViewMode(int mode)
{
    // Mode numbers outside the table are ignored.
    if (mode < FilmStrip || mode > Tile) return;
    m_mode = mode;
    const auto actions = m_modes->actions();
    // Needed because the mode also changes without the menu, by the View button and the
    // constructor. setChecked() does not emit triggered, so this does not come back here.
    for (QAction* a : actions)
        a->setChecked(a->data().toInt() == mode);
    if (mode == Report) {
        // The report view shows file-system icons; the settings below concern the icon view only.
        m_files->setThumbnailSize(0);
        m_stack->setCurrentWidget(m_reportView);
        return;
    }
    const bool icons
        = mode == FilmStrip || mode == SmallIcon || mode == Thumbnail || mode == LargeIcon;
    m_iconView->setViewMode(icons ? QListView::IconMode : QListView::ListMode);
    m_iconView->setFlow(icons ? QListView::LeftToRight : QListView::TopToBottom);
    // A film strip is one row running left to right, which therefore scrolls sideways.
    m_iconView->setWrapping(mode != FilmStrip);
    const int edge = mode == FilmStrip || mode == Thumbnail ? kThumbEdge
        : mode == LargeIcon || mode == Tile                 ? 48
                                                            : 16;
    m_iconView->setIconSize(QSize(edge, edge));
    // The large thumbnails get a fixed grid, 128 x 128 for an edge of 96, and tiles a wide one
    // with room for the name beside the icon. An empty size means no grid: items then take the
    // size from ShellItemDelegate.
    if (mode == FilmStrip || mode == Thumbnail)
        m_iconView->setGridSize(QSize(edge + 32, edge + 32));
    else if (mode == Tile)
        m_iconView->setGridSize(QSize(240, 56));
    else
        m_iconView->setGridSize(QSize());
    // QListView ties its movement and resize defaults to the view mode, so both are stated again
    // after the change: items stay in place and the layout follows the width.
    m_iconView->setMovement(QListView::Static);
    m_iconView->setResizeMode(QListView::Adjust);
    // Only the two modes with 96-pixel icons load pictures; 0 stops the thumbnail jobs for the
    // others.
    m_files->setThumbnailSize(mode == FilmStrip || mode == Thumbnail ? kThumbEdge : 0);
    m_stack->setCurrentWidget(m_iconView);
}

void ShellBrowser::selectAll()
{
    const QModelIndex root = m_iconView->rootIndex();
    const int rows = m_files->rowCount(root);
    // Without rows there is no last index to build a range from.
    if (rows == 0) return;
    // The range covers the name column, and Rows widens it to whole rows, so the report view shows
    // them fully selected. Files hidden by the type filter are not rows and stay out.
    m_selection->select(
        QItemSelection(m_files->index(0, 0, root), m_files->index(rows - 1, 0, root)),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void ShellBrowser::invertSelection()
{
    const QModelIndex root = m_iconView->rootIndex();
    const int rows = m_files->rowCount(root);
    if (rows == 0) return;
    // Toggle turns each row over by itself, so with rows 0 and 1 of 4 selected, rows 2 and 3 are
    // selected afterwards.
    m_selection->select(
        QItemSelection(m_files->index(0, 0, root), m_files->index(rows - 1, 0, root)),
        QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

void ShellBrowser::unselectAll()
{
    // Unlike clear(), this keeps the current index, so the keyboard position is not lost.
    m_selection->clearSelection();
}

void ShellBrowser::applyTypeFilter(int choice)
{
    // The box reports -1 when it has no current item.
    if (choice < 0) return;
    extFilter = m_type->itemText(choice);
    // Done before the filter changes, so that no file the new filter hides stays selected and
    // reaches selectedPaths().
    m_selection->clear();
    m_files->setTypeFilter(extFilter);
    // The filter moved rows of the current folder in and out; the root stays that folder.
    const QModelIndex root = m_files->mapFromSource(m_fileFs->index(currentFolder));
    m_iconView->setRootIndex(root);
    m_reportView->setRootIndex(root);
}
