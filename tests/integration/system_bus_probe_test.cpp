// The system-bus probe of the network diagnosis (sd-bus) against a private
// bus: a dbus-daemon of the test's own, named as the system bus through
// DBUS_SYSTEM_BUS_ADDRESS, with a stand-in for firewalld and for systemd's
// manager served by the test. Skips when dbus-daemon is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/discovery/network_diagnosis.h"
#include "core/net/udp_socket.h"
#include "tests/integration/private_bus.h"


using namespace kvr;

namespace {

constexpr const char* kFw = "org.fedoraproject.FirewallD1";
constexpr const char* kZone = "org.fedoraproject.FirewallD1.zone";

// The services on the private bus, answering from a thread of their own:
// systemd's manager always, firewalld when asked for.
class CFakeServices {
public:
    // The connection is built by hand because it goes to a given address. sd_bus_set_bus_client
    // makes it a real bus client, which it must be to own names. On failure m_bus may already be
    // set; it stays with the object and the destructor releases it. The thread starts last, so
    // setup has the connection to itself. The names are requested synchronously, so once this
    // returns true a client can already find the services.
    bool Start(const std::string& address, bool bFirewalld, std::string& error) {
        if (sd_bus_new(&m_bus) < 0 || sd_bus_set_address(m_bus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(m_bus, 1) < 0 || sd_bus_start(m_bus) < 0) {
            error = "cannot connect to the private bus";
            return false;
        }
        // The firewalld object is registered even when bFirewalld is false. Only the name request
        // depends on the flag, so without it the bus has no owner for kFw, as when the daemon is
        // not running. With a null slot each registration lives as long as the connection.
        if (sd_bus_add_object(m_bus, nullptr, "/org/fedoraproject/FirewallD1", &CFakeServices::OnFirewalld, this) < 0 ||
            sd_bus_add_object(m_bus, nullptr, "/org/freedesktop/systemd1", &CFakeServices::OnManager, this) < 0 ||
            sd_bus_add_object(m_bus, nullptr, "/org/freedesktop/systemd1/unit/nftables_2eservice",
                              &CFakeServices::OnUnit, this) < 0 ||
            sd_bus_request_name(m_bus, "org.freedesktop.systemd1", 0) < 0 ||
            (bFirewalld && sd_bus_request_name(m_bus, kFw, 0) < 0)) {
            error = "cannot serve on the private bus";
            return false;
        }
        m_thread = std::thread([this] {
            while (!m_bStop) {
                const int r = sd_bus_process(m_bus, nullptr);
                // A positive result means something was processed and more may be queued, so the
                // loop goes round again before it waits.
                if (r > 0) continue;
                if (r < 0) break;
                // The timeout is in microseconds: 100 * 1000 is 100 ms. It bounds how long an idle
                // thread takes to notice m_bStop, and so how long the destructor blocks.
                sd_bus_wait(m_bus, 100 * 1000);
            }
        });
        return true;
    }

    // An sd_bus connection must not be used from two threads at once, so the thread is joined
    // before the connection is flushed and closed. The thread is not joinable when Start failed or
    // was not called.
    ~CFakeServices() {
        m_bStop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_bus) sd_bus_flush_close_unref(m_bus);
    }

private:
    // A positive return tells sd-bus that the call was answered, a negative one makes it send an
    // error reply, and 0 passes the call on. Strings read from the message belong to it and stay
    // valid during the handler.
    static int OnFirewalld(sd_bus_message* m, void*, sd_bus_error* error) {
        // The interface is optional in a D-Bus method call, and a std::string must not be built
        // from null.
        const std::string iface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
        const std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
        if (iface == "org.freedesktop.DBus.Properties" && member == "Get") {
            const char *ifaceName = nullptr, *property = nullptr;
            sd_bus_message_read(m, "ss", &ifaceName, &property);
            if (std::string(property) == "state") return sd_bus_reply_method_return(m, "v", "s", "RUNNING");
            // sd_bus_error_set returns a negative value, so returning it sends this error to the
            // caller.
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownProperty", "no such property");
        }
        if (iface == kFw && member == "getDefaultZone") return sd_bus_reply_method_return(m, "s", "public");
        if (iface == kZone && member == "getZoneOfInterface") {
            const char* name = nullptr;
            sd_bus_message_read(m, "s", &name);
            // An empty string stands for an interface bound to no zone. card1 gets it, and the
            // diagnosis then counts that card under the default zone, public.
            return sd_bus_reply_method_return(m, "s", std::string(name) == "card2" ? "trusted" : "");
        }
        if (iface == kZone && member == "getZoneSettings2") {
            const char* zone = nullptr;
            sd_bus_message_read(m, "s", &zone);
            // The reply is a dictionary of variants (a{sv}), built entry by entry. The array must
            // be closed before the message can be sent.
            sd_bus_message* reply = nullptr;
            sd_bus_message_new_method_return(m, &reply);
            sd_bus_message_open_container(reply, 'a', "{sv}");
            sd_bus_message_append(reply, "{sv}", "short", "s", zone);
            // This value is a variant inside the entry's variant, unlike the plain strings around
            // it. A reader looking for "target" has to get past it first.
            sd_bus_message_append(reply, "{sv}", "forward", "v", "b", 1);
            sd_bus_message_append(reply, "{sv}", "target", "s",
                                  std::string(zone) == "trusted" ? "ACCEPT" : "default");
            sd_bus_message_close_container(reply);
            // With a null bus the message goes out on the connection it is attached to, that of
            // the call being answered.
            const int r = sd_bus_send(nullptr, reply, nullptr);
            sd_bus_message_unref(reply);
            return r;
        }
        if (iface == kZone && member == "queryPort") {
            const char *zone = nullptr, *port = nullptr, *protocol = nullptr;
            sd_bus_message_read(m, "sss", &zone, &port, &protocol);
            // One combination is open: 2400/udp in public. The diagnosis below uses port 2363,
            // which is therefore refused.
            const bool allowed = std::string(zone) == "public" && std::string(port) == "2400" &&
                                 std::string(protocol) == "udp";
            return sd_bus_reply_method_return(m, "b", allowed ? 1 : 0);
        }
        if (iface == kZone && member == "queryService") {
            const char *zone = nullptr, *service = nullptr;
            sd_bus_message_read(m, "ss", &zone, &service);
            // The answer is no for every zone and service, so no service entry makes up for the
            // closed port.
            return sd_bus_reply_method_return(m, "b", 0);
        }
        return 0;  // not handled: the bus answers "unknown method"
    }

