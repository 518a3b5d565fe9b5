// kvrsim's QLNX side against raw packets on loopback: discovery at every
// information level, commands with right and wrong passwords, reboots and
// the fault switches. Run inside `unshare -n` with lo up.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_packets.h"
#include "programs/kvrsim/sim_device_file.h"
#include "programs/kvrsim/simulator.h"
#include "sim_qlnx_client.h"

namespace kvr::sim {
namespace {

// Runs CSimulator inside the test process and checks it with raw QLNX datagrams and HTTP requests
// on loopback addresses. The fixture owns one simulator at a time: StartSim builds it from
// key=value device strings, Discover and Command each open a fresh socket, send a request and
// decode what comes back, and StateJson shows what the simulator recorded. Most command tests
// follow a setting from "pending" to "network", a step that takes a reboot unless the device had
// no address. All simulators use the same ports, so loops that start several stop each one before
// the next.
constexpr uint16_t kQlnxPort = 23710;
constexpr uint16_t kHttpPort = 8080;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a parse
// error the test is marked failed but goes on with the spec as the parser left it.
SimDeviceSpec Spec(const std::string& keyValues) {
    SimDeviceSpec spec;
    std::string error;
    EXPECT_TRUE(DeviceFromKeyValues(keyValues, CSettings{}, spec, error)) << keyValues << ": " << error;
    return spec;
}

class KvrsimQlnx : public ::testing::Test {
protected:
    // Web servers are off unless a test asks for them, so pure QLNX tests do not touch the HTTP
    // port. The ASSERT at the end leaves only this helper; the calling test carries on after it.
    void StartSim(const std::vector<std::string>& devices, bool bHttp = false) {
        std::vector<SimDeviceSpec> specs;
        for (const auto& d : devices) specs.push_back(Spec(d));
        SimOptions options;
        options.nQlnxPort = kQlnxPort;
        options.nHttpPort = kHttpPort;
        options.bHttp = bHttp;
        // make_unique builds the new simulator while the previous one still exists. The assignment
        // then destroys the old one, before Start opens any port.
        m_sim = std::make_unique<CSimulator>(options, specs);
        std::string error;
        ASSERT_TRUE(m_sim->Start(error)) << error;
    }

    // Decoded answers by MAC.
    std::map<std::string, QlnxResponse> Discover(const CMacAddress& target = CMacAddress::Broadcast()) {
        std::map<std::string, QlnxResponse> answers;
        test::CRawQlnxSocket sock(kQlnxPort);
        EXPECT_TRUE(sock.Ok());
        for (const auto& datagram : sock.Exchange(EncodeDiscoveryRequest(target))) {
            QlnxResponse r;
            EXPECT_EQ(ParseReply(datagram, r), QLNX_PARSE_OK);
            EXPECT_EQ(r.nType, QLNX_TYPE_DISCOVERY_REPLY);
            // Keyed by MAC, so two answers of one device become one entry: the size of the map
            // counts devices, not datagrams.
            answers[r.mac.Format()] = r;
        }
        return answers;
    }

    // Polls discovery of one device until `pred` holds on its answer.
    std::optional<QlnxResponse> DiscoverUntil(const CMacAddress& mac, const std::function<bool(const QlnxResponse&)>& pred,
                                              int limitMs = 15000) {
        // The deadline is looked at only between rounds, so the call can overrun limitMs by the
        // length of one Discover.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            auto answers = Discover(mac);
            auto it = answers.find(mac.Format());
            if (it != answers.end() && pred(it->second)) return it->second;
        }
        return std::nullopt;
    }

    // One command exchange: the decoding result and the reply, or none.
    struct CommandReply {
        int nParse = -1;
        QlnxResponse response;
        std::string strMessage;
    };
    // No datagram within waitMs gives nullopt. A reply that is refused or cannot be decoded is
    // still returned, with the reason in nParse, so callers can tell silence from refusal.
    std::optional<CommandReply> Command(const std::vector<uint8_t>& request, int waitMs = 2000) {
        test::CRawQlnxSocket sock(kQlnxPort);
        EXPECT_TRUE(sock.Send(request));
        auto datagram = sock.ReceiveOne(waitMs);
        if (!datagram) return std::nullopt;
        CommandReply reply;
        reply.nParse = ParseReply(*datagram, reply.response, &reply.strMessage);
        return reply;
    }

