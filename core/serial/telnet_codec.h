#pragma once
// Telnet (RFC 854) on a byte stream: a reader that splits what arrives into
// data, option negotiations, commands and subnegotiations, and the writers
// of each. The reader keeps no more than one bounded subnegotiation: what a
// peer sends can neither stall it nor make it grow (a subnegotiation longer
// than kMaxSubnegotiation, or a byte other than IAC or SE after an IAC
// inside one, is a fault the reader reports and then stops on).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kvr::serial {

namespace telnet {
constexpr uint8_t kSe = 240;
constexpr uint8_t kNop = 241;
constexpr uint8_t kBreak = 243;
constexpr uint8_t kSb = 250;
constexpr uint8_t kWill = 251;
constexpr uint8_t kWont = 252;
constexpr uint8_t kDo = 253;
constexpr uint8_t kDont = 254;
constexpr uint8_t kIac = 255;

constexpr uint8_t kOptBinary = 0;
constexpr uint8_t kOptEcho = 1;
constexpr uint8_t kOptSuppressGoAhead = 3;
constexpr uint8_t kOptComPort = 44;
}  // namespace telnet

// The longest subnegotiation kept (option byte not counted); a signature
// text is the longest any RFC 2217 message needs.
constexpr size_t kMaxSubnegotiation = 256;

class ITelnetSink {
public:
    virtual ~ITelnetSink() = default;
    // Data bytes, IAC IAC already made one 0xFF. May come in several runs.
    virtual void OnData(std::span<const uint8_t> data) = 0;
    // WILL, WONT, DO or DONT of an option.
    virtual void OnNegotiation(uint8_t verb, uint8_t option) = 0;
    // A two-byte command other than SB (BREAK, NOP, AYT...).
    virtual void OnCommand(uint8_t command) = 0;
    // IAC SB option payload IAC SE, IAC IAC in the payload made one 0xFF.
    virtual void OnSubnegotiation(uint8_t option, std::span<const uint8_t> payload) = 0;
};

class CTelnetReader {
public:
    // Reads `size` bytes, calling `sink` for what they hold in order. After
    // a fault it reads nothing more (Fault() says why) until Reset().
    void Feed(const uint8_t* data, size_t size, ITelnetSink& sink);
    bool Failed() const { return !m_strFault.empty(); }
    const std::string& Fault() const { return m_strFault; }
    void Reset();

private:
    enum class State { Data, Iac, Verb, SbOption, SbData, SbIac };
    void Fail(std::string text);

    State m_state = State::Data;
    uint8_t m_nVerb = 0;
    uint8_t m_nSbOption = 0;
    std::vector<uint8_t> m_sb;  // at most kMaxSubnegotiation bytes
    std::string m_strFault;
};

// Appends data with every 0xFF doubled.
void AppendTelnetData(std::vector<uint8_t>& out, std::span<const uint8_t> data);
// Appends IAC verb option.
void AppendNegotiation(std::vector<uint8_t>& out, uint8_t verb, uint8_t option);
// Appends IAC command.
void AppendCommand(std::vector<uint8_t>& out, uint8_t command);
// Appends IAC SB option payload IAC SE, 0xFF in the payload doubled.
void AppendSubnegotiation(std::vector<uint8_t>& out, uint8_t option, std::span<const uint8_t> payload);

// "WILL", "DO"... for logs; "IAC 243" for other bytes.
std::string VerbName(uint8_t verb);

// The answers of one side to the peer's option negotiations, following the
// rule of RFC 854 that an answer is sent only to a change: options in
// `wanted` are enabled on request and asked for at start; every other option
// is refused. Keeps the state of each of the 256 options of both sides.
class CTelnetOptions {
public:
    // `localWanted`: options this side performs (WILL); `remoteWanted`:
    // options it asks the peer to perform (DO).
    CTelnetOptions(std::vector<uint8_t> localWanted, std::vector<uint8_t> remoteWanted);
    // The negotiations this side opens with.
    void AppendOpening(std::vector<uint8_t>& out);
    // The answer to the peer's verb for option (possibly nothing).
    void Answer(uint8_t verb, uint8_t option, std::vector<uint8_t>& out);
    bool LocalEnabled(uint8_t option) const { return m_local[option] == Side::Yes; }
    bool RemoteEnabled(uint8_t option) const { return m_remote[option] == Side::Yes; }
    // The peer refused (WONT/DONT) an option this side asked for.
    bool RemoteRefused(uint8_t option) const { return m_remoteRefused[option]; }
    bool LocalRefused(uint8_t option) const { return m_localRefused[option]; }

private:
    enum class Side : uint8_t { No, Yes, Asked };
    bool m_localWanted[256] = {};
    bool m_remoteWanted[256] = {};
    Side m_local[256] = {};
    Side m_remote[256] = {};
    bool m_localRefused[256] = {};
    bool m_remoteRefused[256] = {};
};

}  // namespace kvr::serial
