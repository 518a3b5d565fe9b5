/*
 * Turns device descriptions, from a JSON file or from a "key=value,..." text, into SimDeviceSpec
 * values, and turns a running SimDevice back into JSON for its state. Both input forms end in
 * DeviceFromJson, which resets the spec, applies the default passwords and then looks up the
 * handlers for the given keys in one shared table. Handlers return an empty string on success or a
 * problem text, and the first problem stops the load, with the key, device number and file name
 * put in front on the way up. A file's devices are then checked against each other for a shared
 * MAC or IP address. In the other direction, the finished state tree passes through a UTF-8
 * clean-up before it is returned, because it holds text that clients sent.
 */
#include "programs/kvrsim/sim_device_file.h"

#include "core/common/text_file.h"

#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace kvr::sim {

namespace {

using nlohmann::json;

// Takes words and 0/1 besides JSON booleans because DeviceFromKeyValues delivers its values as
// strings. The words are case-sensitive, so "True" is refused, and `out` keeps its old value on
// failure.
bool GetBool(const json& v, bool& out) {
    if (v.is_boolean()) {
        out = v.get<bool>();
        return true;
    }
    if (v.is_number_integer()) {
        const auto n = v.get<long long>();
        if (n != 0 && n != 1) return false;
        out = n == 1;
        return true;
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s == "true" || s == "1" || s == "on" || s == "yes") { out = true; return true; }
        if (s == "false" || s == "0" || s == "off" || s == "no") { out = false; return true; }
    }
    return false;
}

// Accepts a JSON integer or a string that is a decimal number from end to end: "12x", " 12", "+12"
// and a number too large for long long all fail, as does a JSON 4.0. `out` may already hold the
// out-of-range value when this returns false, so callers read into a local and copy it after
// success.
bool GetInt(const json& v, long long lo, long long hi, long long& out) {
    if (v.is_number_integer()) {
        out = v.get<long long>();
    } else if (v.is_string()) {
        const std::string s = v.get<std::string>();
        auto res = std::from_chars(s.data(), s.data() + s.size(), out);
        // from_chars stops at the first character it can't use and still reports success, so the
        // end pointer must be compared too: for "12x" it stops at the x.
        if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    } else {
        return false;
    }
    return out >= lo && out <= hi;
}

// An empty text is valid and sets a default-constructed address, which lets "gateway=" clear a
// value. `out` is written only on success.
bool GetIp(const json& v, CIpAddress& out) {
    if (!v.is_string()) return false;
    const std::string s = v.get<std::string>();
    if (s.empty()) {
        out = CIpAddress();
        return true;
    }
    auto ip = CIpAddress::FromString(s);
    if (!ip) return false;
    out = *ip;
    return true;
}

// A device can live at 0.0.0.0 (none) or at a unicast address; not at a
// multicast, reserved (240/4) or broadcast one.
bool IsUnicast(const CIpAddress& ip) { return ip.GetOctet(0) < 224; }

// The limit counts bytes, not characters, so a two-byte UTF-8 letter uses up two. `out` is
// overwritten even when the text turns out too long; that is harmless to callers that drop the
// spec on an error.
bool GetText(const json& v, size_t maxLen, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return out.size() <= maxLen;
}

// One key of a device description: returns the problem, or empty.
using KeyHandler = std::function<std::string(const json&, SimDeviceSpec&)>;

