// "Use a Port from This PC" against a device of the embedded simulator whose
// port 2 serves Telnet with RFC 2217 and port 3 raw TCP. systemd's user
// manager is played by the test on a private session bus, and it runs what
// StartTransientUnit asks for: the real kvrtty makes the link, and the speed
// a program sets on it reaches the device's instrument end. Skips when
// dbus-daemon is not installed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/common/string_table.h"
#include "core/config/device_data.h"
#include "core/serial/port_services.h"
#include "programs/kvrsim/simulator.h"
#include "tests/integration/private_bus.h"
#include "tests/ui/page_test_support.h"
#include "ui/dialogs/port_use_dlg.h"
#include "ui/framework/list_ctrl.h"


using namespace kvr;

namespace {

// The saved configuration and the simulated device are both built from this MAC and IP, so the
// address in the dialog's command lines is one the simulator answers on.
const std::string kMac = "00:20:4A:31:00:01";
const std::string kIp = "127.0.0.61";
constexpr uint16_t kQlnxPort = 23731;

// systemd's user manager, as far as the dialog uses it: StartTransientUnit
// runs ExecStart's command as a child, GetUnit and the unit's ActiveState
// follow that child, StopUnit ends it.
class CFakeUserManager {
public:
    // Connects, registers the handlers, takes the name and then starts the thread. The name comes
    // last, so a caller that finds it on the bus also finds the objects behind it. After the
    // thread starts, m_bus belongs to that thread until the destructor has joined it, since an
    // sd-bus connection must not be used by two threads at once. On false, error says which stage
    // failed.
    bool Start(const std::string& address, std::string& error) {
        if (sd_bus_new(&m_bus) < 0 || sd_bus_set_address(m_bus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(m_bus, 1) < 0 || sd_bus_start(m_bus) < 0) {
            error = "cannot connect to the private bus";
            return false;
        }
        if (sd_bus_add_object(m_bus, nullptr, "/org/freedesktop/systemd1", &CFakeUserManager::OnManager, this) < 0 ||
            sd_bus_add_fallback(m_bus, nullptr, "/org/freedesktop/systemd1/unit", &CFakeUserManager::OnUnit, this) < 0 ||
            sd_bus_request_name(m_bus, "org.freedesktop.systemd1", 0) < 0) {
            error = "cannot serve on the private bus";
            return false;
        }
        m_thread = std::thread([this] {
            while (!m_bStop) {
                const int r = sd_bus_process(m_bus, nullptr);
                // A positive result means a message was handled and more may be queued, so the
                // loop goes on without waiting.
                if (r > 0) continue;
                if (r < 0) break;
                // The timeout is in microseconds: 100 * 1000 is 100 ms, which bounds how long the
                // destructor waits for an idle thread to see m_bStop.
                sd_bus_wait(m_bus, 100 * 1000);
            }
        });
        return true;
    }
    // The join comes first: after it nothing else touches m_bus or m_units, so neither needs the
    // lock here.
    ~CFakeUserManager() {
        m_bStop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_bus) sd_bus_flush_close_unref(m_bus);
        // A child that ended but was not reaped is still a zombie holding its pid, so signalling
        // it does no harm. One marked bExited has been reaped, and its pid may already belong to
        // another process.
        for (auto& [name, unit] : m_units)
            if (!unit.bExited) {
                ::kill(unit.pid, SIGTERM);
                int status = 0;
                ::waitpid(unit.pid, &status, 0);
            }
    }
    // Called from the test's thread while the bus thread may be changing the map, hence the lock
    // and the returned copy. An unknown unit gives an empty list.
    std::vector<std::string> Argv(const std::string& unit) {
        std::lock_guard lock(m_mutex);
        auto it = m_units.find(unit);
        return it == m_units.end() ? std::vector<std::string>{} : it->second.argv;
    }

private:
    struct Unit {
        pid_t pid = -1;
        std::vector<std::string> argv;
        // Set once waitpid has reaped the child; from then on pid must not be signalled or waited
        // for.
        bool bExited = false;
    };

