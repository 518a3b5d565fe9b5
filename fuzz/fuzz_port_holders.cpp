// Fuzz target: which processes hold a UDP port, from /proc/net/udp, udp6 and
// the comm files of the processes (names any local user picks). The input
// holds the two tables and three process names, parted by lines "--"; the
// processes 100, 200 and 300 hold the sockets 1 to 3 (fd links made once).
// Whatever the tables say, the holders are among those processes, sorted and
// each once; a port not in use has none; names are at most 15 bytes of
// printable ASCII, so the description stays one bounded line.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/net/port_holders.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_temp_dir.h"

namespace {

const std::string& ProcRoot() {
    static const std::string root = [] {
        const std::string dir = kvr::fuzz::TempDir().Path() + "/proc";
        const char* pids[] = {"100", "200", "300"};
        for (int i = 0; i < 3; ++i) {
            std::filesystem::create_directories(dir + "/" + pids[i] + "/fd");
            std::filesystem::create_symlink("/dev/null", dir + "/" + pids[i] + "/fd/0");
            std::filesystem::create_symlink("socket:[" + std::to_string(i + 1) + "]", dir + "/" + pids[i] + "/fd/7");
        }
        std::filesystem::create_directories(dir + "/net");
        return dir;
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr;
    if (size > 64 * 1024) return 0;
    const std::string& root = ProcRoot();
    const auto parts = fuzz::SplitParts(std::string_view(reinterpret_cast<const char*>(data), size), 5);
    fuzz::TempDir().Write("proc/net/udp", parts[0]);
    fuzz::TempDir().Write("proc/net/udp6", parts[1]);
    fuzz::TempDir().Write("proc/100/comm", parts[2]);
    fuzz::TempDir().Write("proc/200/comm", parts[3]);
    fuzz::TempDir().Write("proc/300/comm", parts[4]);

    for (uint16_t port : {uint16_t(2363), uint16_t(0), uint16_t(65535)}) {
        const net::PortHolders h = net::FindUdpPortHolders(port, root, 200);
        if (!h.bPortInUse) KVR_FUZZ_CHECK(h.holders.empty());
        pid_t last = 0;
        for (const net::PortHolder& holder : h.holders) {
            KVR_FUZZ_CHECK(holder.pid == 100 || holder.pid == 300);  // 200 is left out
            KVR_FUZZ_CHECK(holder.pid > last);
            last = holder.pid;
            KVR_FUZZ_CHECK(holder.strName.size() <= net::kMaxProcessName);
            for (char c : holder.strName) KVR_FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
        }
        const std::string text = net::DescribePortHolders(h);
        KVR_FUZZ_CHECK(fuzz::HasNoC0Controls(text) && text.size() <= 100);
    }
    return 0;
}
