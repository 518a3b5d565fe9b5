/*
 * Finds the processes that hold a local UDP port by joining two parts of a /proc tree. The socket
 * tables give the inodes bound to the port, and each process's descriptor links are then matched
 * against those inodes. A port can therefore be reported as in use with no holder listed. The last
 * function turns the result into text for a message.
 */
#include "core/net/port_holders.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace kvr::net {

namespace {

// The inodes of the sockets bound to `port` in one /proc/net/udp table:
// "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode".
void CollectInodes(const std::string& path, uint16_t port, std::set<unsigned long>& inodes) {
    // A table that cannot be opened fails at the heading and adds nothing, so a system without
    // udp6 still works.
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return;  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        // The port is the hexadecimal part after the last colon: "0100007F:14E9" is port 5353. The
        // same split serves the longer addresses of udp6.
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        char* end = nullptr;
        const unsigned long localPort = std::strtoul(local.c_str() + colon + 1, &end, 16);
        if (*end != '\0' || localPort != port) continue;
        const unsigned long number = std::strtoul(inode.c_str(), &end, 10);
        // Inode 0 names no socket. The set drops duplicates, while several sockets sharing the
        // port each keep their own inode.
        if (*end == '\0' && number != 0) inodes.insert(number);
    }
}

// Picks the process and descriptor entries out of a directory listing; ".", ".." and names such as
// "self" are refused.
bool IsNumber(const char* text) {
    if (!*text) return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// A process's name from its comm file. Any local user names their processes
// as they like: the name is cut to the kernel's 15 bytes and every byte that
// is not printable ASCII (a control that could drive a terminal, say)
// becomes '?'.
std::string ProcessName(const std::string& path) {
    std::ifstream comm(path, std::ios::binary);
    char buffer[kMaxProcessName + 1] = {};
    // A name shorter than the buffer ends the read early; gcount still tells how many bytes
    // arrived.
    comm.read(buffer, sizeof buffer);
    std::string name(buffer, static_cast<size_t>(comm.gcount()));
    name = name.substr(0, name.find('\n'));
    if (name.size() > kMaxProcessName) name.resize(kMaxProcessName);
    for (char& c : name)
        if (c < 0x20 || c > 0x7E) c = '?';
    return name;
}

}  // namespace

PortHolders FindUdpPortHolders(uint16_t port, const std::string& procRoot, pid_t excludePid) {
    PortHolders result;
    std::set<unsigned long> inodes;
    CollectInodes(procRoot + "/net/udp", port, inodes);
    CollectInodes(procRoot + "/net/udp6", port, inodes);
    if (inodes.empty()) return result;
    // Set before the processes are searched, so it holds even when /proc cannot be listed or the
    // only holder is `excludePid`.
    result.bPortInUse = true;

    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir(procRoot.c_str()), ::closedir);
    if (!proc) return result;
    std::set<std::string> wanted;
    // Built once in the exact form of the link text, so each descriptor costs a single set lookup.
    for (unsigned long inode : inodes) wanted.insert("socket:[" + std::to_string(inode) + "]");
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!IsNumber(entry->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (pid == excludePid) continue;
        const std::string fdDir = procRoot + "/" + entry->d_name + "/fd";
        std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(fdDir.c_str()), ::closedir);
        if (!fds) continue;  // another user's process: not readable
        bool bHolds = false;
        while (const dirent* fd = ::readdir(fds.get())) {
            if (!IsNumber(fd->d_name)) continue;
            char target[64];
            // readlink adds no terminator, hence the byte kept free. A longer target is cut, but a
            // socket link is far shorter (at most 29 characters with a 20-digit inode), so a cut
            // one cannot match.
            const ssize_t n = ::readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (wanted.count(target)) {
                bHolds = true;
                // One match is enough; stopping here lists a process once however many of its
                // descriptors refer to the port.
                break;
            }
        }
        if (!bHolds) continue;
        PortHolder holder;
        holder.pid = pid;
        holder.strName = ProcessName(procRoot + "/" + entry->d_name + "/comm");
        result.holders.push_back(std::move(holder));
    }
    // readdir promises no order; sorting by pid keeps the result and its text stable.
    std::sort(result.holders.begin(), result.holders.end(),
              [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
    return result;
}

std::string DescribePortHolders(const PortHolders& holders) {
    if (holders.holders.empty()) return "in use by another program";
    std::string text = holders.holders.size() == 1 ? "in use by process " : "in use by processes ";
    for (size_t i = 0; i < holders.holders.size(); ++i) {
        const PortHolder& h = holders.holders[i];
        if (i > 0) text += ", ";
        text += std::to_string(h.pid);
        // A process whose name could not be read appears as its bare pid.
        if (!h.strName.empty()) text += " (" + h.strName + ")";
    }
    return text;
}

}  // namespace kvr::net
