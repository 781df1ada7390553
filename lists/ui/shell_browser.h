#pragma once

#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QThreadPool>
#include <QWidget>

#include <functional>

class QAbstractItemView;
class QActionGroup;
class QComboBox;
class QFileSystemModel;
class QItemSelectionModel;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTreeView;

// The files of one folder of a QFileSystemModel, filtered by a type-filter text, with
// thumbnails made on worker threads when asked for. Rows outside that folder pass untouched so
// the folder's index stays reachable.
class ShellFileModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ShellFileModel(QFileSystemModel* source, QObject* parent = nullptr);
    ~ShellFileModel() override;

    // The folder whose files are filtered; drops queued thumbnail jobs of the former one.
    void setFolder(const QString& folder);
    // A file passes when filter contains "*.*" or the file's upper-cased extension (dot
    // included, not empty).
    void setTypeFilter(const QString& filter);
    static bool passesTypeFilter(const QString& fileName, const QString& filter);
    // Thumbnails of the given edge in the decoration role; 0 gives the file-system icons.
    void setThumbnailSize(int edge);
    int thumbnailCount() const { return int(m_thumbs.size()); }

    QVariant data(const QModelIndex& index, int role) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    void thumbnailReady(const QString& path, int generation, const QImage& image);

    QFileSystemModel* m_fs;
    QString m_folder;
    QString m_filter;
    int m_edge = 0;
    int m_generation = 0;
    mutable QHash<QString, QPixmap> m_thumbs;
    mutable QSet<QString> m_pending;
    mutable QThreadPool m_pool;
};

// The shell browser (ShellBrowser): a folder tree, a pane of the current folder's
// files with view modes and thumbnails, a type filter, and OK that calls the return handler
// and stays open. Non-modal.
class ShellBrowser : public QWidget {
    Q_OBJECT
public:
    // The view modes, numbered as in the menu.
    enum ViewMode { FilmStrip, SmallIcon, List, Report, Thumbnail, LargeIcon, Tile };

    explicit ShellBrowser(QWidget* parent = nullptr);

    // The handler OK calls and the window it belongs to.
    void setReturnHandler(std::function<void()> handler, QWidget* owner);
    QWidget* owner() const { return m_owner; }

    // The full paths of the files selected in the file pane, in the pane's order.
    QStringList selectedPaths() const;

    QString currentFolder;
    QString previousFolder;
    QString extFilter;

    // Moves the file pane to a folder; fromTree resets the previous folder to empty, otherwise
    // the former current folder becomes the previous one. False for a missing folder.
    bool goToFolder(const QString& folder, bool fromTree = false);
    void backToFolder();
    void parentFolder();
    void newFolder();
    void setViewMode(int mode);
    int viewMode() const { return m_mode; }
    void selectAll();
    void invertSelection();
    void unselectAll();

    QTreeView* folderTree() const { return m_tree; }
    QAbstractItemView* filePane() const;
    ShellFileModel* fileModel() const { return m_files; }
    QComboBox* typeFilterBox() const { return m_type; }
    QLineEdit* addressBox() const { return m_address; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* statusPanel(int panel) const { return m_panels[panel]; }

private:
    void applyTypeFilter(int choice);
    void showFolders();

    std::function<void()> m_handler;
    QWidget* m_owner = nullptr;
    QFileSystemModel* m_treeFs;
    QFileSystemModel* m_fileFs;
    ShellFileModel* m_files;
    QItemSelectionModel* m_selection;
    QTreeView* m_tree;
    QStackedWidget* m_stack;
    QListView* m_iconView;
    QTreeView* m_reportView;
    QLineEdit* m_address;
    QComboBox* m_type;
    QLineEdit* m_fileName;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QToolButton* m_viewButton;
    QToolButton* m_selectButton;
    QActionGroup* m_modes;
    QLabel* m_panels[3] = {};
    int m_mode = Thumbnail;
};