// The helpers from here to Password build handlers from a pointer to member. The handler captures
// just that pointer and receives the spec at call time, so one table serves any number of devices.
KeyHandler Flag(bool SimDeviceSpec::*member) {
    return [member](const json& v, SimDeviceSpec& s) {
        return GetBool(v, s.*member) ? std::string() : "expects true or false";
    };
}
KeyHandler FaultFlag(bool SimFaults::*member) {
    return [member](const json& v, SimDeviceSpec& s) {
        return GetBool(v, s.faults.*member) ? std::string() : "expects true or false";
    };
}
// `hi` must fit an int because of the cast below. The lower bound is 0, which leaves the fault
// switched off.
KeyHandler FaultCount(int SimFaults::*member, long long hi) {
    return [member, hi](const json& v, SimDeviceSpec& s) {
        long long n = 0;
        if (!GetInt(v, 0, hi, n)) return "expects a number from 0 to " + std::to_string(hi);
        s.faults.*member = static_cast<int>(n);
        return std::string();
    };
}
KeyHandler NetIp(CIpAddress SimNetwork::*member) {
    return [member](const json& v, SimDeviceSpec& s) {
        return GetIp(v, s.network.*member) ? std::string() : "expects an IPv4 address";
    };
}
KeyHandler NetText(std::string SimNetwork::*member, size_t maxLen) {
    return [member, maxLen](const json& v, SimDeviceSpec& s) {
        return GetText(v, maxLen, s.network.*member) ? std::string()
                                                     : "expects a text of at most " + std::to_string(maxLen) + " characters";
    };
}
// `hi` must not exceed 0xFFFF, or the cast to uint16_t would silently cut the value. Setting 0
// passes for these fields as well.
KeyHandler Wireless16(uint16_t SimWireless::*member, long long hi) {
    return [member, hi](const json& v, SimDeviceSpec& s) {
        long long n = 0;
        if (!GetInt(v, 0, hi, n)) return "expects a number from 0 to " + std::to_string(hi);
        s.wireless.*member = static_cast<uint16_t>(n);
        return std::string();
    };
}
KeyHandler WirelessText(std::string SimWireless::*member, size_t maxLen) {
    return [member, maxLen](const json& v, SimDeviceSpec& s) {
        return GetText(v, maxLen, s.wireless.*member) ? std::string()
                                                      : "expects a text of at most " + std::to_string(maxLen) + " characters";
    };
}
KeyHandler Password(std::string SimDeviceSpec::*member) {
    return [member](const json& v, SimDeviceSpec& s) {
        return GetText(v, 255, s.*member) ? std::string() : "expects a text of at most 255 characters";
    };
}

