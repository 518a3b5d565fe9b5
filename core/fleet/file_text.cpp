/*
 * Reads a regular file whole into memory up to a byte limit, passes writes on to
 * WriteFileReplacing, and turns a byte offset into a line and column. The functions share no
 * state. A failed read or write comes back as false; the messages built here leave out the path,
 * so the caller has to name the file.
 */
#include "core/fleet/file_text.h"

#include "core/common/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kvr::fleet {

bool ReadWholeFile(const std::string& path, std::size_t nMaxBytes, std::string& text, std::string& strError) {
    // Non-blocking open: a FIFO or a device node is refused below instead of
    // waiting for a writer or reading without end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        strError = std::string("cannot read the file: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The message is built before close(), which may itself change errno.
        strError = std::string("cannot read the file: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        strError = S_ISDIR(st.st_mode) ? "is a directory, not a file" : "is not a regular file (a pipe, a device or a socket)";
        ::close(fd);
        return false;
    }
    // The size is checked before reserve(), so an oversized file costs no memory; a file of
    // exactly nMaxBytes passes.
    if (static_cast<unsigned long long>(st.st_size) > nMaxBytes) {
        strError = "larger than " + std::to_string(nMaxBytes) + " bytes; not a file of this kind";
        ::close(fd);
        return false;
    }
    text.clear();
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            strError = std::string("cannot read the file: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > nMaxBytes) {  // grew while being read
            strError = "larger than " + std::to_string(nMaxBytes) + " bytes; not a file of this kind";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view text, std::string& strError, unsigned mode) {
    return WriteFileReplacing(path, text, strError, mode);
}

LineColumn LineColumnOf(std::string_view text, std::size_t offset) {
    LineColumn at;
    if (offset > text.size()) offset = text.size();
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++at.nLine;
            at.nColumn = 1;
        } else {
            ++at.nColumn;
        }
    }
    return at;
}

}  // namespace kvr::fleet
