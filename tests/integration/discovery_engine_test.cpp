// The QLNX engine against scripted peers on loopback (run inside a private
// network namespace with lo up).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "core/discovery/qlnx_discovery.h"
#include "core/discovery/qlnx_packets.h"
#include "core/net/interfaces.h"
#include "qlnx_fake_device.h"

namespace kvr {
namespace {

using test::CommandReply;
using test::CommandReplyFrom;
using test::DiscoveryAnswer;
using test::FakeQlnxDevice;
using test::PacketBuilder;
using test::SeenRequest;
using Replies = std::vector<std::vector<uint8_t>>;

// The fake peers are built with this port and TestSettings puts the same number into nQlnxPort, so
// requests and peers meet on it. The spy socket in the endless-host test binds it too. The peers
// must be given this constant, or a sweep finds nothing and fails as if the engine were at fault.
constexpr uint16_t kPort = 24362;
// The three addresses differ only in their last octet. CommandTest tells a foreign reply from the
// device's own by comparing that single octet, so a new address must keep it distinct.
const CMacAddress kMacA(0x00, 0x20, 0x4A, 0x00, 0x00, 0x01);
const CMacAddress kMacB(0x00, 0x20, 0x4A, 0x00, 0x00, 0x02);
const CMacAddress kMacC(0x00, 0x20, 0x4A, 0x00, 0x00, 0x03);
// A documentation address no interface of the test namespace has.
const char* const kMissingInterface = "192.0.2.1";

// The result is compared directly with SeenRequest::fromAddr and m_dwInterface, so it has the same
// byte order as those. The parse result is not looked at here: pass well-formed dotted addresses
// only.
uint32_t Addr(const char* text) {
    uint32_t a = 0;
    net::ParseIpv4(text, a);
    return a;
}

// Baseline for exact counting: with one request per pass and no repeats, a test can equate
// RequestCount() with the passes or commands it caused. A test that needs other timings changes
// its own copy before it builds the client.
CSettings TestSettings(std::vector<std::string> interfaces = {"127.0.0.1"}) {
    CSettings s;
    s.interfaces = std::move(interfaces);
    s.nQlnxPort = kPort;
    // A pass ends after this much quiet, so each sweep that finds nobody costs about 150 ms of
    // real time. Peers that delay a discovery answer must stay below it, as the 50 ms delay in
    // ConflictTest does.
    s.nSilenceMs = 150;
    s.nReplyWaitMs = 300;
    s.nPauseMs = 0;
    s.nPassLimitMs = 5000;
    s.nRequestRepeats = 1;  // one request per pass, no command sent again (cases below turn them on)
    return s;
}

// Repeated requests and commands sent again, on short timings.
CSettings RepeatSettings(std::vector<std::string> interfaces = {"127.0.0.1"}) {
    // Starts from TestSettings and turns the repeats on. The gaps double: commands go out after
    // 100, 200, 400 and 800 ms, which gives 0, 100, 300, 700 and 1500 ms. The next one would be
    // due at 3100 ms, past the 3000 ms wait, so an unanswered command is sent five times.
    CSettings s = TestSettings(std::move(interfaces));
    s.nRequestRepeats = 3;
    s.nRepeatSpacingMs = 100;  // requests at 0, 100, 300 ms
    s.nSilenceMs = 300;
    s.nReplyWaitMs = 3000;
    s.nResendFirstMs = 100;  // commands at 0, 100, 300, 700, 1500 ms
    return s;
}

// Counts FinishedDiscovery notifications and lets a test wait for one.
struct Notifications {
    std::mutex mutex;
    std::condition_variable cv;
    int nCount = 0;

