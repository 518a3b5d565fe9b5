// Fuzz target: the results file of a fleet run (JSON Lines, possibly cut short
// or written by something else). Any file opens; every line is a record or a
// warning; the records written again line by line read back the same; and
// a line added keeps every line that was there (one more record, the same
// warnings), so a later run never loses or misreads a device.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/fleet/results_file.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_temp_dir.h"

namespace {

bool Same(const kvr::fleet::ResultRecord& a, const kvr::fleet::ResultRecord& b) {
    return a.strMac == b.strMac && a.nLine == b.nLine && a.strIp == b.strIp && a.strOutcome == b.strOutcome &&
           a.strMessage == b.strMessage && a.strLog == b.strLog && a.strTime == b.strTime;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr::fleet;
    if (size > 256 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = kvr::fuzz::TempDir().Write("results.jsonl", text);

    CResultsFile file;
    std::vector<std::string> warnings;
    std::string error;
    KVR_FUZZ_CHECK(file.Open(path, warnings, error));
    const std::vector<ResultRecord> records = file.Records();
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size(); ++lines) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (!text.empty() && text.back() != '\n') ++lines;
    KVR_FUZZ_CHECK(records.size() + warnings.size() <= lines);
    for (const std::string& w : warnings) KVR_FUZZ_CHECK(w.rfind(path + ":", 0) == 0);
    for (const std::string& mac : file.SavedMacs()) {
        bool bFound = false;
        for (const ResultRecord& r : records) bFound = bFound || (r.strMac == mac && r.strOutcome == "saved");
        KVR_FUZZ_CHECK(bFound);
    }

    // The records written again read back the same.
    std::string again;
    for (const ResultRecord& r : records) again += CResultsFile::LineOf(r);
    const std::string againPath = kvr::fuzz::TempDir().Write("again.jsonl", again);
    CResultsFile reread;
    std::vector<std::string> rereadWarnings;
    KVR_FUZZ_CHECK(reread.Open(againPath, rereadWarnings, error));
    KVR_FUZZ_CHECK(rereadWarnings.empty());
    KVR_FUZZ_CHECK(reread.Records().size() == records.size());
    for (std::size_t i = 0; i < records.size(); ++i) KVR_FUZZ_CHECK(Same(reread.Records()[i], records[i]));

    // A line added keeps the others.
    ResultRecord added;
    added.strMac = "00:20:4A:00:00:01";
    added.strOutcome = "saved";
    added.strTime = "2026-12-15T07:31:02Z";
    KVR_FUZZ_CHECK(file.Append(added, error));
    CResultsFile after;
    std::vector<std::string> afterWarnings;
    KVR_FUZZ_CHECK(after.Open(path, afterWarnings, error));
    KVR_FUZZ_CHECK(after.Records().size() == records.size() + 1);
    KVR_FUZZ_CHECK(afterWarnings.size() == warnings.size());
    KVR_FUZZ_CHECK(Same(after.Records().back(), added));
    KVR_FUZZ_CHECK(after.SavedMacs().count(added.strMac) == 1);
    return 0;
}
