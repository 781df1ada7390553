/*
 * Shows a ListPane in a Qt list view and carries changes both ways. Ticks, selection and caret
 * moves of the user are written into the pane at once; changes made to the pane by other code show
 * after syncFromPane(), which brings rows, selection and caret up to date in that order. m_syncing
 * marks this second direction, so that the signals it causes are not written back.
 * m_shownHighlights holds the highlights last shown, which spares rebuilding an unchanged
 * selection.
 */
#include "lists/ui/list_pane_view.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

ListPaneModel::ListPaneModel(ListPane& pane, QObject* parent)
    : QAbstractListModel(parent)
    , m_pane(pane)
    , m_rows(pane.count())
{
}

int ListPaneModel::rowCount(const QModelIndex& parent) const
{
    // m_rows is the count the view was last told, not the pane's own: a new count must reach the
    // view inside the model reset of refresh().
    return parent.isValid() ? 0 : m_rows;
}

QVariant ListPaneModel::data(const QModelIndex& index, int role) const
{
    // The pane may have shrunk since the last refresh(), so the row is checked against the pane
    // itself.
    if (!index.isValid() || !m_pane.isValidIndex(index.row())) return {};
    const ListEntry& e = m_pane.entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return FileNamePart(e.fileName);
    case Qt::ToolTipRole:
        return e.fileName;
    case Qt::CheckStateRole:
        return e.checked ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

Qt::ItemFlags ListPaneModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

bool ListPaneModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || !m_pane.isValidIndex(index.row()))
        return false;
    ListEntry& e = m_pane.entry(index.row());
    if (!e.enabled) return false;
    e.checked = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, { Qt::CheckStateRole });
    return true;
}

bool ListPaneModel::refresh()
{
    if (m_rows != m_pane.count()) {
        beginResetModel();
        m_rows = m_pane.count();
        endResetModel();
        return true;
    }
    // An equal count can still hide moved or renamed entries, so the whole range is reported as
    // changed.
    if (m_rows > 0) emit dataChanged(index(0), index(m_rows - 1));
    return false;
}

RowLook RowLookFor(const ListEntry& entry)
{
    // Tested before the tick: a disabled entry looks the same whether it is ticked or not.
    if (!entry.enabled) return { QColor(255, 0, 0), true };
    if (!entry.checked) return { QColor(0, 0, 255), true };
    return { QColor(0, 0, 0), false };
}

QString RowText(const QString& text, const QFontMetrics& metrics, int width)
{
    return metrics.elidedText(text, Qt::ElideMiddle, std::max(0, width));
}

void ListRowDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // The style draws the row without its text. The text is put back below, because the text
    // rectangle is worked out from it, and is then drawn in the entry's own look.
    opt.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const auto* model = qobject_cast<const ListPaneModel*>(index.model());
    if (!model) return;
    const ListPane& pane = const_cast<ListPaneModel*>(model)->pane();
    if (!pane.isValidIndex(index.row())) return;
    const RowLook look = RowLookFor(pane.entry(index.row()));
    opt.text = text;
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    QFont font = opt.font;
    font.setItalic(look.italic);
    painter->save();
    painter->setFont(font);
    painter->setPen(look.colour);
    // The text is cut to the room left after the shift, measured in the italic font if that is
    // used: a text part 200 pixels wide leaves 198.
    const QRect room = textRect.adjusted(2, 0, 0, 0);
    painter->drawText(room, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
        RowText(text, QFontMetrics(font), room.width()));
    painter->restore();
}

void PaneSelectionModel::select(
    const QItemSelection& selection, QItemSelectionModel::SelectionFlags command)
{
    // Clearing becomes a step of its own and leaves the command. A plain clear ends here;
    // ClearAndSelect on rows 3 to 5 goes on as Select on an empty selection, so listeners can get
    // two selectionChanged signals for one command.
    if (command & Clear) {
        QItemSelectionModel::select(QItemSelection(), Clear);
        command &= ~SelectionFlags(Clear);
        if (selection.isEmpty() && !(command & Current)) return;
    }
    QItemSelectionModel::select(selection, command);
}

ListPaneView::ListPaneView(ListPane& pane, const QString& name, QWidget* parent)
    : QListView(parent)
    , m_model(new ListPaneModel(pane, this))
{
    setObjectName(name);
    setModel(m_model);
    // Replaces the selection model that setModel() has just installed, so it has to come after
    // that call.
    m_selection = new PaneSelectionModel(m_model, this);
    setSelectionModel(m_selection);
    setItemDelegate(new ListRowDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette p = palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    setPalette(p);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) emit entryActivated();
    });
    syncFromPane();
}

void ListPaneView::syncFromPane()
{
    // Until this is false again, selectionChanged() and currentChanged() leave the pane alone.
    m_syncing = true;
    ListPane& p = pane();
    const bool reset = m_model->refresh();
    const int n = p.count();
    std::vector<char> wanted(std::size_t(n), 0);
    for (int i = 0; i < n; ++i)
        wanted[std::size_t(i)] = p.entry(i).highlighted ? 1 : 0;
    // A model reset has emptied the view's selection, so it is rebuilt even when the highlights
    // are the same as before.
    if (reset || wanted != m_shownHighlights) {
        QItemSelection selection;
        // Neighbouring highlighted rows are joined into one range: highlights 1 1 0 1 give the
        // ranges 0 to 1 and 3 to 3.
        for (int i = 0; i < n;) {
            if (!wanted[std::size_t(i)]) {
                ++i;
                continue;
            }
            int j = i;
            while (j + 1 < n && wanted[std::size_t(j) + 1])
                ++j;
            selection.select(m_model->index(i), m_model->index(j));
            i = j + 1;
        }
        m_selection->select(selection, QItemSelectionModel::ClearAndSelect);
        m_shownHighlights = std::move(wanted);
    }
    // NoUpdate moves the caret without touching the selection made above.
    if (p.current() >= 0)
        selectionModel()->setCurrentIndex(
            m_model->index(p.current()), QItemSelectionModel::NoUpdate);
    else
        selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    m_syncing = false;
}

void ListPaneView::focusInEvent(QFocusEvent* event)
{
    QListView::focusInEvent(event);
    emit focusEntered();
}

void ListPaneView::mousePressEvent(QMouseEvent* event)
{
    // A pane that already holds the focus gets no focus event: a press still makes it current,
    // before the click shows its entry.
    emit focusEntered();
    QListView::mousePressEvent(event);
}

void ListPaneView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    if (m_syncing || !current.isValid()) return;
    pane().setCurrent(current.row());
    // A mouse press shows the entry on its click; a keyboard move shows it now.
    if (QApplication::mouseButtons() == Qt::NoButton) emit entryActivated();
}

void ListPaneView::takeHighlights(const QItemSelection& ranges, bool on)
{
    ListPane& p = pane();
    // Brought to the pane's size first, since the loop below indexes it by row.
    if (m_shownHighlights.size() != std::size_t(p.count()))
        m_shownHighlights.assign(std::size_t(p.count()), 0);
    for (const QItemSelectionRange& r : ranges) {
        for (int row = r.top(); row <= r.bottom(); ++row) {
            if (!p.isValidIndex(row)) continue;
            p.entry(row).highlighted = on;
            m_shownHighlights[std::size_t(row)] = on ? 1 : 0;
        }
    }
}

void ListPaneView::selectionChanged(
    const QItemSelection& selected, const QItemSelection& deselected)
{
    QListView::selectionChanged(selected, deselected);
    if (m_syncing) return;
    // Deselected ranges go first, so a row found in both would end up highlighted.
    takeHighlights(deselected, false);
    takeHighlights(selected, true);
}
