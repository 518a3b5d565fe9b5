/*
 * Starts, stops and queries transient systemd units of the user by calling the manager's D-Bus
 * methods through sd-bus. The calls connect on first use and share the connection in m_pBus, which
 * lasts as long as the object. Start builds its message container by container, and turns to
 * ActiveState when the unit name is already taken. sd-bus reports failure as a negative errno,
 * which becomes the text in strError. Without KVR_HAVE_SDBUS a second set of the same methods is
 * built that only reports the lack of support.
 */
#include "core/system/user_services.h"

#ifdef KVR_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

#include <cstring>

namespace kvr {

#ifdef KVR_HAVE_SDBUS

namespace {

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

// Prefers the message that came with the bus error; calls that failed without one get the errno
// text, with either sign of r.
std::string ErrorText(const sd_bus_error& e, int r) {
    if (e.message && *e.message) return e.message;
    return std::strerror(r < 0 ? -r : r);
}

}  // namespace

// Owns the connection. Closing flushes first, so messages still queued are sent.
struct CUserServices::Bus {
    sd_bus* bus = nullptr;
    ~Bus() {
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

CUserServices::CUserServices() = default;
// Defaulted here and not in the header, because unique_ptr can only delete Bus where the type is
// complete.
CUserServices::~CUserServices() = default;

bool CUserServices::Open(std::string& strError) {
    if (m_pBus) return true;
    auto b = std::make_unique<Bus>();
    const int r = sd_bus_open_user(&b->bus);
    if (r < 0) {
        strError = std::string("cannot reach the user's service manager (D-Bus user bus): ") + std::strerror(-r);
        // Leaves the destructor of Bus nothing to close. m_pBus stays null too, so a later call
        // tries to connect again.
        b->bus = nullptr;
        return false;
    }
    m_pBus = std::move(b);
    return true;
}

bool CUserServices::IsOpen() const { return m_pBus != nullptr; }

bool CUserServices::Start(const std::string& unit, const std::string& description,
                          const std::vector<std::string>& argv, std::string& strError) {
    if (!m_pBus && !Open(strError)) return false;
    // The order matters: the first character is read only once the list and its first entry are
    // known not to be empty.
    if (argv.empty() || argv.front().empty() || argv.front()[0] != '/') {
        strError = "the program must be named by its absolute path";
        return false;
    }
    sd_bus* bus = m_pBus->bus;
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus, &m, kSystemd, kManagerPath, kManager, "StartTransientUnit");
    // Releases the half-built message, so each step below can simply return through it. It takes m
    // by reference and sees its current value.
    auto fail = [&](int code) {
        if (m) sd_bus_message_unref(m);
        strError = std::string("cannot ask for the service: ") + std::strerror(code < 0 ? -code : code);
        return false;
    };
    if (r < 0) return fail(r);
    // "fail" is the job mode: systemd refuses the request if it conflicts with a job already
    // queued, rather than replacing that job.
    if ((r = sd_bus_message_append(m, "ss", unit.c_str(), "fail")) < 0) return fail(r);
    // The property array: each entry is a name and a variant. Containers have to be closed in the
    // reverse order of opening.
    if ((r = sd_bus_message_open_container(m, 'a', "(sv)")) < 0) return fail(r);
    if ((r = sd_bus_message_append(m, "(sv)", "Description", "s", description.c_str())) < 0) return fail(r);
    if ((r = sd_bus_message_append(m, "(sv)", "Restart", "s", "on-failure")) < 0) return fail(r);
    // In microseconds: 5 * 1000 * 1000 is 5 seconds between restarts. The cast matters because "t"
    // reads a 64-bit value from the variable arguments.
    if ((r = sd_bus_message_append(m, "(sv)", "RestartUSec", "t", uint64_t(5) * 1000 * 1000)) < 0) return fail(r);
    // ExecStart: a(sasb), one command: the path, its argv, no ignored failure.
    if ((r = sd_bus_message_open_container(m, 'r', "sv")) < 0) return fail(r);
    if ((r = sd_bus_message_append(m, "s", "ExecStart")) < 0) return fail(r);
    if ((r = sd_bus_message_open_container(m, 'v', "a(sasb)")) < 0) return fail(r);
    if ((r = sd_bus_message_open_container(m, 'a', "(sasb)")) < 0) return fail(r);
    if ((r = sd_bus_message_open_container(m, 'r', "sasb")) < 0) return fail(r);
    // The path goes in twice, here as the file to run and below as the first argument: {"/bin/a",
    // "-v"} is sent as "/bin/a", ["/bin/a", "-v"], false.
    if ((r = sd_bus_message_append(m, "s", argv.front().c_str())) < 0) return fail(r);
    if ((r = sd_bus_message_open_container(m, 'a', "s")) < 0) return fail(r);
    for (const std::string& a : argv)
        if ((r = sd_bus_message_append(m, "s", a.c_str())) < 0) return fail(r);
    if ((r = sd_bus_message_close_container(m)) < 0) return fail(r);
    // False keeps a failing exit a failure; Restart=on-failure depends on that.
    if ((r = sd_bus_message_append(m, "b", 0)) < 0) return fail(r);
    // Closes, from the inside out, the command struct, the command array, the variant and the
    // ExecStart entry.
    for (int i = 0; i < 4; ++i)
        if ((r = sd_bus_message_close_container(m)) < 0) return fail(r);
    if ((r = sd_bus_message_close_container(m)) < 0) return fail(r);  // a(sv)
    // The call's last argument lists auxiliary units; the count 0 makes it an empty array.
    if ((r = sd_bus_message_append(m, "a(sa(sv))", 0)) < 0) return fail(r);

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // Blocks the calling thread for at most 10 seconds, given in microseconds.
    r = sd_bus_call(bus, m, 10 * 1000 * 1000, &error, &reply);
    sd_bus_message_unref(m);
    m = nullptr;
    bool bOk = r >= 0;
    if (!bOk && sd_bus_error_has_name(&error, "org.freedesktop.systemd1.UnitExists")) {
        // Started before (by this dialog or by hand): fine while it runs.
        const std::string state = ActiveState(unit);
        // A unit left over in another state, such as "failed", is not started anew; its state goes
        // into the error text.
        bOk = state == "active" || state == "activating" || state == "reloading";
        if (!bOk) strError = "a service " + unit + " exists already (" + (state.empty() ? "state unknown" : state) + ")";
    } else if (!bOk) {
        strError = ErrorText(error, r);
    }
    sd_bus_error_free(&error);
    if (reply) sd_bus_message_unref(reply);
    return bOk;
}

bool CUserServices::Stop(const std::string& unit, std::string& strError) {
    if (!m_pBus && !Open(strError)) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // "replace" lets the stop job displace a conflicting queued one. Success means that the job
    // was accepted; the unit may still be shutting down on return.
    const int r = sd_bus_call_method(m_pBus->bus, kSystemd, kManagerPath, kManager, "StopUnit", &error, &reply, "ss",
                                     unit.c_str(), "replace");
    if (r < 0) strError = ErrorText(error, r);
    sd_bus_error_free(&error);
    if (reply) sd_bus_message_unref(reply);
    return r >= 0;
}

std::string CUserServices::ActiveState(const std::string& unit) {
    std::string ignored;
    if (!m_pBus && !Open(ignored)) return std::string();
    sd_bus* bus = m_pBus->bus;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus, kSystemd, kManagerPath, kManager, "GetUnit", &error, &reply, "s", unit.c_str());
    if (r < 0) {
        // The error name has to be read before the error is freed.
        const bool bUnknown = sd_bus_error_has_name(&error, "org.freedesktop.systemd1.NoSuchUnit");
        sd_bus_error_free(&error);
        return bUnknown ? "inactive" : std::string();
    }
    const char* path = nullptr;
    std::string unitPath;
    // The path belongs to the reply, so it is copied before the reply is released.
    if (sd_bus_message_read(reply, "o", &path) >= 0 && path) unitPath = path;
    sd_bus_message_unref(reply);
    reply = nullptr;
    if (unitPath.empty()) return std::string();
    char* state = nullptr;
    r = sd_bus_get_property_string(bus, kSystemd, unitPath.c_str(), "org.freedesktop.systemd1.Unit", "ActiveState",
                                   &error, &state);
    sd_bus_error_free(&error);
    if (r < 0 || state == nullptr) return std::string();
    // The string was allocated for the caller, who copies it and has to free it.
    std::string out(state);
    free(state);
    return out;
}

#else

// Empty but complete, so that the unique_ptr member can still be destroyed.
struct CUserServices::Bus {};
CUserServices::CUserServices() = default;
CUserServices::~CUserServices() = default;
// Start and Stop also go through here, so they give the same reason.
bool CUserServices::Open(std::string& strError) {
    strError = "this build has no D-Bus (libsystemd) support";
    return false;
}
bool CUserServices::IsOpen() const { return false; }
bool CUserServices::Start(const std::string&, const std::string&, const std::vector<std::string>&,
                          std::string& strError) {
    return Open(strError);
}
bool CUserServices::Stop(const std::string&, std::string& strError) { return Open(strError); }
std::string CUserServices::ActiveState(const std::string&) { return std::string(); }

#endif

}  // namespace kvr
