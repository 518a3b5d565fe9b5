/*
 * Gives a QTreeWidget the behaviour of a flat report list addressed by row and column numbers,
 * with events sent to the parent through NotifyParent. For clicks, key presses and label edits the
 * parent's answer counts: nonzero stops the default handling. Row data, image index and text
 * colour live in item roles on column 0, so they travel with the row when it is sorted. Selection
 * changes are reported once per new row number, and m_nSuppressNotify mutes them while rows are
 * rearranged. In-place editing starts in EditLabel and ends in closeEditor, which asks the parent
 * before the text is written to the cell.
 */
#include "ui/framework/list_ctrl.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

#include "ui/framework/control_notify.h"

namespace kvr {

namespace {

// These values belong to the whole row and are kept on column 0; reading them from another column
// finds nothing.
constexpr int kDataRole = Qt::UserRole + 1;
constexpr int kImageRole = Qt::UserRole + 2;
constexpr int kColorRole = Qt::UserRole + 3;

// Draws the cells (row colour, column alignment, the selection shown also
// without focus) and makes the in-place editor.
class CListDelegate : public QStyledItemDelegate {
public:
    // Keeps a pointer to the list's own format vector, so columns inserted later are picked up
    // without telling the delegate.
    CListDelegate(CListCtrl* pList, const std::vector<int>* pFormats)
        : QStyledItemDelegate(pList), m_pList(pList), m_pFormats(pFormats) {}

