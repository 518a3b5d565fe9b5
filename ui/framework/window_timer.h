#pragma once
// Window timers: WM_TIMER (WPARAM = the timer id) sent to a receiver on the
// user-interface thread every period until the timer is killed. Setting a
// timer id again restarts it with the new period. A receiver's timers end
// with it.
//
// Tests drive timers by hand: with SetManualTimers(true) timers set
// afterwards never fire by themselves, and FireTimer delivers one tick of a
// timer that is set.
#include "ui/framework/window_message.h"

class QObject;

namespace kvr {

bool SetTimer(QObject* pReceiver, unsigned nId, unsigned nElapseMs);
bool KillTimer(QObject* pReceiver, unsigned nId);
bool IsTimerSet(const QObject* pReceiver, unsigned nId);

void SetManualTimers(bool bManual);
// One tick: WM_TIMER to the receiver; false when that timer is not set.
bool FireTimer(QObject* pReceiver, unsigned nId);

}  // namespace kvr