    // Null until StartSim has run. Tests that do not call Stop leave it to the fixture's end to
    // destroy the simulator, and the next test needs the same port.
    std::unique_ptr<CSimulator> m_sim;
};

// The device strings in the tests spell these MACs out again, so both places have to change
// together.
const CMacAddress kMacA("00:20:4A:00:01:01");
const CMacAddress kMacB("00:20:4A:00:01:02");
const CMacAddress kMacC("00:20:4A:00:01:03");
const CMacAddress kMacD("00:20:4A:00:01:04");

TEST_F(KvrsimQlnx, DiscoveryAnswersEveryDeviceWithTheFieldsOfItsLevel) {
    StartSim({
        "mac=00:20:4A:00:01:01,hardware_type=16,level=basic,ip=127.0.0.41,mask=255.0.0.0,gateway=127.0.0.1,"
        "hostname=a,domain=a.example,product=Zarn Hub 4X,ports=4,misconfigured",
        "mac=00:20:4A:00:01:02,hardware_type=9,level=network,ip=127.0.0.42,mask=255.255.0.0,product=Zarn Hub 2X,"
        "ports=3,dns=127.0.0.53,dhcp=true,misconfigured",
        "mac=00:20:4A:00:01:03,hardware_type=2,level=extended,ip=127.0.0.43,ports=16,ssid=lab,auto_ssid=false,"
        "authentication=2,encryption=2,key=0123456789,country=81",
        "mac=00:20:4A:00:01:04,hardware_type=15,level=network",
    });
    auto answers = Discover();
    ASSERT_EQ(answers.size(), 4u);

    // The expected values are those of the record built from an answer, not of the raw answer, so
    // they include what the record fills in where the answer is silent.
    struct Expect {
        CMacAddress mac;
        int nLevel;  // what the wizard's record makes of the answer
        const char* ip;
        const char* product;
        int nPorts;
        bool bMisconfigured;
        bool bDhcp;
        const char* ssid;
        const char* key;
        size_t nCountries;
    };
    // Device A is set up with 4 ports, a Hub name and the misconfigured flag, yet 1 port, a Solo
    // name and no flag are expected, as its basic answer leaves them out. C and D set no product
    // at all but still end up with a name, so one is derived and not left empty.
    const Expect table[] = {
        // A basic answer carries neither the product name, the port count nor the misconfigured flag.
        {kMacA, 0, "127.0.0.41", "Zarn Solo A", 1, false, false, "", "", 0},
        {kMacB, 1, "127.0.0.42", "Zarn Hub 2X", 3, true, true, "", "", 0},
        {kMacC, 2, "127.0.0.43", "Zarn Hub 16", 16, false, false, "lab", "0123456789", 25},
        {kMacD, 1, "0.0.0.0", "Zarn Solo B", 1, false, false, "", "", 0},
    };
    for (const auto& e : table) {
        SCOPED_TRACE(e.mac.Format());
        // Has to come before the operator[] below, which would otherwise create an empty response
        // for a device that did not answer.
        ASSERT_EQ(answers.count(e.mac.Format()), 1u);
        const QlnxResponse& r = answers[e.mac.Format()];
        auto record = CDiscoveredDevice::FromResponse(r, nullptr, 0);
        EXPECT_EQ(record->m_nInfoLevel, e.nLevel);
        EXPECT_EQ(record->m_ip.Format(), e.ip);
        EXPECT_EQ(record->m_strProductName, e.product);
        EXPECT_EQ(record->GetPortCount(), e.nPorts);
        EXPECT_EQ(record->IsMisconfigured(), e.bMisconfigured);
        EXPECT_EQ(record->m_bDhcp, e.bDhcp);
        EXPECT_EQ(record->m_strSsid, e.ssid);
        EXPECT_EQ(record->m_strEncryptionKey, e.key);
        EXPECT_EQ(record->m_countryList.size(), e.nCountries);
    }
    const QlnxResponse& a = answers[kMacA.Format()];
    EXPECT_EQ(a.strHostName, "a");
    EXPECT_EQ(a.strDomain, "a.example");
    EXPECT_EQ(a.gateway, CIpAddress(127, 0, 0, 1));
    EXPECT_EQ(a.subnetMask, CIpAddress(255, 0, 0, 0));
    EXPECT_FALSE(a.HasDhcp());
    EXPECT_EQ(answers[kMacB.Format()].dns, CIpAddress(127, 0, 0, 53));
    const QlnxResponse& c = answers[kMacC.Format()];
    EXPECT_EQ(c.nCountry, 81);
    EXPECT_EQ(c.nAuthentication, 2);
    EXPECT_EQ(c.nEncryption, 2);
    EXPECT_EQ(c.nAutoSsid, 0);
    // One broadcast brought four answers, so the counter counts requests and not answers or
    // devices.
    EXPECT_EQ(m_sim->RequestsReceived(), 1u);
}

TEST_F(KvrsimQlnx, DiscoveryForOneMacIsAnsweredByThatDeviceOnly) {
    StartSim({"mac=00:20:4A:00:01:01,ip=127.0.0.41", "mac=00:20:4A:00:01:02,ip=127.0.0.42"});
    auto answers = Discover(kMacB);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.begin()->first, kMacB.Format());
    // A MAC that no device has gets silence, not an error reply.
    EXPECT_TRUE(Discover(CMacAddress("00:20:4A:00:09:09")).empty());
}

