// kvrtty against socat on the same pattern, through a kvrsim echo port on
// loopback (run inside `unshare -n sh -c 'ip link set lo up; bench/bench_kvrtty'`;
// kvrtty and socat are found beside this program's build tree and in PATH):
//  1. throughput: 64 MiB written to the port and read back from it;
//  2. round trip of one byte, median and 99th percentile over 10,000;
//  3. CPU seconds of the program per 64 MiB (user + system);
//  4. peak RSS while the device accepts nothing and the program writes
//     256 MiB (the writes block once the buffers are full), sampled early
//     and late to show it stays flat.
// Compared: kvrtty --raw (port 2101), kvrtty --telnet (port 2001) and
// `socat pty,raw,echo=0,link=LINK tcp:HOST:2101`. kvrsim, kvrtty and socat
// run as processes. Prints figures; asserts nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


// POSIX leaves it to the program to declare this. Passing it on gives the children the same
// environment as the benchmark.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMiB = 1024 * 1024;
const char* kIp = "127.0.0.61";

// Owns one child process and ends it on destruction. Do not copy a running one: both copies would
// signal and wait for the same pid.
struct Child {
    pid_t pid = -1;
    ~Child() { Stop(); }
    // Takes the strings by value because posix_spawnp wants writable char pointers; they point
    // into args, which lives until the call has returned.
    bool Start(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only the child's standard error is discarded; its standard output still goes where the
        // benchmark's goes.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0;
    }
    void Stop() {
        if (pid <= 0) return;
        // Waiting after the signal reaps the child, so no zombie is left. Resetting pid turns a
        // second Stop into a no-op, which matters because main calls Stop and the destructor then
        // calls it again.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    // Sums fields 14 and 15 of /proc/PID/stat, user and system time in clock ticks. With the usual
    // 100 ticks per second the result moves in steps of 10 ms. The child must still be running.
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The second field is the program name in parentheses and may itself hold spaces or
        // parentheses, so counting starts after the last one. Skipping two characters lands on
        // field 3, which is why the loop starts at 3.
        const auto close = text.rfind(')');
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    // The key must include the colon and start the line. strtol skips the blanks after it and
    // stops at the unit, so "VmRSS:   1234 kB" yields 1234. Returns -1 when the process or the
    // line is not there.
    long StatusKib(const char* key) const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
        return -1;
    }
};

// Looks for a program relative to the directory of this one: build/bench/x with
// ../programs/kvrtty/kvrtty gives build/bench/../programs/kvrtty/kvrtty. If that is not
// executable, the bare name is returned, and posix_spawnp searches PATH for a name without a
// slash.
std::string Beside(const std::string& self, const std::string& relative, const std::string& name) {
    const std::string dir = self.substr(0, self.rfind('/'));
    const std::string path = dir + "/" + relative;
    return access(path.c_str(), X_OK) == 0 ? path : name;
}

