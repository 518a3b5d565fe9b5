// Fuzz target: kvrsim's side of a Telnet client on a serial port, reading
// what a client sends in pieces (the first byte picks the piece size).
// Whatever arrives: the instrument end gets no more data than arrived, the
// answers stay within a bound per byte read, and the port's line holds only
// settings a port can have (a known speed, 5 to 8 data bits).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/serial/serial_line.h"
#include "fuzz/fuzz_check.h"
#include "programs/kvrsim/sim_telnet_session.h"

namespace {

struct FakePort : kvr::sim::ISimPortLine {
    kvr::sim::SimLineState state;
    size_t nData = 0;
    kvr::sim::SimLineState& LineState() override { return state; }
    void DataFromClient(std::span<const uint8_t> data) override { nData += data.size(); }
    void LineChanged(bool) override {}
    void Purge(uint8_t which) override { KVR_FUZZ_CHECK(which >= 1 && which <= 3); }
    void Break() override {}
    void Log(const std::string& text) override { KVR_FUZZ_CHECK(text.size() < 512); }
    std::string Name() const override { return "00-20-4A-00-00-01-1"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = static_cast<size_t>(data[0] % 32) + 1;
    ++data;
    --size;
    FakePort port;
    std::vector<uint8_t> out;
    kvr::sim::CSimTelnetSession session(port, out);
    session.Open();
    const size_t opening = out.size();
    for (size_t at = 0; at < size && !session.Failed(); at += piece) session.Feed(data + at, std::min(piece, size - at));
    KVR_FUZZ_CHECK(port.nData <= size);
    // The longest answer (a signature, 64 bytes at most doubled) follows a
    // request of at least six bytes; a negotiation answer is as long as the request.
    KVR_FUZZ_CHECK(out.size() - opening <= 24 * size);
    const auto& line = port.state.line;
    KVR_FUZZ_CHECK(kvr::serial::SpeedConstant(line.nBaud).has_value());
    KVR_FUZZ_CHECK(line.nDataBits >= 5 && line.nDataBits <= 8);
    if (session.Failed()) KVR_FUZZ_CHECK(!session.Fault().empty());
    return 0;
}
