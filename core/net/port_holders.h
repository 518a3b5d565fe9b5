#pragma once
// Which processes hold a local UDP port, as far as /proc shows it: the
// sockets bound to the port are found in /proc/net/udp and udp6 (by inode),
// their owners by the "socket:[inode]" links in /proc/<pid>/fd. The
// descriptors of another user's processes are not readable without
// privileges; such a socket is then known to exist, its owner not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kvr::net {

// The longest process name the kernel keeps (TASK_COMM_LEN less its NUL).
constexpr size_t kMaxProcessName = 15;

struct PortHolder {
    pid_t pid = 0;
    std::string strName;  // /proc/<pid>/comm: at most kMaxProcessName bytes, printable ASCII ('?' for others)
};

struct PortHolders {
    bool bPortInUse = false;          // a socket of the namespace is bound to the port
    std::vector<PortHolder> holders;  // the processes found holding it (may be empty)
};

// Looks the port up below `procRoot` (the real /proc by default; tests give
// a tree of their own). `excludePid` (0: none) is left out of the holders.
PortHolders FindUdpPortHolders(uint16_t port, const std::string& procRoot = "/proc", pid_t excludePid = 0);

// "in use by process 1234 (kvrctl)", "in use by processes 1 (a), 2 (b)" or
// "in use by another program" (owner not visible).
std::string DescribePortHolders(const PortHolders& holders);

}  // namespace kvr::net