TEST_F(KvrsimQlnx, CommandsNeedThePasswordAndAreAnsweredByType) {
    const CIpAddress ip(127, 0, 0, 45), mask(255, 0, 0, 0), gw(127, 0, 0, 1);
    struct Case {
        const char* name;
        // A function of the password, so that one row can build both the refused and the accepted
        // request. The lambdas capture the addresses above by reference, which holds because they
        // are used only within this test.
        std::function<std::vector<uint8_t>(const std::string&)> request;
        uint16_t nReplyType;
    };
    const Case cases[] = {
        {"set-ip", [&](const std::string& pw) { return EncodeSetIpRequest(ip, mask, gw, kMacA, pw); }, 4},
        {"dhcp", [&](const std::string& pw) { return EncodeDhcpRequest(true, kMacA, pw); }, 8},
        {"reboot", [&](const std::string& pw) { return EncodeRebootRequest(kMacA, pw); }, 6},
    };
    for (const auto& c : cases) {
        for (const bool bRight : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bRight ? " right password" : " wrong password"));
            // A new simulator for each of the six rounds keeps the command log at one entry and
            // the addresses at their start values. The spec sets its own password, so the one that
            // works for devices without qlnx_password in the other tests is the wrong one here.
            StartSim({"mac=00:20:4A:00:01:01,ip=127.0.0.41,mask=255.0.0.0,qlnx_password=s3cret,reboot_delay_ms=100"});
            auto reply = Command(c.request(bRight ? "s3cret" : "qhmwk47"));
            ASSERT_TRUE(reply.has_value());
            // The reply type depends on the command alone. A refusal comes back under the same
            // type and shows only in the parse result and the message.
            EXPECT_EQ(reply->response.nType, c.nReplyType);
            EXPECT_EQ(reply->response.mac, kMacA);
            EXPECT_EQ(reply->nParse, bRight ? QLNX_PARSE_OK : QLNX_PARSE_REFUSED);
            EXPECT_EQ(reply->strMessage, bRight ? "" : "Access denied: wrong password");
            const auto state = m_sim->StateJson(kMacA);
            ASSERT_EQ(state["commands"].size(), 1u);
            // Refused commands are logged too, with result 255 in place of 0.
            EXPECT_EQ(state["commands"][0]["result"], bRight ? 0 : 255);
            // Only an accepted reboot takes the device offline. For "reboot" with the right
            // password this gives !(true && true), so false; in the other five rounds it gives
            // true.
            EXPECT_EQ(state["online"], !(bRight && std::string(c.name) == "reboot"));
            if (std::string(c.name) == "set-ip") {
                // A refused request must leave the pending address as it was, so the one from the
                // spec, ending in 41, stays.
                EXPECT_EQ(state["pending"]["ip"], bRight ? "127.0.0.45" : "127.0.0.41");
                EXPECT_EQ(state["commands"][0]["text"], "set-ip ip=127.0.0.45 mask=255.0.0.0 gateway=127.0.0.1");
            }
            if (std::string(c.name) == "dhcp") {
                EXPECT_EQ(state["pending"]["dhcp"], bRight);
            }
            EXPECT_EQ(state["network"]["ip"], "127.0.0.41") << "nothing changes before a reboot";
            // Frees the QLNX port for the StartSim of the next round.
            m_sim->Stop();
        }
    }
}

