// Fuzz target: the splitting of kvrctl's command files (--file) and password
// files (--password-file). Every command line is one line without its line
// end, never blank or a comment, and together they are the file's lines in
// order, and written again with CR LF ends they read back the same; a
// password is the first line without its line end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "programs/kvrctl/cli_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr::cli;
    if (size > kMaxCommandFileBytes) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = SplitCommandLines(text);
    std::size_t bytes = 0;
    std::size_t from = 0;
    for (const std::string& line : lines) {
        KVR_FUZZ_CHECK(!line.empty() && line[0] != '#');
        KVR_FUZZ_CHECK(line.find('\n') == std::string::npos);
        bytes += line.size() + 1;
        // In the file's order, each on a line of its own.
        std::size_t at = text.find(line, from);
        while (at != std::string_view::npos && at > 0 && text[at - 1] != '\n') at = text.find(line, at + 1);
        KVR_FUZZ_CHECK(at != std::string_view::npos && (at == 0 || text[at - 1] == '\n'));
        // The next line starts after this one's line end.
        const std::size_t lineEnd = text.find('\n', at + line.size());
        from = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    }
    KVR_FUZZ_CHECK(bytes <= size + 1);

    const std::string password = PasswordFromText(text);
    KVR_FUZZ_CHECK(password.find('\n') == std::string::npos);
    KVR_FUZZ_CHECK(text.substr(0, password.size()) == password);
    // The lines of a file written from the command lines read back the same.
    std::string written;
    for (const std::string& line : lines) written += line + "\r\n";
    KVR_FUZZ_CHECK(SplitCommandLines(written) == lines);
    return 0;
}
