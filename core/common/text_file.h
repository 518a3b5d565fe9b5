#pragma once
// Reading small text files that a user names (settings, command lists,
// password files, device descriptions) without trusting the path: only a
// regular file is read, never more than a bound, and opening never blocks
// (a FIFO or a device node is refused before any byte is read).
#include <cstddef>
#include <string>

namespace kvr {

enum class TextFileStatus {
    Ok,
    Missing,     // no such file (ENOENT)
    NotRegular,  // a directory, FIFO, socket or device node
    TooLarge,    // more than the bound
    Binary,      // holds a NUL byte
    Unreadable,  // any other failure (permissions, I/O)
};

struct TextFileResult {
    TextFileStatus status = TextFileStatus::Unreadable;
    std::string strText;   // the content when Ok
    std::string strError;  // why not, for messages ("is a directory", ...)
    bool Ok() const { return status == TextFileStatus::Ok; }
};

// Reads `path` whole when it is a regular file of at most `maxBytes` bytes
// without NUL bytes.
TextFileResult ReadTextFile(const std::string& path, size_t maxBytes);

}  // namespace kvr
