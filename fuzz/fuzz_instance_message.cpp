// Fuzz target: the message a later start of the wizard sends over the
// single-instance socket. Whatever arrives is incomplete, refused or a file
// argument of one line within the size bound; more bytes never turn a refused
// message into an accepted one or change an accepted file; and a message
// written as a later start writes it reads back as its file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/system/instance_message.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr;
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    InstanceMessage result = InstanceMessage::Incomplete;
    const std::string file = InstanceMessageFile(message, result);
    if (result != InstanceMessage::Complete) KVR_FUZZ_CHECK(file.empty());
    if (result == InstanceMessage::Complete) {
        KVR_FUZZ_CHECK(file.find('\n') == std::string::npos && file.size() < kMaxInstanceMessage);
        KVR_FUZZ_CHECK(message.rfind(kInstanceGreeting, 0) == 0);
    }
    // Every prefix: what it says holds for the whole message too.
    for (std::size_t cut = 0; cut <= size; cut += 1 + size / 16) {
        InstanceMessage partial = InstanceMessage::Incomplete;
        const std::string partFile = InstanceMessageFile(message.substr(0, cut), partial);
        if (partial == InstanceMessage::Bad) KVR_FUZZ_CHECK(result == InstanceMessage::Bad);
        if (partial == InstanceMessage::Complete) KVR_FUZZ_CHECK(result == InstanceMessage::Complete && partFile == file);
    }
    // The sender's form: greeting, the file with line ends replaced, a line end.
    std::string sent(message.substr(0, 4096));
    for (char& c : sent)
        if (c == '\n') c = ' ';
    InstanceMessage round = InstanceMessage::Incomplete;
    const std::string back = InstanceMessageFile(std::string(kInstanceGreeting) + sent + "\n", round);
    KVR_FUZZ_CHECK(round == InstanceMessage::Complete && back == sent);
    return 0;
}
