/*
 * Turns the text of a CSV device table into typed rows, or into a list of faults. LoadDeviceTable
 * reads the file and hands the text to ParseDeviceTable, which lets ReadCsv split it into records,
 * maps the header to a column list and then reads each later record cell by cell through that
 * list. Header faults stop the work before a row is read, while row faults are gathered over the
 * table; a single fault of either sort withholds the table. CheckRowSettings runs later, as it
 * needs a profile to fill the cells a row left empty.
 */
#include "fleet/device_table.h"

#include <csv.h>

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "common/string_table.h"
#include "fleet/file_text.h"
#include "fleet/profile.h"

namespace kvr::fleet {

namespace {

// The records of a CSV text, each with the line it starts on. libcsv does the
// quoting rules; the text is fed one line at a time so that every record
// knows its line.
struct CsvRecord {
    int nLine = 0;
    std::vector<std::string> fields;
};

// Receives libcsv's callbacks and builds records from them; libcsv hands back only a plain
// pointer, so the callbacks are static and get the collector through it. A record is open from its
// first field to its record end, and bInRecord tells the two states apart.
struct CsvCollector {
    int nCurrentLine = 0;
    CsvRecord current;
    bool bInRecord = false;
    std::vector<CsvRecord> records;
    bool bTooMany = false;

    static void OnField(void* data, std::size_t len, void* self) {
        auto* c = static_cast<CsvCollector*>(self);
        if (!c->bInRecord) {
            c->bInRecord = true;
            c->current.nLine = c->nCurrentLine;
        }
        c->current.fields.emplace_back(data ? static_cast<const char*>(data) : "", data ? len : 0);
    }
    static void OnRecordEnd(int, void* self) {
        auto* c = static_cast<CsvCollector*>(self);
        if (!c->bInRecord) return;
        // The header counts as a record, so the test lets through kMaxTableRows + 1 of them: the
        // header and 100000 rows. The next record finds 100001 held and is dropped.
        if (c->records.size() > kMaxTableRows) {
            c->bTooMany = true;
        } else {
            c->records.push_back(std::move(c->current));
        }
        c->current = {};
        c->bInRecord = false;
    }
};

// Splits the text into records; false with the reason and its line when the
// quoting is broken.
bool ReadCsv(std::string_view text, std::vector<CsvRecord>& records, int& nErrorLine, std::string& strError) {
    csv_parser parser{};
    // CSV_STRICT makes a misplaced quote an error instead of text; CSV_STRICT_FINI does the same
    // for a quote still open at the end of the text.
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
        strError = "out of memory";
        return false;
    }
    CsvCollector collector;
    std::size_t pos = 0;
    bool bOk = true;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end + 1;
        ++collector.nCurrentLine;
        const std::string_view line = text.substr(pos, end - pos);
        // csv_parse returns how many bytes it took, so a count short of the line means it stopped
        // at an error.
        if (csv_parse(&parser, line.data(), line.size(), CsvCollector::OnField, CsvCollector::OnRecordEnd,
                      &collector) != line.size()) {
            nErrorLine = collector.nCurrentLine;
            strError = std::string("not valid CSV: ") + csv_strerror(csv_error(&parser)) +
                       " (a double quote inside a quoted value is written twice: \"\")";
            bOk = false;
            break;
        }
        pos = end;
    }
    // csv_fini closes the last record when the text has no final newline, so it needs the same
    // callbacks. It is skipped after an earlier error, whose line and reason are kept.
    if (bOk && csv_fini(&parser, CsvCollector::OnField, CsvCollector::OnRecordEnd, &collector) != 0) {
        // A finished field gives the line of the open record. If the open quote is in the record's
        // first value, no field was finished and the last line read is named instead.
        nErrorLine = collector.current.nLine > 0 ? collector.current.nLine : collector.nCurrentLine;
        strError = "not valid CSV: a quoted value is not closed";
        bOk = false;
    }
    csv_free(&parser);
    if (bOk && collector.bTooMany) {
        nErrorLine = 0;
        strError = "more than " + std::to_string(kMaxTableRows) + " rows";
        bOk = false;
    }
    records = std::move(collector.records);
    return bOk;
}