    // The returned function keeps a pointer to this object, so the object has to outlive the
    // engine. The tests get that by declaring Notifications before the engine: locals are
    // destroyed in reverse order.
    CQlnxDiscovery::NotifyCallback Callback() {
        return [this] {
            std::lock_guard lock(mutex);
            ++nCount;
            cv.notify_all();
        };
    }
    // Takes the lock because the count is raised from the engine's callback, which need not run on
    // the test's thread.
    int Count() {
        std::lock_guard lock(mutex);
        return nCount;
    }
};

// Runs a background sweep to its end; returns the devices found.
std::unique_ptr<CDeviceMap> Sweep(CQlnxDiscovery& engine) {
    // Discover() hands back no map, as the sweep goes on in the background. WaitForSweep() has to
    // come before GetDevices(), or the copy could be taken half filled. Callers check their
    // notification count right after this function, so they also rely on the callback having run
    // by the time the wait returns.
    EXPECT_EQ(engine.Discover(), nullptr);
    engine.WaitForSweep();
    return engine.GetDevices();
}

// A peer that answers discovery requests for its MAC (or all) with one answer.
FakeQlnxDevice::Responder AnswerAs(CMacAddress mac, std::string host) {
    // mac and host are captured by value because the responder is called long after this function
    // has returned.
    return [mac, host](const SeenRequest& r) -> Replies {
        // The requested MAC sits behind the 8 header bytes and is 6 bytes long, so a request must
        // have at least 14 bytes before bytes 8 to 13 may be read. Type 1 is the discovery
        // request; commands get no answer from this peer.
        if (r.Type() != 1 || r.bytes.size() < 14) return {};
        CMacAddress wanted;
        wanted.SetFromBytes(r.bytes.data() + 8);
        if (!wanted.IsBroadcast() && wanted != mac) return {};
        return {DiscoveryAnswer(mac, host)};
    };
}

// ---------------------------------------------------------------------------
// Sweeps

TEST(DiscoverySweep, NoDeviceGivesEmptyMapAndOneNotification) {
    // The end of a sweep is reported even when nobody answered. Otherwise an owner waiting for the
    // notification would never learn that the search is over.
    Notifications n;
    CQlnxDiscovery engine(n.Callback(), TestSettings());
    auto devices = Sweep(engine);
    EXPECT_TRUE(devices->IsEmpty());
    EXPECT_EQ(n.Count(), 1);
    EXPECT_EQ(engine.GetLastSweepStats().nPasses, 1);
}

// One request brings two answers with the same MAC. They must end up as one record holding the
// later host name, and the record must point back to the engine that found it, since commands on a
// record go through that client.
TEST(DiscoverySweep, SecondAnswerOfADeviceInOnePassWins) {
    FakeQlnxDevice device(kPort, [](const SeenRequest& r) -> Replies {
        if (r.Type() != 1) return {};
        return {DiscoveryAnswer(kMacA, "first"), DiscoveryAnswer(kMacA, "second")};
    });
    ASSERT_TRUE(device.IsOk());
    Notifications n;
    CQlnxDiscovery engine(n.Callback(), TestSettings());
    auto devices = Sweep(engine);
    ASSERT_EQ(devices->GetCount(), 1u);
    const CDiscoveredDevice* record = devices->Lookup(kMacA);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_strHostName, "second");
    EXPECT_EQ(record->m_dwInterface, Addr("127.0.0.1"));
    EXPECT_EQ(record->m_pClient, &engine);
    EXPECT_EQ(record->m_strPassword, "qhmwk47");
    EXPECT_EQ(record->m_strProductName, "Zarn Hub 4");
    EXPECT_EQ(n.Count(), 1);
}

// Both addresses sit on lo; the peers tell the passes apart by the request's
// source address, as devices on two different LANs would only hear one.
TEST(DiscoverySweep, DevicesOnTwoInterfacesKeepTheInterfaceOfTheLaterPass) {
    // Mac C answers on both interfaces, A only on the first and B only on the second. Three
    // records result, and C carries the interface and the host name of the second list entry. One
    // request per interface makes the count of two.
    const uint32_t first = Addr("127.0.0.1"), second = Addr("127.0.0.2");
    FakeQlnxDevice device(kPort, [&](const SeenRequest& r) -> Replies {
        if (r.Type() != 1) return {};
        if (r.fromAddr == first) return {DiscoveryAnswer(kMacA, "only-first"), DiscoveryAnswer(kMacC, "both-1")};
        if (r.fromAddr == second) return {DiscoveryAnswer(kMacB, "only-second"), DiscoveryAnswer(kMacC, "both-2")};
        return {};
    });
    ASSERT_TRUE(device.IsOk());
    Notifications n;
    CQlnxDiscovery engine(n.Callback(), TestSettings({"127.0.0.1", "127.0.0.2"}));
    auto devices = Sweep(engine);
    ASSERT_EQ(devices->GetCount(), 3u);
    EXPECT_EQ(devices->Lookup(kMacA)->m_dwInterface, first);
    EXPECT_EQ(devices->Lookup(kMacB)->m_dwInterface, second);
    EXPECT_EQ(devices->Lookup(kMacC)->m_dwInterface, second);
    EXPECT_EQ(devices->Lookup(kMacC)->m_strHostName, "both-2");
    EXPECT_EQ(n.Count(), 1);
    EXPECT_EQ(device.RequestCount(), 2u);
}

// Five cards (addresses on lo): their passes run at the same time, each
// sends its request three times, and a device that answers through several
// cards keeps the card latest in the list.
TEST(DiscoverySweep, PassesOfAllCardsRunAtTheSameTimeAndRepeatTheirRequest) {
    // Five cards with three requests each make 15 requests. The peer numbers them as they arrive,
    // so the rounds are 1 to 5, 6 to 10 and 11 to 15. Card 1 opens the third round, which makes
    // its last answer "a-11", the name expected at the end.
    const std::vector<std::string> cards = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::atomic<int> nSeen{0};
    FakeQlnxDevice device(kPort, [&](const SeenRequest& r) -> Replies {
        if (r.Type() != 1) return {};
        // The number identifies the round. Mac B is answered only for numbers 6 to 10 from card 3,
        // that is at its second request, so finding B proves that answers to a repeat are
        // collected as well.
        const int n = ++nSeen;
        Replies out = {DiscoveryAnswer(kMacC, "all-" + std::to_string(n))};
        // The first card only: mac A, answering every request.
        if (r.fromAddr == Addr("127.0.0.1")) out.push_back(DiscoveryAnswer(kMacA, "a-" + std::to_string(n)));
        // Card 3 only, at its second request: mac B.
        if (r.fromAddr == Addr("127.0.0.3") && n > 5 && n <= 10) out.push_back(DiscoveryAnswer(kMacB, "b"));
        return out;
    });
    ASSERT_TRUE(device.IsOk());
    Notifications n;
    CQlnxDiscovery engine(n.Callback(), RepeatSettings(cards));
    auto devices = Sweep(engine);
    const auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 15u);
    // The first request of every card goes out before any repeat.
    std::set<uint32_t> firstRound;
    for (size_t i = 0; i < 5; ++i) firstRound.insert(requests[i].fromAddr);
    EXPECT_EQ(firstRound.size(), 5u);
    // A repeat is byte for byte the first request, and the cards do not differ either: a request
    // carries nothing that depends on its interface or its round.
    for (const SeenRequest& r : requests) EXPECT_EQ(r.bytes, requests[0].bytes);
    const QlnxSweepStats stats = engine.GetLastSweepStats();
    EXPECT_EQ(stats.nPasses, 5);
    // Counted per card: three, not the 15 datagrams of the whole sweep.
    EXPECT_EQ(stats.nRequests, 3);
    ASSERT_EQ(devices->GetCount(), 3u);
    EXPECT_EQ(devices->Lookup(kMacC)->m_dwInterface, Addr("127.0.0.5"));
    EXPECT_EQ(devices->Lookup(kMacA)->m_dwInterface, Addr("127.0.0.1"));
    EXPECT_EQ(devices->Lookup(kMacB)->m_dwInterface, Addr("127.0.0.3"));
    // Through one card, the newest answer counts: the last request of card 1.
    EXPECT_EQ(devices->Lookup(kMacA)->m_strHostName, "a-" + std::to_string(11));
    EXPECT_EQ(n.Count(), 1);
}

// The search ends with the first answer of the wanted device, so a lost first request costs
// exactly one repeat. The peer names mac A whatever is asked. The later search for mac B therefore
// does receive answers, must not accept them, and sends its three requests: 2 + 3 = 5.
TEST(FindDevice, StopsRepeatingOnceTheDeviceAnswered) {
    std::atomic<int> nSeen{0};
    FakeQlnxDevice device(kPort, [&](const SeenRequest& r) -> Replies {
        if (r.Type() != 1) return {};
        // The first request goes unanswered (lost), the second is answered.
        return ++nSeen == 1 ? Replies{} : Replies{DiscoveryAnswer(kMacA, "a")};
    });
    ASSERT_TRUE(device.IsOk());
    CQlnxClient client(RepeatSettings());
    ASSERT_NE(client.FindDevice(kMacA), nullptr);
    EXPECT_EQ(device.RequestCount(), 2u);
    EXPECT_EQ(client.GetLastSweepStats().nRequests, 2);
    // A device that never answers gets every repeat.
    EXPECT_EQ(client.FindDevice(kMacB), nullptr);
    EXPECT_EQ(device.RequestCount(), 5u);
}

// The middle address cannot be bound. The device found through the first interface stays in the
// map, the failed set-up counts as the second pass, and the third interface is never used, hence
// one request but two passes.
TEST(DiscoverySweep, SetUpFailureInALaterPassKeepsEarlierDevicesAndStops) {
    FakeQlnxDevice device(kPort, AnswerAs(kMacA, "a"));
    ASSERT_TRUE(device.IsOk());
    Notifications n;
    // The error text is static and so shared by the clients of the process. Clearing it first
    // makes sure the text checked below comes from this sweep and not from an earlier test.
    CQlnxClient::ClearLastErrorText();
    CQlnxDiscovery engine(n.Callback(), TestSettings({"127.0.0.1", kMissingInterface, "127.0.0.2"}));
    auto devices = Sweep(engine);
    ASSERT_EQ(devices->GetCount(), 1u);
    EXPECT_NE(devices->Lookup(kMacA), nullptr);
    EXPECT_EQ(n.Count(), 1);
    EXPECT_EQ(device.RequestCount(), 1u) << "no pass may run after the failed set-up";
    const QlnxSweepStats stats = engine.GetLastSweepStats();
    EXPECT_EQ(stats.nPasses, 2);
    EXPECT_EQ(stats.nSetupResult, QLNX_SETUP_BIND_FAILED);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // rest of the text is left open because it carries the system's own error.
    EXPECT_EQ(CQlnxClient::GetLastErrorText().rfind("Network Failure.\n(Binding socket failed! Error: ", 0), 0u)
        << CQlnxClient::GetLastErrorText();
}

