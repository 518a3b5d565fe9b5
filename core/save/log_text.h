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

// A reboot command without any reply (the request sent again at growing
// intervals): the device may have rebooted and only its replies were lost;
// the search that follows tells. The first text ends the step line.
inline constexpr std::string_view kNoReplyStepEnd = "NO REPLY!";
inline constexpr std::string_view kRebootReplyMissingText =
    "The device did not answer the reboot command; looking for it to see whether it rebooted.";
inline constexpr std::string_view kRebootReplyLostText =
    "The device came back with the expected settings: it rebooted, and its reply to the reboot command was lost.";

inline void AppendLine(std::string& text, std::string_view line) {
    text.append(line);
    text.append("\r\n");
}

}  // namespace kvr
