#pragma once
// Writing the configuration report to a file chosen by the user.
#include <string>
#include <string_view>

namespace kvr {

// Creates `path` (replacing an existing file) and writes `text` to it byte
// for byte. Succeeds only when the file was created, every byte written,
// flushed to the disk and closed: a full disk or a failing close is an
// error, not a short file. On failure `pError` (when given) gets the
// system's reason.
bool WriteReportFile(const std::string& path, std::string_view text, std::string* pError = nullptr);

}  // namespace kvr
