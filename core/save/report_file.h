#pragma once
// Writing the configuration report to a file chosen by the user.
#include <string>
#include <string_view>

namespace kvr {

// Writes `text` byte for byte to a new file in the folder of `path` and
// renames it over `path` (WriteFileReplacing): a link at the chosen name is
// replaced, never followed, and a reader sees the old file or the whole new
// one. Succeeds only when every byte was written, flushed to the disk and
// the file renamed: a full disk or a failing close is an error, not a short
// file. On failure `pError` (when given) gets the reason.
bool WriteReportFile(const std::string& path, std::string_view text, std::string* pError = nullptr);

}  // namespace kvr