    QWidget* createEditor(QWidget* pParent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        return m_pList->CreateCellEditor(pParent);
    }
    void setEditorData(QWidget* pEditor, const QModelIndex& index) const override {
        // Filled once, when it opens: the editor does not follow the cell
        // (a page may empty the cell while its editor is open).
        auto* edit = qobject_cast<QLineEdit*>(pEditor);
        // The view calls this again whenever the cell's data changes, so the property marks an
        // editor that already has its text. Without it, a change to the cell would overwrite what
        // the user has typed.
        if (edit == nullptr || edit->property("kvr_filled").toBool()) return;
        edit->setProperty("kvr_filled", true);
        edit->setText(index.data(Qt::DisplayRole).toString());
    }
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {
        // The list puts the text into the cell itself (after the page was asked).
    }
    void updateEditorGeometry(QWidget* pEditor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
        m_pList->PlaceCellEditor(pEditor, option.rect);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* pOption, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(pOption, index);
        // The colour is looked up on column 0 whichever cell is drawn, so one value colours the
        // full row.
        const QModelIndex first = index.siblingAtColumn(0);
        const QVariant color = first.data(kColorRole);
        if (color.isValid()) {
            const QColor c = color.value<QColor>();
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                pOption->palette.setColor(group, QPalette::Text, c);
        }
        const size_t column = size_t(index.column());
        // A column without a stored format keeps the alignment from the base class.
        if (column < m_pFormats->size()) {
            const int format = (*m_pFormats)[column];
            pOption->displayAlignment = Qt::AlignVCenter | (format == LVCFMT_RIGHT    ? Qt::AlignRight
                                                            : format == LVCFMT_CENTER ? Qt::AlignHCenter
                                                                                      : Qt::AlignLeft);
        }
        // The selection stays visible when the list has no focus.
        if (pOption->state & QStyle::State_Selected) pOption->state |= QStyle::State_Active;
    }

private:
    CListCtrl* m_pList;
    const std::vector<int>* m_pFormats;
};

}  // namespace

namespace {

// Qt hands a style "sort down" for ascending order, and most styles draw it
// as a downward arrow. A list control shows an up arrow for ascending and a
// down arrow for descending.
class CListHeader : public QHeaderView {
public:
    explicit CListHeader(QWidget* pParent) : QHeaderView(Qt::Horizontal, pParent) {}

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override {
        QHeaderView::initStyleOptionForIndex(option, logicalIndex);
        // Sections that are not sorted arrive with None and must keep it. The order belongs to the
        // header as a whole, so setting an arrow regardless would put one on every heading.
        if (option->sortIndicator == QStyleOptionHeader::None) return;
        option->sortIndicator = sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortUp
                                                                            : QStyleOptionHeader::SortDown;
    }
};

}  // namespace

CListCtrl::CListCtrl(QWidget* pParent) : QTreeWidget(pParent) {
    setHeader(new CListHeader(this));
    setRootIsDecorated(false);
    setIndentation(0);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // The user cannot start an edit by clicking or typing; editors open through EditLabel.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setIconSize(QSize(16, 16));
    // A new QTreeWidget starts with one column. Starting from none lets InsertColumn count from
    // zero and keep m_columnFormats in step with the columns.
    setColumnCount(0);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    header()->setSortIndicatorShown(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setItemDelegate(new CListDelegate(this, &m_columnFormats));
    connect(header(), &QHeaderView::sectionClicked, this, &CListCtrl::OnHeaderClicked);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &CListCtrl::OnSelectionChanged);
}

CListCtrl::~CListCtrl() {
    // No notifications while the list goes away.
    ++m_nSuppressNotify;
}

QTreeWidgetItem* CListCtrl::Row(int nItem) const {
    // The bounds check for nearly all row access: callers pass row numbers straight in and treat
    // null as "no such row", including -1 for no selection.
    if (nItem < 0 || nItem >= topLevelItemCount()) return nullptr;
    return topLevelItem(nItem);
}

// --- Columns ------------------------------------------------------------------

int CListCtrl::InsertColumn(int nCol, const std::string& heading, int nWidth, int nFormat) {
    if (nCol < 0) return -1;
    const int count = columnCount();
    // A position past the end appends: 9 in a list of two columns becomes 2.
    const int at = std::min(nCol, count);
    setColumnCount(count + 1);
    m_columnFormats.insert(m_columnFormats.begin() + at, nFormat);
    QTreeWidgetItem* head = headerItem();
    // Shift the headings and cells right of the new column.
    for (int c = count; c > at; --c) {
        // Runs from the right so that no text is overwritten before it has been copied. With
        // headings A, B and a new X at 1, B is first copied to column 2, then X replaces it at 1,
        // giving A, X, B.
        head->setText(c, head->text(c - 1));
        for (int r = 0; r < topLevelItemCount(); ++r) topLevelItem(r)->setText(c, topLevelItem(r)->text(c - 1));
    }
    // After the shift the cells at the new position still hold the old text and have to be
    // emptied. An appended column has nothing to clear.
    for (int r = 0; r < topLevelItemCount() && at < count; ++r) topLevelItem(r)->setText(at, QString());
    head->setText(at, QString::fromStdString(heading));
    const Qt::Alignment align = nFormat == LVCFMT_RIGHT    ? Qt::AlignRight
                                : nFormat == LVCFMT_CENTER ? Qt::AlignHCenter
                                                           : Qt::AlignLeft;
    head->setTextAlignment(at, align | Qt::AlignVCenter);
    SetColumnWidth(at, nWidth);
    return at;
}

std::string CListCtrl::GetColumnHeading(int nCol) const {
    if (nCol < 0 || nCol >= columnCount()) return {};
    return headerItem()->text(nCol).toStdString();
}

bool CListCtrl::SetColumnWidth(int nCol, int cx) {
    if (nCol < 0 || nCol >= columnCount()) return false;
    // The autosize values are tested before negative widths are refused, so they are not mistaken
    // for bad input. The header variant takes the wider of contents and heading, and neither goes
    // below 1 pixel.
    if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) {
        int width = sizeHintForColumn(nCol);
        if (cx == LVSCW_AUTOSIZE_USEHEADER) width = std::max(width, header()->sectionSizeHint(nCol));
        header()->resizeSection(nCol, std::max(width, 1));
        return true;
    }
    if (cx < 0) return false;
    header()->resizeSection(nCol, cx);
    return true;
}

int CListCtrl::GetColumnWidth(int nCol) const {
    if (nCol < 0 || nCol >= columnCount()) return 0;
    return header()->sectionSize(nCol);
}

// --- Images ---------------------------------------------------------------------

void CListCtrl::SetImageList(const CImageList* pImages) {
    // Rows remember an image index, not a picture, so every icon can be made again from the new
    // list. Null leaves an empty list and keeps the current icon size.
    m_images = pImages ? *pImages : CImageList();
    if (pImages) setIconSize(pImages->GetImageSize());
    for (int r = 0; r < topLevelItemCount(); ++r) ApplyRowIcon(topLevelItem(r));
}

void CListCtrl::ApplyRowIcon(QTreeWidgetItem* pItem) {
    const int image = pItem->data(0, kImageRole).isValid() ? pItem->data(0, kImageRole).toInt() : -1;
    pItem->setIcon(0, m_images.GetIcon(image));
}

