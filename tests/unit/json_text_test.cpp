// JSON output keeps device texts from steering the reader's terminal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/common/json_text.h"

namespace kvr {
namespace {

TEST(JsonText, HiddenControlsAreEscapedAndMeanTheSame) {
    struct Case {
        const char* name;
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"DEL", "a\x7f" "b", "a\\u007fb"},
        {"C1 first", "\xc2\x80", "\\u0080"},
        {"CSI", "a\xc2\x9b" "2J", "a\\u009b2J"},
        {"C1 last", "\xc2\x9f", "\\u009f"},
        {"next line", "\xc2\x85", "\\u0085"},
        {"line separator", "\xe2\x80\xa8", "\\u2028"},
        {"paragraph separator", "\xe2\x80\xa9", "\\u2029"},
        {"left-to-right embedding", "\xe2\x80\xaa", "\\u202a"},
        {"right-to-left override", "evil\xe2\x80\xaetxt.exe", "evil\\u202etxt.exe"},
        {"isolates", "\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const nlohmann::json j = {{"hostName", c.text}};
        const std::string out = EscapeHiddenControls(j.dump());
        EXPECT_EQ(out, "{\"hostName\":\"" + c.escaped + "\"}");
        EXPECT_EQ(nlohmann::json::parse(out)["hostName"].get<std::string>(), c.text);
    }
}

TEST(JsonText, OtherTextIsLeftAsItIs) {
    // Printable UTF-8 next to the escaped ranges: no-break space U+00A0,
    // em dash U+2014, U+2065, U+206A, an emoji; and plain JSON escapes.
    const std::string text = "Caf\xc3\xa9 \xc2\xa0\xe2\x80\x94\xe2\x81\xa5\xe2\x81\xaa \xf0\x9f\x98\x80 \"q\"\n";
    const std::string dumped = nlohmann::json(text).dump();
    EXPECT_EQ(EscapeHiddenControls(dumped), dumped);
    EXPECT_EQ(EscapeHiddenControls(""), "");
}

}  // namespace
}  // namespace kvr
