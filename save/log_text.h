#pragma once
// Message and log texts of a save run: lines end with CR LF.
#include <string>
#include <string_view>

namespace kvr {

// A value that cannot go into its command unchanged: the save stops before
// any command (%s the setting's name, %s the device's MAC address).
inline constexpr std::string_view kUnsendableValueText =
    "The setting \"%s\" of the device with MAC address %s holds a character that cannot be sent to the device "
    "(a double quote or a control character). Nothing was sent to the device. Correct the value and save again.";
// Log note of a reply whose body ended early (%d the request's number in
// the submission, %d the bytes that arrived, %d its status).
inline constexpr std::string_view kCutReplyText =
    "The reply to request %d ended early (%d bytes arrived); the request counts by its status %d.";

inline void AppendLine(std::string& text, std::string_view line) {
    text.append(line);
    text.append("\r\n");
}

}  // namespace kvr
