#pragma once
// The user's own systemd manager over D-Bus (sd-bus on the user bus): starts
// a program as a transient user service, tells its state and stops it.
// Without libsystemd, or without a user bus, every call fails with a reason.
#include <memory>
#include <string>
#include <vector>

namespace kvr {

class CUserServices {
public:
    CUserServices();
    ~CUserServices();
    CUserServices(const CUserServices&) = delete;
    CUserServices& operator=(const CUserServices&) = delete;

    // Connects to the user's bus; false with the reason.
    bool Open(std::string& strError);
    bool IsOpen() const;

    // Starts `argv` (the program's absolute path first) as the transient
    // service `unit`, restarted when it fails. A unit of that name that
    // runs already counts as started. False with the reason.
    bool Start(const std::string& unit, const std::string& description, const std::vector<std::string>& argv,
               std::string& strError);
    // Stops the unit; false with the reason.
    bool Stop(const std::string& unit, std::string& strError);
    // systemd's ActiveState of the unit ("active", "activating", "failed",
    // "inactive", ...); "inactive" for a unit systemd does not know; empty
    // when the bus cannot be asked.
    std::string ActiveState(const std::string& unit);

private:
    struct Bus;
    std::unique_ptr<Bus> m_pBus;
};

}  // namespace kvr
