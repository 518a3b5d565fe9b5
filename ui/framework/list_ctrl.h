#pragma once
// The list control in report view: rows of cells under column headings,
// one small image per row (column 0), one row selected at a time across
// the whole row, the selection shown also when the list has no focus.
// Rows are addressed by index (0 = top row as shown); each row carries a
// number of its own (item data), an image index and an optional text
// colour.
//
// The list never sorts, edits or reorders by itself: the page sorts with its
// own comparison (SortItems), shows the direction on a heading
// (SetSortIndicator) and starts in-place editing of a cell (EditLabel).
//
// Notifications to the parent window (control_notify.h): ItemChanged (the
// selected row changed, or a row's image), Click (may be taken: the list then
// does nothing itself, not even select), DblClick, RClick (after the row
// under the pointer was selected), ColumnClick, KeyDown (may be taken),
// SetFocus/KillFocus, BeginLabelEdit (with the editor; a non-zero answer
// refuses the edit) and EndLabelEdit (text and whether it was cancelled;
// unless the page answers non-zero the list puts the text into the cell on
// confirmation and the old text back on Escape).
//
// Template class "listview".
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QColor>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTreeWidget>

#include "ui/framework/image_list.h"


namespace kvr {

inline constexpr int LVCFMT_LEFT = 0;
inline constexpr int LVCFMT_RIGHT = 1;
inline constexpr int LVCFMT_CENTER = 2;
inline constexpr int LVSCW_AUTOSIZE = -1;
inline constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;

class CListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CListCtrl(QWidget* pParent = nullptr);
    ~CListCtrl() override;

    // --- Columns ------------------------------------------------------------
    // Inserts a column at nCol (appended when nCol >= the column count);
    // width in pixels. Returns its index, -1 on failure.
    int InsertColumn(int nCol, const std::string& heading, int nWidth, int nFormat = LVCFMT_LEFT);
    int GetColumnCount() const { return columnCount(); }
    std::string GetColumnHeading(int nCol) const;
    // cx in pixels, or LVSCW_AUTOSIZE (fit the cells), LVSCW_AUTOSIZE_USEHEADER
    // (fit the cells and the heading).
    bool SetColumnWidth(int nCol, int cx);
    int GetColumnWidth(int nCol) const;

    // --- Images ---------------------------------------------------------------
    // The row images (copied; null removes them).
    void SetImageList(const CImageList* pImages);
    const CImageList& GetImageList() const { return m_images; }

    // --- Rows -----------------------------------------------------------------
    // Inserts a row at nItem (appended when beyond the end); returns its
    // index, -1 on failure.
    int InsertItem(int nItem, const std::string& text, int nImage = -1);
    bool DeleteItem(int nItem);
    void DeleteAllItems();
    int GetItemCount() const { return topLevelItemCount(); }
    bool SetItemText(int nItem, int nSubItem, const std::string& text);
    std::string GetItemText(int nItem, int nSubItem) const;
    bool SetItemData(int nItem, std::uintptr_t data);
    std::uintptr_t GetItemData(int nItem) const;
    // The first row with this item data, or -1.
    int FindItemByData(std::uintptr_t data) const;
    bool SetItemImage(int nItem, int nImage);
    int GetItemImage(int nItem) const;
    // Text colour of every cell of the row; an invalid colour returns to
    // the window text colour.
    bool SetItemTextColor(int nItem, const QColor& color);
    QColor GetItemTextColor(int nItem) const;

    // --- Selection --------------------------------------------------------------
    // The selected row, or -1.
    int GetSelectedItem() const;
    // Selects the row and makes it the focused row (-1 clears the selection).
    bool SelectItem(int nItem);
    bool EnsureVisible(int nItem);
    // The row (and column) at a point of the rows' area (the viewport), -1
    // when there is none.
    int HitTest(const QPoint& ptViewport, int* pSubItem = nullptr) const;
    // A cell's rectangle in viewport coordinates.
    QRect GetSubItemRect(int nItem, int nSubItem) const;

    // --- Sorting ------------------------------------------------------------------
    // Compares two rows by their item data: < 0 when the first goes first.
    using CompareFunc = std::function<int(std::uintptr_t data1, std::uintptr_t data2)>;
    // Compares two rows by their index before the sort began.
    using CompareRowsFunc = std::function<int(int nItem1, int nItem2)>;
    void SortItems(const CompareFunc& compare);
    void SortItemsEx(const CompareRowsFunc& compare);
    // The direction arrow on one heading (any other heading loses its).
    void SetSortIndicator(int nCol, bool bAscending);
    void ClearSortIndicator();
    int GetSortIndicatorColumn() const;
    bool IsSortIndicatorAscending() const;

    // --- In-place editing ---------------------------------------------------------------
    // The editor's width in pixels (0: the cell's width), its left edge
    // moved right by nInset pixels, and the most characters it takes (0: no
    // limit). Apply to the edits started afterwards.
    void SetEditorWidth(int cx) { m_nEditorWidth = cx; }
    void SetEditorInset(int nInset) { m_nEditorInset = nInset; }
    void SetEditLimit(int nChars) { m_nEditLimit = nChars; }
    // Opens the editor over a cell (ends an edit in progress first) and
    // gives it the focus; returns the editor, or null when the cell does not
    // exist or the page refused.
    QLineEdit* EditLabel(int nItem, int nSubItem = 0);
    QLineEdit* GetEditControl() const { return m_pEditor.data(); }
    bool IsEditing() const { return !m_pEditor.isNull(); }
    int GetEditItem() const;
    int GetEditSubItem() const { return m_nEditSubItem; }

    // Internal: the delegate's editor (used by the list's item delegate).
    QWidget* CreateCellEditor(QWidget* pParent);
    void PlaceCellEditor(QWidget* pEditor, const QRect& cell) const;

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    void commitData(QWidget* pEditor) override;
    void closeEditor(QWidget* pEditor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    QTreeWidgetItem* Row(int nItem) const;
    void ApplyRowIcon(QTreeWidgetItem* pItem);
    void OnSelectionChanged();
    void OnHeaderClicked(int nSection);

    CImageList m_images;
    std::vector<int> m_columnFormats;
    int m_nSuppressNotify = 0;
    int m_nLastSelected = -1;
    // Editing
    int m_nEditorWidth = 0;
    int m_nEditorInset = 0;
    int m_nEditLimit = 0;
    QPointer<QLineEdit> m_pEditor;
    QPointer<QLineEdit> m_pNewEditor;
    QPersistentModelIndex m_editIndex;
    int m_nEditSubItem = -1;
    std::string m_strEditOld;
    bool m_bEditCommitted = false;
    bool m_bEditRefused = false;
};

}  // namespace kvr
