#pragma once
// Notifications from a control to the window it sits on (its page or
// dialog).
//
// A control reports what happened to it by sending WM_NOTIFY to its parent
// window: WPARAM = the control id, LPARAM = the address of a CNotify that
// lives for the duration of the send. The page window of a wizard page hands
// every message it receives on to its page, so a page sees the
// notifications of its controls in WindowProc; the default WindowProc calls
// OnNotify. The receiver's result goes back to the control (SetMessageResult);
// for the codes marked "may be taken" a non-zero result means the window
// handled the event itself and the control skips its own handling.
//
// Push buttons, check boxes and radio buttons report their clicks to the
// window's OnCommand instead (with the control id), and a link control in
// notify mode sends WM_HYPERLINK_CLICKED; both reach the page the same way.
//
// The template factory connects every control it creates once, so a page
// never connects signals of its own controls by hand.
#include <string>

#include <QPoint>
#include <Qt>

#include "ui/framework/window_message.h"

class QWidget;

namespace kvr {

inline constexpr unsigned WM_NOTIFY = 0x004E;
inline constexpr unsigned WM_COMMAND = 0x0111;
inline constexpr unsigned WM_TIMER = 0x0113;

enum class NotifyCode {
    SelChange,       // combo box: the user chose an item; nItem = its index
    EditChange,      // edit field or IP address control: its text changed
    SetFocus,        // the control received the keyboard focus from outside it
    KillFocus,       // the keyboard focus left the control
    // List control (CListCtrl); nItem = row (-1 for none), nSubItem = column.
    ItemChanged,     // the selected row changed, or a row's image changed
    Click,           // left button pressed on the rows; may be taken
    DblClick,        // double click on the rows
    RClick,          // right button pressed on the rows (after the row was selected)
    ColumnClick,     // a column heading was clicked; nSubItem = the column
    KeyDown,         // a key was pressed in the list; nKey, modifiers; may be taken
    BeginLabelEdit,  // in-place editing starts; pEditor = the editor; non-zero result refuses
    EndLabelEdit,    // editing ended; strText, bCancelled; non-zero result = the page set the cell
};

struct CNotify {
    int nId = 0;                  // control id
    NotifyCode code = NotifyCode::SelChange;
    QWidget* pControl = nullptr;  // the control
    int nItem = -1;
    int nSubItem = -1;
    int nKey = 0;                 // Qt::Key of KeyDown
    Qt::KeyboardModifiers modifiers;
    QPoint ptAction;              // position in the control (mouse notifications)
    QWidget* pEditor = nullptr;   // BeginLabelEdit, EndLabelEdit
    std::string strText;          // EndLabelEdit: the editor's text
    bool bCancelled = false;      // EndLabelEdit: Escape (or the editor lost its cell)
};

// Sends the notification to the control's parent window; returns the
// parent's result (0 when the control has no parent). n.nId and n.pControl
// are filled in from the control.
LRESULT NotifyParent(QWidget* pControl, CNotify n);
LRESULT NotifyParent(QWidget* pControl, NotifyCode code, int nItem = -1, int nSubItem = -1);

// The notification a WM_NOTIFY message carries, or null for other messages.
const CNotify* NotifyOf(unsigned nMessage, LPARAM lParam);

// Connects a control's signals to notifications of its parent (done by the
// template factory for every control it creates; call it for a control a
// window creates itself). Safe to call once per control; later calls do
// nothing.
void WireControlNotifications(QWidget* pControl);

}  // namespace kvr