// Ten unusual datagrams come before a valid answer, and none may end the pass or hide that answer.
// Wrong magic, wrong type and stubs are dropped. A type 2 packet with the right magic still counts
// as an answer even when its fields are cut or its declared length is too large.
TEST(DiscoverySweep, MalformedAndForeignDatagramsAreDropped) {
    const Replies junk = {
        {},                                                             // empty datagram
        {'K'},                                                          // one byte
        PacketBuilder(2, "XXXX").Mac(kMacB).Build(),                    // wrong magic
        PacketBuilder(1).Mac(kMacB).Build(),                            // a request, not an answer
        PacketBuilder(4).Mac(kMacB).Byte(0x0A, 0).Build(),              // command reply
        PacketBuilder(99).Mac(kMacB).Build(),                           // unknown type
        PacketBuilder(2).Raw({0x01, 0x06, 0x00, 0x20}).Build(),         // truncated MAC field
        PacketBuilder(2).Mac(kMacC).DeclaredLength(0xFFFF).Build(),     // oversize declared length
        PacketBuilder(2).Mac(kMacB).Raw(std::vector<uint8_t>(1400, 0xEE)).Build(),  // near the size limit
        std::vector<uint8_t>(4000, 0x4B),                               // longer than one receive
    };
    FakeQlnxDevice device(kPort, [&](const SeenRequest& r) -> Replies {
        if (r.Type() != 1) return {};
        Replies out = junk;
        out.push_back(DiscoveryAnswer(kMacA, "valid"));
        return out;
    });
    ASSERT_TRUE(device.IsOk());
    Notifications n;
    CQlnxDiscovery engine(n.Callback(), TestSettings());
    auto devices = Sweep(engine);
    // The valid answer is found; the truncated one decodes with an absent MAC,
    // the oversize one is read up to the bytes received: both are answers.
    EXPECT_NE(devices->Lookup(kMacA), nullptr);
    EXPECT_EQ(devices->Lookup(kMacA)->m_strHostName, "valid");
    EXPECT_NE(devices->Lookup(kMacC), nullptr);
    EXPECT_NE(devices->Lookup(kMacB), nullptr);  // the near-limit answer
    // Nothing beyond the MACs that were sent may turn up. The zero MAC is allowed because the
    // answer with the cut MAC field is stored under it.
    for (const auto& [mac, record] : *devices) {
        EXPECT_TRUE(mac == kMacA || mac == kMacB || mac == kMacC || mac.IsZero()) << mac.Format();
    }
    const QlnxSweepStats stats = engine.GetLastSweepStats();
    // The statistic counts what was received, not what was accepted: ten junk datagrams and the
    // valid one give 11, the empty datagram included.
    EXPECT_EQ(stats.nDatagrams, junk.size() + 1);
    EXPECT_EQ(n.Count(), 1);
}

