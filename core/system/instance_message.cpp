#include "core/system/instance_message.h"

namespace kvr {

std::string InstanceMessageFile(std::string_view message, InstanceMessage& result) {
    // One message: the greeting line, then the file argument line.
    result = InstanceMessage::Incomplete;
    if (message.size() > kMaxInstanceMessage) {
        result = InstanceMessage::Bad;
        return std::string();
    }
    const std::string_view greeting(kInstanceGreeting);
    const std::size_t firstEnd = message.find('\n');
    if (firstEnd == std::string_view::npos) {
        // Wrong from its first bytes on: no need to wait for the rest.
        if (greeting.substr(0, message.size()) != message) result = InstanceMessage::Bad;
        return std::string();
    }
    if (message.substr(0, firstEnd + 1) != greeting) {
        result = InstanceMessage::Bad;
        return std::string();
    }
    const std::size_t secondEnd = message.find('\n', firstEnd + 1);
    if (secondEnd == std::string_view::npos) return std::string();
    result = InstanceMessage::Complete;
    return std::string(message.substr(firstEnd + 1, secondEnd - firstEnd - 1));
}

}  // namespace kvr