    static int OnManager(sd_bus_message* m, void*, sd_bus_error* error) {
        const std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
        if (member != "GetUnit") return 0;
        const char* unit = nullptr;
        sd_bus_message_read(m, "s", &unit);
        // Unit object paths escape characters by their hex code: the dot is 2e, so
        // "nftables.service" becomes "nftables_2eservice". The path must match the one registered
        // in Start.
        if (std::string(unit) == "nftables.service")
            return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/unit/nftables_2eservice");
        return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit not loaded.");
    }

    // Any Get is answered with "active", whatever property is asked for.
    static int OnUnit(sd_bus_message* m, void*, sd_bus_error*) {
        const std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
        if (member != "Get") return 0;
        return sd_bus_reply_method_return(m, "v", "s", "active");
    }

    // Used by the thread calling Start, then by m_thread alone, and by the destructor after the
    // join.
    sd_bus* m_bus = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
};

// Gives each test a private bus and points the process's system-bus address at it. A test calls
// Serve before it makes a probe, so that the names are already owned when the probe asks.
class SystemBusProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::CPrivateBus::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        m_dir = std::filesystem::path(::testing::TempDir()) / ("kvr_bus_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        ASSERT_TRUE(m_bus.Start(m_dir, "system")) << "dbus-daemon did not start";
        m_address = m_bus.Address();
        const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        // Copied, because the pointer from getenv may no longer be valid after setenv. The flag
        // below tells an unset variable from an empty one.
        if (old) m_oldAddress = old;
        m_bHadAddress = old != nullptr;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
    }

    void TearDown() override {
        // The services go first, while the daemon they are connected to is still running.
        m_services.reset();
        if (m_bHadAddress) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_oldAddress.c_str(), 1);
        else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_bus.Stop();
        // With an error code remove_all reports a failure without throwing.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Serves systemd's manager; firewalld too when `bFirewalld`.
    void Serve(bool bFirewalld) {
        // Held on the heap, so the address given to the handlers and the thread stays the same.
        m_services = std::make_unique<CFakeServices>();
        std::string error;
        ASSERT_TRUE(m_services->Start(m_address, bFirewalld, error)) << error;
    }

    std::filesystem::path m_dir;
    std::string m_address, m_oldAddress;
    bool m_bHadAddress = false;
    test::CPrivateBus m_bus;
    std::unique_ptr<CFakeServices> m_services;
};

}  // namespace