enum class Column { Mac, Ip, Mask, Gateway, Dns, HostName, Domain, Password, PortDescription };

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Bytes from 0x80 up pass, so UTF-8 text is not taken for control characters; without the cast
// they would be negative where char is signed and fall below 0x20.
bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// "XX:XX:XX:XX:XX:XX" or with '-', two hex digits per octet.
std::optional<CMacAddress> ParseMac(std::string_view text) {
    // Six octets of two digits and five separators make 17 characters. With the length fixed here,
    // the index arithmetic below can't leave the text.
    if (text.size() != 17) return std::nullopt;
    const char separator = text[2];
    if (separator != ':' && separator != '-') return std::nullopt;
    uint8_t octets[6] = {};
    for (std::size_t i = 0; i < 6; ++i) {
        // Octet i starts at 3 * i with its separator just before: octet 2 is at 6 and 7, its
        // separator at 5. Comparing with text[2] refuses a mix of ':' and '-'.
        const std::size_t at = i * 3;
        if (i > 0 && text[at - 1] != separator) return std::nullopt;
        int value = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const char c = text[at + k];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) return std::nullopt;
            value = value * 16 + digit;
        }
        octets[i] = static_cast<uint8_t>(value);
    }
    CMacAddress mac;
    mac.SetFromBytes(octets);
    return mac;
}

std::string FieldForFocus(int nFocusId) {
    switch (nFocusId) {
    case ipcheck::kCtrlIpAddress: return "ip";
    case ipcheck::kCtrlSubnetMask: return "mask";
    case ipcheck::kCtrlGateway: return "gateway";
    case ipcheck::kCtrlDns: return "dns";
    case ipcheck::kCtrlDomain: return "domain";
    case ipcheck::kCtrlHostName: return "hostname";
    default: return {};
    }
}

}  // namespace

