#pragma once
// Worker threads and the user-interface thread.
//
// A worker never touches a widget. It reaches its page through the page's
// hand-off: Post queues a window message for the page; Call runs a function
// on the user-interface thread (a dialog, a question to the user) and waits
// for its result. Once the hand-off is closed, Post and Call refuse, and a
// worker waiting in Call is released at once (its function never runs, or
// its result is dropped), so a page that closes its hand-off and then joins
// its worker cannot deadlock.
//
// The page rule: a page that owns a worker (or an engine with a thread)
// closes its hand-off, tells the worker to stop and joins it in its own
// destructor, before anything the worker uses goes away:
//
//   CMyPage::~CMyPage() {
//       CloseHandOff();     // a worker waiting for the user returns now
//       m_engine.Stop();    // ask it to end, then join
//   }
//
// SendMessage from another thread goes through the receiver's hand-off (a
// blocking call; 0 when the hand-off is closed); a receiver without one
// refuses it (0, with a warning). Every CWizardPage has a hand-off.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ui/framework/window_message.h"

class QObject;

namespace kvr {

class CUiHandOff {
public:
    // Made on the user-interface thread for a receiver that lives there.
    explicit CUiHandOff(QObject* pReceiver);
    ~CUiHandOff();
    CUiHandOff(const CUiHandOff&) = delete;
    CUiHandOff& operator=(const CUiHandOff&) = delete;

    // Any thread: queues a window message for the receiver; false once
    // closed.
    bool Post(unsigned nMessage, WPARAM wParam = 0, LPARAM lParam = 0);

    // Any thread: runs `fn` on the user-interface thread and waits for it;
    // true when it ran to its end before the hand-off was closed. On the
    // user-interface thread itself `fn` runs at once.
    bool Run(const std::function<void()>& fn);

    // As Run, with the function's result; std::nullopt when it did not run
    // to its end before the hand-off was closed.
    template <class R>
    std::optional<R> Call(const std::function<R()>& fn) {
        auto result = std::make_shared<std::optional<R>>();
        if (!Run([fn, result] { *result = fn(); })) return std::nullopt;
        return *result;
    }

    // User-interface thread: refuse every later Post and Call and release
    // the workers waiting in Call. Cannot be undone.
    void Close();
    bool IsClosed() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// For SendMessage: runs `fn` through the hand-off of `pReceiver`. Returns
// false when the receiver has no hand-off (bHasHandOff false) or when it was
// closed before `fn` ran to its end.
bool RunThroughHandOff(const QObject* pReceiver, const std::function<void()>& fn, bool& bHasHandOff);

}  // namespace kvr
