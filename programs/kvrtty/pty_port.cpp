/*
 * Creates a pseudo-terminal, prepares it and publishes it under a symbolic link. Open makes the
 * link last, so a program that finds the name meets a terminal already in raw and packet mode with
 * its group and permissions set. Each failure on the way goes through Close, which releases what
 * exists so far; m_strLink is set only after the rename, so Close never looks at a link that was
 * not made. ResolveLink stands apart and turns a bare name into the path that Open expects.
 */
#include "programs/kvrtty/pty_port.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kvr::tty {

namespace {

std::string Errno() { return std::strerror(errno); }

}  // namespace

CPtyPort::~CPtyPort() { Close(); }

// An empty result means failure, with error set. With XDG_RUNTIME_DIR=/run/user/1000 the name
// "scale" becomes /run/user/1000/kvrtty/scale.
std::string ResolveLink(const std::string& link, std::string& error) {
    if (link.find('/') != std::string::npos) return link;
    if (link.empty() || link == "." || link == "..") {
        error = "LINK must be a path or a name";
        return {};
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return link;
    const std::string dir = std::string(runtime) + "/kvrtty";
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + dir + ": " + Errno();
        return {};
    }
    struct stat st {};
    // mkdir accepted an existing entry, so its kind and owner are checked here; lstat makes a
    // symbolic link fail the folder test.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        error = dir + " is not a folder of this user";
        return {};
    }
    return dir + "/" + link;
}

bool CPtyPort::Open(const std::string& link, const std::string& group, std::optional<mode_t> mode, std::string& error) {
    Close();
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        error = "cannot make a pseudo-terminal: " + Errno();
        Close();
        return false;
    }
    char name[128] = {};
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        error = "ptsname: " + Errno();
        Close();
        return false;
    }
    m_strDevice = name;
    // Without an open descriptor on this side, reads from the master would fail with EIO once the
    // program closes the port.
    m_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        error = "cannot open " + m_strDevice + ": " + Errno();
        Close();
        return false;
    }
    termios tio{};
    tcgetattr(m_slave, &tio);
    // Raw mode turns off echo; otherwise the device's bytes would come straight back to it.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_lflag |= EXTPROC;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(m_slave, TCSANOW, &tio);
    // Read back because the kernel may keep other values than those asked for, and later changes
    // are compared with these.
    tcgetattr(m_slave, &m_startTermios);
    int one = 1;
    // From here each read from the master starts with a status byte, which the reader must strip.
    if (ioctl(m_master, TIOCPKT, &one) != 0) {
        error = "packet mode: " + Errno();
        Close();
        return false;
    }
    if (!group.empty()) {
        const struct group* g = getgrnam(group.c_str());
        if (!g || fchown(m_slave, static_cast<uid_t>(-1), g->gr_gid) != 0) {
            error = "cannot give " + m_strDevice + " to the group " + group + (g ? ": " + Errno() : ": no such group");
            Close();
            return false;
        }
    }
    if (mode && fchmod(m_slave, *mode) != 0) {
        error = "cannot set the mode of " + m_strDevice + ": " + Errno();
        Close();
        return false;
    }
    // The link is made under a temporary name and renamed over LINK: a link
    // already there is replaced, never followed.
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = link + " exists and is not a link";
        Close();
        return false;
    }
    const std::string temp = link + ".kvrtty-" + std::to_string(getpid());
    // symlink fails if the name exists, so a leftover is removed first.
    unlink(temp.c_str());
    if (symlink(name, temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
        error = "cannot link " + link + " to " + m_strDevice + ": " + Errno();
        unlink(temp.c_str());
        Close();
        return false;
    }
    m_strLink = link;
    return true;
}

// Can be called repeatedly: the link name is cleared and the descriptors become -1.
void CPtyPort::Close() {
    if (!m_strLink.empty()) {
        // Only our own link is removed.
        char target[256] = {};
        const ssize_t n = readlink(m_strLink.c_str(), target, sizeof target - 1);
        if (n > 0 && m_strDevice == std::string(target, static_cast<size_t>(n))) unlink(m_strLink.c_str());
        m_strLink.clear();
    }
    for (int* fd : {&m_master, &m_slave}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

bool CPtyPort::ReadTermios(termios& tio) {
    if (tcgetattr(m_slave, &tio) != 0) return false;
    if (!(tio.c_lflag & EXTPROC)) {
        // tio goes back as the program left it; only this copy gains EXTPROC.
        termios with = tio;
        with.c_lflag |= EXTPROC;
        tcsetattr(m_slave, TCSANOW, &with);
    }
    return true;
}

}  // namespace kvr::tty
