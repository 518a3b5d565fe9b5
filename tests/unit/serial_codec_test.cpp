// The Telnet reader and writers and the COM-PORT-OPTION messages: what a
// peer sends is split right even one byte at a time, broken or endless
// subnegotiations end in a fault without growing the reader, and every
// message survives its own encoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/serial/com_port_option.h"
#include "core/serial/serial_line.h"
#include "core/serial/telnet_codec.h"

namespace kvr::serial {
namespace {

using namespace telnet;
using Bytes = std::vector<uint8_t>;

// Writes every event as text, so a case states what it expects in one line.
struct Recorder : ITelnetSink {
    // Grows over the whole life of the recorder and is not cleared between Feed calls, so a
    // comparison at the end of a test covers the order of events as well as their content.
    std::string text;
    void OnData(std::span<const uint8_t> data) override {
        // Each byte gets its own entry, so the text is the same however the reader cuts data into
        // calls: 'a' and 'b' give "d97 d98 " from one call or from two. The byte-by-byte runs
        // depend on this.
        for (uint8_t b : data) text += "d" + std::to_string(b) + " ";
    }
    void OnNegotiation(uint8_t verb, uint8_t option) override {
        text += VerbName(verb) + ":" + std::to_string(option) + " ";
    }
    void OnCommand(uint8_t command) override { text += "cmd" + std::to_string(command) + " "; }
    void OnSubnegotiation(uint8_t option, std::span<const uint8_t> payload) override {
        // Unlike data, one call makes one bracketed entry, so a payload handed over in two pieces
        // would show as two "sb" entries and fail the comparison.
        text += "sb" + std::to_string(option) + "[";
        for (uint8_t b : payload) text += std::to_string(b) + ",";
        text += "] ";
    }
};

// The expected events hold for both ways of feeding the input. When fault is true, they list only
// what may be reported before the reader gives up.
struct ReaderCase {
    const char* name;
    Bytes input;
    std::string events;
    bool fault;
};

TEST(TelnetReader, SplitsTheStreamWholeAndByteByByte) {
    // In the last case the payload bytes 1 and 2 have already arrived when IAC WILL breaks the
    // subnegotiation. The expected text is still empty: neither the partial payload, nor the
    // negotiation, nor the 'x' after it may be reported.
    const std::vector<ReaderCase> cases = {
        {"plain data", {'a', 'b'}, "d97 d98 ", false},
        {"escaped 0xFF", {1, kIac, kIac, 2}, "d1 d255 d2 ", false},
        {"negotiations", {kIac, kWill, 44, kIac, kDont, 1}, "WILL:44 DONT:1 ", false},
        {"break and nop", {kIac, kBreak, kIac, kNop, 7}, "cmd243 cmd241 d7 ", false},
        {"subnegotiation with escaped 0xFF", {kIac, kSb, 44, 1, kIac, kIac, 0, kIac, kSe, 9}, "sb44[1,255,0,] d9 ",
         false},
        {"stray SE", {kIac, kSe, 5}, "d5 ", false},
        {"IAC SB without SE: another command inside", {kIac, kSb, 44, 1, 2, kIac, kWill, 3, 'x'}, "", true},
    };
    for (const auto& c : cases) {
        for (bool oneByOne : {false, true}) {
            // A new reader for each run, since a fault lasts until Reset and would carry over into
            // the next one.
            CTelnetReader reader;
            Recorder rec;
            if (oneByOne) {
                // Splits every escape and command across calls, so the reader has to remember a
                // pending IAC or an open subnegotiation from one Feed to the next.
                for (uint8_t b : c.input) reader.Feed(&b, 1, rec);
            } else {
                reader.Feed(c.input.data(), c.input.size(), rec);
            }
            EXPECT_EQ(rec.text, c.events) << c.name << (oneByOne ? " (byte by byte)" : "");
            EXPECT_EQ(reader.Failed(), c.fault) << c.name;
        }
    }
}

TEST(TelnetReader, AnEndlessSubnegotiationIsAFaultAtItsBound) {
    CTelnetReader reader;
    Recorder rec;
    const Bytes start = {kIac, kSb, 44};
    reader.Feed(start.data(), start.size(), rec);
    // Contains no 0xFF, so nothing in it can end the subnegotiation opened above; only the
    // reader's own length limit can.
    const Bytes filler(4096, 'z');
    size_t fed = 0;
    // The 10 MiB cap ends the loop if the reader never faults; the assertion after it then fails
    // instead of the test hanging.
    while (!reader.Failed() && fed < 10 * 1024 * 1024) {
        reader.Feed(filler.data(), filler.size(), rec);
        fed += filler.size();
    }
    ASSERT_TRUE(reader.Failed());
    // The fault has to come within the first two chunks, 8192 bytes of filler.
    EXPECT_LE(fed, 2 * filler.size());
    EXPECT_NE(reader.Fault().find("longer than"), std::string::npos);
    EXPECT_EQ(rec.text, "");
    // After the fault nothing more is read, until Reset.
    const Bytes more = {'a'};
    reader.Feed(more.data(), more.size(), rec);
    EXPECT_EQ(rec.text, "");
    reader.Reset();
    reader.Feed(more.data(), more.size(), rec);
    // The byte arrives as plain data, so Reset clears the fault and also leaves the unfinished
    // subnegotiation.
    EXPECT_EQ(rec.text, "d97 ");
}

TEST(TelnetWriter, WhatItWritesReadsBack) {
    Bytes out;
    // Ends in two 0xFF bytes, which go out as four and are followed directly by the IAC of the
    // negotiation. The reader must pair them from the left to find where the data stops.
    const Bytes data = {0, kIac, 'a', kIac, kIac};
    AppendTelnetData(out, data);
    AppendNegotiation(out, kDo, kOptComPort);
    AppendSubnegotiation(out, kOptComPort, Bytes{1, kIac, 3});
    CTelnetReader reader;
    Recorder rec;
    reader.Feed(out.data(), out.size(), rec);
    EXPECT_EQ(rec.text, "d0 d255 d97 d255 d255 DO:44 sb44[1,255,3,] ");
    EXPECT_FALSE(reader.Failed());
}

TEST(TelnetOptions, AgreesToWantedOptionsRefusesOthersAndNeverLoops) {
    // The first list holds options this side offers with WILL, the second those it asks of the
    // peer with DO. Binary is in both, so the opening names it twice.
    CTelnetOptions options({kOptBinary, kOptComPort}, {kOptBinary});
    Bytes out;
    options.AppendOpening(out);
    EXPECT_EQ(out, (Bytes{kIac, kWill, kOptBinary, kIac, kDo, kOptBinary, kIac, kWill, kOptComPort}));
    out.clear();
    // The peer agrees: no answer to an answer.
    options.Answer(kDo, kOptBinary, out);
    options.Answer(kWill, kOptBinary, out);
    options.Answer(kDo, kOptComPort, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(options.LocalEnabled(kOptComPort));
    // Asked again for what is on: still no answer.
    options.Answer(kDo, kOptComPort, out);
    EXPECT_TRUE(out.empty());
    // Unknown options are refused, once per request.
    options.Answer(kDo, 99, out);
    options.Answer(kWill, 98, out);
    EXPECT_EQ(out, (Bytes{kIac, kWont, 99, kIac, kDont, 98}));
    // Emptied so that the next comparison sees only the answer to the DONT requests.
    out.clear();
    // Turned off by the peer: acknowledged once.
    options.Answer(kDont, kOptComPort, out);
    options.Answer(kDont, kOptComPort, out);
    EXPECT_EQ(out, (Bytes{kIac, kWont, kOptComPort}));
    EXPECT_FALSE(options.LocalEnabled(kOptComPort));
}

TEST(ComPortOption, MessagesRoundTripAndBadOnesAreNamed) {
    const std::vector<ComPortMessage> messages = {
        {ComPortCommand::SetBaudRate, false, 115200, ""},
        {ComPortCommand::SetBaudRate, true, 0xFFFFFFFF, ""},
        {ComPortCommand::SetDataSize, true, 7, ""},
        {ComPortCommand::SetParity, false, ParityWire(Parity::Even), ""},
        {ComPortCommand::SetControl, true, control::kFlowHardware, ""},
        {ComPortCommand::PurgeData, false, kPurgeBoth, ""},
        {ComPortCommand::Signature, true, 0, "kvrsim \xFF port"},
        {ComPortCommand::FlowControlSuspend, false, 0, ""},
    };
    for (const auto& m : messages) {
        Bytes out;
        AppendComPort(out, m);
        CTelnetReader reader;
        // Keeps the raw payload in place of text, with the telnet framing and doubled 0xFF already
        // removed, so it can be decoded after Feed returns.
        struct : Recorder {
            Bytes payload;
            void OnSubnegotiation(uint8_t, std::span<const uint8_t> p) override { payload.assign(p.begin(), p.end()); }
        } rec;
        reader.Feed(out.data(), out.size(), rec);
        std::string problem;
        auto back = DecodeComPort(rec.payload, problem);
        // Must stop the test here on failure, because the lines below dereference the result.
        ASSERT_TRUE(back) << ComPortCommandName(m.command) << ": " << problem;
        EXPECT_EQ(back->command, m.command);
        EXPECT_EQ(back->bFromServer, m.bFromServer);
        EXPECT_EQ(back->nValue, m.nValue);
        EXPECT_EQ(back->strText, m.strText);
    }
    // The number after "of" is the count of bytes following the command byte: {1, 0, 0} is command
    // 1 with 2 bytes. Code 105 is the server's form of command 5, and is reported under the same
    // name.
    const std::vector<std::pair<Bytes, std::string>> bad = {
        {{}, "empty"},
        {{1, 0, 0}, "SET-BAUDRATE of 2"},
        {{2}, "SET-DATASIZE of 0"},
        {{105, 1, 2}, "SET-CONTROL of 2"},
        {{13, 0}, "unknown COM-PORT-OPTION command 13"},
        {{200}, "unknown COM-PORT-OPTION command 200"},
        {{8, 1}, "FLOWCONTROL-SUSPEND of 1"},
    };
    for (const auto& [payload, text] : bad) {
        std::string problem;
        EXPECT_FALSE(DecodeComPort(payload, problem));
        EXPECT_NE(problem.find(text), std::string::npos) << problem;
    }
}

TEST(SerialLine, LineFormatsAndTermios) {
    SerialLine line;
    // Lower case is accepted but written back in upper case: "6s1" returns as "6S1".
    for (const char* text : {"8N1", "7E1", "5O2", "8M1.5", "6s1"}) {
        ASSERT_TRUE(ParseLineFormat(text, line)) << text;
        std::string upper = text;
        for (char& ch : upper) ch = static_cast<char>(toupper(ch));
        EXPECT_EQ(LineFormat(line), upper);
    }
    // The whole text must match: a trailing space is refused, and so is "1.0", although "1" and
    // "1.5" are valid stop bits.
    for (const char* text : {"", "9N1", "8X1", "8N3", "8N", "7E1 ", "8N1.0"}) EXPECT_FALSE(ParseLineFormat(text, line)) << text;

    // What a terminal can carry comes back from termios; the rest from the base.
    SerialLine set{57600, 7, Parity::Odd, StopBits::Two, FlowControl::Hardware};
    termios tio{};
    LineToTermios(set, tio);
    // The 7 data bits and odd parity set above are not read back; 8 and None are expected in their
    // place, while speed, stop bits and flow control survive.
    EXPECT_EQ(LineFromTermios(tio, SerialLine{}), (SerialLine{57600, 8, Parity::None, StopBits::Two, FlowControl::Hardware}));
    set.flow = FlowControl::XonXoff;
    // Writes over the termios that still holds hardware flow control, so switching from one kind
    // to the other is covered too.
    LineToTermios(set, tio);
    EXPECT_EQ(LineFromTermios(tio, set), set);
    EXPECT_FALSE(SpeedConstant(12345));
}

}  // namespace
}  // namespace kvr::serial
