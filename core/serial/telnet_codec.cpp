/*
 * Splits an incoming Telnet stream into events for a sink, writes outgoing sequences and works out
 * the replies to option negotiations. The reader is a state machine whose state lives in members,
 * so a sequence may be cut at any byte between two Feed calls. CTelnetOptions is separate from it:
 * the caller hands it each negotiation and sends the bytes it appends. AppendOpening marks options
 * as asked, which is how Answer later tells a reply to our request from a request of the peer.
 */
#include "core/serial/telnet_codec.h"

namespace kvr::serial {

using namespace telnet;

// The saved verb and option need no clearing, since each is written before the state that reads
// it.
void CTelnetReader::Reset() {
    m_state = State::Data;
    m_sb.clear();
    m_strFault.clear();
}

// The text must not be empty: Failed() tests only whether there is one, and that is what stops the
// loop in Feed.
void CTelnetReader::Fail(std::string text) {
    m_strFault = std::move(text);
    m_sb.clear();
    m_sb.shrink_to_fit();
}

void CTelnetReader::Feed(const uint8_t* data, size_t size, ITelnetSink& sink) {
    size_t i = 0;
    while (i < size && !Failed()) {
        switch (m_state) {
        case State::Data: {
            // Plain bytes go out as one run that points into the caller's buffer, so the sink has
            // to use or copy them during the call.
            size_t run = i;
            while (run < size && data[run] != kIac) ++run;
            if (run > i) sink.OnData({data + i, run - i});
            i = run;
            if (i < size) {
                m_state = State::Iac;
                ++i;
            }
            break;
        }
        case State::Iac: {
            const uint8_t b = data[i++];
            if (b == kIac) {
                // The escaped 0xFF is a run of its own: 41 FF FF 42 reaches the sink as three
                // OnData calls.
                static const uint8_t kFF = 0xFF;
                sink.OnData({&kFF, 1});
                m_state = State::Data;
            } else if (b >= kWill && b <= kDont) {
                // The four verbs are the consecutive values 251 to 254, so the range test takes
                // exactly these.
                m_nVerb = b;
                m_state = State::Verb;
            } else if (b == kSb) {
                m_state = State::SbOption;
            } else if (b == kSe) {
                // An SE outside a subnegotiation means nothing: ignore it.
                m_state = State::Data;
            } else {
                sink.OnCommand(b);
                m_state = State::Data;
            }
            break;
        }
        case State::Verb:
            sink.OnNegotiation(m_nVerb, data[i++]);
            m_state = State::Data;
            break;
        case State::SbOption:
            m_nSbOption = data[i++];
            m_sb.clear();
            m_state = State::SbData;
            break;
        case State::SbData: {
            const uint8_t b = data[i++];
            if (b == kIac) {
                m_state = State::SbIac;
            } else if (m_sb.size() >= kMaxSubnegotiation) {
                // The size is tested before the byte is added: a payload of 256 bytes passes, and
                // the 257th is the fault.
                Fail("a subnegotiation of option " + std::to_string(m_nSbOption) + " longer than " +
                     std::to_string(kMaxSubnegotiation) + " bytes");
            } else {
                m_sb.push_back(b);
            }
            break;
        }
        case State::SbIac: {
            const uint8_t b = data[i++];
            if (b == kIac) {
                // An escaped pair counts as one byte against the same limit.
                if (m_sb.size() >= kMaxSubnegotiation) {
                    Fail("a subnegotiation of option " + std::to_string(m_nSbOption) + " longer than " +
                         std::to_string(kMaxSubnegotiation) + " bytes");
                    break;
                }
                m_sb.push_back(kIac);
                m_state = State::SbData;
            } else if (b == kSe) {
                m_state = State::Data;
                // The payload points into m_sb, which is emptied right after the call; a sink that
                // needs it later has to copy it.
                sink.OnSubnegotiation(m_nSbOption, m_sb);
                m_sb.clear();
            } else {
                Fail("a subnegotiation of option " + std::to_string(m_nSbOption) + " not ended by IAC SE (IAC " +
                     std::to_string(b) + " inside it)");
            }
            break;
        }
        }
    }
}

void AppendTelnetData(std::vector<uint8_t>& out, std::span<const uint8_t> data) {
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != kIac) continue;
        // Copies up to and including the 0xFF, then adds its double. 01 FF 02 becomes 01 FF, one
        // more FF, and the 02 from the last insert.
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(start),
                   data.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        out.push_back(kIac);
        start = i + 1;
    }
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(start), data.end());
}