// --- Rows -------------------------------------------------------------------------

int CListCtrl::InsertItem(int nItem, const std::string& text, int nImage) {
    if (nItem < 0) return -1;
    auto* item = new QTreeWidgetItem;
    // Without this flag the view would refuse to open an editor and EditLabel would return null.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setText(0, QString::fromStdString(text));
    item->setData(0, kImageRole, nImage);
    item->setData(0, kDataRole, QVariant::fromValue<quintptr>(0));
    ApplyRowIcon(item);
    // A row number past the end appends, and the position really used is returned.
    const int at = std::min(nItem, topLevelItemCount());
    ++m_nSuppressNotify;
    insertTopLevelItem(at, item);
    --m_nSuppressNotify;
    return at;
}

bool CListCtrl::DeleteItem(int nItem) {
    QTreeWidgetItem* item = Row(nItem);
    if (item == nullptr) return false;
    // An edit in this row ends with it. Once m_editIndex is invalid, closeEditor sends no
    // EndLabelEdit for a row that is gone.
    if (m_editIndex.isValid() && m_editIndex.row() == nItem) m_editIndex = QPersistentModelIndex();
    delete item;
    return true;
}

void CListCtrl::DeleteAllItems() {
    m_editIndex = QPersistentModelIndex();
    clear();
}

bool CListCtrl::SetItemText(int nItem, int nSubItem, const std::string& text) {
    QTreeWidgetItem* item = Row(nItem);
    // Column 0 is accepted even before any column has been inserted.
    if (item == nullptr || nSubItem < 0 || nSubItem >= std::max(1, columnCount())) return false;
    item->setText(nSubItem, QString::fromStdString(text));
    return true;
}

std::string CListCtrl::GetItemText(int nItem, int nSubItem) const {
    const QTreeWidgetItem* item = Row(nItem);
    // An empty result can mean an empty cell as well as a row that does not exist.
    if (item == nullptr || nSubItem < 0) return {};
    return item->text(nSubItem).toStdString();
}

bool CListCtrl::SetItemData(int nItem, std::uintptr_t data) {
    QTreeWidgetItem* item = Row(nItem);
    if (item == nullptr) return false;
    item->setData(0, kDataRole, QVariant::fromValue<quintptr>(quintptr(data)));
    return true;
}

std::uintptr_t CListCtrl::GetItemData(int nItem) const {
    const QTreeWidgetItem* item = Row(nItem);
    return item ? std::uintptr_t(item->data(0, kDataRole).value<quintptr>()) : 0;
}

int CListCtrl::FindItemByData(std::uintptr_t data) const {
    // Returns the first match. Rows start with data 0, so searching for 0 finds the first row that
    // was never given any.
    for (int r = 0; r < topLevelItemCount(); ++r)
        if (GetItemData(r) == data) return r;
    return -1;
}

bool CListCtrl::SetItemImage(int nItem, int nImage) {
    QTreeWidgetItem* item = Row(nItem);
    if (item == nullptr) return false;
    // Setting the image a row already has counts as success but sends no ItemChanged.
    if (GetItemImage(nItem) == nImage) return true;
    item->setData(0, kImageRole, nImage);
    ApplyRowIcon(item);
    if (m_nSuppressNotify == 0) NotifyParent(this, NotifyCode::ItemChanged, nItem, 0);
    return true;
}

int CListCtrl::GetItemImage(int nItem) const {
    const QTreeWidgetItem* item = Row(nItem);
    if (item == nullptr) return -1;
    const QVariant v = item->data(0, kImageRole);
    return v.isValid() ? v.toInt() : -1;
}

bool CListCtrl::SetItemTextColor(int nItem, const QColor& color) {
    QTreeWidgetItem* item = Row(nItem);
    if (item == nullptr) return false;
    // An invalid colour removes the entry, and the row goes back to the normal text colour.
    item->setData(0, kColorRole, color.isValid() ? QVariant(color) : QVariant());
    return true;
}

QColor CListCtrl::GetItemTextColor(int nItem) const {
    const QTreeWidgetItem* item = Row(nItem);
    if (item == nullptr) return {};
    const QVariant v = item->data(0, kColorRole);
    return v.isValid() ? v.value<QColor>() : QColor();
}

// --- Selection --------------------------------------------------------------------

int CListCtrl::GetSelectedItem() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return -1;
    return indexOfTopLevelItem(selected.front());
}

