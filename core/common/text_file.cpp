/*
 * Reads a whole small text file into a string and turns each way it can fail into a status plus a
 * short phrase. ReadTextFile opens the path, has the system describe the open descriptor, refuses
 * what is not a regular file or is too large, then reads to the end and looks for NUL bytes.
 * KindOf and Fail build the failing results.
 */
#include "core/common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvr {

namespace {

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISSOCK(mode)) return "is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    return "is not a regular file";
}

TextFileResult Fail(TextFileStatus status, std::string error) {
    TextFileResult r;
    r.status = status;
    r.strError = std::move(error);
    return r;
}

}  // namespace

TextFileResult ReadTextFile(const std::string& path, size_t maxBytes) {
    // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Copy errno at once: building the message string may change it.
        const int err = errno;
        if (err == ENOENT) return Fail(TextFileStatus::Missing, "does not exist");
        return Fail(TextFileStatus::Unreadable, std::string("cannot be opened (") + std::strerror(err) + ")");
    }
    // Closes the descriptor on every return below, early or late.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        return Fail(TextFileStatus::Unreadable, std::string("cannot be examined (") + std::strerror(errno) + ")");
    }
    if (!S_ISREG(st.st_mode)) return Fail(TextFileStatus::NotRegular, KindOf(st.st_mode));
    const std::string tooLarge = "is larger than " + std::to_string(maxBytes) + " bytes";
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) return Fail(TextFileStatus::TooLarge, tooLarge);
    // Regular files ignore O_NONBLOCK. The size may change while we read: the
    // bound holds whatever stat said.
    std::string text;
    text.reserve(static_cast<size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(TextFileStatus::Unreadable, std::string("cannot be read (") + std::strerror(errno) + ")");
        }
        if (n == 0) break;
        // Tested before appending, so text never exceeds maxBytes; a file of exactly maxBytes
        // still passes.
        if (text.size() + static_cast<size_t>(n) > maxBytes) return Fail(TextFileStatus::TooLarge, tooLarge);
        text.append(buf, static_cast<size_t>(n));
    }
    if (text.find('\0') != std::string::npos) return Fail(TextFileStatus::Binary, "is not a text file (it holds NUL bytes)");
    TextFileResult r;
    r.status = TextFileStatus::Ok;
    r.strText = std::move(text);
    return r;
}

}  // namespace kvr