TEST_F(KvrsimQlnx, CommandForAnotherMacIsNotAnswered) {
    StartSim({"mac=00:20:4A:00:01:01,ip=127.0.0.41"});
    // The expected silence has to be waited out in full, hence 300 ms instead of the default 2000.
    // The check after it shows that the command is not even logged by the device it was not meant
    // for.
    EXPECT_FALSE(Command(EncodeRebootRequest(kMacB, "qhmwk47"), 300).has_value());
    EXPECT_EQ(m_sim->StateJson(kMacA)["commands"].size(), 0u);
}

TEST_F(KvrsimQlnx, SetIpAndRebootMoveTheDeviceAndItsWebServer) {
    // The delay of 1500 ms leaves time for a discovery that must find the device silent before it
    // comes back.
    StartSim({"mac=00:20:4A:00:01:01,ip=127.0.0.51,mask=255.0.0.0,reboot_delay_ms=1500"}, true);
    // Returns the HTTP status, or -1 when no response came, as for an address nobody listens on.
    // Each accepted post also stores a dns setting, which the dns check after the reboot relies
    // on.
    auto post = [](const char* host) {
        httplib::Client cli(host, kHttpPort);
        cli.set_basic_auth("root", "wxkq");
        cli.set_connection_timeout(2, 0);
        auto res = cli.Post("/UE/ExecCmd", "set config dns=127.0.0.1\n", "text/plain");
        return res ? res->status : -1;
    };
    ASSERT_EQ(post("127.0.0.51"), 200);

    auto reply = Command(EncodeSetIpRequest(CIpAddress(127, 0, 0, 52), CIpAddress(255, 0, 0, 0),
                                            CIpAddress(127, 0, 0, 1), kMacA, "qhmwk47"));
    ASSERT_TRUE(reply && reply->nParse == QLNX_PARSE_OK);
    // The set-IP command was accepted, but discovery still reports the address in use, ending in
    // 51, and the web server stays there too.
    EXPECT_EQ(Discover(kMacA)[kMacA.Format()].ip, CIpAddress(127, 0, 0, 51)) << "pending until the reboot";
    EXPECT_EQ(post("127.0.0.51"), 200);

    reply = Command(EncodeRebootRequest(kMacA, "qhmwk47"));
    ASSERT_TRUE(reply && reply->nParse == QLNX_PARSE_OK);
    EXPECT_TRUE(Discover(kMacA).empty()) << "a rebooting device does not answer";

    // Any answer will do: the device was just seen to be silent, so the first one to arrive is
    // from after the reboot.
    auto back = DiscoverUntil(kMacA, [](const QlnxResponse&) { return true; });
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->ip, CIpAddress(127, 0, 0, 52));
    EXPECT_EQ(back->gateway, CIpAddress(127, 0, 0, 1));
    EXPECT_EQ(back->dns, CIpAddress(127, 0, 0, 1)) << "the set config line took effect with the reboot";
    EXPECT_EQ(post("127.0.0.52"), 200);
    EXPECT_EQ(post("127.0.0.51"), -1) << "nothing listens on the old address";
    const auto state = m_sim->StateJson(kMacA);
    EXPECT_EQ(state["reboots"], 1);
    EXPECT_EQ(state["online"], true);
}