DeviceTableLoad ParseDeviceTable(std::string_view text, const std::string& strFile) {
    DeviceTableLoad result;
    auto fault = [&](int nLine, std::string field, std::string reason) {
        result.faults.push_back({strFile, nLine, std::move(field), std::move(reason)});
    };
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // byte-order mark

    std::vector<CsvRecord> records;
    int nErrorLine = 0;
    std::string strError;
    if (!ReadCsv(text, records, nErrorLine, strError)) {
        fault(nErrorLine, "", strError);
        return result;
    }
    if (records.empty()) {
        fault(0, "", "the table is empty; its first line names the columns, e.g. mac,ip,hostname");
        return result;
    }

    // Header.
    CDeviceTable table;
    table.strFile = strFile;
    // One entry for each header cell, in the file's order, so that columns[c] describes fields[c]
    // of a row. The number matters for port descriptions; the named columns carry 0.
    std::vector<std::pair<Column, int>> columns;  // kind and port number
    bool bMac = false, bIp = false;
    {
        const CsvRecord& header = records.front();
        std::vector<std::string> seen;
        for (const std::string& raw : header.fields) {
            const std::string name = Lower(Trimmed(raw));
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
                fault(header.nLine, name, "the column is named twice");
            seen.push_back(name);
            static const std::pair<std::string_view, Column> kNames[] = {
                {"mac", Column::Mac},           {"ip", Column::Ip},         {"mask", Column::Mask},
                {"gateway", Column::Gateway},   {"dns", Column::Dns},       {"hostname", Column::HostName},
                {"domain", Column::Domain},     {"password", Column::Password},
            };
            auto it = std::find_if(std::begin(kNames), std::end(kNames), [&](const auto& e) { return e.first == name; });
            if (it != std::end(kNames)) {
                columns.emplace_back(it->second, 0);
                bMac |= it->second == Column::Mac;
                bIp |= it->second == Column::Ip;
                continue;
            }
            constexpr std::string_view kPort = "port", kSuffix = "_description";
            // The length test refuses a name without a number: port_description has 16 characters,
            // just 4 + 12. For port12_description, 18 - 4 - 12 leaves the two digits 12.
            if (name.size() > kPort.size() + kSuffix.size() && name.starts_with(kPort) && name.ends_with(kSuffix)) {
                const std::string digits = name.substr(kPort.size(), name.size() - kPort.size() - kSuffix.size());
                // At most two digits, so std::stoi can't throw on overflow. 0 and numbers over
                // kMaxProfilePorts fall through to the unknown-column fault.
                if (!digits.empty() && digits.size() <= 2 &&
                    std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    const int n = std::stoi(digits);
                    if (n >= 1 && n <= kMaxProfilePorts) {
                        columns.emplace_back(Column::PortDescription, n);
                        continue;
                    }
                }
            }
            columns.emplace_back(Column::Password, -1);  // placeholder, never read
            fault(header.nLine, name.empty() ? std::string("(empty)") : name,
                  "unknown column; the columns are mac, ip, mask, gateway, dns, hostname, domain, password and "
                  "port1_description, port2_description, ...");
        }
        if (!bMac) fault(header.nLine, "mac", "the header has no mac column");
        if (!bIp) fault(header.nLine, "ip", "the header has no ip column (every device gets its own address)");
        if (!result.faults.empty()) return result;
    }

    // Formatted address to the line that first gave it. The keys come from the parsed values, so a
    // MAC address written with ':' and again with '-' is still found as a duplicate.
    std::unordered_map<std::string, int> macLines, ipLines;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& rec = records[r];
        // mac and ip are required, so a valid row has at least two cells; a lone empty one can't
        // be data.
        if (rec.fields.size() == 1 && Trimmed(rec.fields[0]).empty()) continue;  // blank line
        if (rec.fields.size() != columns.size()) {
            fault(rec.nLine, "",
                  fmt::format("{} values, but the header names {} columns", rec.fields.size(), columns.size()));
            continue;
        }
        DeviceRow row;
        row.nLine = rec.nLine;
        bool bRowOk = true;
        bool bHaveMac = false, bHaveIp = false;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const auto [kind, nPort] = columns[c];
            // Blanks can be part of a password, so that cell is taken as it stands; the others are
            // trimmed.
            const std::string value = kind == Column::Password ? rec.fields[c] : Trimmed(rec.fields[c]);
            // Marks the row as bad but lets the loop go on, so one pass reports the faults of
            // further cells too.
            auto bad = [&](const std::string& field, std::string reason) {
                fault(rec.nLine, field, std::move(reason));
                bRowOk = false;
            };
            auto address = [&](const char* field) -> std::optional<CIpAddress> {
                // An empty cell is no fault: the optional stays unset, which later lets the
                // profile's value through. The ip case tests for empty before it calls this, as a
                // device must have an address of its own.
                if (value.empty()) return std::nullopt;
                auto ip = CIpAddress::FromString(value);
                if (!ip) bad(field, "\"" + value + "\" is not an IPv4 address such as 192.168.1.21");
                return ip;
            };
            switch (kind) {
            case Column::Mac: {
                const auto mac = ParseMac(value);
                if (!mac) {
                    bad("mac", "\"" + value + "\" is not a MAC address such as 00:20:4A:12:34:56");
                } else if (mac->IsZero() || mac->IsBroadcast()) {
                    bad("mac", mac->Format() + " does not name one device");
                } else {
                    row.mac = *mac;
                    bHaveMac = true;
                }
                break;
            }
            case Column::Ip:
                if (value.empty()) {
                    bad("ip", std::string(Str<5081>()));
                } else if (auto ip = address("ip")) {
                    row.ip = *ip;
                    bHaveIp = true;
                }
                break;
            case Column::Mask: row.subnetMask = address("mask"); break;
            case Column::Gateway: row.gateway = address("gateway"); break;
            case Column::Dns: row.dns = address("dns"); break;
            case Column::HostName:
                if (!value.empty()) {
                    if (std::string p = HostNameProblem(value); !p.empty()) bad("hostname", p);
                    row.strHostName = value;
                }
                break;
            case Column::Domain:
                if (!value.empty()) {
                    if (std::string p = DomainProblem(value); !p.empty()) bad("domain", p);
                    row.strDomain = value;
                }
                break;
            case Column::Password:
                if (nPort < 0) break;
                if (!value.empty()) {
                    if (HasControl(value) || value.size() > 255)
                        bad("password", "contains a control character or is longer than 255 characters");
                    row.strPassword = value;
                    table.bHasPasswords = true;
                }
                break;
            case Column::PortDescription:
                if (!value.empty()) {
                    const std::string field = fmt::format("port{}_description", nPort);
                    if (std::string p = PortDescriptionProblem(value); !p.empty()) bad(field, p);
                    row.portDescriptions[nPort] = value;
                }
                break;
            }
        }
        if (bHaveMac) {
            auto [it, bNew] = macLines.emplace(row.mac.Format(), rec.nLine);
            if (!bNew) {
                fault(rec.nLine, "mac", fmt::format("{} is also on line {}", row.mac.Format(), it->second));
                bRowOk = false;
            }
        }
        if (bHaveIp) {
            auto [it, bNew] = ipLines.emplace(row.ip.Format(), rec.nLine);
            if (!bNew) {
                fault(rec.nLine, "ip", fmt::format("{} is also given on line {}", row.ip.Format(), it->second));
                bRowOk = false;
            }
        }
        if (bRowOk && bHaveMac && bHaveIp) table.rows.push_back(std::move(row));
    }
    // Without the first test, a table whose rows were refused for faults would also be called
    // empty.
    if (result.faults.empty() && table.rows.empty())
        fault(records.front().nLine, "", "the table names no device (only a header)");
    if (result.faults.empty()) result.table = std::move(table);
    return result;
}

