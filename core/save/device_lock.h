#pragma once
// One run per device: while a program acts on a device (kvrctl apply, the
// "Apply to More Devices" dialog, the wizard's own save), it holds a lock
// named by the device's MAC address, so that a second run of this user
// leaves that device alone instead of resetting it a second time.
//
// The locks live in a private folder of the user: $XDG_RUNTIME_DIR/kvrwiz/
// devices when XDG_RUNTIME_DIR is this user's private folder, else
// $TMPDIR/kvrwiz-UID/devices (made with mode 0700 and checked, as the
// wizard's single-instance folder is). Each lock is a file
// "00-20-4A-00-00-01.lock" held with flock; the holder writes
// "PID PROGRAM" in it. A lock left by a process that died is free again
// (the kernel drops flock locks with the process), so a kill never leaves a
// device locked.
#include <string>

#include "core/config/address_values.h"

namespace kvr {

// The folder of the device locks; empty with `strError` when there is no
// private folder for them.
std::string DeviceLockFolder(std::string& strError);

class CDeviceLock {
public:
    CDeviceLock() = default;
    ~CDeviceLock();
    CDeviceLock(const CDeviceLock&) = delete;
    CDeviceLock& operator=(const CDeviceLock&) = delete;
    CDeviceLock(CDeviceLock&& other) noexcept;
    CDeviceLock& operator=(CDeviceLock&& other) noexcept;

    enum class Result {
        Taken,      // this process holds the lock now
        Held,       // another run holds it: strHolder says who ("PID 4711 (kvrctl apply)")
        NoFolder,   // no private folder or no lock file could be made: strHolder says why
    };
    // Takes the lock of `mac` without waiting. `strProgram` names this run
    // for the others ("kvrctl apply", "kvrwiz").
    Result Acquire(const CMacAddress& mac, const std::string& strProgram, std::string& strHolder);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The text a run that found the device locked gives for it:
// "being configured by PID 4711 (kvrctl apply)".
std::string BeingConfiguredText(const std::string& strHolder);

}  // namespace kvr
