#include "save/report_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvr {

namespace {
bool Fail(std::string* pError, int nError) {
    if (pError) *pError = std::strerror(nError);
    return false;
}
}  // namespace

bool WriteReportFile(const std::string& path, std::string_view text, std::string* pError) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(pError, errno);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int nError = n < 0 ? errno : EIO;
            ::close(fd);
            return Fail(pError, nError);
        }
        written += size_t(n);
    }
    // Delayed allocation reports a full disk only here. Files that cannot
    // be synced (pipes, terminals, some devices) are not at fault for it.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
        const int nError = errno;
        ::close(fd);
        return Fail(pError, nError);
    }
    if (::close(fd) != 0 && errno != EINTR) return Fail(pError, errno);
    return true;
}

}  // namespace kvr