// The silence that normally ends a pass cannot occur here, because a thread sends a datagram every
// 2 ms. Only the pass limit can end the sweep, and the statistics must name the interface on which
// that happened.
TEST(DiscoverySweep, AHostThatNeverFallsSilentCannotHoldAPassOpen) {
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> target{0};
    std::atomic<uint16_t> targetPort{0};
    FakeQlnxDevice device(kPort, [&](const SeenRequest& r) -> Replies {
        (void)r;
        return {};
    });
    ASSERT_TRUE(device.IsOk());
    // A separate listener learns the sweep's port from the request.
    net::CUdpSocket spy;
    ASSERT_EQ(spy.Open(), 0);
    // The fake device already holds this port. Address reuse has to be set before the bind, where
    // it takes effect, for the spy to share the port with it.
    ASSERT_EQ(spy.SetReuseAddress(true), 0);
    ASSERT_EQ(spy.Bind(0, kPort), 0);
    ASSERT_EQ(spy.JoinGroup(Addr("224.0.5.128"), Addr("127.0.0.1")), 0);
    std::thread flooder([&] {
        net::Datagram d;
        int err = 0;
        // The 5 second bound keeps the join below from hanging if no request arrives. The thread
        // then ends without flooding, and the limit check fails instead.
        if (spy.WaitReadable(5000) != net::WaitResult::Readable || !spy.Receive(d, 2048, true, err)) return;
        target = d.fromAddr;
        targetPort = d.fromPort;
        const auto junk = PacketBuilder(2, "JUNK").Build();
        while (!stop) {
            spy.SendTo(junk, target, targetPort);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Notifications n;
    CSettings settings = TestSettings();
    // With datagrams 2 ms apart the 150 ms silence is never reached, so the pass runs its full 600
    // ms. That leaves room for some 300 datagrams, far above the 10 asked for below.
    settings.nPassLimitMs = 600;
    CQlnxDiscovery engine(n.Callback(), settings);
    auto devices = Sweep(engine);
    // The flag must be set before the join, as the flooder leaves its loop only through it. The
    // ASSERT comes after the join on purpose: it returns from the test, and destroying a thread
    // that is still joinable would terminate the program.
    stop = true;
    flooder.join();
    EXPECT_TRUE(devices->IsEmpty());
    EXPECT_EQ(n.Count(), 1);
    const QlnxSweepStats stats = engine.GetLastSweepStats();
    ASSERT_EQ(stats.passLimitHit.size(), 1u);
    EXPECT_EQ(stats.passLimitHit[0], Addr("127.0.0.1"));
    EXPECT_GT(stats.nDatagrams, 10u);
}

TEST(DiscoverySweep, ABurstOfThousandsOfAnswersIsNotLost) {
    constexpr int kDevices = 3000;
    {
        // The burst needs a large receive buffer; without the right to set
        // one this machine cannot show anything.
        net::CUdpSocket probe;
        ASSERT_EQ(probe.Open(), 0);
        // SetReceiveBuffer returns the size obtained, which can be below the 16 MiB asked for. At
        // the accepted minimum of 4 MiB each of the 3000 answers has about 1398 bytes of buffer;
        // with less, a loss would say something about the machine and not about the engine.
        if (probe.SetReceiveBuffer(16 * 1024 * 1024) < 4 * 1024 * 1024)
            GTEST_SKIP() << "the kernel grants no large UDP receive buffer here";
    }
    Replies burst;
    // The index is spread over the last three octets so that each device gets its own MAC: 2999 is
    // 0x0BB7 and gives 00, 0B, B7. Two equal addresses would merge into one record and spoil the
    // count.
    for (int i = 0; i < kDevices; ++i)
        burst.push_back(DiscoveryAnswer(CMacAddress(0x02, 0, 0, static_cast<uint8_t>(i >> 16),
                                                    static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)),
                                        "dev" + std::to_string(i)));
    FakeQlnxDevice device(kPort, [&](const SeenRequest& r) -> Replies { return r.Type() == 1 ? burst : Replies{}; });
    ASSERT_TRUE(device.IsOk());
    Notifications n;
    CQlnxDiscovery engine(n.Callback(), TestSettings());
    auto devices = Sweep(engine);
    EXPECT_EQ(devices->GetCount(), static_cast<size_t>(kDevices));
}

// The destructor has to break off the sweep instead of waiting for it. The inner block destroys
// the engine while the sweep runs, and the counter lives outside the block so that it can still be
// read afterwards.
TEST(DiscoverySweep, DestroyingTheEngineEndsARunningSweep) {
    Notifications n;
    CSettings settings = TestSettings({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    settings.nSilenceMs = 60000;  // would take three minutes
    settings.nPassLimitMs = 60000;
    {
        CQlnxDiscovery engine(n.Callback(), settings);
        engine.Discover();
        EXPECT_TRUE(engine.IsDiscovering());
    }
    // The owner is going away: no notification reaches it.
    EXPECT_EQ(n.Count(), 0);
}

// Each sweep builds its map anew: a device that has stopped answering is gone after the second
// sweep and is not carried over from the first. The flag is atomic because the responder reads it
// while the test changes it.
TEST(DiscoverySweep, RefreshStartsOverWithAnEmptyMap) {
    std::atomic<bool> answer{true};
    FakeQlnxDevice device(kPort, [&](const SeenRequest& r) -> Replies {
        if (r.Type() != 1 || !answer) return {};
        return {DiscoveryAnswer(kMacA, "a")};
    });
    ASSERT_TRUE(device.IsOk());
    Notifications n;
    CQlnxDiscovery engine(n.Callback(), TestSettings());
    EXPECT_EQ(Sweep(engine)->GetCount(), 1u);
    answer = false;
    EXPECT_EQ(Sweep(engine)->GetCount(), 0u);
    EXPECT_EQ(n.Count(), 2);
}

// The exchange socket listens on the wildcard address: answers sent to the
// subnet's broadcast address or to the group are heard as well as unicast
// ones, in sweeps and as command replies.
TEST(DiscoverySweep, AnswersByBroadcastAndToTheGroupAreHeard) {
    struct Case {
        const char* name;
        const char* replyTo;  // nullptr: back to the requester
    };
    const Case cases[] = {
        {"unicast", nullptr},
        {"broadcast of the subnet", "127.255.255.255"},
        {"the group", "224.0.5.128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeQlnxDevice device(kPort, [](const SeenRequest& r) -> Replies {
            if (r.Type() == 1) return {DiscoveryAnswer(kMacA, "a")};
            // One reply serves the reboot although its type is 4, since a result of any command
            // type answers any command. The same peer can therefore check both the sweep and the
            // command path for each way of replying.
            return {CommandReply(4, 0)};
        });
        ASSERT_TRUE(device.IsOk());
        if (c.replyTo) device.ReplyTo(Addr(c.replyTo));
        // No callback is given here, and the sweep must run to its end without one.
        CQlnxDiscovery engine(nullptr, TestSettings());
        auto devices = Sweep(engine);
        ASSERT_NE(devices->Lookup(kMacA), nullptr);
        EXPECT_EQ(devices->Lookup(kMacA)->m_dwInterface, Addr("127.0.0.1"));
        EXPECT_EQ(engine.Reboot(*devices->Lookup(kMacA)), QLNX_SUCCESS);
    }
}

// A hostile host may answer with any number of made-up devices: a sweep keeps
// a bounded number of them and warns.
TEST(DiscoverySweep, TheAnswerMapIsBounded) {
    // Each pass brings 120 made-up devices and then the first of them again. With a limit of 40,
    // each of the two passes drops 80, which makes the 160 checked below. The repeated answer is
    // not among them, because it updates a record that is already kept.
    constexpr int kLimit = 40;
    FakeQlnxDevice device(kPort, [](const SeenRequest& r) -> Replies {
        if (r.Type() != 1) return {};
        Replies replies;
        for (int i = 0; i < 3 * kLimit; ++i)
            replies.push_back(DiscoveryAnswer(CMacAddress(0x02, 0, 0, 0, static_cast<uint8_t>(i >> 8),
                                                          static_cast<uint8_t>(i)),
                                              "fake"));
        replies.push_back(DiscoveryAnswer(CMacAddress(0x02, 0, 0, 0, 0, 0), "known again"));
        return replies;
    });
    ASSERT_TRUE(device.IsOk());
    CSettings settings = TestSettings({"127.0.0.1", "127.0.0.2"});
    settings.raw["qlnx.max_devices"] = std::to_string(kLimit);
    CQlnxClient::ClearLastErrorText();
    CQlnxDiscovery engine(nullptr, settings);
    auto devices = Sweep(engine);
    EXPECT_EQ(devices->GetCount(), static_cast<size_t>(kLimit));
    ASSERT_NE(devices->Lookup(CMacAddress(0x02, 0, 0, 0, 0, 0)), nullptr);
    EXPECT_EQ(devices->Lookup(CMacAddress(0x02, 0, 0, 0, 0, 0))->m_strHostName, "known again")
        << "a device already kept is still updated";
    // The limit stops new records only. A kept one still takes the interface of the later pass,
    // just as it does below the limit.
    EXPECT_EQ(devices->Lookup(CMacAddress(0x02, 0, 0, 0, 0, 0))->m_dwInterface, Addr("127.0.0.2"));
    const QlnxSweepStats stats = engine.GetLastSweepStats();
    EXPECT_TRUE(stats.bDeviceLimitHit);
    EXPECT_EQ(stats.nDroppedOverLimit, 2u * (3 * kLimit - kLimit));
    EXPECT_NE(CQlnxClient::GetLastErrorText().find("More than 40 devices answered"), std::string::npos);
    // A client built without this setting reports the built-in maximum, so the 40 belongs to this
    // engine's settings and is not kept globally.
    EXPECT_EQ(CQlnxClient().GetMaxDevicesPerSweep(), CQlnxClient::kMaxDevicesPerSweep);
}

// The end-of-sweep callback may start the next sweep (a Refresh) or destroy
// the engine.
TEST(DiscoverySweep, TheEndOfSweepCallbackMayStartANewSweepOrDestroyTheEngine) {
    FakeQlnxDevice device(kPort, AnswerAs(kMacA, "a"));
    ASSERT_TRUE(device.IsOk());
    {
        std::mutex m;
        std::condition_variable cv;
        int nSweeps = 0;
        CQlnxDiscovery* pEngine = nullptr;
        CQlnxDiscovery engine(
            [&] {
                // The lock is held while Discover() is called. It is not recursive, so a
                // Discover() that called back before returning would block here: the new sweep has
                // to report later, from outside this call.
                std::lock_guard lock(m);
                // The first two notifications each start another sweep and the third does not, so
                // the chain ends at three.
                if (++nSweeps < 3) pEngine->Discover();
                cv.notify_all();
            },
            TestSettings());
        // The callback reaches the engine through this pointer, which can be set only once the
        // engine exists. That is early enough, as no sweep runs before the Discover() below.
        pEngine = &engine;
        engine.Discover();
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return nSweeps == 3; }));
        EXPECT_EQ(engine.GetDevices()->GetCount(), 1u);
    }
    {
        std::mutex m;
        std::condition_variable cv;
        bool bDone = false;
        CQlnxDiscovery* pEngine = nullptr;
        pEngine = new CQlnxDiscovery(
            [&] {
                // The map must be complete when the callback arrives, and it has to be read before
                // the delete.
                EXPECT_EQ(pEngine->GetDevices()->GetCount(), 1u);
                // The engine is destroyed from inside its own callback. The lines after it still
                // use the lambda's captures, so the callable has to outlive the engine until this
                // call returns.
                delete pEngine;
                std::lock_guard lock(m);
                bDone = true;
                cv.notify_all();
            },
            TestSettings());
        pEngine->Discover();
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return bDone; }));
    }
}

// Both maps come from the same sweep. Changing a record in one and then freeing that map must
// leave the other, and the engine's own data, as they were; a shared record would show up as
// "changed" or as a dangling pointer.
TEST(DiscoverySweep, GetDevicesReturnsIndependentCopies) {
    FakeQlnxDevice device(kPort, AnswerAs(kMacA, "a"));
    ASSERT_TRUE(device.IsOk());
    CQlnxDiscovery engine(nullptr, TestSettings());
    auto first = Sweep(engine);
    auto second = engine.GetDevices();
    ASSERT_NE(first->Lookup(kMacA), nullptr);
    first->Lookup(kMacA)->m_strHostName = "changed";
    first.reset();
    ASSERT_NE(second->Lookup(kMacA), nullptr);
    EXPECT_EQ(second->Lookup(kMacA)->m_strHostName, "a");
    EXPECT_EQ(engine.GetDevices()->Lookup(kMacA)->m_strHostName, "a");
}

TEST(DiscoverySweep, WithoutAnyInterfaceOnePassRunsThroughTheDefault) {
    // This pass goes out through the system's default interface: only where
    // nothing but loopback exists (the test namespace) may it run.
    for (const auto& li : net::ListLocalInterfaces()) {
        if (!li.bLoopback) GTEST_SKIP() << "a real interface (" << li.strName << ") is present";
    }
    CSettings settings = TestSettings({});
    CQlnxClient client(settings);
    // In the test namespace only lo exists, and loopback is never taken
    // automatically.
    EXPECT_TRUE(client.GetInterfaceAddresses().empty());
    // An empty address list does not mean no pass at all. One pass still runs with the system's
    // default interface, and it counts as set up without error even though nobody answers.
    EXPECT_EQ(client.FindDevice(kMacA), nullptr);
    EXPECT_EQ(client.GetLastSweepStats().nPasses, 1);
    EXPECT_EQ(client.GetLastSweepStats().nSetupResult, 0);
}

