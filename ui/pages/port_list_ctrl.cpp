/*
 * Extends the list control with tick images and in-place editing of port descriptions. The row's
 * image is its state: it decides what a click does and whether the description can be edited.
 * Mouse and keyboard events lead to ClickCheck, ToggleRow or StartDescriptionEdit, which change
 * the rows but not the ports behind them. An edit passes from StartDescriptionEdit through
 * OnBeginLabelEdit to OnEndLabelEdit, linked by m_nEditSubItem, where 0 means that no edit is
 * under way.
 */
#include "ui/pages/port_list_ctrl.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

#include "core/config/port_data.h"

namespace kvr {

CPortListCtrl::CPortListCtrl(QWidget* pParent) : CListCtrl(pParent) {
    SetEditorWidth(kPortEditorWidth);
    SetEditorInset(kPortEditorInset);
    SetEditLimit(kPortDescriptionLimit);
}

// The item data is read as a port address, so whoever fills the list must store such a pointer, or
// zero for none, and keep the port alive as long as the row.
CPortData* CPortListCtrl::GetPort(int nItem) const { return reinterpret_cast<CPortData*>(GetItemData(nItem)); }

// Image, text colour and accessible text belong together, so state changes should go through here
// and not through SetItemImage alone.
void CPortListCtrl::SetRowImage(int nItem, int nImage) {
    SetItemImage(nItem, nImage);
    SetItemTextColor(nItem, nImage == PORT_IMAGE_CONFIGURED ? QColor::fromRgb(kConfiguredRowColor) : QColor());
    // The tick as words for screen readers (the cell shows only the image).
    if (QTreeWidgetItem* item = topLevelItem(nItem)) {
        const char* words = nImage == PORT_IMAGE_TICKED      ? "Ticked"
                            : nImage == PORT_IMAGE_CONFIGURED ? "Configured"
                                                              : "Not ticked";
        item->setData(PORT_COLUMN_CHECK, Qt::AccessibleTextRole, QString::fromLatin1(words));
    }
}

// For a configured port the clicks run in a circle: configured, ticked, unticked, configured. Any
// other port alternates between ticked and unticked.
void CPortListCtrl::ClickCheck(int nItem) {
    const CPortData* port = GetPort(nItem);
    switch (GetItemImage(nItem)) {
        case PORT_IMAGE_UNTICKED:
            if (port != nullptr && port->m_nState == PORT_STATE_CONFIGURED) {
                // Back to configured, with the description it was configured with.
                SetRowImage(nItem, PORT_IMAGE_CONFIGURED);
                SetItemText(nItem, PORT_COLUMN_DESCRIPTION, port->m_strDescription);
            } else {
                SetRowImage(nItem, PORT_IMAGE_TICKED);
                SetItemText(nItem, PORT_COLUMN_DESCRIPTION, "");
            }
            break;
        // The description stays, so ticking a configured port lets the user edit the existing
        // text.
        case PORT_IMAGE_CONFIGURED: SetRowImage(nItem, PORT_IMAGE_TICKED); break;
        case PORT_IMAGE_TICKED:
            SetRowImage(nItem, PORT_IMAGE_UNTICKED);
            SetItemText(nItem, PORT_COLUMN_DESCRIPTION, "");
            break;
        default: break;
    }
}

// Unlike ClickCheck, this keeps the description and does not return to the configured image: a
// configured row becomes ticked, then unticked, then ticked again.
void CPortListCtrl::ToggleRow(int nItem) {
    const int nImage = GetItemImage(nItem);
    if (nImage == PORT_IMAGE_UNTICKED || nImage == PORT_IMAGE_CONFIGURED) SetRowImage(nItem, PORT_IMAGE_TICKED);
    else if (nImage == PORT_IMAGE_TICKED) SetRowImage(nItem, PORT_IMAGE_UNTICKED);
}

void CPortListCtrl::EndOpenEdit() {
    // Confirmed with what was typed, as when the editor loses the focus.
    if (QLineEdit* editor = GetEditControl()) {
        // Committed before closing, since the typed text lives in the editor.
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
    }
}

// Returns true only if a new editor was opened; a row that is not ticked, or one already being
// edited, gives false.
bool CPortListCtrl::StartDescriptionEdit(int nItem) {
    if (GetItemImage(nItem) != PORT_IMAGE_TICKED) return false;
    if (IsEditing() && GetEditItem() == nItem && GetEditSubItem() == PORT_COLUMN_DESCRIPTION) return false;
    // Any other edit must finish first, because its end handler still needs the members that are
    // overwritten next.
    EndOpenEdit();
    m_nEditItem = nItem;
    // Set before EditLabel, as OnBeginLabelEdit refuses an edit while this is 0.
    m_nEditSubItem = PORT_COLUMN_DESCRIPTION;
    if (EditLabel(nItem, PORT_COLUMN_DESCRIPTION) != nullptr) return true;
    // No editor was opened, so the mark is taken back.
    m_nEditSubItem = 0;
    return false;
}

LRESULT CPortListCtrl::OnBeginLabelEdit(const CNotify& notify) {
    // Only the edits started above are allowed.
    if (m_nEditSubItem == 0 || notify.nSubItem != m_nEditSubItem) return 1;
    auto* editor = qobject_cast<QLineEdit*>(notify.pEditor);
    // Kept so that a cancelled edit can restore it.
    m_strEditText = GetItemText(notify.nItem, notify.nSubItem);
    // The cell stays empty under the editor, which holds the text.
    SetItemText(notify.nItem, notify.nSubItem, "");
    if (editor != nullptr) {
        editor->setMaxLength(kPortDescriptionLimit);
        editor->setText(QString::fromStdString(m_strEditText));
    }
    return 0;
}

// Puts the cleaned text into the cell, or the saved one after a cancel, since the cell was emptied
// at the start. It then clears the mark, so the next edit has to come through
// StartDescriptionEdit.
LRESULT CPortListCtrl::OnEndLabelEdit(const CNotify& notify) {
    if (m_nEditSubItem == 0) return 0;
    const std::string text = notify.bCancelled ? m_strEditText : CleanDescription(notify.strText);
    if (notify.nItem >= 0) SetItemText(notify.nItem, m_nEditSubItem, text);
    m_nEditSubItem = 0;
    m_strEditText.clear();
    return 1;
}

// Trims outer spaces first and then drops double quotes, so spaces just inside quotes remain. Text
// of spaces alone becomes empty.
std::string CPortListCtrl::CleanDescription(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    std::string out;
    for (char c : text.substr(first, last - first + 1))
        if (c != '"') out += c;
    return out;
}

void CPortListCtrl::mousePressEvent(QMouseEvent* pEvent) {
    if (pEvent->button() != Qt::LeftButton) {
        CListCtrl::mousePressEvent(pEvent);
        return;
    }
    // A click on the rows ends an open edit (clicks into the editor do not
    // come here); the click itself is handled by the rules below only.
    EndOpenEdit();
    int nSubItem = -1;
    const int nItem = HitTest(pEvent->position().toPoint(), &nSubItem);
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    bool bEditStarted = false;
    if (nItem >= 0) {
        if (nSubItem == PORT_COLUMN_CHECK) ClickCheck(nItem);
        else if (nSubItem == PORT_COLUMN_DESCRIPTION) bEditStarted = StartDescriptionEdit(nItem);
        // The row is selected unless the click opened an editor in it.
        if (!bEditStarted) SelectItem(nItem);
    }
    pEvent->accept();
}

// Space and F2 without modifiers are consumed even when no row is selected; other keys keep the
// base behaviour.
void CPortListCtrl::keyPressEvent(QKeyEvent* pEvent) {
    const int nItem = GetSelectedItem();
    if (pEvent->key() == Qt::Key_Space && pEvent->modifiers() == Qt::NoModifier) {
        if (nItem >= 0) ToggleRow(nItem);
        pEvent->accept();
        return;
    }
    if (pEvent->key() == Qt::Key_F2 && pEvent->modifiers() == Qt::NoModifier) {
        if (nItem >= 0) StartDescriptionEdit(nItem);
        pEvent->accept();
        return;
    }
    CListCtrl::keyPressEvent(pEvent);
}

}  // namespace kvr
