#pragma once

#include "lists/list_pane.h"

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QListView>
#include <QStyledItemDelegate>

#include <vector>

// The rows of a ListPane for a list view: the file-name part as text, the tick as check state.
// The pane stays the owner of every entry; refresh() tells the view that it changed.
class ListPaneModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ListPaneModel(ListPane& pane, QObject* parent = nullptr);

    ListPane& pane() { return m_pane; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The check state of an enabled entry; a disabled entry cannot be ticked by its box.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // The pane changed: a reset when the number of entries changed (returns true), else one
    // repaint of all rows.
    bool refresh();

private:
    ListPane& m_pane;
    int m_rows = 0;
};

// Draws a row: the platform's background, selection and check box, then the file-name part in
// red italic (disabled), blue italic (enabled, unticked) or black (enabled, ticked), 2 pixels
// right of the text part's left edge, at the row's top.
class ListRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override;
};

// The text a row shows in width pixels: whole when it fits, else cut in the middle, so that
// the folder's start and the frame number at the end stay readable. The full name is the
// row's tool tip.
QString RowText(const QString& text, const QFontMetrics& metrics, int width);

// The font colour and italic flag of a row, by the rule above.
struct RowLook {
    QColor colour;
    bool italic = false;
};
RowLook RowLookFor(const ListEntry& entry);

// The selection of a pane. Qt replaces a fragmented selection (thousands of ranges, as after
// "Invert select all") by an overlapping one in quadratic time, which would freeze a click on
// 50 000 entries; a command that clears therefore empties the selection first (linear) and then
// selects into the empty one.
class PaneSelectionModel : public QItemSelectionModel {
    Q_OBJECT
public:
    using QItemSelectionModel::QItemSelectionModel;
    using QItemSelectionModel::select;
    void select(
        const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;
};

// One list pane (left or right): extended multi-selection kept equal to the entries'
// highlights both ways, the caret equal to the pane's current entry.
class ListPaneView : public QListView {
    Q_OBJECT
public:
    ListPaneView(ListPane& pane, const QString& name, QWidget* parent = nullptr);

    ListPane& pane() { return m_model->pane(); }
    ListPaneModel* paneModel() const { return m_model; }

    // Shows the pane as it is now: rows, highlights and caret (one pass, one repaint).
    void syncFromPane();

signals:
    // A click on an entry or a keyboard move of the caret: show the current entry.
    void entryActivated();
    // The pane received the keyboard focus or a mouse press: it is to become the current list.
    void focusEntered();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(
        const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    void takeHighlights(const QItemSelection& ranges, bool on);

    ListPaneModel* m_model;
    PaneSelectionModel* m_selection = nullptr;
    std::vector<char> m_shownHighlights;
    bool m_syncing = false;
};
