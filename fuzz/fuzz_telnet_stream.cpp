// Fuzz target: a Telnet stream as a peer sends it, in pieces. The first
// byte picks the piece size. Whatever arrives, the reader hands on no more
// data than it got, keeps no subnegotiation longer than its bound, and every
// COM-PORT-OPTION message it decodes encodes and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/serial/com_port_option.h"
#include "core/serial/telnet_codec.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace kvr::serial;

struct Checker : ITelnetSink {
    size_t nData = 0;
    void OnData(std::span<const uint8_t> data) override { nData += data.size(); }
    void OnNegotiation(uint8_t verb, uint8_t) override { KVR_FUZZ_CHECK(verb >= telnet::kWill && verb <= telnet::kDont); }
    void OnCommand(uint8_t command) override { KVR_FUZZ_CHECK(command != telnet::kSb && command != telnet::kIac); }
    void OnSubnegotiation(uint8_t option, std::span<const uint8_t> payload) override {
        KVR_FUZZ_CHECK(payload.size() <= kMaxSubnegotiation);
        if (option != telnet::kOptComPort) return;
        std::string problem;
        auto message = DecodeComPort(payload, problem);
        if (!message) {
            KVR_FUZZ_CHECK(!problem.empty());
            return;
        }
        std::vector<uint8_t> out;
        AppendComPort(out, *message);
        CTelnetReader again;
        struct Back : ITelnetSink {
            std::vector<uint8_t> payload;
            int count = 0;
            void OnData(std::span<const uint8_t>) override { KVR_FUZZ_CHECK(false); }
            void OnNegotiation(uint8_t, uint8_t) override { KVR_FUZZ_CHECK(false); }
            void OnCommand(uint8_t) override { KVR_FUZZ_CHECK(false); }
            void OnSubnegotiation(uint8_t, std::span<const uint8_t> p) override {
                payload.assign(p.begin(), p.end());
                ++count;
            }
        } back;
        again.Feed(out.data(), out.size(), back);
        if (again.Failed()) {  // only a signature may be too long to send back
            KVR_FUZZ_CHECK(message->command == ComPortCommand::Signature);
            return;
        }
        KVR_FUZZ_CHECK(back.count == 1);
        std::string problem2;
        auto decoded = DecodeComPort(back.payload, problem2);
        KVR_FUZZ_CHECK(decoded);
        KVR_FUZZ_CHECK(decoded->command == message->command && decoded->nValue == message->nValue &&
                       decoded->strText == message->strText && decoded->bFromServer == message->bFromServer);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = static_cast<size_t>(data[0] % 16) + 1;
    ++data;
    --size;
    CTelnetReader reader;
    Checker checker;
    for (size_t at = 0; at < size; at += piece) reader.Feed(data + at, std::min(piece, size - at), checker);
    KVR_FUZZ_CHECK(checker.nData <= size);
    if (reader.Failed()) KVR_FUZZ_CHECK(!reader.Fault().empty());
    return 0;
}