// firewalld answers every question the diagnosis asks; systemd gives the
// state of a loaded unit, and "inactive" for one that is not loaded.
TEST_F(SystemBusProbeTest, AsksFirewalldAndSystemd) {
    Serve(true);
    std::shared_ptr<ISystemBusProbe> bus = SystemBusProbe();
    ASSERT_TRUE(bus->Connected());
    EXPECT_EQ(bus->FirewalldRunning(), Tri::Yes);
    EXPECT_EQ(bus->FirewalldState(), std::optional<std::string>("RUNNING"));
    EXPECT_EQ(bus->FirewalldDefaultZone(), std::optional<std::string>("public"));
    EXPECT_EQ(bus->FirewalldZoneOfInterface("card1"), std::optional<std::string>(""));
    EXPECT_EQ(bus->FirewalldZoneOfInterface("card2"), std::optional<std::string>("trusted"));
    EXPECT_EQ(bus->FirewalldZoneTarget("public"), std::optional<std::string>("default"));
    EXPECT_EQ(bus->FirewalldZoneTarget("trusted"), std::optional<std::string>("ACCEPT"));
    EXPECT_EQ(bus->FirewalldQueryPort("public", 2400), std::optional<bool>(true));
    EXPECT_EQ(bus->FirewalldQueryPort("public", 2363), std::optional<bool>(false));
    EXPECT_EQ(bus->FirewalldQueryService("public", "kvrwiz-qlnx"), std::optional<bool>(false));
    EXPECT_EQ(bus->UnitActiveState("nftables.service"), std::optional<std::string>("active"));
    // The fake answers NoSuchUnit here, and the probe turns that error into "inactive".
    EXPECT_EQ(bus->UnitActiveState("other.service"), std::optional<std::string>("inactive"));

    // The whole diagnosis through the real probe: the card in the public
    // zone keeps the answers out, the trusted one does not.
    DiagnosisProbes probes;
    // Both roots lie in the test's directory, so the result does not depend on the machine's own
    // files.
    probes.strRoot = (m_dir / "root").string();
    probes.strProcRoot = (m_dir / "proc").string();
    probes.listInterfaces = [] {
        std::vector<net::InterfaceInfo> list(2);
        list[0].strName = "card1";
        list[1].strName = "card2";
        uint32_t a = 0;
        net::ParseIpv4("198.51.100.1", a);
        list[0].addresses = {a};
        net::ParseIpv4("203.0.113.1", a);
        list[1].addresses = {a};
        for (auto& i : list) i.bUp = i.bRunning = i.bMulticast = true;
        return list;
    };
    // An empty optional means that no ruleset could be read, which leaves firewalld as the source
    // of the findings.
    probes.readNftRuleset = [] { return std::optional<std::string>(); };
    CSettings settings;
    settings.nLocalPort = 2363;
    const NetworkDiagnosis d = DiagnoseNetwork(settings, probes);
    EXPECT_FALSE(d.IsClear());
    const std::string text = d.Text();
    EXPECT_NE(text.find("firewalld: running, state RUNNING; default zone public; zone public: target default, port "
                        "2363/udp not allowed, service kvrwiz-qlnx not allowed"),
              std::string::npos)
        << text;
    // The line break right after ACCEPT checks that no port or service answers follow for this
    // zone.
    EXPECT_NE(text.find("zone trusted: target ACCEPT\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("--zone=trusted"), std::string::npos) << "the trusted zone admits everything\n" << text;
    EXPECT_NE(text.find("sudo firewall-cmd --permanent --zone=public --add-port=2363/udp"), std::string::npos) << text;
    EXPECT_NE(text.find("nftables.service active"), std::string::npos) << text;
}

TEST_F(SystemBusProbeTest, FirewalldNotRunningAndNoBus) {
    Serve(false);
    std::shared_ptr<ISystemBusProbe> bus = SystemBusProbe();
    ASSERT_TRUE(bus->Connected());
    // The bus is reachable and nobody owns the name, which is a definite No. Without a bus, as
    // below, the answer is Unknown.
    EXPECT_EQ(bus->FirewalldRunning(), Tri::No);
    m_services.reset();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (m_dir / "none").string()).c_str(), 1);
    // A new probe is needed to pick up the changed address, where no bus listens.
    bus = SystemBusProbe();
    EXPECT_FALSE(bus->Connected());
    EXPECT_EQ(bus->FirewalldRunning(), Tri::Unknown);
    // No value, rather than "inactive": that word is kept for a unit that systemd itself reported
    // as not loaded.
    EXPECT_EQ(bus->UnitActiveState("nftables.service"), std::nullopt);
}
