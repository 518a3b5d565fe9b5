#include "ui/framework/control_notify.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include "ui/framework/dialog_template.h"

namespace kvr {

namespace {

constexpr const char* kWiredProperty = "kvr_notify";

// The wired control that `w` belongs to (itself or an ancestor), or null.
QWidget* WiredControlOf(QWidget* w) {
    for (; w != nullptr && !w->isWindow(); w = w->parentWidget())
        if (w->property(kWiredProperty).toBool()) return w;
    return nullptr;
}

// One watcher of the keyboard focus for the whole program: when the focus
// moves from one control to another, the first hears KillFocus and the
// second SetFocus (moving between the parts of one control, such as the
// octets of an IP address control, is no change).
void WatchFocusOnce() {
    static bool bWatching = false;
    if (bWatching || qApp == nullptr) return;
    bWatching = true;
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget* pOld, QWidget* pNow) {
        QPointer<QWidget> oldControl = WiredControlOf(pOld);
        QPointer<QWidget> newControl = WiredControlOf(pNow);
        if (oldControl == newControl) return;
        // Focus cleared (a window deactivated or a widget going away):
        // nothing is reported for the control that had it.
        if (oldControl && pNow != nullptr) NotifyParent(oldControl, NotifyCode::KillFocus);
        if (newControl) NotifyParent(newControl, NotifyCode::SetFocus);
    });
}

}  // namespace

LRESULT NotifyParent(QWidget* pControl, CNotify n) {
    if (pControl == nullptr || pControl->parentWidget() == nullptr) return 0;
    n.nId = GetDlgCtrlID(pControl);
    n.pControl = pControl;
    return SendMessage(pControl->parentWidget(), WM_NOTIFY, WPARAM(n.nId), reinterpret_cast<LPARAM>(&n));
}

LRESULT NotifyParent(QWidget* pControl, NotifyCode code, int nItem, int nSubItem) {
    CNotify n;
    n.code = code;
    n.nItem = nItem;
    n.nSubItem = nSubItem;
    return NotifyParent(pControl, std::move(n));
}

const CNotify* NotifyOf(unsigned nMessage, LPARAM lParam) {
    if (nMessage != WM_NOTIFY || lParam == 0) return nullptr;
    return reinterpret_cast<const CNotify*>(lParam);
}

void WireControlNotifications(QWidget* pControl) {
    if (pControl == nullptr || pControl->property(kWiredProperty).toBool()) return;
    pControl->setProperty(kWiredProperty, true);
    WatchFocusOnce();
    if (auto* edit = qobject_cast<QLineEdit*>(pControl)) {
        QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { NotifyParent(edit, NotifyCode::EditChange); });
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(pControl)) {
        QObject::connect(text, &QPlainTextEdit::textChanged, text,
                         [text] { NotifyParent(text, NotifyCode::EditChange); });
    } else if (auto* combo = qobject_cast<QComboBox*>(pControl)) {
        QObject::connect(combo, &QComboBox::activated, combo,
                         [combo](int index) { NotifyParent(combo, NotifyCode::SelChange, index); });
        if (combo->isEditable())
            QObject::connect(combo, &QComboBox::editTextChanged, combo,
                             [combo] { NotifyParent(combo, NotifyCode::EditChange); });
    }
    // List and IP address controls report by themselves (they call
    // NotifyParent from their own event handling).
}

}  // namespace kvr