// The table is built once, on the first call, and shared afterwards. Wireless and fault keys sit
// beside the general ones, so "ssid" works at the top level as well as inside "wireless"; the flat
// key=value form depends on this. A new key needs just an entry here, as long as its handler
// returns an empty string on success.
const std::map<std::string, KeyHandler>& Keys() {
    static const std::map<std::string, KeyHandler> keys = {
        {"mac", [](const json& v, SimDeviceSpec& s) {
             if (!v.is_string() || !s.mac.Parse(v.get<std::string>())) return std::string("expects XX:XX:XX:XX:XX:XX");
             // The MAC identifies a device in CheckDeviceSet and names its state file, so the two
             // values that can't belong to a single device are refused.
             if (s.mac.IsZero() || s.mac.IsBroadcast()) return std::string("must not be all zeros or all FF");
             return std::string();
         }},
        {"hardware_type", [](const json& v, SimDeviceSpec& s) {
             long long n = 0;
             if (!GetInt(v, 0, 255, n)) return std::string("expects a number from 0 to 255");
             s.nHardwareType = static_cast<uint8_t>(n);
             return std::string();
         }},
        {"product", [](const json& v, SimDeviceSpec& s) {
             if (v.is_null()) {
                 s.productName.reset();
                 return std::string();
             }
             std::string text;
             if (!GetText(v, 254, text)) return std::string("expects a product name or null");
             // "none" and an empty text mean the same as null, since the key=value form has no way
             // to write null. The product is then not reported, and EffectiveProductName falls
             // back to the hardware type.
             if (text.empty() || text == "none") s.productName.reset();
             else s.productName = text;
             return std::string();
         }},
        {"ports", [](const json& v, SimDeviceSpec& s) {
             // null or "none" leaves the count unreported, and EffectivePortCount derives one
             // instead. A count of 0 is refused, so it can't be used for this.
             if (v.is_null() || (v.is_string() && v.get<std::string>() == "none")) {
                 s.portCount.reset();
                 return std::string();
             }
             long long n = 0;
             if (!GetInt(v, 1, 254, n)) return std::string("expects a port count from 1 to 254 or null");
             s.portCount = static_cast<int>(n);
             return std::string();
         }},
        {"level", [](const json& v, SimDeviceSpec& s) {
             // A number is converted to its text, such as 1 to "1", so InfoLevelFromName alone
             // decides what is accepted in both forms.
             auto level = v.is_string() ? InfoLevelFromName(v.get<std::string>())
                                        : v.is_number_integer() ? InfoLevelFromName(std::to_string(v.get<long long>()))
                                                                : std::nullopt;
             if (!level) return std::string("expects basic, network or extended");
             s.level = *level;
             return std::string();
         }},
        {"answer", [](const json& v, SimDeviceSpec& s) {
             auto mode = v.is_string() ? AnswerModeFromName(v.get<std::string>()) : std::nullopt;
             if (!mode) return std::string("expects unicast, broadcast, directed, group or own_address");
             s.answer = *mode;
             return std::string();
         }},
        {"ip", [](const json& v, SimDeviceSpec& s) {
             if (!GetIp(v, s.network.ip)) return std::string("expects an IPv4 address");
             // GetIp has already stored the address by now; the refusal still holds because
             // DeviceFromJson gives up on the whole device.
             if (!IsUnicast(s.network.ip)) return std::string("expects a unicast IPv4 address (not multicast or broadcast)");
             return std::string();
         }},
        {"mask", NetIp(&SimNetwork::subnetMask)},
        {"gateway", NetIp(&SimNetwork::gateway)},
        {"dns", NetIp(&SimNetwork::dns)},
        {"domain", NetText(&SimNetwork::strDomain, 254)},
        {"hostname", NetText(&SimNetwork::strHostName, 254)},
        {"dhcp", [](const json& v, SimDeviceSpec& s) {
             return GetBool(v, s.network.bDhcp) ? std::string() : "expects true or false";
         }},
        {"misconfigured", Flag(&SimDeviceSpec::bMisconfigured)},
        {"qlnx_password", Password(&SimDeviceSpec::strQlnxPassword)},
        {"web_password", Password(&SimDeviceSpec::strWebPassword)},
        {"reboot_delay_ms", [](const json& v, SimDeviceSpec& s) {
             long long n = 0;
             // The upper limit is one hour, which also fits the int field.
             if (!GetInt(v, 0, 3600000, n)) return std::string("expects milliseconds from 0 to 3600000");
             s.nRebootDelayMs = static_cast<int>(n);
             return std::string();
         }},
        {"serial", [](const json& v, SimDeviceSpec& s) {
             // "echo" for every port, or {"<port>": "echo" | "pty", ...}
             const std::string problem = "expects \"echo\", \"pty\" or an object of port numbers to \"echo\" or \"pty\"";
             s.echoPorts.clear();
             if (v.is_string()) {
                 const std::string mode = v.get<std::string>();
                 // Port 0 stands for all ports. It can't be confused with a listed port, because
                 // the object form below accepts numbers from 1 up.
                 if (mode == "echo") s.echoPorts.push_back(0);
                 return mode == "echo" || mode == "pty" ? std::string() : problem;
             }
             if (!v.is_object()) return problem;
             for (const auto& [key, mode] : v.items()) {
                 int port = 0;
                 // The order of these tests matters: at most three characters, all digits, must be
                 // established before stoi runs, as it throws on other text. `port` is assigned in
                 // the middle of the condition, so "256" passes, while "0", "257" and "-1" are
                 // refused.
                 if (key.empty() || key.size() > 3 || key.find_first_not_of("0123456789") != std::string::npos ||
                     (port = std::stoi(key)) < 1 || port > 256 || !mode.is_string())
                     return problem;
                 // Just the echo ports are stored; a port left out of the object and one set to
                 // "pty" therefore end up the same.
                 if (mode == "echo") s.echoPorts.push_back(port);
                 else if (mode != "pty") return problem;
             }
             return std::string();
         }},
        {"commands", [](const json& v, SimDeviceSpec& s) {
             const std::string problem = "expects a list of at most 1000 command lines";
             if (!v.is_array() || v.size() > 1000) return problem;
             // Cleared first so that the list replaces whatever the spec held. The order of the
             // lines is kept.
             s.startCommands.clear();
             for (const auto& line : v) {
                 std::string text;
                 if (!GetText(line, 1024, text)) return problem;
                 s.startCommands.push_back(std::move(text));
             }
             return std::string();
         }},
        // wireless
        {"ssid", WirelessText(&SimWireless::strSsid, 254)},
        {"auto_ssid", [](const json& v, SimDeviceSpec& s) {
             return GetBool(v, s.wireless.bAutoSsid) ? std::string() : "expects true or false";
         }},
        {"authentication", Wireless16(&SimWireless::nAuthentication, 0xFFFE)},
        {"encryption", Wireless16(&SimWireless::nEncryption, 0xFFFE)},
        {"key", WirelessText(&SimWireless::strEncryptionKey, 254)},
        {"country", Wireless16(&SimWireless::nCountry, 0xFFFE)},
        // faults
        {"no_discovery_answer", FaultFlag(&SimFaults::bNoDiscoveryAnswer)},
        {"no_command_answer", FaultFlag(&SimFaults::bNoCommandAnswer)},
        {"late_answer_ms", FaultCount(&SimFaults::nLateAnswerMs, 600000)},
        {"wrong_reply_type", FaultFlag(&SimFaults::bWrongReplyType)},
        {"wrong_magic", FaultFlag(&SimFaults::bWrongMagic)},
        {"refuse_commands", FaultFlag(&SimFaults::bRefuseCommands)},
        {"http_401_always", FaultFlag(&SimFaults::bHttp401Always)},
        {"http_500_on_command", FaultCount(&SimFaults::nHttp500OnCommand, 1000000)},
        {"http_cut_on_command", FaultCount(&SimFaults::nHttpCutOnCommand, 1000000)},
        {"reboot_new_ip", [](const json& v, SimDeviceSpec& s) {
             if (v.is_null()) {
                 s.faults.rebootNewIp.reset();
                 return std::string();
             }
             CIpAddress ip;
             if (!GetIp(v, ip)) return std::string("expects an IPv4 address");
             if (!IsUnicast(ip)) return std::string("expects a unicast IPv4 address (not multicast or broadcast)");
             // A zero address, like null, switches the fault off. The optional therefore holds
             // either nothing or a usable unicast address, and code that reads it needs no extra
             // zero test.
             if (ip.IsZero()) s.faults.rebootNewIp.reset();
             else s.faults.rebootNewIp = ip;
             return std::string();
         }},
        {"reboot_misconfigured", FaultFlag(&SimFaults::bRebootMisconfigured)},
        {"reboot_product", [](const json& v, SimDeviceSpec& s) {
             if (v.is_null()) {
                 s.faults.rebootProduct.reset();
                 return std::string();
             }
             // Here null is the one way to switch the fault off: an empty text is refused, and
             // "none" is stored as a product name like any other, unlike in "product".
             if (!v.is_string() || v.get<std::string>().empty() || v.get<std::string>().size() > 64)
                 return std::string("expects a product name of 1 to 64 characters");
             s.faults.rebootProduct = v.get<std::string>();
             return std::string();
         }},
        {"reboot_never", FaultFlag(&SimFaults::bRebootNever)},
    };
    return keys;
}