TEST_F(KvrsimQlnx, DeviceWithoutAddressTakesTheFirstAddressAtOnce) {
    StartSim({"mac=00:20:4A:00:01:04,ports=1"}, true);
    EXPECT_EQ(Discover(kMacD)[kMacD.Format()].ip, CIpAddress());
    auto reply = Command(EncodeSetIpRequest(CIpAddress(127, 0, 0, 61), CIpAddress(255, 0, 0, 0),
                                            CIpAddress(127, 0, 0, 1), kMacD, "qhmwk47"));
    ASSERT_TRUE(reply && reply->nParse == QLNX_PARSE_OK);
    // No reboot was sent in between. A device that already has an address would still report the
    // old one here, as the test above shows.
    EXPECT_EQ(Discover(kMacD)[kMacD.Format()].ip, CIpAddress(127, 0, 0, 61));
    // Its web server comes up on the new address.
    int status = -1;
    // The web server may come up later than the command reply, so the request is repeated up to
    // 100 times with 20 ms between tries, and the loop ends at the first 200.
    for (int i = 0; i < 100 && status != 200; ++i) {
        httplib::Client cli("127.0.0.61", kHttpPort);
        cli.set_basic_auth("root", "wxkq");
        auto res = cli.Post("/UE/ExecCmd", "revert all=factory", "text/plain");
        status = res ? res->status : -1;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, 200);
}

TEST_F(KvrsimQlnx, AnswerFaults) {
    // What one request should bring. None is silence, Invalid and Refused are parse results, and
    // Late means nothing within the first 150 ms but a well-formed answer afterwards.
    enum class Want { None, Ok, Invalid, Refused, Late };
    struct Case {
        const char* fault;
        Want discovery;
        Want command;  // a set-IP request with the right password
    };
    const Case cases[] = {
        {"no_discovery_answer", Want::None, Want::Ok},
        {"no_command_answer", Want::Ok, Want::None},
        {"wrong_reply_type", Want::Invalid, Want::Invalid},
        {"wrong_magic", Want::Invalid, Want::Invalid},
        {"refuse_commands", Want::Ok, Want::Refused},
        {"late_answer_ms=600", Want::Late, Want::Late},
    };
    // Encoded once, as the same bytes serve every fault.
    const auto setIp = EncodeSetIpRequest(CIpAddress(127, 0, 0, 47), CIpAddress(255, 0, 0, 0),
                                          CIpAddress(127, 0, 0, 1), kMacA, "qhmwk47");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // The fault is appended as one more key of the device string, either a bare name or, like
        // late_answer_ms, with a value.
        StartSim({std::string("mac=00:20:4A:00:01:01,ip=127.0.0.41,") + c.fault});
        for (const bool bCommand : {false, true}) {
            const Want want = bCommand ? c.command : c.discovery;
            // A socket of its own for each request, so an answer to the discovery cannot be taken
            // for the answer to the command.
            test::CRawQlnxSocket sock(kQlnxPort);
            ASSERT_TRUE(sock.Send(bCommand ? setIp : EncodeDiscoveryRequest()));
            // For None the whole 500 ms must pass in silence. Otherwise 150 ms is a first look:
            // with the 600 ms fault it must find nothing, while for the other faults an empty look
            // is no failure and the wait goes on below for up to 5 s.
            auto datagram = sock.ReceiveOne(want == Want::None ? 500 : 150);
            if (want == Want::Late) {
                EXPECT_FALSE(datagram.has_value()) << "answered early";
                datagram = sock.ReceiveOne(5000);
            } else if (want != Want::None && !datagram) {
                datagram = sock.ReceiveOne(5000);
            }
            // Nothing is left to decode, so the loop moves on from discovery to the command, or
            // ends.
            if (want == Want::None) {
                EXPECT_FALSE(datagram.has_value());
                continue;
            }
            ASSERT_TRUE(datagram.has_value());
            QlnxResponse r;
            std::string message;
            const int parse = ParseReply(*datagram, r, &message);
            if (want == Want::Invalid) {
                EXPECT_EQ(parse, QLNX_PARSE_INVALID);
            } else if (want == Want::Refused) {
                EXPECT_EQ(parse, QLNX_PARSE_REFUSED);
                EXPECT_EQ(message, "Command refused");
            } else {
                EXPECT_EQ(parse, QLNX_PARSE_OK);
            }
        }
        const auto state = m_sim->StateJson(kMacA);
        // Tells faults in the answer from faults in the handling. A command whose reply is late or
        // malformed still took effect, so the pending address ends in 47. With no answer (None) or
        // a refusal it was not applied, and the address still ends in 41.
        const bool bApplied = c.command == Want::Ok || c.command == Want::Late || c.command == Want::Invalid;
        EXPECT_EQ(state["pending"]["ip"], bApplied ? "127.0.0.47" : "127.0.0.41");
        m_sim->Stop();
    }
}