void AppendNegotiation(std::vector<uint8_t>& out, uint8_t verb, uint8_t option) {
    out.push_back(kIac);
    out.push_back(verb);
    out.push_back(option);
}

void AppendCommand(std::vector<uint8_t>& out, uint8_t command) {
    out.push_back(kIac);
    out.push_back(command);
}

void AppendSubnegotiation(std::vector<uint8_t>& out, uint8_t option, std::span<const uint8_t> payload) {
    out.push_back(kIac);
    out.push_back(kSb);
    out.push_back(option);
    if (option == kIac) out.push_back(kIac);
    // Only the payload is escaped. The closing IAC SE has to stay single, or the reader would take
    // it for payload.
    AppendTelnetData(out, payload);
    out.push_back(kIac);
    out.push_back(kSe);
}

std::string VerbName(uint8_t verb) {
    switch (verb) {
    case kWill: return "WILL";
    case kWont: return "WONT";
    case kDo: return "DO";
    case kDont: return "DONT";
    default: return "IAC " + std::to_string(verb);
    }
}

CTelnetOptions::CTelnetOptions(std::vector<uint8_t> localWanted, std::vector<uint8_t> remoteWanted) {
    for (uint8_t o : localWanted) m_localWanted[o] = true;
    for (uint8_t o : remoteWanted) m_remoteWanted[o] = true;
}

void CTelnetOptions::AppendOpening(std::vector<uint8_t>& out) {
    // The counter is an int because a uint8_t would wrap at 255 and never end the loop. A second
    // call skips options asked for or enabled, but asks again for refused ones, which are back at
    // No.
    for (int o = 0; o < 256; ++o) {
        if (m_localWanted[o] && m_local[o] == Side::No) {
            m_local[o] = Side::Asked;
            AppendNegotiation(out, kWill, static_cast<uint8_t>(o));
        }
        if (m_remoteWanted[o] && m_remote[o] == Side::No) {
            m_remote[o] = Side::Asked;
            AppendNegotiation(out, kDo, static_cast<uint8_t>(o));
        }
    }
}

// The verb has to be one of the four; another value would be handled like WONT.
void CTelnetOptions::Answer(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
    // DO/DONT ask about this side's options, WILL/WONT about the peer's.
    const bool local = verb == kDo || verb == kDont;
    const bool enable = verb == kDo || verb == kWill;
    Side& side = local ? m_local[option] : m_remote[option];
    const bool wanted = local ? m_localWanted[option] : m_remoteWanted[option];
    // The reply speaks of the same side as the request: DO gets WILL or WONT, and WILL gets DO or
    // DONT.
    const uint8_t yes = local ? kWill : kDo;
    const uint8_t no = local ? kWont : kDont;
    if (enable) {
        if (side == Side::Yes) return;  // no answer to what is already so
        if (side == Side::Asked) {      // the peer agreed to our request
            side = Side::Yes;
            return;
        }
        if (wanted) {
            // For a wanted option 0 that is off, DO 0 is answered with FF FB 00 and the option is
            // on.
            side = Side::Yes;
            AppendNegotiation(out, yes, option);
        } else {
            AppendNegotiation(out, no, option);
        }
    } else {
        // Nothing clears the refused flag again, even if the peer enables the option later.
        if (side == Side::Asked) {  // the peer refused our request
            (local ? m_localRefused : m_remoteRefused)[option] = true;
            side = Side::No;
            return;
        }
        if (side == Side::No) return;
        // A request to turn an option off is always obeyed, even for a wanted one.
        side = Side::No;
        AppendNegotiation(out, no, option);
    }
}

}  // namespace kvr::serial