bool CListCtrl::SelectItem(int nItem) {
    // Any negative row clears the selection and counts as success; a row past the end fails and
    // leaves the selection alone.
    if (nItem < 0) {
        clearSelection();
        return true;
    }
    QTreeWidgetItem* item = Row(nItem);
    if (item == nullptr) return false;
    setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}

bool CListCtrl::EnsureVisible(int nItem) {
    QTreeWidgetItem* item = Row(nItem);
    if (item == nullptr) return false;
    scrollToItem(item);
    return true;
}

int CListCtrl::HitTest(const QPoint& ptViewport, int* pSubItem) const {
    const QModelIndex index = indexAt(ptViewport);
    // Over empty space both the row and the column are -1.
    if (pSubItem) *pSubItem = index.isValid() ? index.column() : -1;
    return index.isValid() ? index.row() : -1;
}

QRect CListCtrl::GetSubItemRect(int nItem, int nSubItem) const {
    const QTreeWidgetItem* item = Row(nItem);
    if (item == nullptr || nSubItem < 0 || nSubItem >= columnCount()) return {};
    // The rectangle is in viewport coordinates, the same as HitTest takes.
    return visualRect(indexFromItem(item, nSubItem));
}

void CListCtrl::OnSelectionChanged() {
    const int selected = GetSelectedItem();
    // Qt may signal a change that ends on the same row, which is not worth a notice. The row is
    // stored even while notices are muted, so the next comparison is made against the true state.
    if (selected == m_nLastSelected) return;
    m_nLastSelected = selected;
    if (m_nSuppressNotify == 0) NotifyParent(this, NotifyCode::ItemChanged, selected, 0);
}

// --- Sorting ----------------------------------------------------------------------

void CListCtrl::SortItemsEx(const CompareRowsFunc& compare) {
    // The comparator gets row numbers from before the sort. They stay valid throughout, because
    // the order is worked out completely before any row is moved.
    if (!compare) return;
    const int count = topLevelItemCount();
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) order[size_t(i)] = i;
    // A stable sort keeps equal rows in their present order, so sorting by one column and then
    // another leaves the first order within ties.
    std::stable_sort(order.begin(), order.end(), [&compare](int a, int b) { return compare(a, b) < 0; });
    // Remembered as items, not row numbers, since the numbers change and taking the rows out loses
    // both selection and current row.
    QTreeWidgetItem* selected = Row(GetSelectedItem());
    QTreeWidgetItem* current = currentItem();
    ++m_nSuppressNotify;
    std::vector<QTreeWidgetItem*> items(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) items[size_t(i)] = topLevelItem(i);
    // Taking the rows out and putting them back in the new order keeps
    // each row's own data.
    while (topLevelItemCount() > 0) takeTopLevelItem(topLevelItemCount() - 1);
    // Each entry of order names the old row that comes next. Rows C, A, B give the order 1, 2, 0
    // and are added back as A, B, C.
    for (int i = 0; i < count; ++i) addTopLevelItem(items[size_t(order[size_t(i)])]);
    // NoUpdate moves the current row without selecting it, so a list with nothing selected stays
    // that way.
    if (current) setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    if (selected) setCurrentItem(selected, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The selected row may have a new number now. Storing it before notices resume keeps the sort
    // itself from being reported as a selection change.
    m_nLastSelected = GetSelectedItem();
    --m_nSuppressNotify;
}

void CListCtrl::SortItems(const CompareFunc& compare) {
    if (!compare) return;
    std::vector<std::uintptr_t> data(static_cast<size_t>(topLevelItemCount()));
    // Reads the data by old row number, which is what SortItemsEx passes to the lambda, so the
    // caller compares data values and never sees rows.
    for (int i = 0; i < topLevelItemCount(); ++i) data[size_t(i)] = GetItemData(i);
    SortItemsEx([&](int a, int b) { return compare(data[size_t(a)], data[size_t(b)]); });
}

