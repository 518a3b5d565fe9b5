#pragma once
// Reading and writing the fleet's files: whole files with a size bound, a
// write that replaces a file in one step, and line/column of a byte offset.
#include <cstddef>
#include <string>
#include <string_view>

namespace kvr::fleet {

// Reads `path` into `text`; false with `strError` set ("cannot read: ...",
// "larger than N bytes") when it cannot.
bool ReadWholeFile(const std::string& path, std::size_t nMaxBytes, std::string& text, std::string& strError);

// Writes `text` to a new temporary file beside `path`, flushes it to the disk
// and renames it over `path` (WriteFileReplacing): a reader (or a crash) sees
// either the old file or the whole new one, and a link at `path` is replaced,
// never followed. A new file gets the permissions `mode`.
bool WriteFileAtomically(const std::string& path, std::string_view text, std::string& strError,
                         unsigned mode = 0644);

struct LineColumn {
    int nLine = 1;    // 1-based
    int nColumn = 1;  // 1-based, in bytes
};
LineColumn LineColumnOf(std::string_view text, std::size_t offset);

}  // namespace kvr::fleet
