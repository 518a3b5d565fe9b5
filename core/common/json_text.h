#pragma once
// JSON text that is safe to show: the characters that steer a terminal or
// reorder text without being seen (DEL, C1 controls U+0080 to U+009F, the
// direction embeddings and overrides U+202A to U+202E, the direction
// isolates U+2066 to U+2069, and the line and paragraph separators U+2028,
// U+2029) are written as \u escapes. The JSON means the same; only its text
// changes. Device texts come from the network, and every JSON writer of the
// program passes its output through this.
#include <string>

namespace kvr {

// `json` is valid UTF-8 JSON text (as nlohmann::json::dump writes it with
// the replace error handler); returns it with those characters escaped.
std::string EscapeHiddenControls(std::string json);

}  // namespace kvr