// The link appears only some time after the program was spawned, so opening is retried every 20 ms
// for up to 20 s. Returns -1 if it never opens; otherwise the caller owns the descriptor.
int OpenPort(const std::string& link) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    int fd = -1;
    while (fd < 0 && Clock::now() < deadline) {
        // O_NOCTTY keeps the pty from becoming the benchmark's controlling terminal.
        fd = open(link.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fd < 0) return -1;
    termios tio{};
    tcgetattr(fd, &tio);
    // Without raw mode the terminal layer would echo input, translate line ends and act on control
    // bytes, and the binary pattern would not survive.
    cfmakeraw(&tio);
    cfsetspeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Collects short reads until n bytes are there. The 20 s limit applies to each wait, not to the
// whole call; a timeout, end of file or error returns false.
bool ReadExactly(int fd, uint8_t* into, size_t n) {
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return false;
        const ssize_t r = read(fd, into + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Waits until one byte goes round (the program is connected).
bool WaitConnected(int fd) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        const uint8_t b = 'p';
        if (write(fd, &b, 1) != 1) return false;
        pollfd p{fd, POLLIN, 0};
        // With no echo inside 200 ms another probe is sent. Earlier probes may only be queued, so
        // several can come back at once when the connection is made.
        if (poll(&p, 1, 200) == 1) {
            uint8_t back = 0;
            if (read(fd, &back, 1) == 1) {
                // Drain whatever else came back from earlier tries.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                // Late probe bytes must be gone before Measure starts, because a single one would
                // shift the whole pattern. Hence the pause, the flush and the reads until nothing
                // is waiting.
                tcflush(fd, TCIFLUSH);
                uint8_t junk[256];
                while (poll(&p, 1, 0) == 1 && read(fd, junk, sizeof junk) > 0) {
                }
                return true;
            }
        }
    }
    return false;
}

// Measure fills the speed, round-trip and CPU fields and sets ok only when both of its parts
// completed. MeasureStalled fills the three memory fields on its own and leaves ok alone.
struct Figures {
    double mibPerSecond = 0;
    double rttMedianUs = 0;
    double rttP99Us = 0;
    double cpuPer64 = 0;
    long rssEarlyKib = 0;
    long rssLateKib = 0;
    long peakKib = 0;
    bool ok = false;
};

// Runs the bulk transfer and then the round trips over one open port, since both need the line
// empty at the start. Any failure returns early with ok still false.
void Measure(Child& program, const std::string& link, Figures& f) {
    const int fd = OpenPort(link);
    if (fd < 0 || !WaitConnected(fd)) {
        std::fprintf(stderr, "  %s: no connection\n", link.c_str());
        if (fd >= 0) close(fd);
        return;
    }
    // 1 and 3: 64 MiB out and back.
    const size_t total = 64 * kMiB;
    // As 7 is odd, every 256 bytes of the pattern hold each byte value once. That includes 0x11 at
    // i = 2, an XON character, and 0xFF at i = 36, which Telnet has to send doubled, so the test
    // covers the costly and delicate bytes too.
    std::vector<uint8_t> chunk(64 * 1024);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7 + 3);
    const double cpu0 = program.CpuSeconds();
    const auto t0 = Clock::now();
    // Writing needs a thread of its own: 64 MiB do not fit in the buffers on the way, so writing
    // everything before reading would block for good. The lambda uses locals by reference and must
    // be joined before they go away.
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < total) {
            const ssize_t n = write(fd, chunk.data(), std::min(chunk.size(), total - sent));
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    });
    std::vector<uint8_t> back(256 * 1024);
    size_t got = 0;
    bool good = true;
    while (got < total && good) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) break;
        const ssize_t n = read(fd, back.data(), back.size());
        if (n <= 0) break;
        // Checks the first byte of each read and every 4099th after it, which costs little next to
        // the transfer. As 4099 is 16 * 256 + 3, successive samples fall on different places in
        // the pattern. got is the stream offset of back[0]: with got = 65536 and i = 4099 the
        // expected byte is chunk[4099], or 24.
        for (ssize_t i = 0; i < n && good; i += 4099) good = back[i] == chunk[(got + i) % chunk.size()];
        got += static_cast<size_t>(n);
    }
    writer.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Covers the program under test alone; the work of this process and of kvrsim is not in it.
    f.cpuPer64 = program.CpuSeconds() - cpu0;
    if (got < total || !good) {
        std::fprintf(stderr, "  %s: %zu of %zu bytes came back%s\n", link.c_str(), got, total, good ? "" : " (differing)");
        close(fd);
        return;
    }
    // Counts the data once although it crosses the program in both directions. The 64 must follow
    // total.
    f.mibPerSecond = 64.0 / seconds;

    // 2: one byte, 10,000 times.
    std::vector<double> us;
    us.reserve(10000);
    // Only one byte is under way at a time. Its value changes each round, wrapping after 255, so a
    // stray byte left from before shows up as a mismatch and ends the loop.
    for (int i = 0; i < 10000; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        uint8_t r = 0;
        const auto s = Clock::now();
        if (write(fd, &b, 1) != 1 || !ReadExactly(fd, &r, 1) || r != b) break;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
    }
    close(fd);
    // Percentiles of an incomplete series would mislead, so a broken run keeps ok false.
    if (us.size() < 10000) return;
    std::sort(us.begin(), us.end());
    // With 10,000 sorted samples these are us[5000] and us[9900].
    f.rttMedianUs = us[us.size() / 2];
    f.rttP99Us = us[us.size() * 99 / 100];
    f.ok = true;
}

