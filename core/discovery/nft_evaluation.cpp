// Evaluation of a live nftables ruleset (its JSON form) for one datagram: a
// new UDP answer of a device to our local port. Only what decides such a
// datagram is understood (connection state, input interface, protocol,
// destination port, verdicts, jumps); any other condition makes the rule
// "maybe", and a maybe-rule whose verdict differs from the outcome makes the
// outcome unknown.
#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "core/discovery/network_diagnosis.h"

namespace kvr {

namespace {

using nlohmann::json;

// A protocol value of a match: "udp" or 17 is UDP; other forms are unknown.
std::optional<bool> IsUdpProtocol(const json& v) {
    if (v.is_string()) return v.get<std::string>() == "udp";
    if (v.is_number_integer()) return v.get<int>() == 17;
    return std::nullopt;
}

enum class Cond { True, False, Maybe };
// Continue: on with the next rule; Return: this chain ends, its caller goes on.
enum class Verdict { Accept, Drop, Continue, Return, Unknown };

// Rules looked at in one evaluation at most: the kernel refuses loops of
// jumps, but a ruleset read from elsewhere could branch without end.
constexpr long kMaxRuleSteps = 200000;

struct Packet {
    uint16_t port = 0;  // 0: a port chosen by the system, not known in advance
    std::string strInterface;  // "" when not known
    mutable long nSteps = 0;
};

struct Ruleset {
    // "family table chain" -> rules (expression arrays) in order
    std::map<std::string, std::vector<json>> rules;
    // "family table name" -> elements of a named set
    std::map<std::string, json> sets;
};

// The string member `key` of `o`, else `fallback` (also when `o` is not an
// object or the member is of another type).
std::string Text(const json& o, const std::string& key, const char* fallback) {
    if (!o.is_object()) return fallback;
    const auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

std::string Key(const json& o, const std::string& nameField) {
    return Text(o, "family", "") + " " + Text(o, "table", "") + " " + Text(o, nameField, "");
}

Cond Not(Cond c) { return c == Cond::True ? Cond::False : c == Cond::False ? Cond::True : Cond::Maybe; }

// Whether `value` equals, or is an element or in a range of, `right`.
// nullopt: the right side is not understood.
std::optional<bool> Contains(const json& right, const std::function<std::optional<bool>(const json&)>& equals,
                             const Ruleset& rs, const std::string& family, const std::string& table, int depth = 0) {
    if (depth > 8) return std::nullopt;  // a set that names itself
    if (right.is_string() && right.get<std::string>().rfind('@', 0) == 0) {
        auto it = rs.sets.find(family + " " + table + " " + right.get<std::string>().substr(1));
        if (it == rs.sets.end()) return std::nullopt;
        return Contains(json{{"set", it->second}}, equals, rs, family, table, depth + 1);
    }
    if (right.is_object() && right.contains("set")) {
        const json& elements = right["set"];
        if (!elements.is_array()) return Contains(elements, equals, rs, family, table, depth + 1);
        bool bUnknown = false;
        for (const json& e : elements) {
            const std::optional<bool> r = Contains(e, equals, rs, family, table, depth + 1);
            if (r == true) return true;
            if (!r) bUnknown = true;
        }
        if (bUnknown) return std::nullopt;
        return false;
    }
    if (right.is_array()) {  // a list of flags or values
        bool bUnknown = false;
        for (const json& e : right) {
            const std::optional<bool> r = equals(e);
            if (r == true) return true;
            if (!r) bUnknown = true;
        }
        if (bUnknown) return std::nullopt;
        return false;
    }
    return equals(right);
}

Cond FromOptional(std::optional<bool> r) { return !r ? Cond::Maybe : *r ? Cond::True : Cond::False; }

Cond EvaluateMatch(const json& match, const Packet& p, const Ruleset& rs, const std::string& family,
                   const std::string& table) {
    const std::string op = Text(match, "op", "==");
    if (op != "==" && op != "!=" && op != "in") return Cond::Maybe;
    const json& left = match.contains("left") ? match["left"] : json();
    const json& right = match.contains("right") ? match["right"] : json();
    Cond c = Cond::Maybe;
    if (left.contains("ct") && Text(left["ct"], "key", "") == "state") {
        c = FromOptional(Contains(
            right,
            [](const json& v) -> std::optional<bool> {
                if (!v.is_string()) return std::nullopt;
                return v.get<std::string>() == "new";
            },
            rs, family, table));
    } else if (left.contains("meta")) {
        const std::string key = Text(left["meta"], "key", "");
        if (key == "iif" || key == "iifname") {
            if (p.strInterface.empty()) return Cond::Maybe;
            c = FromOptional(Contains(
                right,
                [&](const json& v) -> std::optional<bool> {
                    if (!v.is_string()) return std::nullopt;
                    const std::string name = v.get<std::string>();
                    // A name ending in '*' is a prefix (iifname "eth*").
                    if (!name.empty() && name.back() == '*')
                        return p.strInterface.rfind(name.substr(0, name.size() - 1), 0) == 0;
                    return name == p.strInterface;
                },
                rs, family, table));
        } else if (key == "l4proto") {
            c = FromOptional(Contains(
                right,
                IsUdpProtocol,
                rs, family, table));
        } else if (key == "nfproto") {
            c = FromOptional(Contains(
                right,
                [](const json& v) -> std::optional<bool> {
                    if (v.is_string()) return v.get<std::string>() == "ipv4";
                    return std::nullopt;
                },
                rs, family, table));
        }
    } else if (left.contains("payload")) {
        const json& payload = left["payload"];
        const std::string protocol = Text(payload, "protocol", "");
        const std::string field = Text(payload, "field", "");
        if (protocol == "tcp" || protocol == "sctp" || protocol == "dccp" || protocol == "icmp" ||
            protocol == "ip6" || protocol == "icmpv6") {
            // The header match implies that protocol: never a UDP datagram over IPv4.
            return Cond::False;
        }
        if ((protocol == "udp" || protocol == "th") && field == "dport") {
            c = FromOptional(Contains(
                right,
                [&](const json& v) -> std::optional<bool> {
                    if (v.is_object() && v.contains("range") && v["range"].is_array() && v["range"].size() == 2 &&
                        v["range"][0].is_number_integer() && v["range"][1].is_number_integer()) {
                        if (p.port == 0) return std::nullopt;  // the system's port may fall in it
                        return p.port >= v["range"][0].get<int>() && p.port <= v["range"][1].get<int>();
                    }
                    if (v.is_number_integer()) return p.port != 0 && v.get<int>() == p.port;
                    return std::nullopt;
                },
                rs, family, table));
        } else if (protocol == "ip" && field == "protocol") {
            c = FromOptional(Contains(
                right,
                IsUdpProtocol,
                rs, family, table));
        }
    }
    return op == "!=" ? Not(c) : c;
}

struct Outcome {
    Verdict verdict = Verdict::Continue;
    bool bUncertain = false;
    // On Continue: the verdicts of rules that may have matched on the way;
    // the outcome is certain only if what decides later agrees with them.
    std::set<Verdict> pending;
};

Outcome EvaluateChain(const Ruleset& rs, const std::string& family, const std::string& table,
                      const std::string& chain, const Packet& p, int depth);

// The verdict of one statement list once its conditions hold.
Outcome VerdictOf(const json& statement, const Ruleset& rs, const std::string& family, const std::string& table,
                  const Packet& p, int depth, bool& bIsVerdict) {
    bIsVerdict = true;
    if (statement.contains("accept")) return {Verdict::Accept, false, {}};
    if (statement.contains("drop") || statement.contains("reject")) return {Verdict::Drop, false, {}};
    if (statement.contains("return")) return {Verdict::Return, false, {}};
    for (const char* jump : {"jump", "goto"}) {
        if (!statement.contains(jump)) continue;
        const std::string target = Text(statement[jump], "target", "");
        Outcome o = EvaluateChain(rs, family, table, target, p, depth + 1);
        // After a jump the chain goes on; after a goto it ends with the
        // chain it went to.
        if (o.verdict == Verdict::Continue && std::string(jump) == "goto") o.verdict = Verdict::Return;
        return o;
    }
    if (statement.contains("queue") || statement.contains("vmap")) return {Verdict::Unknown, true, {}};
    bIsVerdict = false;
    return {};
}

Outcome EvaluateChain(const Ruleset& rs, const std::string& family, const std::string& table,
                      const std::string& chain, const Packet& p, int depth) {
    if (depth > 16 || p.nSteps > kMaxRuleSteps) return {Verdict::Unknown, true, {}};
    auto it = rs.rules.find(family + " " + table + " " + chain);
    if (it == rs.rules.end()) return {Verdict::Continue, false, {}};
    bool bUncertain = false;
    std::set<Verdict> maybeVerdicts;
    for (const json& expr : it->second) {
        if (++p.nSteps > kMaxRuleSteps) return {Verdict::Unknown, true, {}};
        if (!expr.is_array()) continue;
        Cond c = Cond::True;
        Outcome verdict;
        bool bHasVerdict = false;
        for (const json& statement : expr) {
            if (!statement.is_object()) continue;
            if (statement.contains("match")) {
                const Cond m = EvaluateMatch(statement["match"], p, rs, family, table);
                if (m == Cond::False) c = Cond::False;
                else if (m == Cond::Maybe && c == Cond::True) c = Cond::Maybe;
                continue;
            }
            // Statements that never stop a datagram nor decide it.
            if (statement.contains("counter") || statement.contains("log") || statement.contains("mangle") ||
                statement.contains("notrack") || statement.contains("ct") || statement.contains("meta") ||
                statement.contains("set") || statement.contains("flow"))
                continue;
            bool bIsVerdict = false;
            const Outcome o = VerdictOf(statement, rs, family, table, p, depth, bIsVerdict);
            if (bIsVerdict) {
                verdict = o;
                bHasVerdict = true;
                break;
            }
            // Anything else (limit, xt, fib, quota, ...) may or may not
            // let the rule go on.
            if (c == Cond::True) c = Cond::Maybe;
        }
        if (c == Cond::False || !bHasVerdict) continue;
        if (c == Cond::Maybe) {
            if (verdict.verdict != Verdict::Continue && verdict.verdict != Verdict::Return)
                maybeVerdicts.insert(verdict.verdict);
            // A maybe-return could skip the rest of the chain.
            if (verdict.verdict == Verdict::Return || verdict.bUncertain) bUncertain = true;
            maybeVerdicts.insert(verdict.pending.begin(), verdict.pending.end());
            continue;
        }
        bUncertain = bUncertain || verdict.bUncertain;
        maybeVerdicts.insert(verdict.pending.begin(), verdict.pending.end());
        if (verdict.verdict == Verdict::Continue) continue;
        if (verdict.verdict == Verdict::Return) return {Verdict::Continue, bUncertain, maybeVerdicts};
        for (Verdict m : maybeVerdicts)
            if (m != verdict.verdict) bUncertain = true;
        return {verdict.verdict, bUncertain, {}};
    }
    // Falls through: the caller decides (policy of a base chain); a
    // maybe-rule with another verdict could have decided instead.
    return {Verdict::Continue, bUncertain, maybeVerdicts};
}

}  // namespace

namespace {

Tri Evaluate(const std::string& rulesetJson, uint16_t port, const std::string& strInterface,
             std::vector<std::string>& places) {
    const json doc = json::parse(rulesetJson, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("nftables") || !doc["nftables"].is_array())
        return Tri::Unknown;
    Ruleset rs;
    struct BaseChain {
        std::string family, table, name;
        int prio = 0;
        bool bDropPolicy = false;
    };
    std::vector<BaseChain> bases;
    for (const json& item : doc["nftables"]) {
        if (!item.is_object()) continue;
        if (item.contains("chain") && item["chain"].is_object()) {
            const json& c = item["chain"];
            const std::string family = Text(c, "family", "");
            // A datagram of IPv4 passes the ip and inet tables.
            if ((family == "ip" || family == "inet") && Text(c, "hook", "") == "input" &&
                Text(c, "type", "filter") == "filter") {
                BaseChain b{family, Text(c, "table", ""), Text(c, "name", "")};
                if (c.contains("prio") && c["prio"].is_number_integer()) b.prio = c["prio"].get<int>();
                b.bDropPolicy = Text(c, "policy", "accept") == "drop";
                bases.push_back(b);
            }
        } else if (item.contains("rule") && item["rule"].is_object()) {
            const json& r = item["rule"];
            if (r.contains("expr") && r["expr"].is_array()) rs.rules[Key(r, "chain")].push_back(r["expr"]);
        } else if (item.contains("set") && item["set"].is_object()) {
            const json& s = item["set"];
            rs.sets[Key(s, "name")] = s.contains("elem") ? s["elem"] : json::array();
        }
    }
    std::stable_sort(bases.begin(), bases.end(), [](const BaseChain& a, const BaseChain& b) { return a.prio < b.prio; });
    const Packet p{port, strInterface};
    bool bUncertain = false;
    for (const BaseChain& b : bases) {
        const Outcome o = EvaluateChain(rs, b.family, b.table, b.name, p, 0);
        Verdict v = o.verdict;
        if (v == Verdict::Continue) v = b.bDropPolicy ? Verdict::Drop : Verdict::Accept;
        if (o.bUncertain || v == Verdict::Unknown) bUncertain = true;
        for (Verdict m : o.pending)
            if (m != v) bUncertain = true;
        if (v == Verdict::Drop) {
            places.push_back(b.family + " " + b.table + " " + b.name);
            return bUncertain ? Tri::Unknown : Tri::Yes;
        }
    }
    return bUncertain ? Tri::Unknown : Tri::No;
}

}  // namespace

Tri NftDropsAnswers(const std::string& rulesetJson, uint16_t port, const std::string& strInterface,
                    std::vector<std::string>& places) {
    try {
        return Evaluate(rulesetJson, port, strInterface, places);
    } catch (const nlohmann::json::exception&) {
        // A member of a type the evaluation did not expect.
        return Tri::Unknown;
    }
}

}  // namespace kvr