// ---------------------------------------------------------------------------
// FindDevice / WaitForDevice

TEST(FindDevice, AsksForOneMacAndLeavesTheMapAlone) {
    // The peer answers for A and B when everyone is asked, but for one device when a single MAC is
    // asked. A sweep first fills the map with both; the searches that follow must neither add to
    // it nor replace it nor notify.
    FakeQlnxDevice device(kPort, [](const SeenRequest& r) -> Replies {
        if (r.Type() != 1 || r.bytes.size() < 14) return {};
        CMacAddress wanted;
        wanted.SetFromBytes(r.bytes.data() + 8);
        Replies out;
        if (wanted.IsBroadcast() || wanted == kMacA) out.push_back(DiscoveryAnswer(kMacA, "a"));
        if (wanted.IsBroadcast() || wanted == kMacB) out.push_back(DiscoveryAnswer(kMacB, "b"));
        return out;
    });
    ASSERT_TRUE(device.IsOk());
    Notifications n;
    CQlnxDiscovery engine(n.Callback(), TestSettings());
    ASSERT_EQ(Sweep(engine)->GetCount(), 2u);

    auto found = engine.FindDevice(kMacB);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->m_mac, kMacB);
    EXPECT_EQ(found->m_pClient, &engine);
    EXPECT_EQ(engine.FindDevice(kMacC), nullptr);

    EXPECT_EQ(n.Count(), 1) << "FindDevice must not notify";
    auto devices = engine.GetDevices();
    EXPECT_EQ(devices->GetCount(), 2u);
    const auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // Request 0 is the sweep, 1 the search for mac B and 2 the one for mac C. Comparing from byte
    // 8 to the end shows that the wanted MAC is the whole body, with nothing after it.
    EXPECT_EQ(std::vector<uint8_t>(requests[1].bytes.begin() + 8, requests[1].bytes.end()),
              std::vector<uint8_t>(kMacB.GetOctets().begin(), kMacB.GetOctets().end()));
}

// A clock that only moves when the engine sleeps.
class FakeClock : public IQlnxClock {
public:
    std::chrono::steady_clock::time_point Now() override { return m_now; }
    // Moves the time on by the length of the pause and returns at once, so a wait of ten seconds
    // passes without real sleeping. The pauses are recorded for the test to check. Time spent
    // listening for answers does not move this clock.
    void Sleep(std::chrono::milliseconds d) override {
        m_now += d;
        sleeps.push_back(d);
    }
    std::vector<std::chrono::milliseconds> sleeps;

private:
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1000)};
};

// One run of WaitForDevice: how long it may take, which request gets an answer, and how many
// requests the peer should have seen by the end. As a pass sends one request here, requests and
// attempts are the same number.
struct WaitCase {
    const char* name;
    int nSeconds;
    int nAnswerAtRequest;  // 0: never
    size_t nExpectedRequests;
    bool bFound;
};

class WaitForDeviceTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(WaitForDeviceTest, AttemptsFollowThePausesUntilTheLimit) {
    const WaitCase& c = GetParam();
    std::atomic<int> seen{0};
    FakeQlnxDevice device(kPort, [&](const SeenRequest& r) -> Replies {
        if (r.Type() != 1) return {};
        // The counter is raised before the comparison, so it starts at 1 and a case with 0 is
        // never answered.
        if (++seen == c.nAnswerAtRequest) return {DiscoveryAnswer(kMacA, "back")};
        return {};
    });
    ASSERT_TRUE(device.IsOk());
    auto clock = std::make_shared<FakeClock>();
    CSettings settings = TestSettings();
    settings.nPauseMs = 2000;
    // Listening takes real time even with the fake clock. At 80 ms per attempt the longest case,
    // with seven attempts, needs a little over half a second.
    settings.nSilenceMs = 80;
    CQlnxClient client(settings, clock);
    auto found = client.WaitForDevice(kMacA, c.nSeconds);
    EXPECT_EQ(found != nullptr, c.bFound);
    EXPECT_EQ(device.RequestCount(), c.nExpectedRequests);
    // Each pause must have the configured length; the last one is not cut short to fit the time
    // that remains.
    for (auto d : clock->sleeps) EXPECT_EQ(d.count(), 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitForDeviceTest,
    ::testing::Values(WaitCase{"ZeroSecondsMakesOneAttempt", 0, 0, 1, false},
                      // Attempts at 0 (first), 0, 2, 4, 6, 8, 10 s; the check uses the
                      // start of the previous attempt.
                      WaitCase{"TenSecondsWithoutAnswer", 10, 0, 7, false},
                      WaitCase{"AnswerAtTheThirdAttempt", 60, 3, 3, true},
                      WaitCase{"AnswerAtOnce", 60, 1, 1, true}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Device commands

enum class Op { SetIp, Reboot, DhcpOn, DhcpOff };

// One scripted exchange: the command to run, what the peer sends back in this order, and the code
// the call must return, 0 for success.
struct CommandCase {
    const char* name;
    Op op;
    Replies replies;  // what the peer sends back to the command
    int nExpected;
};

// A reply counts when its type is 4, 6, 8 or 12 and it names either no device or the right one.
// Result 0 then means success and 0xFF a refusal. Result 1 or a missing result ends as no
// response. The mixed cases put a datagram to be ignored before the real reply, so that taking the
// first arrival would give the wrong code.
std::vector<CommandCase> CommandCases() {
    return {
        {"SetIpAcceptedWithType4", Op::SetIp, {CommandReply(4, 0)}, 0},
        {"SetIpAcceptedWithType6", Op::SetIp, {CommandReply(6, 0)}, 0},
        {"RebootAcceptedWithType6", Op::Reboot, {CommandReply(6, 0)}, 0},
        {"DhcpOnAcceptedWithType8", Op::DhcpOn, {CommandReply(8, 0)}, 0},
        {"DhcpOffAcceptedWithType12", Op::DhcpOff, {CommandReply(12, 0)}, 0},
        // Only command results answer a command; whatever else arrives
        // is ignored while the wait goes on.
        {"DiscoveryAnswerIsNoReply", Op::Reboot, {DiscoveryAnswer(kMacA, "a")}, QLNX_ERR_NO_RESPONSE},
        {"DiscoveryAnswerDoesNotHideTheRefusal", Op::Reboot,
         {DiscoveryAnswer(kMacA, "a"), CommandReply(6, 0xFF, "Wrong password")}, QLNX_ERR_ACCESS_DENIED},
        {"AnotherDevicesSuccessDoesNotHideTheRefusal", Op::Reboot,
         {CommandReplyFrom(kMacB, 6, 0), CommandReply(6, 0xFF, "Wrong password")}, QLNX_ERR_ACCESS_DENIED},
        {"AnotherDevicesSuccessAloneIsNoResponse", Op::SetIp, {CommandReplyFrom(kMacB, 4, 0)},
         QLNX_ERR_NO_RESPONSE},
        {"AReplyNamingTheDeviceCounts", Op::DhcpOn, {CommandReplyFrom(kMacA, 8, 0)}, 0},
        {"AnyResultTypeAnswersAnyCommand", Op::SetIp, {CommandReply(12, 0)}, 0},
        {"RefusalIsAccessDenied", Op::SetIp, {CommandReply(4, 0xFF, "Wrong password")}, QLNX_ERR_ACCESS_DENIED},
        {"RebootRefusalIsAccessDenied", Op::Reboot, {CommandReply(6, 0xFF, "Wrong password")},
         QLNX_ERR_ACCESS_DENIED},
        {"ResultOneIsNoResponse", Op::DhcpOn, {CommandReply(8, 1)}, QLNX_ERR_NO_RESPONSE},
        {"MissingResultIsNoResponse", Op::Reboot, {PacketBuilder(6).Text(0x09, "hm").Build()},
         QLNX_ERR_NO_RESPONSE},
        {"WrongMagicIsNoResponse", Op::Reboot, {PacketBuilder(6, "ABCD").Byte(0x0A, 0).Build()},
         QLNX_ERR_NO_RESPONSE},
        {"UnknownTypeIsNoResponse", Op::DhcpOff, {CommandReply(3, 0)}, QLNX_ERR_NO_RESPONSE},
        {"GarbageBeforeTheReplyIsIgnored", Op::SetIp, {{'x'}, CommandReply(4, 0)}, 0},
        {"SilenceIsNoResponse", Op::SetIp, {}, QLNX_ERR_NO_RESPONSE},
    };
}

int RunOp(Op op, CDiscoveredDevice& record) {
    switch (op) {
        case Op::SetIp: return record.SetIpSettings();
        case Op::Reboot: return record.Reboot();
        case Op::DhcpOn: return record.EnableDhcp();
        case Op::DhcpOff: return record.DisableDhcp();
    }
    // Reached only with a value outside the enumeration, as the four cases above return.
    return -1;
}

class CommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTest, ResultCodeIsMapped) {
    const CommandCase& c = GetParam();
    FakeQlnxDevice device(kPort, [&](const SeenRequest& r) -> Replies {
        // Discovery requests stay unanswered, and the record is made by hand. The one request
        // counted below is therefore the command itself, with no search before it.
        return r.Type() == 1 ? Replies{} : c.replies;
    });
    ASSERT_TRUE(device.IsOk());
    CQlnxClient client(TestSettings());
    CDiscoveredDevice record(&client, Addr("127.0.0.1"));
    record.m_mac = kMacA;
    // Only the set-ip command needs the three addresses, but setting them in each case keeps the
    // body free of branches. Without them set-ip would stop with QLNX_ERR_MISSING_PARAMETER and
    // send nothing.
    record.SetNewIp(CIpAddress(127, 0, 0, 30));
    record.SetNewSubnetMask(CIpAddress(255, 0, 0, 0));
    record.SetNewGateway(CIpAddress(127, 0, 0, 1));
    CQlnxClient::ClearLastErrorText();
    EXPECT_EQ(RunOp(c.op, record), c.nExpected);
    ASSERT_EQ(device.RequestCount(), 1u);
    if (c.op == Op::Reboot && c.nExpected == QLNX_ERR_ACCESS_DENIED) {
        EXPECT_EQ(CQlnxClient::GetLastErrorText(), "Wrong password");
    }
    // Every datagram passed over is noted.
    size_t nIgnored = 0;
    for (const auto& reply : c.replies) {
        // Works out from the raw bytes which replies the client should have passed over. Byte 5 is
        // the type. If byte 8 holds the tag 0x01, a MAC field follows with its length in byte 9
        // and its octets in bytes 10 to 15, so byte 15 is the last octet. A result 1 reply counts
        // as heard, not as ignored.
        const bool bResult = reply.size() >= 6 && reply[0] == 'K' && (reply[5] == 4 || reply[5] == 6 ||
                                                                    reply[5] == 8 || reply[5] == 12);
        const bool bForeign = reply.size() >= 16 && reply[8] == 0x01 && reply[15] != kMacA.GetOctets()[5];
        if (!bResult || bForeign) ++nIgnored;
    }
    EXPECT_EQ(client.TakeIgnoredReplies().size(), nIgnored);
}

TEST(DeviceCommand, AForeignReplyDoesNotShortenTheWait) {
    // The device answers after the stranger, well inside the bound.
    FakeQlnxDevice stranger(kPort, [](const SeenRequest& r) -> Replies {
        return r.Type() == 5 ? Replies{CommandReplyFrom(kMacB, 6, 0), DiscoveryAnswer(kMacA, "x")} : Replies{};
    });
    FakeQlnxDevice device(kPort, [](const SeenRequest& r) -> Replies {
        if (r.Type() != 5) return {};
        // The refusal comes 300 ms after the stranger's two datagrams and well within the 5000 ms
        // wait. A client that gave up or accepted success at the first foreign datagram would not
        // return the refusal.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return {CommandReply(6, 0xFF, "Wrong password")};
    });
    ASSERT_TRUE(stranger.IsOk() && device.IsOk());
    CSettings settings = TestSettings();
    settings.nReplyWaitMs = 5000;
    CQlnxClient client(settings);
    CDiscoveredDevice record(&client, Addr("127.0.0.1"));
    record.m_mac = kMacA;
    EXPECT_EQ(record.Reboot(), QLNX_ERR_ACCESS_DENIED);
    EXPECT_EQ(client.TakeIgnoredReplies().size(), 2u);
}

// ---------------------------------------------------------------------------
// Two hosts answering for one MAC

struct ConflictCase {
    // Two answers for the same MAC, the host each is sent from, and what the record must then say.
    // The address text is empty where no conflict is expected.
    const char* name;
    std::vector<uint8_t> first;   // from 127.0.0.1
    std::vector<uint8_t> second;  // from 127.0.0.66 (none: empty)
    bool bSecondFromFirstHost;    // the second answer leaves from 127.0.0.1 as well
    bool bConflict;
    std::string strAddresses;
};

// Another address or mask is a conflict whichever host sends it. Other contents are one only when
// they come from another host, so a renamed device does not conflict with itself. The text lists
// claimed and sending addresses without repeats: with only the mask changed it is one address,
// while equal settings from a second host add that host's 127.0.0.66.
std::vector<ConflictCase> ConflictCases() {
    const CIpAddress real(127, 0, 0, 21), stranger(127, 0, 0, 66);
    const auto withMask = [](const CIpAddress& ip, const CIpAddress& mask) {
        return PacketBuilder(2).Mac(kMacA).Ip(0x02, ip).Ip(0x03, mask).Text(0x04, "dev").Byte(0x06, 9).Build();
    };
    return {
        {"AnotherAddressFromAnotherHost", DiscoveryAnswer(kMacA, "dev", real), DiscoveryAnswer(kMacA, "dev", stranger),
         false, true, "127.0.0.21, 127.0.0.66"},
        {"AnotherAddressFromTheSameHost", DiscoveryAnswer(kMacA, "dev", real), DiscoveryAnswer(kMacA, "dev", stranger),
         true, true, "127.0.0.21, 127.0.0.66"},
        {"AnotherMaskOnly", withMask(real, CIpAddress(255, 0, 0, 0)), withMask(real, CIpAddress(255, 255, 0, 0)), true,
         true, "127.0.0.21"},
        {"SameSettingsOtherContentsFromAnotherHost", DiscoveryAnswer(kMacA, "dev", real),
         DiscoveryAnswer(kMacA, "evil", real), false, true, "127.0.0.21, 127.0.0.66"},
        {"TheSameAnswerFromAnotherHost", DiscoveryAnswer(kMacA, "dev", real), DiscoveryAnswer(kMacA, "dev", real),
         false, false, ""},
        {"ARepeatedAnswerWithNewTextsFromTheSameHost", DiscoveryAnswer(kMacA, "dev", real),
         DiscoveryAnswer(kMacA, "renamed", real), true, false, ""},
    };
}

class ConflictTest : public ::testing::TestWithParam<ConflictCase> {};

TEST_P(ConflictTest, TheRecordShowsItAndNoCommandIsSent) {
    const ConflictCase& c = GetParam();
    // The device answers from its own address, as a device does.
    FakeQlnxDevice device(
        kPort,
        [&](const SeenRequest& r) -> Replies {
            // A command would be answered with success. If the client sent one in spite of the
            // conflict, the codes checked at the end would show it, as would the request count.
            if (r.Type() != 1) return {CommandReply(6, 0)};
            return c.bSecondFromFirstHost ? Replies{c.first, c.second} : Replies{c.first};
        },
        "224.0.5.128", "127.0.0.21");
    FakeQlnxDevice stranger(
        kPort,
        [&](const SeenRequest& r) -> Replies {
            if (r.Type() != 1 || c.bSecondFromFirstHost) return {};
            // The delay fixes the order of the addresses in the expected text and stays well
            // inside the 150 ms silence, so the pass is still open when this answer arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a little after the device
            return {c.second};
        },
        "224.0.5.128", "127.0.0.66");
    ASSERT_TRUE(device.IsOk() && stranger.IsOk());
    CQlnxClient client(TestSettings());
    // The search for the one device, as kvrctl and the save run make it.
    std::unique_ptr<CDiscoveredDevice> found = client.FindDevice(kMacA);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->IsInConflict(), c.bConflict);
    EXPECT_EQ(found->ConflictAddressesText(), c.strAddresses);
    // A copy keeps it (the page's snapshot, the configuration's record).
    EXPECT_EQ(CDiscoveredDevice(*found).IsInConflict(), c.bConflict);
    // A fleet run's search, which ends a grace after its device answered
    // instead of after the silence, sees the second answer too.
    {
        CSettings settings = TestSettings();
        // The long silence makes the two ways of ending a search distinguishable: one that waited
        // for it could not finish below 2000 ms. The stranger's answer, 50 ms after the device's,
        // still has to fall into the shorter grace.
        settings.nSilenceMs = 2000;
        CQlnxClient shared(settings);
        shared.SetSharedSweeps(true);
        std::unique_ptr<CDiscoveredDevice> again = shared.FindDevice(kMacA);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->IsInConflict(), c.bConflict);
        EXPECT_EQ(again->ConflictAddressesText(), c.strAddresses);
        EXPECT_LT(shared.GetLastSweepStats().dSweepMs, settings.nSilenceMs);
    }
    // Cases without a conflict end here, as their commands would be sent and answered normally.
    if (!c.bConflict) return;
    const size_t nBefore = device.RequestCount() + stranger.RequestCount();
    // Complete settings rule out QLNX_ERR_MISSING_PARAMETER, so the conflict is the one reason
    // left for set-ip to be refused.
    found->SetNewIp(CIpAddress(127, 0, 0, 30));
    found->SetNewSubnetMask(CIpAddress(255, 0, 0, 0));
    found->SetNewGateway(CIpAddress(127, 0, 0, 1));
    EXPECT_EQ(client.Reboot(*found), QLNX_ERR_CONFLICT);
    EXPECT_EQ(client.SetIpSettings(*found), QLNX_ERR_CONFLICT);
    EXPECT_EQ(client.EnableDhcp(*found), QLNX_ERR_CONFLICT);
    EXPECT_EQ(client.DisableDhcp(*found), QLNX_ERR_CONFLICT);
    EXPECT_EQ(device.RequestCount() + stranger.RequestCount(), nBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConflictTest, ::testing::ValuesIn(ConflictCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DiscoverySweep, AConflictSpansThePassesOfASweepButNotTheNextSweep) {
    // The stranger answers only through the second interface, and only in
    // the first sweep.
    std::atomic<int> nSweep{0};
    FakeQlnxDevice device(
        kPort,
        [&](const SeenRequest& r) -> Replies {
            if (r.Type() != 1) return {};
            // The cards' passes run at the same time: the sweeps are counted
            // by the second card's requests.
            if (r.fromAddr == Addr("127.0.0.2") && ++nSweep == 1)
                return {DiscoveryAnswer(kMacA, "dev", CIpAddress(127, 0, 0, 66))};
            // In the first sweep this answer goes out through the first card only, while the
            // second card hears mac A claim 127.0.0.66. In the second sweep both cards get this
            // same answer. Mac B has one address throughout and shows that a conflict marks its
            // own record only.
            return {DiscoveryAnswer(kMacA, "dev"), DiscoveryAnswer(kMacB, "other", CIpAddress(127, 0, 0, 22))};
        },
        "224.0.5.128", "127.0.0.21");
    ASSERT_TRUE(device.IsOk());
    Notifications n;
    CQlnxDiscovery engine(n.Callback(), TestSettings({"127.0.0.1", "127.0.0.2"}));
    auto devices = Sweep(engine);
    ASSERT_NE(devices->Lookup(kMacA), nullptr);
    EXPECT_TRUE(devices->Lookup(kMacA)->IsInConflict());
    EXPECT_EQ(devices->Lookup(kMacA)->ConflictAddressesText(), "127.0.0.21, 127.0.0.66");
    ASSERT_NE(devices->Lookup(kMacB), nullptr);
    EXPECT_FALSE(devices->Lookup(kMacB)->IsInConflict());
    // The conflict is judged from the answers of one sweep. Once the second address is no longer
    // heard, the new record is clean again and commands to the device are possible.
    devices = Sweep(engine);
    ASSERT_NE(devices->Lookup(kMacA), nullptr);
    EXPECT_FALSE(devices->Lookup(kMacA)->IsInConflict());
}

TEST(FindDevice, CancellingTheWaitsEndsASearchAtOnce) {
    // Nothing answers: the search would go on for a minute.
    CSettings settings = TestSettings();
    // After the first two attempts of about 150 ms each, the search is in its first 2 second pause
    // when the cancel comes at 500 ms. The test thus covers breaking off a pause and not just the
    // end of an attempt.
    settings.nPauseMs = 2000;
    CQlnxClient client(settings);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        client.CancelWaits();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.WaitForDevice(kMacA, 60), nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    // Generous for a loaded machine, far below the minute.
    EXPECT_LT(took, std::chrono::seconds(10));
    // Cancelled waits stay cancelled: a command sends nothing and fails.
    CDiscoveredDevice record(&client, Addr("127.0.0.1"));
    record.m_mac = kMacA;
    // The cancelled state belongs to the client and lasts until ResumeWaits(). Until then a
    // command fails with the network code, not with the no-response code of a silent device.
    EXPECT_EQ(record.Reboot(), QLNX_ERR_NETWORK);
    client.ResumeWaits();
    EXPECT_FALSE(client.WaitsCancelled());
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandTest, ::testing::ValuesIn(CommandCases()),
                         [](const auto& p) { return std::string(p.param.name); });

struct RequestCase {
    const char* name;
    Op op;
    std::string password;
    std::vector<uint8_t> expected;
};

// Compares whole datagrams. The last two header bytes give the length of what follows the 8 header
// bytes: set-ip with "pw" has 12 bytes of addresses, 6 of MAC, 1 password length and 2 characters,
// 21 in all. Reboot has 6 + 1 + 7 = 14. An empty password still sends its length byte, 0.
TEST(DeviceCommand, RequestsCarryMacPasswordAndSettings) {
    const std::vector<uint8_t> mac(kMacA.GetOctets().begin(), kMacA.GetOctets().end());
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<RequestCase> cases = {
        {"set-ip", Op::SetIp, "pw",
         join({{'K', 'V', 'R', 'X', 0, 3, 0, 21}, {127, 0, 0, 30, 255, 255, 0, 0, 127, 0, 0, 1}, mac, {2, 'p', 'w'}})},
        {"set-ip empty password", Op::SetIp, "",
         join({{'K', 'V', 'R', 'X', 0, 3, 0, 19}, {127, 0, 0, 30, 255, 255, 0, 0, 127, 0, 0, 1}, mac, {0}})},
        {"reboot", Op::Reboot, "qhmwk47",
         join({{'K', 'V', 'R', 'X', 0, 5, 0, 14}, mac, {7, 'q', 'h', 'm', 'w', 'k', '4', '7'}})},
        {"dhcp on", Op::DhcpOn, "", join({{'K', 'V', 'R', 'X', 0, 7, 0, 8}, {1}, mac, {0}})},
        {"dhcp off", Op::DhcpOff, "x", join({{'K', 'V', 'R', 'X', 0, 7, 0, 9}, {0}, mac, {1, 'x'}})},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same type 4 success answers each of the commands, which is enough because the result
        // type need not match the command.
        FakeQlnxDevice device(kPort, [](const SeenRequest&) { return Replies{CommandReply(4, 0)}; });
        ASSERT_TRUE(device.IsOk());
        CQlnxClient client(TestSettings());
        CDiscoveredDevice record(&client, Addr("127.0.0.1"), c.password);
        record.m_mac = kMacA;
        record.SetNewIp(CIpAddress(127, 0, 0, 30));
        record.SetNewSubnetMask(CIpAddress(255, 255, 0, 0));
        record.SetNewGateway(CIpAddress(127, 0, 0, 1));
        EXPECT_EQ(RunOp(c.op, record), 0);
        const auto requests = device.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].bytes, c.expected);
        EXPECT_EQ(requests[0].fromAddr, Addr("127.0.0.1"));
    }
}