// Puts the key in front of the handler's text, and DeviceFromJson adds the section for nested
// keys, giving for example "faults: late_answer_ms: expects a number from 0 to 600000".
std::string ApplyKey(const std::string& key, const json& value, SimDeviceSpec& spec) {
    const auto& keys = Keys();
    auto it = keys.find(key);
    if (it == keys.end()) return "unknown key '" + key + "'";
    std::string problem = it->second(value, spec);
    return problem.empty() ? problem : key + ": " + problem;
}

// Must run before the keys are applied, so that a password given in the description wins over the
// one from the settings.
void ApplyDefaults(const CSettings& defaults, SimDeviceSpec& spec) {
    spec.strQlnxPassword = defaults.strFactoryPassword;
    spec.strWebPassword = defaults.strWebDefaultPassword;
}

json NetworkJson(const SimNetwork& n) {
    return json{{"ip", n.ip.Format()},         {"mask", n.subnetMask.Format()}, {"gateway", n.gateway.Format()},
                {"dns", n.dns.Format()},       {"domain", n.strDomain},         {"hostname", n.strHostName},
                {"dhcp", n.bDhcp}};
}

// Every text and key of `j` as JSON can hold it (see JsonSafeText).
void MakeJsonSafe(json& j) {
    // Changes the tree in place, depth first. It is needed because the JSON library throws when it
    // writes out a string that isn't valid UTF-8.
    if (j.is_string()) {
        std::string& text = j.get_ref<std::string&>();
        text = JsonSafeText(text);
    } else if (j.is_array()) {
        for (json& item : j) MakeJsonSafe(item);
    } else if (j.is_object()) {
        // An object's keys can't be changed in place, so its entries move into a new object.
        // Should two keys become the same text, the later one replaces the earlier.
        json safe = json::object();
        for (auto& [key, value] : j.items()) {
            MakeJsonSafe(value);
            safe[JsonSafeText(key)] = std::move(value);
        }
        j = std::move(safe);
    }
}

