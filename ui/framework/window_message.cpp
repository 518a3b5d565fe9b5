#include "ui/framework/window_message.h"

#include <map>
#include <memory>
#include <mutex>

#include <QThread>

#include "ui/framework/ui_handoff.h"

namespace kvr {

namespace {

// Fixed numbers map onto QEvent::User + number; registered names start
// above the highest fixed number any caller uses (0x7FFF).
constexpr unsigned kFirstRegistered = 0xC000;

class CResultEvent : public CWindowMessage {
public:
    using CWindowMessage::CWindowMessage;
    LRESULT m_result = 0;
};

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

std::map<std::string, unsigned>& Registry() {
    static std::map<std::string, unsigned> names;
    return names;
}

}  // namespace

CWindowMessage::CWindowMessage(unsigned nMessage, WPARAM wParam, LPARAM lParam)
    : QEvent(TypeOf(nMessage)), m_nMessage(nMessage), m_wParam(wParam), m_lParam(lParam) {}

QEvent::Type CWindowMessage::TypeOf(unsigned nMessage) {
    if (nMessage >= kFirstRegistered) {
        // Registered messages use event types handed out by Qt; they are
        // kept in the same order as the names were registered.
        static std::map<unsigned, int> types;
        std::lock_guard guard(RegistryLock());
        auto it = types.find(nMessage);
        if (it == types.end()) it = types.emplace(nMessage, QEvent::registerEventType()).first;
        return static_cast<QEvent::Type>(it->second);
    }
    return static_cast<QEvent::Type>(QEvent::User + static_cast<int>(nMessage));
}

const CWindowMessage* CWindowMessage::From(const QEvent* pEvent) {
    if (pEvent == nullptr || pEvent->type() < QEvent::User) return nullptr;
    return dynamic_cast<const CWindowMessage*>(pEvent);
}

unsigned RegisterWindowMessage(const std::string& name) {
    std::unique_lock guard(RegistryLock());
    auto& names = Registry();
    auto it = names.find(name);
    if (it != names.end()) return it->second;
    const unsigned number = kFirstRegistered + static_cast<unsigned>(names.size());
    names.emplace(name, number);
    guard.unlock();
    CWindowMessage::TypeOf(number);  // reserve its event type now
    return number;
}

LRESULT SendMessage(QObject* pTarget, unsigned nMessage, WPARAM wParam, LPARAM lParam) {
    if (pTarget == nullptr) return 0;
    if (QThread::currentThread() != pTarget->thread()) {
        // Never a call into another thread's objects: the receiver's
        // hand-off delivers it on its own thread while this one waits.
        auto result = std::make_shared<LRESULT>(0);
        bool bHasHandOff = false;
        if (RunThroughHandOff(
                pTarget, [pTarget, result, nMessage, wParam, lParam] { *result = SendMessage(pTarget, nMessage, wParam, lParam); },
                bHasHandOff))
            return *result;
        if (!bHasHandOff)
            qWarning("SendMessage from another thread refused: message 0x%04X, the receiver has no hand-off", nMessage);
        return 0;
    }
    CResultEvent event(nMessage, wParam, lParam);
    QCoreApplication::sendEvent(pTarget, &event);
    return event.m_result;
}

bool PostMessage(QObject* pTarget, unsigned nMessage, WPARAM wParam, LPARAM lParam) {
    if (pTarget == nullptr) return false;
    QCoreApplication::postEvent(pTarget, new CWindowMessage(nMessage, wParam, lParam));
    return true;
}

void SetMessageResult(const QEvent* pEvent, LRESULT result) {
    if (auto* p = dynamic_cast<const CResultEvent*>(pEvent)) const_cast<CResultEvent*>(p)->m_result = result;
}

}  // namespace kvr