// A command without reply goes out again, the same bytes, at 0, 100, 300,
// 700 and 1500 ms of a 3000 ms wait, until a reply comes.
TEST(DeviceCommand, ARequestWithoutReplyIsSentAgainUntilAReplyComes) {
    struct Case {
        const char* name;
        int nAnswerAt;  // the copy that is answered; 0: none
        int nExpected;
        size_t nCopies;
    };
    const Case cases[] = {
        {"second copy answered", 2, 0, 2},
        {"fourth copy answered", 4, 0, 4},
        {"no reply at all", 0, QLNX_ERR_NO_RESPONSE, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> nSeen{0};
        FakeQlnxDevice device(kPort, [&](const SeenRequest& r) -> Replies {
            if (r.Type() == 1) return {};
            // Counts the copies as they arrive. A case with 0 is never answered, and it must use
            // up all five copies before the call gives up.
            return ++nSeen == c.nAnswerAt ? Replies{CommandReply(6, 0)} : Replies{};
        });
        ASSERT_TRUE(device.IsOk());
        CQlnxClient client(RepeatSettings());
        CDiscoveredDevice record(&client, Addr("127.0.0.1"));
        record.m_mac = kMacA;
        EXPECT_EQ(record.Reboot(), c.nExpected);
        const auto requests = device.Requests();
        ASSERT_EQ(requests.size(), c.nCopies);
        for (const SeenRequest& r : requests) EXPECT_EQ(r.bytes, requests[0].bytes);
    }
}

// One peer watches all four cases, and its count must still be 0 at the end. Each case has a
// single defect, so the code returned can be tied to it. The password goes out behind a one-byte
// length, so 255 characters are the most that fit and 256 are refused before sending.
TEST(DeviceCommand, NothingIsSentWhenTheRequestCannotBeBuilt) {
    FakeQlnxDevice device(kPort, [](const SeenRequest&) { return Replies{CommandReply(4, 0)}; });
    ASSERT_TRUE(device.IsOk());
    CQlnxClient client(TestSettings());
    struct Case {
        const char* name;
        bool bIp, bMask, bGateway;
        std::string password;
        int nExpected;
    };
    const Case cases[] = {
        {"no gateway", true, true, false, "pw", QLNX_ERR_MISSING_PARAMETER},
        {"no mask", true, false, true, "pw", QLNX_ERR_MISSING_PARAMETER},
        {"no ip", false, true, true, "pw", QLNX_ERR_MISSING_PARAMETER},
        {"password over 255 bytes", true, true, true, std::string(256, 'p'), QLNX_ERR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDiscoveredDevice record(&client, Addr("127.0.0.1"), c.password);
        record.m_mac = kMacA;
        if (c.bIp) record.SetNewIp(CIpAddress(127, 0, 0, 30));
        if (c.bMask) record.SetNewSubnetMask(CIpAddress(255, 0, 0, 0));
        if (c.bGateway) record.SetNewGateway(CIpAddress(127, 0, 0, 1));
        EXPECT_EQ(record.SetIpSettings(), c.nExpected);
    }
    EXPECT_EQ(device.RequestCount(), 0u);
}

TEST(DeviceCommand, AnInterfaceThatNoLongerExistsIsANetworkError) {
    CQlnxClient client(TestSettings());
    CDiscoveredDevice record(&client, Addr(kMissingInterface));
    record.m_mac = kMacA;
    CQlnxClient::ClearLastErrorText();
    EXPECT_EQ(record.Reboot(), QLNX_ERR_NETWORK);
    EXPECT_EQ(CQlnxClient::GetLastErrorText().rfind("Network Failure.\n(Binding socket failed! Error: ", 0), 0u);
}

// A default-made record has no client to send through. The call must report that as a network
// error and not follow the null pointer.
TEST(DeviceCommand, ARecordWithoutClientIsANetworkError) {
    CDiscoveredDevice record;
    EXPECT_EQ(record.Reboot(), QLNX_ERR_NETWORK);
}

// ---------------------------------------------------------------------------
// Local addresses

TEST(LocalInterfaces, LoopbackIsListedButNeverTakenAutomatically) {
    const auto all = net::ListLocalInterfaces();
    bool bLoopback = false;
    for (const auto& li : all) bLoopback |= li.bLoopback && li.dwAddress == Addr("127.0.0.1");
    EXPECT_TRUE(bLoopback);
    // Where nothing but loopback exists the list may be empty and the loop checks nothing; it
    // matters on machines that have other interfaces.
    for (uint32_t a : net::DefaultDiscoveryAddresses()) EXPECT_NE(a, Addr("127.0.0.1"));
}

// Exactly four decimal parts are accepted, with nothing before or after them: a trailing space, an
// empty part, a value over 255 and the four-digit "0001" are refused. The text converted back is
// compared only for accepted input.
TEST(LocalInterfaces, AddressTextParsesStrictly) {
    const struct {
        const char* text;
        bool bOk;
        const char* back;
    } cases[] = {
        {"127.0.0.1", true, "127.0.0.1"}, {"0.0.0.0", true, "0.0.0.0"}, {"255.255.255.255", true, "255.255.255.255"},
        {"256.0.0.1", false, ""},         {"1.2.3", false, ""},         {"1.2.3.4.5", false, ""},
        {"1.2.3.4 ", false, ""},          {"", false, ""},              {"a.b.c.d", false, ""},
        {"1..2.3", false, ""},            {"0001.2.3.4", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t a = 0;
        EXPECT_EQ(net::ParseIpv4(c.text, a), c.bOk);
        if (c.bOk) {
            EXPECT_EQ(net::Ipv4ToString(a), c.back);
        }
    }
}

TEST(LocalInterfaces, ConfiguredAddressesAreUsedInOrder) {
    CQlnxClient client(TestSettings({"127.0.0.2", "127.0.0.1", "0.0.0.0"}));
    EXPECT_EQ(client.GetInterfaceAddresses(), (std::vector<uint32_t>{Addr("127.0.0.2"), Addr("127.0.0.1"), 0}));
}

}  // namespace
}  // namespace kvr