    // Nothing watches the children in the background: an exit is noticed when somebody asks for
    // the state. A unit never started is "inactive", and an ended one is "failed" whatever its
    // exit status. It takes m_mutex itself, so a caller must not hold it.
    std::string StateOf(const std::string& name) {
        std::lock_guard lock(m_mutex);
        auto it = m_units.find(name);
        if (it == m_units.end()) return "inactive";
        Unit& u = it->second;
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child runs and the pid once when it has ended.
        // The flag keeps that answer, because a second wait would find no such child.
        if (!u.bExited && ::waitpid(u.pid, &status, WNOHANG) == u.pid) u.bExited = true;
        return u.bExited ? "failed" : "active";
    }

    // Runs on the bus thread. A negative return, such as that of sd_bus_error_set, becomes the
    // error reply; 0 for an unhandled member leaves the call to sd-bus.
    static int OnManager(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto* self = static_cast<CFakeUserManager*>(data);
        const std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
        if (member == "StartTransientUnit") {
            const char *name = nullptr, *mode = nullptr;
            if (sd_bus_message_read(m, "ss", &name, &mode) < 0) return -EINVAL;
            const std::string unit = name;
            std::vector<std::string> argv;
            std::string path;
            // The properties are an array of name and variant pairs. Entering the next pair
            // returns 0 at the end of the array, which ends the loop.
            sd_bus_message_enter_container(m, 'a', "(sv)");
            while (sd_bus_message_enter_container(m, 'r', "sv") > 0) {
                const char* property = nullptr;
                sd_bus_message_read(m, "s", &property);
                if (std::string(property) == "ExecStart") {
                    // ExecStart's variant holds an array of (path, argv, ignore-failure flag).
                    // Three containers are entered here, variant, array and struct, and the three
                    // exits below match them; one command is read.
                    sd_bus_message_enter_container(m, 'v', "a(sasb)");
                    sd_bus_message_enter_container(m, 'a', "(sasb)");
                    sd_bus_message_enter_container(m, 'r', "sasb");
                    const char* p = nullptr;
                    sd_bus_message_read(m, "s", &p);
                    path = p ? p : "";
                    char** words = nullptr;
                    // The call allocates the array and its strings for the caller, so the loop
                    // copies and frees each word and the array itself is freed after it.
                    sd_bus_message_read_strv(m, &words);
                    for (char** w = words; w && *w; ++w) {
                        argv.emplace_back(*w);
                        free(*w);
                    }
                    free(words);
                    // sd-bus stores a D-Bus boolean in an int; a bool here would be overrun.
                    int ignore = 0;
                    sd_bus_message_read(m, "b", &ignore);
                    sd_bus_message_exit_container(m);
                    sd_bus_message_exit_container(m);
                    sd_bus_message_exit_container(m);
                } else {
                    // The value must be consumed even when unused, as a container cannot be exited
                    // before its end.
                    sd_bus_message_skip(m, "v");
                }
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
            // Asked before the lock is taken, because StateOf locks too. It also reaps a child
            // that has ended, so a unit may be started again under its old name and its entry
            // replaced without leaving a zombie.
            if (self->StateOf(unit) == "active")
                return sd_bus_error_set(error, "org.freedesktop.systemd1.UnitExists", "Unit exists already.");
            if (path.empty() || argv.empty())
                return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "no ExecStart");
            // The pointers lead into argv's strings, so argv must stay unchanged until the spawn.
            // The list needs its closing null.
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            pid_t pid = -1;
            // The path is used as given, with no search in PATH, and the child inherits this
            // process's environment.
            if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ) != 0)
                return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "cannot run the program");
            {
                std::lock_guard lock(self->m_mutex);
                self->m_units[unit] = Unit{pid, argv, false};
            }
            return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/1");
        }
        if (member == "GetUnit") {
            const char* name = nullptr;
            sd_bus_message_read(m, "s", &name);
            {
                // Ended units stay in the map and are still found, so their "failed" state can be
                // read.
                std::lock_guard lock(self->m_mutex);
                if (!self->m_units.count(name))
                    return sd_bus_error_set(error, "org.freedesktop.systemd1.NoSuchUnit", "Unit not loaded.");
            }
            char* path = nullptr;
            // Encoding escapes what an object path may not contain: "kvrtty-bench-a-2.service"
            // becomes "kvrtty_2dbench_2da_2d2_2eservice". OnUnit decodes it again.
            sd_bus_path_encode("/org/freedesktop/systemd1/unit", name, &path);
            const int r = sd_bus_reply_method_return(m, "o", path);
            free(path);
            return r;
        }
        if (member == "StopUnit") {
            const char *name = nullptr, *mode = nullptr;
            sd_bus_message_read(m, "ss", &name, &mode);
            std::lock_guard lock(self->m_mutex);
            auto it = self->m_units.find(name);
            // The signal is sent without waiting for the end; a later StateOf or the destructor
            // reaps the child.
            if (it != self->m_units.end() && !it->second.bExited) ::kill(it->second.pid, SIGTERM);
            return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/2");
        }
        return 0;
    }

    // Serves Get for any path below the unit prefix, so units need no registration of their own.
    // The unit's name comes from the path, and a path that does not decode gives an empty name.
    static int OnUnit(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto* self = static_cast<CFakeUserManager*>(data);
        const std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
        if (member != "Get") return 0;
        const char *iface = nullptr, *property = nullptr;
        sd_bus_message_read(m, "ss", &iface, &property);
        char* name = nullptr;
        sd_bus_path_decode(sd_bus_message_get_path(m), "/org/freedesktop/systemd1/unit", &name);
        const std::string unit = name ? name : "";
        free(name);
        if (std::string(property) != "ActiveState")
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownProperty", "no such property");
        return sd_bus_reply_method_return(m, "v", "s", self->StateOf(unit).c_str());
    }

    sd_bus* m_bus = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    // Guards m_units, which the bus thread changes and the test's thread reads through Argv.
    std::mutex m_mutex;
    std::map<std::string, Unit> m_units;
};

