/*
 * Small file helpers for the fleet code: reading a file whole up to a size limit, replacing a
 * file's content, and turning a byte offset into a line and column. The reader and the writer
 * report failure by returning false with a reason in strError.
 */
#include "fleet/file_text.h"

#include "common/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kvr::fleet {

bool ReadWholeFile(const std::string& path, std::size_t nMaxBytes, std::string& text, std::string& strError) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        strError = std::string("cannot read the file: ") + std::strerror(errno);
        return false;
    }
    text.clear();
    char buffer[65536];
    // A last short read fails but still delivers bytes, hence gcount: 70000 bytes come as 65536
    // and then 4464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > nMaxBytes) {
            strError = "larger than " + std::to_string(nMaxBytes) + " bytes; not a file of this kind";
            return false;
        }
    }
    if (in.bad()) {
        strError = "cannot read the file";
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view text, std::string& strError, unsigned mode) {
    return WriteFileReplacing(path, text, strError, mode);
}

// Columns count bytes, not characters; an offset past the end is taken as the end.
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
