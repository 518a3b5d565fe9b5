#pragma once
// Test helper: lost datagrams on demand, with nftables, in a network
// namespace the test made itself (CLabNetwork::Begin, or a namespace of the
// lab). Nothing here touches a namespace the test did not make: every rule
// goes into a table of its own ("kvrloss") in the namespace given.
//
//   CLabNetwork lab;
//   if (!lab.Begin()) GTEST_SKIP() << lab.Error();     // this thread: a new namespace
//   CLossInjector loss(lab);                           // the PC's namespace ("")
//   if (!loss.Available()) GTEST_SKIP() << loss.Error();
//   loss.DropFirst(LossMatch::Requests(2362, 1), 3);   // the first three discovery requests
//   loss.DropEvery(LossMatch::Answers(), 4);           // every 4th answer
//   loss.DropRandom(LossMatch::AnyUdp(), 10);          // 10 % of all UDP, at random
//   loss.Clear();
//
// Rules sit in an input chain: on loopback every datagram passes it once, on
// its way to the receiver. Counting rules (DropFirst, DropEvery) count only
// the datagrams their match selects, so a test knows exactly which ones go.
// scripts/lab.sh loss PERCENT [DELAY_MS] sets the random case by hand.
#include <sstream>
#include <string>
#include <vector>

#include "lab_network.h"

namespace kvr::test {

// Which UDP datagrams a rule looks at, as an nftables match.
struct LossMatch {
    std::string strExpr;

    static LossMatch AnyUdp() { return {"meta l4proto udp"}; }
    // QLNX requests to the devices' port; nType 0: every type, else only
    // that packet type (1 discovery, 3 set IP, 5 reboot, 7 DHCP).
    static LossMatch Requests(unsigned short nPort, int nType = 0) {
        return {"udp dport " + std::to_string(nPort) + TypeExpr(nType)};
    }
    // Answers of the devices (they may leave from any port: known by the
    // protocol's magic and their type); nType 0: every answer, else that
    // type (2 discovery answer; 4, 6, 8, 12 command results).
    static LossMatch Answers(int nType = 0) {
        return {"meta l4proto udp " + std::string(kMagic) +
                (nType == 0 ? " @th,96,16 { 2, 4, 6, 8, 12 }" : TypeExpr(nType))};
    }
    // Command results (4, 6, 8, 12).
    static LossMatch CommandReplies() { return {"meta l4proto udp " + std::string(kMagic) + " @th,96,16 { 4, 6, 8, 12 }"}; }

private:
    // The first four payload bytes, "KVRX".
    static constexpr const char* kMagic = "@th,64,32 0x4b565258";
    // The packet type: bytes 4 and 5 of the payload, after the 8-byte UDP header.
    static std::string TypeExpr(int nType) {
        return nType == 0 ? std::string() : " @th,96,16 " + std::to_string(nType);
    }
};

class CLossInjector {
public:
    // Rules in namespace `ns` of `lab` ("" = the namespace of the calling
    // thread, which lab.Begin() made).
    explicit CLossInjector(CLabNetwork& lab, std::string ns = "") : m_lab(lab), m_ns(std::move(ns)) {}
    ~CLossInjector() { Clear(); }
    CLossInjector(const CLossInjector&) = delete;
    CLossInjector& operator=(const CLossInjector&) = delete;

    // True when nft is there and can make the table.
    bool Available() { return Ensure(); }

    // Drops the first `n` datagrams the match selects.
    bool DropFirst(const LossMatch& match, int n) {
        return Add(match.strExpr + " numgen inc mod 1000000000 < " + std::to_string(n) + " drop");
    }
    // Drops every k-th datagram the match selects (the k-th, 2k-th, ...).
    bool DropEvery(const LossMatch& match, int k) {
        return Add(match.strExpr + " numgen inc mod " + std::to_string(k) + " == " + std::to_string(k - 1) +
                   " drop");
    }
    // Drops every datagram the match selects.
    bool DropAll(const LossMatch& match) { return Add(match.strExpr + " drop"); }
    // Drops `percent` % of the datagrams the match selects, at random.
    bool DropRandom(const LossMatch& match, int percent) {
        return Add(match.strExpr + " numgen random mod 100 < " + std::to_string(percent) + " drop");
    }
    // Removes every rule (and the table).
    void Clear() {
        if (!m_bTable) return;
        m_lab.Run(m_ns, {"nft", "delete", "table", "inet", "kvrloss"});
        m_bTable = false;
    }

    const std::string& Error() const { return m_error; }

private:
    bool Ensure() {
        if (m_bTable) return true;
        if (!m_lab.Run(m_ns, {"nft", "add", "table", "inet", "kvrloss"}) ||
            !m_lab.Run(m_ns, {"nft", "add", "chain", "inet", "kvrloss", "input",
                              "{ type filter hook input priority -10 ; policy accept ; }"})) {
            m_error = "nftables not usable here: " + m_lab.Error();
            m_lab.Run(m_ns, {"nft", "delete", "table", "inet", "kvrloss"});
            return false;
        }
        m_bTable = true;
        return true;
    }
    bool Add(const std::string& rule) {
        if (!Ensure()) return false;
        // nft joins its arguments with spaces; no shell between (the rules hold "<").
        std::vector<std::string> argv = {"nft", "add", "rule", "inet", "kvrloss", "input"};
        std::istringstream words(rule);
        for (std::string w; words >> w;) argv.push_back(w);
        if (!m_lab.Run(m_ns, argv)) {
            m_error = m_lab.Error();
            return false;
        }
        return true;
    }

    CLabNetwork& m_lab;
    std::string m_ns;
    bool m_bTable = false;
    std::string m_error;
};

}  // namespace kvr::test