// 4: the device accepts the connection and reads nothing.
void MeasureStalled(const std::string& self, const std::string& kind, Figures& f) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(0x7F00003E);  // 127.0.0.62
    addr.sin_port = htons(2201);
    // The three programs are tested one after another on the same address and port; connections of
    // the previous one still in TIME_WAIT would otherwise make bind fail.
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0) {
        close(listener);
        return;
    }
    const std::string link = "/tmp/bench-kvrtty-stall-" + kind;
    Child program;
    if (kind == "socat")
        program.Start({"socat", "pty,raw,echo=0,link=" + link, "tcp:127.0.0.62:2201"});
    else
        program.Start({Beside(self, "../programs/kvrtty/kvrtty", "kvrtty"), "--" + kind, "127.0.0.62:2201", link});
    const int fd = OpenPort(link);
    // The kernel completes the handshake for a listening socket by itself, so the program can
    // connect while OpenPort is still waiting for the link, and accept picks the connection up
    // afterwards. Nothing is ever read from conn.
    pollfd lp{listener, POLLIN, 0};
    int conn = poll(&lp, 1, 20000) == 1 ? accept(listener, nullptr, nullptr) : -1;
    if (fd < 0 || conn < 0) {
        if (fd >= 0) close(fd);
        if (conn >= 0) close(conn);
        close(listener);
        return;
    }
    // In blocking mode the write that finds the buffers full would never return; now it fails and
    // the loop can take its samples. The other flags are kept.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<uint8_t> chunk(64 * 1024, 'x');
    size_t written = 0;
    auto lastProgress = Clock::now();
    bool early = false;
    // Ends after 256 MiB or after 2 s in which no write got through, which counts as blocked.
    while (written < 256 * kMiB && Clock::now() - lastProgress < std::chrono::seconds(2)) {
        const ssize_t n = write(fd, chunk.data(), chunk.size());
        if (n > 0) {
            written += static_cast<size_t>(n);
            lastProgress = Clock::now();
            continue;
        }
        // The early sample is taken once, at the first refused write, when the buffers have just
        // filled. If no write is refused, it stays 0.
        if (!early) {
            f.rssEarlyKib = program.StatusKib("VmRSS:");
            early = true;
        }
        // Waits up to 100 ms for room, so a full buffer does not turn the loop into a busy spin.
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
    }
    // Must be read while the program still runs and before the descriptors are closed, since
    // closing could release the buffers being measured.
    f.rssLateKib = program.StatusKib("VmRSS:");
    f.peakKib = program.StatusKib("VmHWM:");
    std::fprintf(stderr, "  %s: the program took %.1f MiB before its writes blocked\n", kind.c_str(),
                 static_cast<double>(written) / kMiB);
    close(fd);
    close(conn);
    close(listener);
}

}  // namespace

