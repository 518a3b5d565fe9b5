/*
 * Keeps one repeating QTimer per id in a host object that is a child of the receiver, and turns
 * each timeout into a WM_TIMER sent to that receiver. SetTimer creates the host on first use;
 * KillTimer and IsTimerSet just look it up. FireTimer sends the same message directly and leaves
 * the QTimer untouched.
 */
#include "ui/framework/window_timer.h"

#include <atomic>
#include <map>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "ui/framework/control_notify.h"

namespace kvr {

namespace {

// Read when a timer is set, so a change leaves timers already running as they are.
std::atomic<bool> g_bManual{false};

// The timers of one receiver, kept as its child.
class CTimerHost : public QObject {
public:
    explicit CTimerHost(QObject* pReceiver) : QObject(pReceiver) { setObjectName(QStringLiteral("kvr_timers")); }
    std::map<unsigned, QTimer*> m_timers;
};

CTimerHost* HostOf(const QObject* pReceiver, bool bCreate) {
    if (pReceiver == nullptr) return nullptr;
    auto* host = pReceiver->findChild<CTimerHost*>(QStringLiteral("kvr_timers"), Qt::FindDirectChildrenOnly);
    if (host == nullptr && bCreate) host = new CTimerHost(const_cast<QObject*>(pReceiver));
    return host;
}

}  // namespace

bool SetTimer(QObject* pReceiver, unsigned nId, unsigned nElapseMs) {
    CTimerHost* host = HostOf(pReceiver, true);
    if (host == nullptr) return false;
    QTimer*& timer = host->m_timers[nId];
    if (timer == nullptr) {
        timer = new QTimer(host);
        QPointer<QObject> receiver = pReceiver;
        QObject::connect(timer, &QTimer::timeout, host, [receiver, nId] {
            if (receiver) SendMessage(receiver, WM_TIMER, WPARAM(nId), 0);
        });
    }
    // A period of 0 becomes 1 ms, since a QTimer with interval 0 fires on every pass of the event
    // loop.
    timer->setInterval(int(std::max(1u, nElapseMs)));
    timer->stop();
    if (!g_bManual) timer->start();
    return true;
}

bool KillTimer(QObject* pReceiver, unsigned nId) {
    CTimerHost* host = HostOf(pReceiver, false);
    if (host == nullptr) return false;
    auto it = host->m_timers.find(nId);
    if (it == host->m_timers.end()) return false;
    it->second->stop();
    // Deferred, because a WM_TIMER handler may kill its own timer while that QTimer is still
    // emitting timeout.
    it->second->deleteLater();
    host->m_timers.erase(it);
    return true;
}

bool IsTimerSet(const QObject* pReceiver, unsigned nId) {
    const CTimerHost* host = HostOf(pReceiver, false);
    return host != nullptr && host->m_timers.count(nId) != 0;
}

void SetManualTimers(bool bManual) { g_bManual = bManual; }

bool FireTimer(QObject* pReceiver, unsigned nId) {
    if (!IsTimerSet(pReceiver, nId)) return false;
    SendMessage(pReceiver, WM_TIMER, WPARAM(nId), 0);
    return true;
}

}  // namespace kvr