// Reports the length of the encryption key in place of its text.
json WirelessJson(const SimWireless& w) {
    return json{{"ssid", w.strSsid},
                {"auto_ssid", w.bAutoSsid},
                {"authentication", w.nAuthentication},
                {"encryption", w.nEncryption},
                {"key_length", w.strEncryptionKey.size()},
                {"country", w.nCountry}};
}

}  // namespace

// Returns false with `error` set at the first problem; `spec` is then partly filled and must not
// be used. On success `error` is left as it was. "wireless" and "faults" may hold keys one level
// deep, and a missing "mac" is an error.
bool DeviceFromJson(const json& object, const CSettings& defaults, SimDeviceSpec& spec, std::string& error) {
    spec = SimDeviceSpec{};
    ApplyDefaults(defaults, spec);
    if (!object.is_object()) {
        error = "a device must be a JSON object";
        return false;
    }
    bool bHasMac = false;
    // The library hands out keys in sorted order, not in file order. When a key is given both flat
    // and nested, the later one wins: "ssid" comes before "wireless", so the nested value stays,
    // while "late_answer_ms" comes after "faults", so the flat value stays.
    for (const auto& [key, value] : object.items()) {
        if (key == "wireless" || key == "faults") {
            if (!value.is_object()) {
                error = key + ": expects an object";
                return false;
            }
            for (const auto& [subKey, subValue] : value.items()) {
                std::string problem = ApplyKey(subKey, subValue, spec);
                if (!problem.empty()) {
                    error = key + ": " + problem;
                    return false;
                }
            }
            continue;
        }
        std::string problem = ApplyKey(key, value, spec);
        if (!problem.empty()) {
            error = problem;
            return false;
        }
        // Set for a top-level "mac" that its handler accepted; a "mac" inside a section doesn't
        // count.
        if (key == "mac") bHasMac = true;
    }
    if (!bHasMac) {
        error = "mac is missing";
        return false;
    }
    return true;
}

