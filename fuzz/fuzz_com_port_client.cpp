// Fuzz target: the client side of Telnet with the COM-PORT-OPTION (kvrtty,
// kvrctl port-check) reading what a device sends, in pieces; between
// pieces the client sends line settings, queries, purges and BREAKs as the
// first byte of each piece says. Whatever the device sends: the program
// gets no more data than arrived, answers to negotiations stay within three
// bytes per three bytes read, requests waiting for answers and log lines
// stay within their bounds, and the reported line holds only valid values.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/serial/com_port_client.h"
#include "fuzz/fuzz_check.h"

using namespace kvr::serial;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CComPortClient client;
    std::vector<uint8_t> out;
    client.Open(out);
    size_t at = 0;
    size_t fed = 0;
    std::vector<uint8_t> forProgram;
    while (at < size && !client.Failed()) {
        const uint8_t control = data[at++];
        std::vector<uint8_t> requests;
        switch (control & 7) {
        case 0: client.SendQuery(requests); break;
        case 1: client.SendLine(SerialLine{57600, 7, Parity::Even, StopBits::Two, FlowControl::Hardware}, kFieldsAll, requests); break;
        case 2: client.SendPurge(static_cast<uint8_t>(control >> 6), requests); break;
        case 3: client.SendBreak((control & 8) != 0, requests); break;
        default: break;
        }
        const size_t piece = std::min<size_t>(size - at, (control >> 3) + 1);
        std::vector<uint8_t> answers;
        const size_t before = forProgram.size();
        client.Feed(data + at, piece, forProgram, answers);
        KVR_FUZZ_CHECK(forProgram.size() - before <= piece);
        KVR_FUZZ_CHECK(answers.size() <= piece + 2);
        at += piece;
        fed += piece;
        KVR_FUZZ_CHECK(client.Outstanding() <= kMaxPendingRequests);
        KVR_FUZZ_CHECK(client.TakeEvents().size() <= kMaxClientEvents);
    }
    KVR_FUZZ_CHECK(forProgram.size() <= fed);
    if (client.Failed()) KVR_FUZZ_CHECK(!client.Fault().empty());
    const SerialLine& line = client.Reported();
    KVR_FUZZ_CHECK(line.nDataBits >= 5 && line.nDataBits <= 8);
    KVR_FUZZ_CHECK(line.nBaud != 0);
    return 0;
}