int main(int, char** argv) {
    const std::string self = argv[0];
    // The echo device: a kvrsim process (found as kvrtty is) whose two
    // ports are loopback plugs, port 1 a TCP server, port 2 Telnet.
    const std::string devices = "/tmp/bench-kvrtty-devices.json";
    {
        // The block closes the file before kvrsim reads it. Flow control is off on both ports so
        // that the 0x11 and 0x13 bytes of the pattern pass as data.
        std::ofstream out(devices);
        out << R"({"devices": [{"mac": "00:20:4A:00:BE:01", "ip": ")" << kIp
            << R"(", "mask": "255.0.0.0", "ports": 2, "serial": "echo", "commands": [
               "set profiles range=1 profile=tcpsockets", "set port range=1 dev=prn",
               "set flow range=1 ixon=off ixoff=off forcedcd=off",
               "set profiles range=2 profile=console", "set port range=2 dev=prn",
               "set flow range=2 ixon=off ixoff=off forcedcd=off"]}]})";
    }
    Child sim;
    if (!sim.Start({Beside(self, "../programs/kvrsim/kvrsim", "kvrsim"), "--devices", devices, "--no-http",
                    "--qlnx-port", "23633"})) {
        std::fprintf(stderr, "cannot start kvrsim\n");
        return 1;
    }
    bool up = false;
    // Up to 500 tries 20 ms apart, so at least 10 s before giving up. Each try uses a new socket,
    // because the state of one after a failed connect is unspecified. Only port 2101 is probed.
    for (int i = 0; i < 500 && !up; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, kIp, &a.sin_addr);
        a.sin_port = htons(2101);
        up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!up) {
        std::fprintf(stderr, "kvrsim's echo port does not answer (run inside unshare -n with loopback up)\n");
        return 1;
    }
    struct Contender {
        const char* name;
        std::string kind;
    };
    const std::vector<Contender> contenders = {{"kvrtty --raw", "raw"}, {"kvrtty --telnet", "telnet"}, {"socat", "socat"}};
    // Runs parallel to contenders: the same index belongs to the same program in both loops.
    std::vector<Figures> figures(contenders.size());
    for (size_t i = 0; i < contenders.size(); ++i) {
        const std::string link = "/tmp/bench-kvrtty-" + contenders[i].kind;
        Child program;
        const std::string kvrtty = Beside(self, "../programs/kvrtty/kvrtty", "kvrtty");
        bool started = false;
        if (contenders[i].kind == "socat")
            started = program.Start({"socat", "pty,raw,echo=0,link=" + link, std::string("tcp:") + kIp + ":2101"});
        else if (contenders[i].kind == "raw")
            started = program.Start({kvrtty, "--raw", std::string(kIp) + ":2101", link});
        else
            started = program.Start({kvrtty, "--telnet", std::string(kIp) + ":2002", link});
        std::fprintf(stderr, "%s ...\n", contenders[i].name);
        if (started) Measure(program, link, figures[i]);
        // Ends the first instance before MeasureStalled starts another, so that the two never run
        // side by side. Harmless if nothing was started.
        program.Stop();
        // Runs even when Measure failed; its figures then stay out of the table, but its line on
        // standard error still appears.
        MeasureStalled(self, contenders[i].kind, figures[i]);
    }
    sim.Stop();
    std::printf("\n%-18s %12s %12s %12s %14s %22s\n", "program", "MiB/s", "RTT med us", "RTT p99 us", "CPU s/64 MiB",
                "RSS stalled KiB (peak)");
    for (size_t i = 0; i < contenders.size(); ++i) {
        const Figures& f = figures[i];
        if (!f.ok) {
            std::printf("%-18s %12s\n", contenders[i].name, "failed");
            continue;
        }
        // The last column shows resident memory at the first refused write, then at the end, with
        // the peak in parentheses. Equal first and second values mean the program stopped growing
        // once blocked.
        std::printf("%-18s %12.1f %12.1f %12.1f %14.3f %9ld -> %-6ld (%ld)\n", contenders[i].name, f.mibPerSecond,
                    f.rttMedianUs, f.rttP99Us, f.cpuPer64, f.rssEarlyKib, f.rssLateKib, f.peakKib);
    }
    return 0;
}
