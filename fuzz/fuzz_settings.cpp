// libFuzzer target: the settings reader. Any text must parse without reading
// outside its bytes, and every entry must end within its documented range
// (a bad entry keeps its default).
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/common/settings.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsMulticast(const std::string& text) {
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 28) == 0xE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const SettingsLoadResult r = ParseSettings(text, "fuzz.conf");
    const CSettings& s = r.settings;
    Check(s.nQlnxPort >= 1 && s.nHttpPort >= 1);
    Check(IsMulticast(s.strQlnxGroup));
    for (const std::string& i : s.interfaces) {
        in_addr a{};
        Check(inet_pton(AF_INET, i.c_str(), &a) == 1);
    }
    Check(s.nSilenceMs >= 1 && s.nSilenceMs <= 600000);
    Check(s.nReplyWaitMs >= 1 && s.nReplyWaitMs <= 600000);
    Check(s.nPauseMs >= 0 && s.nPauseMs <= 600000);
    Check(s.nPassLimitMs >= 1 && s.nPassLimitMs <= 3600000);
    Check(s.nHttpConnectTimeoutMs >= 1 && s.nHttpConnectTimeoutMs <= 600000);
    Check(s.nHttpTransferTimeoutMs >= 1 && s.nHttpTransferTimeoutMs <= 3600000);
    for (const std::string& e : r.errors) Check(e.rfind("fuzz.conf:", 0) == 0);
    // Parsing is a function of the text alone.
    const SettingsLoadResult again = ParseSettings(text, "fuzz.conf");
    Check(again.errors == r.errors && again.settings.raw == s.raw);
    return 0;
}
