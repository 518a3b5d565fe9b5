#pragma once
// Test helper: a small virtual LAN built of network namespaces, veth pairs
// and bridges, for tests of the QLNX engine and the save run against kvrsim
// on real (virtual) Ethernet instead of loopback.
//
//   kvr::test::CLabNetwork lab;
//   if (!lab.Begin()) GTEST_SKIP() << lab.Error();      // no namespaces here
//   lab.AddNamespace("dev");                            // a device side
//   lab.AddLink("", "card1", "dev", "eth0");            // "" = the PC (this process)
//   lab.Run("", {"ip", "addr", "add", "198.51.100.1/25", "dev", "card1"});
//   lab.Up("", "card1"); lab.Up("dev", "eth0");
//   kvr::test::CSimProcess sim;
//   sim.SetCommandPrefix(lab.Enter("dev"));             // kvrsim runs in "dev"
//
// Begin() moves the calling thread into a network namespace of its own: the
// wizard's PC. Every thread and process started from that thread afterwards
// (the engine's workers, curl, kvrsim, ip) is in it too. Call it on the test's
// main thread before any other thread starts. Every other namespace is held
// by a child process that ends with the test process (PR_SET_PDEATHSIG) or
// with the destructor, so nothing outlives the test. Nothing here is ever
// linked to an interface of the host: every namespace is new and empty, and
// only veth pairs and bridges made here connect them.
//
// Addresses: only 198.51.100.0/24 and 203.0.113.0/24 (documentation ranges).
//
// CStandardLab below builds the lab most tests use (and scripts/lab.sh builds
// the same by hand).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kvr::test {

class CLabNetwork {
public:
    CLabNetwork() = default;
    ~CLabNetwork() { End(); }
    CLabNetwork(const CLabNetwork&) = delete;
    CLabNetwork& operator=(const CLabNetwork&) = delete;

    // Moves this thread into a new network namespace with loopback up. False
    // (with Error()) when namespaces cannot be made here.
    bool Begin() {
        if (m_bBegun) return true;
        if (::unshare(CLONE_NEWNET) != 0) {
            m_error = std::string("cannot create a network namespace (") + std::strerror(errno) +
                      "); the lab needs root or a user namespace";
            return false;
        }
        m_bBegun = true;
        if (!Run("", {"ip", "link", "set", "lo", "up"})) return false;
        if (!Run("", {"ip", "link", "add", "kvrlabprobe", "type", "veth", "peer", "name", "kvrlabprobe1"})) {
            m_error = "veth pairs cannot be made here: " + m_error;
            return false;
        }
        Run("", {"ip", "link", "del", "kvrlabprobe"});
        return true;
    }

    // A new, empty network namespace called `name` (loopback up).
    bool AddNamespace(const std::string& name) {
        int ready[2], hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return Fail("pipe failed");
        if (::pipe2(hold, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return Fail("pipe failed");
        }
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) return Fail("fork failed");
        if (pid == 0) {
            // Only async-signal-safe calls here: the parent may have threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            char ok = ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
            [[maybe_unused]] ssize_t w = ::write(ready[1], &ok, 1);
            ::close(hold[1]);
            char c;
            while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char ok = 'n';
        ssize_t n;
        do {
            n = ::read(ready[0], &ok, 1);
        } while (n < 0 && errno == EINTR);
        ::close(ready[0]);
        m_holders[name] = Holder{pid, hold[1]};
        if (ok != 'y') return Fail("cannot create namespace " + name);
        return Run(name, {"ip", "link", "set", "lo", "up"});
    }

    // The command prefix that runs a program in namespace `name` ("" = the
    // PC: no prefix).
    std::vector<std::string> Enter(const std::string& name) const {
        if (name.empty()) return {};
        auto it = m_holders.find(name);
        if (it == m_holders.end()) return {"false"};
        return {"nsenter", "--net=/proc/" + std::to_string(it->second.pid) + "/ns/net", "--"};
    }

    pid_t HolderPid(const std::string& name) const {
        auto it = m_holders.find(name);
        return it == m_holders.end() ? -1 : it->second.pid;
    }

    // Runs a command in a namespace and waits; false (Error() holds its
    // output) unless it exits with 0.
    bool Run(const std::string& ns, const std::vector<std::string>& command) {
        std::vector<std::string> argv = Enter(ns);
        argv.insert(argv.end(), command.begin(), command.end());
        std::string output;
        const int status = Spawn(argv, output);
        if (status != 0) {
            m_error = Join(argv) + " failed (" + std::to_string(status) + "): " + output;
            return false;
        }
        m_output = output;
        return true;
    }
    // Output of the last successful Run.
    const std::string& Output() const { return m_output; }

    // A veth pair: `ifA` in namespace `nsA`, `ifB` in `nsB` ("" = the PC).
    bool AddLink(const std::string& nsA, const std::string& ifA, const std::string& nsB, const std::string& ifB) {
        std::vector<std::string> cmd = {"ip", "link", "add", ifA, "type", "veth", "peer", "name", ifB};
        if (!nsB.empty()) {
            cmd.push_back("netns");
            cmd.push_back(std::to_string(HolderPid(nsB)));
        }
        // Made in namespace A directly, so nothing passes through another.
        return Run(nsA, cmd);
    }

    bool Up(const std::string& ns, const std::string& ifName) {
        return Run(ns, {"ip", "link", "set", ifName, "up"});
    }
    bool Address(const std::string& ns, const std::string& ifName, const std::string& cidr) {
        return Run(ns, {"ip", "addr", "add", cidr, "dev", ifName});
    }
    // A bridge `br` in namespace `ns` with the given ports, all up.
    bool Bridge(const std::string& ns, const std::string& br, const std::vector<std::string>& ports) {
        if (!Run(ns, {"ip", "link", "add", br, "type", "bridge"})) return false;
        for (const auto& p : ports) {
            if (!Run(ns, {"ip", "link", "set", p, "master", br}) || !Up(ns, p)) return false;
        }
        return Up(ns, br);
    }
    // Writes a sysctl of the namespace, e.g. ("", "net/ipv4/conf/all/rp_filter", "2").
    bool Sysctl(const std::string& ns, const std::string& key, const std::string& value) {
        return Run(ns, {"sh", "-c", "echo " + value + " > /proc/sys/" + key});
    }

    // Ends every namespace of the lab (the PC's ends with the process).
    void End() {
        for (auto& [name, h] : m_holders) {
            if (h.holdFd >= 0) ::close(h.holdFd);
            if (h.pid > 0) {
                ::kill(h.pid, SIGKILL);
                int status = 0;
                ::waitpid(h.pid, &status, 0);
            }
        }
        m_holders.clear();
    }

    const std::string& Error() const { return m_error; }

private:
    struct Holder {
        pid_t pid = -1;
        int holdFd = -1;
    };

    bool Fail(const std::string& what) {
        m_error = what + " (" + std::strerror(errno) + ")";
        return false;
    }

    static std::string Join(const std::vector<std::string>& argv) {
        std::string out;
        for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
        return out;
    }

    // Runs argv with standard output and error in a temporary file; returns
    // the exit status (-1 when it could not start).
    static int Spawn(const std::vector<std::string>& argv, std::string& output) {
        char path[] = "/tmp/kvrlab-out-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) return -1;
        ::unlink(path);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fd, 1);
        posix_spawn_file_actions_adddup2(&actions, fd, 2);
        std::vector<std::string> copy = argv;
        std::vector<char*> cargv;
        for (auto& a : copy) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = -1;
        if (rc == 0) {
            int ws = 0;
            while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
            }
            status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        } else {
            output = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        }
        ::lseek(fd, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
        ::close(fd);
        return status;
    }