// nPort counts from 1, as the device's commands do.
std::vector<std::string> PortCommands(int nPort, const std::string& profile, int nBaud, const std::string& parity) {
    const std::string n = std::to_string(nPort);
    return {"set profiles range=" + n + " profile=" + profile, "set port range=" + n + " dev=prn",
            "set line range=" + n + " baud=" + std::to_string(nBaud) + " csize=8 parity=" + parity + " stopb=1",
            "set flow range=" + n + " ixon=off ixoff=off forcedcd=off", "set flow range=" + n + " rts=off cts=off"};
}

// The configuration the wizard saved: port 2 Telnet, port 3 TCP server.
std::unique_ptr<CDeviceData> SavedDevice() {
    auto d = std::make_unique<CDeviceData>(4);
    d->m_strProductName = "Zarn Hub 4";
    d->m_network.m_mac = CMacAddress(kMac);
    // The host name and port number form the service name: "bench-a" and port 2 give "bench-a-2".
    d->m_network.m_strHostName = "bench-a";
    d->m_network.m_device.m_ip = *CIpAddress::FromString(kIp);
    // The array counts from 0, so index 1 is port 2.
    d->m_ports[1].m_nScenario = SCENARIO_TELNET_SERVER;
    d->m_ports[2].m_nScenario = SCENARIO_TCP_SERVER;
    // Port 4 is there to be left out of the dialog's list.
    d->m_ports[3].m_nScenario = SCENARIO_UDP_SERVER;
    return d;
}

// Polls every 50 ms through qWait, which keeps the event loop running so the dialog can update
// meanwhile. The condition is tested at least once, and again after the last wait before giving
// up.
template <typename F>
bool WaitUntil(F done, int nMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QTest::qWait(50);
    }
    return true;
}

std::string Cell(CPortUseDlg& d, int nRow, int nCol) {
    return GetDlgItemAs<CListCtrl>(&d, IDC_PORT_USE_LIST)->GetItemText(nRow, nCol);
}


}  // namespace

class PortUseTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!test::CPrivateBus::Available()) QSKIP("dbus-daemon is not installed");
        // The process id keeps runs at the same time out of each other's directory.
        m_dir = std::filesystem::temp_directory_path() / ("kvr-port-use-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir / "serial");
        m_kvrtty = std::string(KVR_BINARY_DIR) + "/programs/kvrtty/kvrtty";
        QVERIFY2(::access(m_kvrtty.c_str(), X_OK) == 0, m_kvrtty.c_str());
        // The session bus of the test.
        QVERIFY2(m_bus.Start(m_dir, "session"), "dbus-daemon did not start");
        m_address = m_bus.Address();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
        std::string error;
        m_manager = std::make_unique<CFakeUserManager>();
        QVERIFY2(m_manager->Start(m_address, error), error.c_str());

        sim::SimDeviceSpec spec;
        spec.mac = CMacAddress(kMac);
        spec.productName = "Zarn Hub 4";
        spec.portCount = 4;
        spec.level = sim::InfoLevel::Network;
        spec.network.ip = *CIpAddress::FromString(kIp);
        spec.network.subnetMask = CIpAddress(255, 0, 0, 0);
        // Both starting speeds differ from the 57600 set later, so seeing that speed proves it
        // came from the program.
        for (auto lines : {PortCommands(2, "console", 9600, "N"), PortCommands(3, "tcpsockets", 38400, "E")})
            spec.startCommands.insert(spec.startCommands.end(), lines.begin(), lines.end());
        sim::SimOptions o;
        o.strInterface = "127.0.0.1";
        o.nQlnxPort = kQlnxPort;
        o.bHttp = false;
        o.strSerialDir = (m_dir / "serial").string();
        o.log = [](const std::string&) {};
        m_sim = std::make_unique<sim::CSimulator>(o, std::vector<sim::SimDeviceSpec>{spec});
        QVERIFY2(m_sim->Start(error), error.c_str());
    }

    // Only the Telnet and TCP server ports are listed, each with its
    // service, its link and a command line that does the same by hand; an
    // unchecked port leaves the command lines.
    void listsTheServedPortsWithTheirCommandLines() {
        auto device = SavedDevice();
        CPortUseDlg d(*device, nullptr, m_kvrtty);
        QVERIFY(d.Create());
        const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
        auto* list = GetDlgItemAs<CListCtrl>(&d, IDC_PORT_USE_LIST);
        QCOMPARE(list->GetItemCount(), 2);
        QCOMPARE(Cell(d, 0, 0), std::string("2"));
        QCOMPARE(Cell(d, 0, 1), std::string("Telnet (RFC 2217), TCP 2002"));
        QCOMPARE(Cell(d, 1, 0), std::string("3"));
        QCOMPARE(Cell(d, 1, 1), std::string("Raw TCP, TCP 2103"));
        if (!runtime.empty()) QCOMPARE(Cell(d, 0, 2), runtime + "/kvrtty/bench-a-2");
        QCOMPARE(Cell(d, 0, 3), LoadString(5358));
        QCOMPARE(list->accessibleName(), QString("Ports that a program on this PC can use as serial ports:"));
        const QStringList unnamed = kvrtest::UnnamedControls(&d);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        const std::string expected =
            "systemd-run --user --unit=kvrtty-bench-a-2.service '--description=kvrtty bench-a-2' " + m_kvrtty +
            " --telnet " + kIp + ":2002 bench-a-2\n" +
            "systemd-run --user --unit=kvrtty-bench-a-3.service '--description=kvrtty bench-a-3' " + m_kvrtty +
            " --raw " + kIp + ":2103 bench-a-3\n";
        QCOMPARE(d.CommandText(), expected);
        auto* edit = GetDlgItemAs<QPlainTextEdit>(&d, IDC_PORT_USE_COMMANDS);
        QCOMPARE(edit->toPlainText().toStdString(), expected);
        // Space on the second row unchecks it.
        list->setFocus();
        list->SelectItem(1);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
        // Up to and including the first newline, which is port 2's command line alone.
        QCOMPARE(edit->toPlainText().toStdString(), expected.substr(0, expected.find('\n') + 1));
        d.EndDialog(IDCANCEL);
    }

    // Start runs kvrtty for the checked port as a user service; its state
    // reads "Running", the link is there, and the speed a program sets on
    // it is the speed of the device's instrument end.
    void startRunsKvrttyAndTheProgramsSpeedReachesTheDevice() {
        auto device = SavedDevice();
        CPortUseDlg d(*device, nullptr, m_kvrtty);
        QVERIFY(d.Create());
        auto* list = GetDlgItemAs<CListCtrl>(&d, IDC_PORT_USE_LIST);
        // Leaves port 2 as the one to start; port 3's state must not change.
        list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        QTest::mouseClick(GetDlgItemAs<QWidget>(&d, IDC_PORT_USE_START), Qt::LeftButton);
        QVERIFY(WaitUntil([&] { return Cell(d, 0, 3) == LoadString(5360); }, 5000));
        QCOMPARE(Cell(d, 1, 3), LoadString(5358));
        QVERIFY(!GetDlgItem(&d, IDC_PORT_USE_START)->isEnabled());
        const std::vector<std::string> argv = m_manager->Argv("kvrtty-bench-a-2.service");
        QCOMPARE(argv, serial::KvrttyArguments(m_kvrtty, d.Services()[0]));

        const std::string link = serial::LinkPath("bench-a-2");
        // "Running" means the process lives; the link may appear a little later.
        QVERIFY2(WaitUntil([&] { return std::filesystem::exists(link); }, 5000), link.c_str());
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal.
        const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        termios t{};
        QCOMPARE(::tcgetattr(fd, &t), 0);
        cfmakeraw(&t);
        cfsetispeed(&t, B57600);
        cfsetospeed(&t, B57600);
        QCOMPARE(::tcsetattr(fd, TCSANOW, &t), 0);
        // The MAC with dashes for colons, then the port number.
        const std::string instrument = (m_dir / "serial" / "00-20-4A-31-00-01-2").string();
        // The result is kept rather than checked at once, because a failing QVERIFY returns from
        // the function and would leave fd open.
        const bool bSpeed = WaitUntil([&] { return kvrtest::SpeedOf(instrument) == B57600; }, 8000);
        ::close(fd);
        QVERIFY2(bSpeed, instrument.c_str());
        // Opened again, the dialog starts nothing twice: the service runs.
        CPortUseDlg again(*device, nullptr, m_kvrtty);
        QVERIFY(again.Create());
        GetDlgItemAs<CListCtrl>(&again, IDC_PORT_USE_LIST)->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        again.StartChecked();
        QCOMPARE(Cell(again, 0, 3), LoadString(5359));
        again.UpdateStates();
        QCOMPARE(Cell(again, 0, 3), LoadString(5360));
        d.EndDialog(IDCANCEL);
        again.EndDialog(IDCANCEL);
    }

    // Without a user service manager the dialog says why, and the command
    // lines stay for the user to run by hand.
    void withoutAServiceManagerTheNoteSaysSo() {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (m_dir / "no-bus").string()).c_str(), 1);
        auto device = SavedDevice();
        CPortUseDlg d(*device, nullptr, m_kvrtty);
        QVERIFY(d.Create());
        d.StartChecked();
        // Read as a property, so the test does not depend on the note's widget class.
        const QString note = GetDlgItemAs<QWidget>(&d, IDC_PORT_USE_NOTE)->property("text").toString();
        QVERIFY2(note.startsWith("This PC's service manager cannot be reached: "), qPrintable(note));
        QVERIFY2(note.endsWith("Run the command lines above by hand."), qPrintable(note));
        QCOMPARE(Cell(d, 0, 3), LoadString(5358));
        QVERIFY(!d.CommandText().empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
        d.EndDialog(IDCANCEL);
    }

    void cleanupTestCase() {
        // The manager goes first: its destructor ends the kvrtty children while the simulator and
        // the bus still run. This also runs when initTestCase skipped or failed, so m_sim may be
        // null.
        m_manager.reset();
        if (m_sim) m_sim->Stop();
        m_bus.Stop();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::filesystem::path m_dir;
    std::string m_address;
    std::string m_kvrtty;
    test::CPrivateBus m_bus;
    std::unique_ptr<CFakeUserManager> m_manager;
    std::unique_ptr<sim::CSimulator> m_sim;
};

// The class is declared in a .cpp file, so its moc code has to be included here.
QTEST_MAIN(PortUseTest)
#include "port_use_test.moc"