// Accepts either a bare array of devices or an object whose single key is "devices". The result is
// all or nothing: on an error strError is set and the device list is empty. An empty array gives
// no devices and no error.
DeviceLoadResult ParseDeviceFile(const std::string& text, const std::string& nameForMessages,
                                 const CSettings& defaults) {
    DeviceLoadResult result;
    json doc;
    // The keys seen in each open object: a key given twice is refused (the
    // parser alone would keep the last one silently).
    std::vector<std::set<std::string>> open;
    std::string duplicate;
    // `open` works as a stack with one key set per object being parsed, so two devices can both
    // have "mac" while a repeat within one object is caught.
    auto checkKeys = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start: open.emplace_back(); break;
        case json::parse_event_t::object_end:
            if (!open.empty()) open.pop_back();
            break;
        case json::parse_event_t::key:
            // insert reports false in `second` when the key is already in the set. Only the first
            // repeat is remembered, for the message below.
            if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && duplicate.empty())
                duplicate = parsed.get<std::string>();
            break;
        default: break;
        }
        // Returning true keeps the element; false would make the parser drop it from the document.
        return true;
    };
    try {
        doc = json::parse(text, checkKeys);
    } catch (const json::exception& e) {
        result.strError = nameForMessages + ": not valid JSON (" + e.what() + ")";
        return result;
    }
    if (!duplicate.empty()) {
        result.strError = nameForMessages + ": key '" + JsonSafeText(duplicate) + "' given twice in one object";
        return result;
    }
    // Points into `doc` rather than copying, so `doc` must stay alive and unchanged while the list
    // is read.
    const json* list = &doc;
    if (doc.is_object()) {
        for (const auto& [key, value] : doc.items()) {
            if (key != "devices") {
                result.strError = nameForMessages + ": unknown key '" + key + "' (expected \"devices\")";
                return result;
            }
        }
        // Other keys have been refused above, so this catches the empty object.
        if (!doc.contains("devices")) {
            result.strError = nameForMessages + ": no \"devices\" list";
            return result;
        }
        list = &doc["devices"];
    }
    if (!list->is_array()) {
        result.strError = nameForMessages + ": \"devices\" must be a list of device objects";
        return result;
    }
    size_t index = 0;
    for (const auto& item : *list) {
        // Counted from 1, so that messages speak of "device 1" for the first entry.
        ++index;
        SimDeviceSpec spec;
        std::string error;
        if (!DeviceFromJson(item, defaults, spec, error)) {
            result.strError = nameForMessages + ": device " + std::to_string(index) + ": " + error;
            result.devices.clear();
            return result;
        }
        result.devices.push_back(std::move(spec));
    }
    // Clashes between devices can be found only once all of them are parsed.
    std::string problem = CheckDeviceSet(result.devices);
    if (!problem.empty()) {
        result.strError = nameForMessages + ": " + problem;
        result.devices.clear();
    }
    return result;
}

// The read is limited to kMaxDeviceFileBytes. strError from the reader continues the sentence
// after "it", so its wording has to fit there.
DeviceLoadResult LoadDeviceFile(const std::string& path, const CSettings& defaults) {
    const TextFileResult file = ReadTextFile(path, kMaxDeviceFileBytes);
    if (!file.Ok()) {
        DeviceLoadResult result;
        result.strError = path + ": cannot use the device file: it " + file.strError;
        return result;
    }
    return ParseDeviceFile(file.strText, path, defaults);
}

