// libFuzzer target: kvrsim's HTTP request handling. The bytes are what a
// client sends on one connection to a device's web server (first byte even)
// or to the control endpoint (odd); they run through the web server's
// request parser and the simulator's routes, without sockets. No input may
// crash, leak, stop the simulator's state from turning into JSON, or make a
// request body longer than the cap reach a device.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <httplib.h>

#include "programs/kvrsim/sim_device.h"
#include "programs/kvrsim/simulator.h"

namespace {

// A failed check names itself before the abort, so a finding says what broke.
#define Check(condition)                                                                      \
    do {                                                                                      \
        if (!(condition)) {                                                                   \
            std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition);      \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

// One connection's bytes in, the answers out.
class CMemoryStream : public httplib::Stream {
public:
    CMemoryStream(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool is_readable() const override { return m_pos < m_size; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, m_size - m_pos);
        std::memcpy(ptr, m_data + m_pos, n);
        m_pos += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, size_t size) override {
        m_nWritten += size;
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.21";
        port = 80;
    }
    socket_t socket() const override { return INVALID_SOCKET; }
    bool AtEnd() const { return m_pos >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    size_t m_nWritten = 0;
};

class CFuzzServer : public httplib::Server {
public:
    // Serves the requests of one connection, as the server's loop would.
    void Serve(CMemoryStream& stream) {
        for (int n = 0; n < 8 && !stream.AtEnd(); ++n) {
            bool closed = false;
            if (!process_request(stream, false, closed, nullptr) || closed) break;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kvr::sim;
    if (size == 0) return 0;
    SimDeviceSpec spec;
    spec.mac = kvr::CMacAddress(0x00, 0x20, 0x4A, 0x00, 0x00, 0x01);
    spec.network.ip = kvr::CIpAddress(127, 0, 0, 21);
    spec.portCount = 4;
    spec.strWebPassword = "wxkq";  // "Basic cm9vdDp3eGtx"
    spec.nRebootDelayMs = 0;
    SimOptions options;
    options.log = [](const std::string&) {};
    CSimulator sim(options, {spec});
    CFuzzServer server;
    server.set_payload_max_length(kMaxHttpBody);
    if (data[0] % 2 == 0) sim.AddDeviceRoutes(server, 0);
    else sim.AddControlRoutes(server);
    CMemoryStream stream(data + 1, size - 1);
    server.Serve(stream);

    const nlohmann::json state = sim.StateJson(spec.mac);
    Check(state.is_object());
    const std::string text = state.dump();
    Check(!nlohmann::json::parse(text, nullptr, false).is_discarded());
    Check(state["commands"].size() <= kMaxRecordedCommands);
    // The record keeps at most kMaxRecordedText bytes plus a length note; the
    // state shows a byte that is not UTF-8 as "\xNN" (four characters).
    for (const auto& c : state["commands"]) Check(c["text"].get<std::string>().size() <= 4 * (kMaxRecordedText + 32));
    return 0;
}