    bool m_bBegun = false;
    std::map<std::string, Holder> m_holders;
    std::string m_error;
    std::string m_output;
};

// The standard lab: the PC with two cards, and device namespaces behind them.
//
//   PC (this process)
//     card1 198.51.100.1/25 ── bridge "br0" in namespace "switch" ─┬─ "a": eth0 198.51.100.2/25
//                                                                   │     devices 198.51.100.16/28
//                                                                   ├─ "b": eth0 without address
//                                                                   │     devices 198.51.100.32/28
//                                                                   └─ "m": eth0 198.51.100.3/25
//                                                                         devices 198.51.100.48/28 and
//                                                                         the foreign 198.51.100.192/26
//     card2 203.0.113.1/24  ────────────────────────────────────────── "c": eth0 203.0.113.2/24
//                                                                         devices 203.0.113.16/28
//
// The device ranges are local to their namespace (a "local" route), so
// kvrsim can serve any address of them, and a device can be given a new one.
// "b" reaches the PC's subnet through a device route without an address of
// its own: what it sends by broadcast leaves from 0.0.0.0.
struct CStandardLab {
    static constexpr const char* kCard1 = "198.51.100.1";
    static constexpr const char* kCard2 = "203.0.113.1";

    // Builds it; false with lab.Error() on failure.
    static bool Build(CLabNetwork& lab) {
        if (!lab.Begin()) return false;
        for (const char* ns : {"switch", "a", "b", "m", "c"}) {
            if (!lab.AddNamespace(ns)) return false;
        }
        bool ok = lab.AddLink("", "card1", "switch", "p0") && lab.AddLink("switch", "pa", "a", "eth0") &&
                  lab.AddLink("switch", "pb", "b", "eth0") && lab.AddLink("switch", "pm", "m", "eth0") &&
                  lab.Bridge("switch", "br0", {"p0", "pa", "pb", "pm"}) &&
                  lab.AddLink("", "card2", "c", "eth0") &&
                  lab.Address("", "card1", "198.51.100.1/25") && lab.Up("", "card1") &&
                  lab.Address("", "card2", "203.0.113.1/24") && lab.Up("", "card2") &&
                  lab.Address("a", "eth0", "198.51.100.2/25") && lab.Up("a", "eth0") &&
                  lab.Run("a", {"ip", "route", "add", "local", "198.51.100.16/28", "dev", "lo"}) &&
                  lab.Up("b", "eth0") &&
                  lab.Run("b", {"ip", "route", "add", "local", "198.51.100.32/28", "dev", "lo"}) &&
                  lab.Run("b", {"ip", "route", "add", "198.51.100.0/25", "dev", "eth0"}) &&
                  lab.Address("m", "eth0", "198.51.100.3/25") && lab.Up("m", "eth0") &&
                  lab.Run("m", {"ip", "route", "add", "local", "198.51.100.48/28", "dev", "lo"}) &&
                  lab.Run("m", {"ip", "route", "add", "local", "198.51.100.192/26", "dev", "lo"}) &&
                  lab.Address("c", "eth0", "203.0.113.2/24") && lab.Up("c", "eth0") &&
                  lab.Run("c", {"ip", "route", "add", "local", "203.0.113.16/28", "dev", "lo"});
        return ok;
    }
};

}  // namespace kvr::test
