/*
 * Writes report text through WriteFileReplacing and passes on its result.
 */
#include "core/save/report_file.h"

#include "core/common/safe_files.h"

namespace kvr {

bool WriteReportFile(const std::string& path, std::string_view text, std::string* pError) {
    std::string strError;
    if (WriteFileReplacing(path, text, strError, 0666)) return true;
    // Reached only on failure; success leaves *pError unchanged.
    if (pError) *pError = strError;
    return false;
}

}  // namespace kvr