TEST_F(KvrsimQlnx, RebootFaults) {
    struct Case {
        const char* fault;
        bool bSetIp;  // set-IP before the reboot
        bool bBack;
        const char* ip;
        bool bMisconfigured;
    };
    // Every device starts misconfigured on the address ending in 70. A set-IP to 71 plus a reboot
    // clears the flag. reboot_new_ip wins over the address just set, so the device returns on 72,
    // and reboot_misconfigured keeps 71 but brings the flag back. With reboot_never the address
    // and flag columns are not read.
    const Case cases[] = {
        {"", true, true, "127.0.0.71", false},
        {"", false, true, "127.0.0.70", true},  // a plain reboot does not cure a misconfiguration
        {"reboot_new_ip=127.0.0.72", true, true, "127.0.0.72", false},
        {"reboot_misconfigured", true, true, "127.0.0.71", true},
        {"reboot_never", true, false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.bSetIp ? " after set-IP" : " plain reboot"));
        // For the rows without a fault the string ends in a comma, so the parser has to accept an
        // empty last item.
        StartSim({std::string("mac=00:20:4A:00:01:01,ip=127.0.0.70,misconfigured,reboot_delay_ms=200,") + c.fault},
                 true);
        if (c.bSetIp) {
            // Checks only that a reply came. Whether the address was taken shows after the reboot,
            // when it is compared with the table.
            ASSERT_TRUE(Command(EncodeSetIpRequest(CIpAddress(127, 0, 0, 71), CIpAddress(255, 0, 0, 0),
                                                   CIpAddress(127, 0, 0, 1), kMacA, "qhmwk47")));
        }
        ASSERT_TRUE(Command(EncodeRebootRequest(kMacA, "qhmwk47")));
        if (!c.bBack) {
            // Five times the reboot delay of 200 ms, so a device that was going to return would
            // have done so by now.
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            EXPECT_TRUE(Discover(kMacA).empty());
            EXPECT_EQ(m_sim->StateJson(kMacA)["online"], false);
        } else {
            // The simulator was started with HTTP on, so once the device answers again its web
            // server is also looked for on the address it came back with.
            auto back = DiscoverUntil(kMacA, [](const QlnxResponse&) { return true; });
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->ip.Format(), c.ip);
            EXPECT_EQ(back->nMisconfigured != 0, c.bMisconfigured);
            int status = -1;
            for (int i = 0; i < 100 && status != 200; ++i) {
                httplib::Client cli(c.ip, kHttpPort);
                cli.set_basic_auth("root", "wxkq");
                auto res = cli.Post("/UE/ExecCmd", "revert all=factory", "text/plain");
                status = res ? res->status : -1;
                if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_EQ(status, 200) << "web server on " << c.ip;
        }
        // Gives the QLNX and HTTP ports back before the next row starts its simulator.
        m_sim->Stop();
    }
}

}  // namespace
}  // namespace kvr::sim