// Reads for example "mac=00:20:4A:00:00:01,ports=8,no_command_answer" by building a flat JSON
// object, so the keys and checks are those of the file form. A value can't contain a comma, as
// there is no escape for it, and keys that need a list or an object, such as "commands", can't be
// given this way.
bool DeviceFromKeyValues(const std::string& text, const CSettings& defaults, SimDeviceSpec& spec, std::string& error) {
    json object = json::object();
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        // Skips the gaps left by doubled commas.
        if (item.empty()) continue;
        const auto eq = item.find('=');
        // Without "=", `eq` is npos and substr takes the whole item. The first "=" is the one that
        // splits, so "key=a=b" gives the value "a=b".
        const std::string key = item.substr(0, eq);
        if (key.empty()) {
            error = "empty key in '" + text + "'";
            return false;
        }
        // Checked here because assigning to the object would silently replace the first value.
        if (object.contains(key)) {
            error = key + " given twice";
            return false;
        }
        // A bare key means true, which suits the flags; a bare "ports" is refused later, because
        // GetInt takes no boolean.
        object[key] = eq == std::string::npos ? json(true) : json(item.substr(eq + 1));
    }
    return DeviceFromJson(object, defaults, spec, error);
}

// A count of zero or less gives an empty list. Addresses and names are derived from the index, so
// the same count gives the same devices on each run.
std::vector<SimDeviceSpec> GenerateDevices(int count, const CSettings& defaults) {
    std::vector<SimDeviceSpec> list;
    list.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        SimDeviceSpec s;
        ApplyDefaults(defaults, s);
        const auto n = static_cast<uint32_t>(i);
        // The low 23 bits of the index fill the last three bytes, with the top bit of the fourth
        // byte set. Index 0 ends in 80:00:00 and index 256 in 80:01:00.
        s.mac = CMacAddress(0x00, 0x20, 0x4A, static_cast<uint8_t>(0x80 | ((n >> 16) & 0x7F)),
                            static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n));
        s.nHardwareType = 9;
        s.productName = "Zarn Hub 4";
        s.portCount = 4;
        s.level = InfoLevel::Network;
        s.network.ip = CIpAddress((127u << 24) | (100u << 16) | (n + 1));
        s.network.subnetMask = CIpAddress(255, 0, 0, 0);
        s.network.strHostName = "sim" + std::to_string(i + 1);
        list.push_back(std::move(s));
    }
    return list;
}

// Returns the first clash found, or an empty string. It compares configured addresses; one set
// through "reboot_new_ip" isn't looked at.
std::string CheckDeviceSet(const std::vector<SimDeviceSpec>& devices) {
    std::set<std::string> macs;
    std::map<uint32_t, std::string> ips;
    for (const auto& d : devices) {
        const std::string mac = d.mac.Format();
        if (!macs.insert(mac).second) return "MAC " + mac + " is used by two devices";
        // Zero means no address, which several devices may share.
        if (d.network.ip.IsZero()) continue;
        // emplace leaves an existing entry alone, so on a clash `it` points to the earlier device
        // and the message can name both MACs.
        auto [it, inserted] = ips.emplace(d.network.ip.GetHostOrder(), mac);
        if (!inserted) return "address " + d.network.ip.Format() + " is used by " + it->second + " and " + mac;
    }
    return {};
}

