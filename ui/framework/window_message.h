#pragma once
// Window messages between the sheet, its pages and their controls.
//
// A message is a QEvent of type QEvent::User + message number for the fixed
// numbers (WM_WIZARD_START, WM_HYPERLINK_CLICKED, ...) and a type of its own
// for named messages (RegisterWindowMessage). Both carry two parameters.
#include <cstdint>
#include <string>

#include <QCoreApplication>
#include <QEvent>

namespace kvr {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

inline constexpr unsigned WM_USER = 0x0400;

class CWindowMessage : public QEvent {
public:
    CWindowMessage(unsigned nMessage, WPARAM wParam, LPARAM lParam);

    unsigned Message() const { return m_nMessage; }
    WPARAM WParam() const { return m_wParam; }
    LPARAM LParam() const { return m_lParam; }

    // Event type used for message number nMessage.
    static QEvent::Type TypeOf(unsigned nMessage);
    // The message of an event, or 0 when it is no window message.
    static const CWindowMessage* From(const QEvent* pEvent);

private:
    unsigned m_nMessage;
    WPARAM m_wParam;
    LPARAM m_lParam;
};

// Number of the message registered under `name`; the same name always gives
// the same number within the process. Numbers lie above every fixed message.
unsigned RegisterWindowMessage(const std::string& name);

// Delivers the message at once; returns the receiver's result (the
// `Result()` it set through SetMessageResult, 0 when it did not). From
// another thread than the receiver's the message goes through the
// receiver's hand-off (ui_handoff.h) and the caller waits; without a
// hand-off, or once it is closed, the message is refused and 0 returned.
LRESULT SendMessage(QObject* pTarget, unsigned nMessage, WPARAM wParam = 0, LPARAM lParam = 0);
// Queues the message; false when there is no target.
bool PostMessage(QObject* pTarget, unsigned nMessage, WPARAM wParam = 0, LPARAM lParam = 0);
// Called by a receiver while it handles a sent message.
void SetMessageResult(const QEvent* pEvent, LRESULT result);

}  // namespace kvr
