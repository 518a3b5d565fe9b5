/*
 * Replaces whole files through a temporary file and a rename, checks that a folder is under its
 * owner's sole control, and keeps secrets out of memory dumps. A write first looks at what stands
 * at the name, then settles the permissions, fills and flushes the temporary file, and only then
 * moves it into place. That order is what lets a reader see the old content or the new, but no
 * half-written mix. Failures come back as false with a message built from errno, so errno has to
 * be read before another call can change it.
 */
#include "core/common/safe_files.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string.h>  // explicit_bzero

namespace kvr {

namespace {

// The process's umask, read without changing it (umask(2) would, for every
// thread at once).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The field is octal text after a tab: "Umask:" is 6 characters long, strtoul skips the
        // tab, and "0022" becomes 022.
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
    // Used when the status file cannot be read or has no such field; 022 takes write permission
    // from group and others.
    return 022;
}

// write(2) may take only part of the text, so the loop goes on from where it stopped. Empty text
// succeeds without a call.
bool WriteAll(int fd, std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that makes no progress would loop forever; EIO gives the caller's message a
        // reason, as write sets none here.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteFileReplacing(const std::string& path, std::string_view text, std::string& strError, unsigned mode,
                        ExistingMode existing) {
    namespace fs = std::filesystem;
    // lstat looks at the name itself, so a link shows up as a link and not as its target. When it
    // fails the name counts as new, and a real obstacle, such as a missing folder, shows up at
    // mkstemp.
    struct stat st {};
    const bool bExists = ::lstat(path.c_str(), &st) == 0;
    if (bExists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        // Nothing is written into a FIFO, a device or a socket: a reader
        // another user planted at the name would get the text.
        const char* what = S_ISDIR(st.st_mode)    ? nullptr
                           : S_ISFIFO(st.st_mode) ? "a FIFO (named pipe)"
                           : S_ISSOCK(st.st_mode) ? "a socket"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                        : "not a regular file";
        // Only a folder leaves `what` null; it gets the system's own EISDIR text.
        if (!what) {
            strError = "cannot write " + path + ": " + std::strerror(EISDIR);
            return false;
        }
        strError = "cannot write " + path + ": it is " + std::string(what) +
                   ", not a regular file; nothing was written to it: choose another name";
        return false;
    }
    // fchmod does not apply the umask, so it is taken off by hand: 0666 with a umask of 022 gives
    // 0644.
    mode_t wanted = static_cast<mode_t>(mode) & 0777 & ~CurrentUmask();
    // Only a regular file's own bits are kept; never those of a link's target,
    // and never set-id bits.
    if (bExists && S_ISREG(st.st_mode) && existing == ExistingMode::Keep) wanted = st.st_mode & 0777;

    const fs::path target(path);
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // The temporary file shares the target's folder because rename cannot cross file systems.
    // mkstemp overwrites the XXXXXX in place, so `temp` then holds the real name for the rename
    // and the unlinks.
    std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());  // O_CREAT|O_EXCL, mode 0600
    if (fd < 0) {
        strError = "cannot create a file in " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    bool bOk = ::fchmod(fd, wanted) == 0;
    bOk = bOk && WriteAll(fd, text);
    // The data must be on the disk before the rename; otherwise a crash could leave the new name
    // on an incomplete file.
    if (bOk && ::fsync(fd) != 0) bOk = false;
    const int savedErrno = errno;
    if (::close(fd) != 0 && bOk && errno != EINTR) bOk = false;
    if (!bOk) {
        ::unlink(temp.c_str());
        strError = "cannot write " + path + ": " + std::strerror(savedErrno);
        return false;
    }
    // rename(2) replaces the name itself: a link there is replaced, not followed.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // The message is built before unlink, which may change errno.
        strError = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool IsPrivateFolder(const std::string& dir, std::string& strError) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        strError = dir + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        strError = dir + " is a symbolic link, not a folder";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        strError = dir + " is not a folder";
        return false;
    }
    // The effective user counts, since that is the identity the process creates files with.
    if (st.st_uid != ::geteuid()) {
        strError = dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return false;
    }
    // 0755 passes; 0775 fails because its group write bit (020) is set.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Four octal digits at most, 07777, plus the terminator fit in the 8 bytes.
        char bits[8];
        std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        strError = dir + " may be written by other users (mode " + bits + ")";
        return false;
    }
    return true;
}

bool MakePrivateFolder(const std::string& dir, std::string& strError) {
    // An existing name is no error here, but it gets the same check as a new folder, and its
    // permissions are not changed to make it pass.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        strError = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    return IsPrivateFolder(dir, strError);
}

void KeepSecretsOutOfDumps() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

void WipeSecret(std::string& secret) {
    // The wipe comes before clear, which sets the size to 0 and would leave no length to
    // overwrite.
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace kvr