// Mixes the fixed description with the runtime state: "misconfigured" and "network" come from the
// running device, while "level" and "answer" come from its spec. Product and port count are the
// effective ones, so they appear even when the device doesn't report them.
json DeviceStateJson(const SimDevice& d) {
    json j;
    j["mac"] = d.spec.mac.Format();
    j["product"] = d.ProductName();
    j["hardware_type"] = d.spec.nHardwareType;
    j["ports_count"] = d.PortCount();
    j["level"] = InfoLevelName(d.spec.level);
    j["answer"] = AnswerModeName(d.spec.answer);
    j["online"] = d.bOnline;
    j["reboots"] = d.nRebootCount;
    j["factory_resets"] = d.nFactoryResets;
    j["misconfigured"] = d.bMisconfigured;
    j["network"] = NetworkJson(d.current);
    j["pending"] = NetworkJson(d.pending);
    j["wireless"] = WirelessJson(d.wireless);
    j["config"] = d.store.config;
    j["wlan"] = d.store.wlan;
    json ports = json::array();
    for (const auto& p : d.store.ports) {
        json jp;
        jp["port"] = p.nPort;
        jp["port_options"] = p.port;
        jp["profiles"] = p.profiles;
        jp["line"] = p.line;
        jp["flow"] = p.flow;
        json dests = json::array();
        for (const auto& u : p.udpdest) {
            json ju = u.options;
            // Added beside the stored options in the same object, as a number, whereas the option
            // values are texts.
            ju["range"] = u.nRange;
            dests.push_back(std::move(ju));
        }
        jp["udpdest"] = std::move(dests);
        ports.push_back(std::move(jp));
    }
    j["ports"] = std::move(ports);
    json lines = json::array();
    for (const auto& l : d.lines) {
        // In "stopBits", 1.5 must be a fraction and 1 or 2 an integer; wrapping both branches in
        // json gives the conditional one type without turning 2 into 2.0.
        lines.push_back(json{{"port", l.nPort},
                             {"baud", l.line.nBaud},
                             {"dataBits", l.line.nDataBits},
                             {"parity", serial::ParityName(l.line.parity)},
                             {"stopBits", l.line.stopBits == serial::StopBits::OneAndHalf
                                              ? json(1.5)
                                              : json(l.line.stopBits == serial::StopBits::Two ? 2 : 1)},
                             {"flow", serial::FlowName(l.line.flow)},
                             {"breaks", l.nBreaks},
                             {"purges", l.nPurges},
                             {"dtr", l.bDtr},
                             {"rts", l.bRts}});
    }
    j["lines"] = std::move(lines);
    json commands = json::array();
    for (const auto& c : d.commands) {
        commands.push_back(json{{"channel", c.strChannel}, {"text", c.strText}, {"result", c.nResult}, {"output", c.strOutput}});
    }
    j["commands"] = std::move(commands);
    // Tells a reader how many older records are absent from the list above.
    j["commands_dropped"] = d.nCommandsDropped;
    // Has to come last, after the whole tree is filled, so that stored options and command texts
    // with arbitrary bytes are covered too.
    MakeJsonSafe(j);
    return j;
}

// Keeps valid UTF-8 and writes each byte that isn't part of it as the four characters \xNN. For
// "caf" followed by the byte E9, E9 announces three bytes but the text ends, so the result is
// caf\xE9. The escape can't be undone reliably, since a text that already contains \xE9 passes
// unchanged.
std::string JsonSafeText(const std::string& text) {
    std::string out;
    bool bChanged = false;
    for (size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        // Stays 0 for a byte that can't start a character: 80 to C1 and F5 to FF. `min` is the
        // smallest code point that needs the chosen length.
        size_t len = 0;
        uint32_t cp = 0, min = 0;
        if (b0 < 0x80) len = 1, cp = b0;
        else if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1Fu, min = 0x80;
        else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, cp = b0 & 0x0Fu, min = 0x800;
        else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07u, min = 0x10000;
        // The length test comes first so that the loop below never reads past the end of the text.
        bool bValid = len > 0 && i + len <= text.size();
        for (size_t k = 1; bValid && k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            bValid = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        // Refuses overlong forms, values above 10FFFF and surrogates. E0 80 AF decodes to 2F,
        // below the 800 required for three bytes, and ED A0 80 decodes to the surrogate D800.
        bValid = bValid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (bValid) {
            out.append(text, i, len);
            i += len;
            continue;
        }
        static const char* const kHex = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[b0 >> 4];
        out += kHex[b0 & 0x0F];
        bChanged = true;
        // Moves on by one byte, not by `len`, so a valid character right after a broken lead byte
        // is kept.
        ++i;
    }
    return bChanged ? out : text;
}

// Replaces colons because Windows doesn't allow them in file names. The name depends on the MAC
// alone, so devices with different MACs get different files.
std::string StateFileName(const CMacAddress& mac) {
    std::string name = mac.Format();
    for (char& c : name) {
        if (c == ':') c = '-';
    }
    return name + ".json";
}

}  // namespace kvr::sim
