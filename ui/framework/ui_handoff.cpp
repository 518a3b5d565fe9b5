/*
 * Lets a worker run a function on the receiver's thread and wait for it, or queue a window message
 * there, until the hand-off is closed. The hand-off and its queued calls share one State, whose
 * lock guards the closed flag and the request flags, and whose condition variable wakes waiting
 * callers. A registry keyed by receiver lets RunThroughHandOff find the State from the receiver
 * alone.
 */
#include "ui/framework/ui_handoff.h"

#include <map>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

namespace kvr {

struct CUiHandOff::State {
    std::mutex lock;
    std::condition_variable changed;
    bool bClosed = false;
    QObject* pReceiver = nullptr;
};

namespace {

struct CRequest {
    bool bDone = false;  // ran to its end, or will never run
    bool bRan = false;   // ran to its end
};

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

std::map<const QObject*, std::weak_ptr<CUiHandOff::State>>& Registry() {
    static std::map<const QObject*, std::weak_ptr<CUiHandOff::State>> registry;
    return registry;
}

bool RunThrough(const std::shared_ptr<CUiHandOff::State>& state, const std::function<void()>& fn) {
    QObject* receiver = nullptr;
    {
        std::lock_guard guard(state->lock);
        if (state->bClosed) return false;
        receiver = state->pReceiver;
    }
    // fn runs here without the lock, so it may itself call Post or Close. Queueing and waiting on
    // this thread would block the very event loop that has to run fn.
    if (QThread::currentThread() == receiver->thread()) {
        fn();
        return true;
    }
    auto request = std::make_shared<CRequest>();
    {
        // Posting under the lock: once Close has taken it, nothing more is
        // queued for a receiver that may be on its way out.
        std::lock_guard guard(state->lock);
        if (state->bClosed) return false;
        QMetaObject::invokeMethod(
            receiver,
            [state, request, fn] {
                {
                    std::lock_guard inner(state->lock);
                    if (state->bClosed) return;
                }
                fn();
                {
                    std::lock_guard inner(state->lock);
                    request->bRan = true;
                    request->bDone = true;
                }
                state->changed.notify_all();
            },
            Qt::QueuedConnection);
    }
    std::unique_lock guard(state->lock);
    // Close also ends the wait. If it comes while fn is inside a nested event loop, the caller
    // gets false and fn still finishes later, so fn must not refer to the caller's locals.
    state->changed.wait(guard, [&] { return request->bDone || state->bClosed; });
    return request->bRan;
}

}  // namespace

CUiHandOff::CUiHandOff(QObject* pReceiver) : m_state(std::make_shared<State>()) {
    m_state->pReceiver = pReceiver;
    std::lock_guard guard(RegistryLock());
    Registry()[pReceiver] = m_state;
}

CUiHandOff::~CUiHandOff() {
    Close();
    std::lock_guard guard(RegistryLock());
    auto it = Registry().find(m_state->pReceiver);
    // A later hand-off for the same receiver replaces the entry, and the older one must then leave
    // it alone.
    if (it != Registry().end() && it->second.lock() == m_state) Registry().erase(it);
}

bool CUiHandOff::Post(unsigned nMessage, WPARAM wParam, LPARAM lParam) {
    std::lock_guard guard(m_state->lock);
    if (m_state->bClosed || m_state->pReceiver == nullptr) return false;
    QCoreApplication::postEvent(m_state->pReceiver, new CWindowMessage(nMessage, wParam, lParam));
    return true;
}

bool CUiHandOff::Run(const std::function<void()>& fn) { return RunThrough(m_state, fn); }

void CUiHandOff::Close() {
    {
        std::lock_guard guard(m_state->lock);
        m_state->bClosed = true;
    }
    m_state->changed.notify_all();
}

bool CUiHandOff::IsClosed() const {
    std::lock_guard guard(m_state->lock);
    return m_state->bClosed;
}

bool RunThroughHandOff(const QObject* pReceiver, const std::function<void()>& fn, bool& bHasHandOff) {
    std::shared_ptr<CUiHandOff::State> state;
    {
        std::lock_guard guard(RegistryLock());
        auto it = Registry().find(pReceiver);
        if (it != Registry().end()) state = it->second.lock();
    }
    bHasHandOff = state != nullptr;
    if (!state) return false;
    // The registry lock is released by now; holding it through the wait would block the
    // constructor, destructor and lookup of other hand-offs.
    return RunThrough(state, fn);
}

}  // namespace kvr