void CListCtrl::SetSortIndicator(int nCol, bool bAscending) {
    // Changes the arrow and the description but does not sort; the rows have to be ordered by a
    // separate call.
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(nCol, bAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // Screen readers learn the order from the header's description.
    const QString heading = headerItem() ? headerItem()->text(nCol) : QString();
    header()->setAccessibleDescription(QStringLiteral("Sorted by %1, %2")
                                           .arg(heading.trimmed(), bAscending ? QStringLiteral("ascending")
                                                                              : QStringLiteral("descending")));
}

void CListCtrl::ClearSortIndicator() {
    header()->setSortIndicator(-1, Qt::AscendingOrder);
    header()->setSortIndicatorShown(false);
    header()->setAccessibleDescription({});
}

int CListCtrl::GetSortIndicatorColumn() const {
    return header()->isSortIndicatorShown() ? header()->sortIndicatorSection() : -1;
}

bool CListCtrl::IsSortIndicatorAscending() const { return header()->sortIndicatorOrder() == Qt::AscendingOrder; }

// The list does not sort by itself on a header click; it reports the column and leaves the rest to
// the parent.
void CListCtrl::OnHeaderClicked(int nSection) {
    CNotify n;
    n.code = NotifyCode::ColumnClick;
    n.nSubItem = nSection;
    NotifyParent(this, n);
}

// --- Mouse and keys ---------------------------------------------------------------

void CListCtrl::mousePressEvent(QMouseEvent* pEvent) {
    const QPoint pos = pEvent->position().toPoint();
    if (pEvent->button() == Qt::LeftButton) {
        CNotify n;
        n.code = NotifyCode::Click;
        n.nItem = HitTest(pos, &n.nSubItem);
        n.ptAction = pos;
        n.modifiers = pEvent->modifiers();
        if (!hasFocus()) setFocus(Qt::MouseFocusReason);
        // The parent is asked before Qt handles the press, so during Click the selection is still
        // the old one. A nonzero answer drops the press and the selection stays as it was.
        if (NotifyParent(this, n) != 0) {
            pEvent->accept();
            return;
        }
    }
    QTreeWidget::mousePressEvent(pEvent);
    // Sent after the base class has handled the press, so unlike Click the parent sees the
    // selection as the right click left it.
    if (pEvent->button() == Qt::RightButton) {
        CNotify n;
        n.code = NotifyCode::RClick;
        n.nItem = HitTest(pos, &n.nSubItem);
        n.ptAction = pos;
        n.modifiers = pEvent->modifiers();
        NotifyParent(this, n);
    }
}

void CListCtrl::mouseDoubleClickEvent(QMouseEvent* pEvent) {
    // Qt handles the double click first, and the parent's answer is not used.
    QTreeWidget::mouseDoubleClickEvent(pEvent);
    if (pEvent->button() != Qt::LeftButton) return;
    CNotify n;
    n.code = NotifyCode::DblClick;
    n.ptAction = pEvent->position().toPoint();
    n.nItem = HitTest(n.ptAction, &n.nSubItem);
    n.modifiers = pEvent->modifiers();
    NotifyParent(this, n);
}

void CListCtrl::keyPressEvent(QKeyEvent* pEvent) {
    CNotify n;
    n.code = NotifyCode::KeyDown;
    n.nKey = pEvent->key();
    n.modifiers = pEvent->modifiers();
    n.nItem = GetSelectedItem();
    // The parent sees the key first; a nonzero answer keeps it from moving the selection or doing
    // anything else in the list.
    if (NotifyParent(this, n) != 0) {
        pEvent->accept();
        return;
    }
    QTreeWidget::keyPressEvent(pEvent);
}

void CListCtrl::contextMenuEvent(QContextMenuEvent* pEvent) {
    // A right click on the rows is the page's (RClick), not the window's
    // context menu.
    pEvent->accept();
}

// --- In-place editing ---------------------------------------------------------------

QWidget* CListCtrl::CreateCellEditor(QWidget* pParent) {
    auto* editor = new QLineEdit(pParent);
    editor->setObjectName(QStringLiteral("listEditor"));
    if (m_nEditLimit > 0) editor->setMaxLength(m_nEditLimit);
    editor->setFrame(true);
    // edit() does not return the widget it creates, so the new editor is passed to EditLabel
    // through this member.
    m_pNewEditor = editor;
    return editor;
}

void CListCtrl::PlaceCellEditor(QWidget* pEditor, const QRect& cell) const {
    QRect r = cell;
    // setLeft keeps the right edge, so the inset narrows the editor. A cell at 100 with width 80
    // and inset 4 gives left 104 and width 76; a fixed editor width then replaces the 76.
    r.setLeft(r.left() + m_nEditorInset);
    if (m_nEditorWidth > 0) r.setWidth(m_nEditorWidth);
    pEditor->setGeometry(r);
}

// The persistent index follows its row when others are inserted or removed above it, so this is
// the present row, not the one the edit began with.
int CListCtrl::GetEditItem() const { return m_editIndex.isValid() && m_pEditor ? m_editIndex.row() : -1; }

QLineEdit* CListCtrl::EditLabel(int nItem, int nSubItem) {
    QTreeWidgetItem* item = Row(nItem);
    if (item == nullptr || nSubItem < 0 || nSubItem >= columnCount()) return nullptr;
    // An edit still open is finished first, while the members describe it, so that its
    // EndLabelEdit carries its own row and column.
    if (m_pEditor) closeEditor(m_pEditor, QAbstractItemDelegate::SubmitModelCache);
    const QModelIndex index = indexFromItem(item, nSubItem);
    m_editIndex = index;
    m_nEditSubItem = nSubItem;
    // Kept because the page may change the cell while the editor is open; a cancelled edit puts
    // this text back.
    m_strEditOld = item->text(nSubItem).toStdString();
    m_bEditCommitted = false;
    // Scrolling comes before edit() so that the editor is placed over a visible cell.
    scrollToItem(item);
    m_pNewEditor = nullptr;
    edit(index);
    QLineEdit* editor = m_pNewEditor.data();
    m_pNewEditor = nullptr;
    // The view opened no editor, so the edit state is taken back and GetEditItem goes on returning
    // -1.
    if (editor == nullptr) {
        m_editIndex = QPersistentModelIndex();
        m_nEditSubItem = -1;
        return nullptr;
    }
    // Set before the parent is told, so GetEditItem already answers inside the BeginLabelEdit
    // handler.
    m_pEditor = editor;
    CNotify n;
    n.code = NotifyCode::BeginLabelEdit;
    n.nItem = nItem;
    n.nSubItem = nSubItem;
    n.pEditor = editor;
    if (NotifyParent(this, n) != 0) {
        // Tells closeEditor to clean up without EndLabelEdit: an edit the parent refused has not
        // begun as far as it is concerned.
        m_bEditRefused = true;
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
        m_bEditRefused = false;
        return nullptr;
    }
    editor->setFocus(Qt::OtherFocusReason);
    // Selected after the notice, so text the handler put into the editor is selected too.
    editor->selectAll();
    return editor;
}

void CListCtrl::commitData(QWidget* pEditor) {
    if (pEditor != nullptr && pEditor == m_pEditor.data()) {
        // Just records that the text was accepted, for example with Enter. The cell is written in
        // closeEditor, after the parent has agreed.
        m_bEditCommitted = true;
        return;
    }
    QTreeWidget::commitData(pEditor);
}

void CListCtrl::closeEditor(QWidget* pEditor, QAbstractItemDelegate::EndEditHint hint) {
    // An editor that EditLabel did not register gets Qt's normal handling.
    if (pEditor == nullptr || pEditor != m_pEditor.data()) {
        QTreeWidget::closeEditor(pEditor, hint);
        return;
    }
    auto* editor = m_pEditor.data();
    const QPersistentModelIndex index = m_editIndex;
    const int subItem = m_nEditSubItem;
    // Enter calls commitData before closing, so the edit counts as accepted. Escape closes with
    // RevertModelCache and no commit, so it counts as cancelled.
    const bool bCancelled = !m_bEditCommitted || hint == QAbstractItemDelegate::RevertModelCache;
    const std::string old = m_strEditOld;
    // The state is copied and cleared before the parent is called. Its handler may start a new
    // edit, and clearing afterwards would wipe that one; a repeated close of this editor also
    // finds nothing left to report.
    m_pEditor = nullptr;
    m_editIndex = QPersistentModelIndex();
    m_nEditSubItem = -1;
    m_strEditOld.clear();
    m_bEditCommitted = false;
    if (!m_bEditRefused && index.isValid()) {
        CNotify n;
        n.code = NotifyCode::EndLabelEdit;
        n.nItem = index.row();
        n.nSubItem = subItem;
        n.pEditor = editor;
        n.strText = editor->text().toStdString();
        n.bCancelled = bCancelled;
        // Zero lets the list write the cell, and any other answer leaves it as the parent wants
        // it. The index is checked again because the handler may have deleted the row.
        if (NotifyParent(this, n) == 0 && index.isValid())
            SetItemText(index.row(), subItem, bCancelled ? old : n.strText);
    }
    // Tab in the editor would move on to edit the next cell: the list
    // edits only when asked.
    QTreeWidget::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

}  // namespace kvr