DeviceTableLoad LoadDeviceTable(const std::string& path) {
    DeviceTableLoad result;
    std::string text;
    std::string error;
    if (!ReadWholeFile(path, kMaxTableBytes, text, error)) {
        result.faults.push_back({path, 0, "", error});
        return result;
    }
    return ParseDeviceTable(text, path);
}

// Fills the row's gaps from the profile and passes the merged values to CheckIpSettings, which
// adds at most one fault here; each port description beyond the profile's ports adds one more. The
// device itself is not looked at, though its own values can still fill what both leave open.
InputFaults CheckRowSettings(const CProfile& profile, const DeviceRow& row, const std::string& strTableFile) {
    InputFaults faults;
    const ProfileNetwork& n = profile.network;
    auto field = [](const std::optional<CIpAddress>& rowValue, const std::optional<CIpAddress>& profileValue,
                    bool bZeroIsBlank) {
        // The row's value wins whenever it is given, even as 0.0.0.0. For gateway and DNS server
        // that zero is passed on as blank, so a row can switch off the profile's gateway; a zero
        // mask goes to the check as a full address.
        const std::optional<CIpAddress>& v = rowValue ? rowValue : profileValue;
        if (!v || (bZeroIsBlank && v->IsZero())) return IpFieldInput::Blank();
        return IpFieldInput::Full(*v);
    };
    // Without a mask from the row or the profile the device's own mask
    // counts; the plan checks the settings then, with the device's values.
    const bool bMaskKnown = row.subnetMask || n.subnetMask;
    IpSettingsInput input;
    input.ip = IpFieldInput::Full(row.ip);
    input.mask = field(row.subnetMask, n.subnetMask, false);
    input.gateway = field(row.gateway, n.gateway, true);
    input.dns = field(row.dns, n.dns, true);
    input.strDomain = row.strDomain ? *row.strDomain : n.strDomain.value_or("");
    input.strHostName = row.strHostName ? *row.strHostName : n.strHostName.value_or("");
    const IpSettingsCheck check = bMaskKnown ? CheckIpSettings(input) : IpSettingsCheck{};
    if (!check) {
        std::string column = FieldForFocus(check.nFocusId);
        // The fault carries the row's line, so a value that came from the profile is marked;
        // otherwise the reader would look for it in an empty cell. ip is not listed because it
        // comes from the row alone.
        const bool bFromProfile = (column == "mask" && !row.subnetMask) || (column == "gateway" && !row.gateway) ||
                                  (column == "dns" && !row.dns) || (column == "domain" && !row.strDomain) ||
                                  (column == "hostname" && !row.strHostName);
        if (bFromProfile) column += " (the profile's value)";
        faults.push_back({strTableFile, row.nLine, column, LoadString(check.nMessageId)});
    }
    for (const auto& [nPort, text] : row.portDescriptions) {
        if (nPort > profile.nPortCount)
            faults.push_back({strTableFile, row.nLine, fmt::format("port{}_description", nPort),
                              fmt::format("the profile has {} ports", profile.nPortCount)});
    }
    return faults;
}

}  // namespace kvr::fleet
