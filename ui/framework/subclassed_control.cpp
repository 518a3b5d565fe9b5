/*
 * Attaches an object to one widget at a time by installing itself as that widget's event filter
 * and passing each of its events to OnControlEvent, whose answer decides whether the widget sees
 * it.
 */
#include "ui/framework/subclassed_control.h"

#include "ui/framework/dialog_template.h"

namespace kvr {

CSubclassedControl::~CSubclassedControl() { UnsubclassWindow(); }

bool CSubclassedControl::SubclassWindow(QWidget* pControl) {
    UnsubclassWindow();
    if (pControl == nullptr) return false;
    m_pControl = pControl;
    pControl->installEventFilter(this);
    PreSubclassWindow();
    return true;
}

bool CSubclassedControl::SubclassDlgItem(int nId, QWidget* pParent) {
    return SubclassWindow(kvr::GetDlgItem(pParent, nId));
}

void CSubclassedControl::UnsubclassWindow() {
    // The QPointer is null once the widget has been destroyed, so detaching then, or twice, does
    // nothing.
    if (m_pControl) m_pControl->removeEventFilter(this);
    m_pControl = nullptr;
}

int CSubclassedControl::GetDlgCtrlID() const { return kvr::GetDlgCtrlID(m_pControl.data()); }

bool CSubclassedControl::OnControlEvent(QEvent*) { return false; }

bool CSubclassedControl::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pWatched == m_pControl.data()) return OnControlEvent(pEvent);
    return QObject::eventFilter(pWatched, pEvent);
}

}  // namespace kvr
