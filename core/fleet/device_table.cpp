/*
 * Reads the CSV table that gives each device its own addresses, names and passwords, and checks
 * its rows against a profile. ParseDeviceTable picks the separator, lets ReadCsv split the text
 * into records, maps the header cells to columns and then converts row by row. Problems are
 * gathered as faults with file, line and column instead of stopping at the first bad cell, and the
 * table counts as loaded only when there are none. CheckRowSettings and CheckHostNames work on
 * parsed rows, where a missing optional value means that the profile's value applies.
 */
#include "core/fleet/device_table.h"

#include <csv.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>

#include "core/common/string_table.h"
#include "core/fleet/file_text.h"
#include "core/fleet/profile.h"

namespace kvr::fleet {

namespace {

// The records of a CSV text, each with the line it starts on. libcsv does the
// quoting rules; the text is fed one line at a time so that every record
// knows its line.
struct CsvRecord {
    // Counted from 1; 0 means that no field of the record has arrived yet, which ReadCsv uses when
    // it looks for the line of an unclosed quote.
    int nLine = 0;
    std::vector<std::string> fields;
};

// Receives libcsv's callbacks. libcsv is a C library, so the callbacks are static and get the
// collector back through the void pointer. ReadCsv advances nCurrentLine before it feeds each
// line, and the first field of a record picks that number up.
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
        // A null data pointer becomes an empty cell, so the cell count of the record stays right
        // and no string is built from null.
        c->current.fields.emplace_back(data ? static_cast<const char*>(data) : "", data ? len : 0);
    }
    static void OnRecordEnd(int, void* self) {
        auto* c = static_cast<CsvCollector*>(self);
        if (!c->bInRecord) return;
        // The header is a record too, so one more than kMaxTableRows is accepted: with a limit of
        // 3, the header and three rows fit. Later records are dropped, but parsing goes on, so
        // broken quoting further down is still found.
        if (c->records.size() > kMaxTableRows) {
            c->bTooMany = true;
        } else {
            c->records.push_back(std::move(c->current));
        }
        // Moved-from members have no guaranteed content, so the record is reset explicitly; this
        // also puts nLine back to 0.
        c->current = {};
        c->bInRecord = false;
    }
};

// Splits the text into records; false with the reason and its line when the
// quoting is broken.
bool ReadCsv(std::string_view text, char separator, std::vector<CsvRecord>& records, int& nErrorLine,
             std::string& strError) {
    csv_parser parser{};
    // Strict mode makes csv_parse stop at a misplaced quote, and CSV_STRICT_FINI makes csv_fini
    // report a quote that is still open at the end of the text.
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_APPEND_NULL) != 0) {
        strError = "out of memory";
        return false;
    }
    // Has to follow csv_init, which sets the delimiter back to a comma.
    csv_set_delim(&parser, static_cast<unsigned char>(separator));
    CsvCollector collector;
    std::size_t pos = 0;
    bool bOk = true;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The newline belongs to the line that is fed, since the parser needs it to end the
        // record. The last line may lack one. A quoted value that contains a newline simply
        // continues in the next call, because the parser keeps its state.
        end = end == std::string_view::npos ? text.size() : end + 1;
        ++collector.nCurrentLine;
        const std::string_view line = text.substr(pos, end - pos);
        // A return value below the line's length means that the parser stopped at an error within
        // this line.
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
    // Also delivers the last record when the text does not end in a newline, so it must run before
    // the records are used. It is skipped after a parse error.
    if (bOk && csv_fini(&parser, CsvCollector::OnField, CsvCollector::OnRecordEnd, &collector) != 0) {
        // Prefers the line where the broken record got its first field. An open quote swallows the
        // rest of the text, so the current line is then the last one and says little about the
        // place; it is used only when no field of the record was completed.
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

// What a header cell stands for. PortDescription needs the port number with it, which is why the
// column list in ParseDeviceTable holds pairs.
enum class Column { Mac, Ip, Mask, Gateway, Dns, HostName, Domain, Password, WebPassword, PortDescription, Ignored };

// ';' when the header line (outside quotes) has more semicolons than commas,
// as spreadsheets write CSV in locales with a decimal comma; else ','.
char DetectSeparator(std::string_view text) {
    // "mac;ip;hostname" has two semicolons and no comma, so ';' is chosen; a tie gives ','. A
    // doubled quote inside a quoted value flips bQuoted twice and changes nothing.
    std::size_t nCommas = 0, nSemicolons = 0;
    bool bQuoted = false;
    for (char c : text) {
        if (c == '"') bQuoted = !bQuoted;
        else if (!bQuoted && c == '\n') {
            // Blank lines before the header have no separators, so counting goes on past them;
            // rows after the header do not influence the choice.
            if (nCommas + nSemicolons > 0) break;  // the first line with a separator is the header
        } else if (!bQuoted && c == ',') ++nCommas;
        else if (!bQuoted && c == ';') ++nSemicolons;
    }
    return nSemicolons > nCommas ? ';' : ',';
}

std::string Lower(std::string_view text) {
    std::string out(text);
    // std::tolower is defined only for values of unsigned char and EOF, so a negative char has to
    // be converted first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Looks at bytes, not characters: bytes from 0x80 up pass, so UTF-8 text is not taken for control
// characters.
bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Returns -1 for a character that is not a hex digit; ParseMacText relies on this as its only
// check of the digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// CheckIpSettings names the offending input by a control id; this turns the id into the column
// name a fault shows. An unknown id gives an empty name.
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

// Accepts the notations with colons, hyphens, two dots or no separator and brings them down to
// twelve characters before looking at the digits. Other lengths and misplaced separators give
// nullopt, and so does an empty text.
std::optional<CMacAddress> ParseMacText(std::string_view text) {
    // The twelve digits with the separators of one notation at their places.
    std::string digits;
    if (text.size() == 17 && (text[2] == ':' || text[2] == '-')) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Positions 2, 5, 8, 11 and 14 hold separators and must equal the first one, so a mix
            // such as 00:20-4A is refused. The other twelve positions are the digits.
            if (i % 3 == 2) {
                if (text[i] != text[2]) return std::nullopt;
            } else {
                digits += text[i];
            }
        }
    } else if (text.size() == 14 && text[4] == '.' && text[9] == '.') {
        digits = std::string(text.substr(0, 4)) + std::string(text.substr(5, 4)) + std::string(text.substr(10, 4));
    } else if (text.size() == 12) {
        digits = std::string(text);
    } else {
        return std::nullopt;
    }
    uint8_t octets[6] = {};
    for (std::size_t i = 0; i < 6; ++i) {
        const int hi = HexDigit(digits[2 * i]), lo = HexDigit(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "4A" gives 4 * 16 + 10 = 74.
        octets[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    CMacAddress mac;
    mac.SetFromBytes(octets);
    return mac;
}

// Quotes the text when it contains either separator, a quote or a line break, so the cell can be
// read back whether the table uses ',' or ';'. The value a"b becomes "a""b"; other text is
// returned as it is.
std::string CsvCell(std::string_view text) {
    if (text.find_first_of(",;\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Adds a stricter rule to CIpAddress::FromString: octets with leading zeros are refused. strError
// is emptied first, so it holds text only after a failure.
std::optional<CIpAddress> ParseIpv4Text(std::string_view text, std::string& strError) {
    strError.clear();
    auto ip = CIpAddress::FromString(text);
    if (!ip) {
        strError = "\"" + std::string(text) + "\" is not an IPv4 address such as 192.168.1.21";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool bOctetStart = i == 0 || text[i - 1] == '.';
        if (bOctetStart && text[i] == '0' && i + 1 < text.size() && text[i + 1] != '.') {
            strError = "\"" + std::string(text) + "\" has an octet with a leading zero, which some programs read as "
                       "octal and others as decimal; write " + ip->Format() + " if that is meant";
            return std::nullopt;
        }
    }
    return ip;
}

// Gives back either a table without faults, or the faults together with the good rows in rowsRead.
// Problems with the CSV form or the header return early with the faults alone. Passing 0 as
// separator asks for detection.
DeviceTableLoad ParseDeviceTable(std::string_view text, const std::string& strFile, char separator) {
    DeviceTableLoad result;
    auto fault = [&](int nLine, std::string field, std::string reason) {
        result.faults.push_back({strFile, nLine, std::move(field), std::move(reason)});
    };
    // Left in place, the three bytes would stick to the first header name, and "mac" would not be
    // recognised.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // byte-order mark

    if (separator == 0) separator = DetectSeparator(text);
    std::vector<CsvRecord> records;
    int nErrorLine = 0;
    std::string strError;
    if (!ReadCsv(text, separator, records, nErrorLine, strError)) {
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
    // Gets one entry for each named header cell, including the faulty ones, so that an index into
    // it is also the index of the cell in a row.
    std::vector<std::pair<Column, int>> columns;  // kind and port number
    bool bMac = false, bIp = false;
    auto isBlank = [](const CsvRecord& rec) {
        return std::all_of(rec.fields.begin(), rec.fields.end(), [](const std::string& f) { return Trimmed(f).empty(); });
    };
    // Blank lines (or rows of empty cells) before the header are skipped.
    std::size_t nHeader = 0;
    while (nHeader < records.size() && isBlank(records[nHeader])) ++nHeader;
    if (nHeader == records.size()) {
        fault(0, "", "the table is empty; its first line names the columns, e.g. mac,ip,hostname");
        return result;
    }
    std::size_t nHeaderFields = 0;  // with the empty columns at its end
    {
        const CsvRecord& header = records[nHeader];
        nHeaderFields = header.fields.size();
        // Only empty cells at the end of the header are dropped. An empty cell between two names
        // keeps its place and is reported below.
        std::size_t nNamed = header.fields.size();
        while (nNamed > 0 && Trimmed(header.fields[nNamed - 1]).empty()) --nNamed;
        std::map<std::string, std::size_t> seen;  // name -> column number (1-based)
        for (std::size_t k = 0; k < nNamed; ++k) {
            const std::string name = Lower(Trimmed(header.fields[k]));
            const std::string where = fmt::format("column {}", k + 1);
            if (name.empty()) {
                columns.emplace_back(Column::Ignored, 0);
                fault(header.nLine, where, "the column has no name (an empty cell in the header line)");
                continue;
            }
            // emplace leaves the first entry in place, so for "mac,ip,mac" the fault names columns
            // 1 and 3.
            if (auto [it, bNew] = seen.emplace(name, k + 1); !bNew) {
                columns.emplace_back(Column::Ignored, 0);
                fault(header.nLine, name, fmt::format("the column is named twice (columns {} and {})", it->second, k + 1));
                continue;
            }
            static const std::pair<std::string_view, Column> kNames[] = {
                {"mac", Column::Mac},           {"ip", Column::Ip},         {"mask", Column::Mask},
                {"gateway", Column::Gateway},   {"dns", Column::Dns},       {"hostname", Column::HostName},
                {"domain", Column::Domain},     {"password", Column::Password},
                {"web_password", Column::WebPassword},
            };
            auto it = std::find_if(std::begin(kNames), std::end(kNames), [&](const auto& e) { return e.first == name; });
            if (it != std::end(kNames)) {
                columns.emplace_back(it->second, 0);
                bMac |= it->second == Column::Mac;
                bIp |= it->second == Column::Ip;
                continue;
            }
            constexpr std::string_view kPort = "port", kSuffix = "_description";
            // The length test asks for at least one character between prefix and suffix, so
            // "port_description" fails it. For "port12_description" the 18 characters minus 4 and
            // 12 leave the two digits "12".
            if (name.size() > kPort.size() + kSuffix.size() && name.starts_with(kPort) && name.ends_with(kSuffix)) {
                const std::string digits = name.substr(kPort.size(), name.size() - kPort.size() - kSuffix.size());
                // With at most two characters, all of them digits, std::stoi can neither throw nor
                // overflow.
                if (!digits.empty() && digits.size() <= 2 &&
                    std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    const int n = std::stoi(digits);
                    if (n >= 1 && n <= kMaxProfilePorts) {
                        columns.emplace_back(Column::PortDescription, n);
                        continue;
                    }
                }
            }
            columns.emplace_back(Column::Ignored, 0);
            fault(header.nLine, name,
                  "unknown column (" + where + "); the columns are mac, ip, mask, gateway, dns, hostname, domain, password, "
                  "web_password and port1_description, port2_description, ...");
        }
        if (!bMac) fault(header.nLine, "mac", "the header has no mac column");
        if (!bIp) fault(header.nLine, "ip", "the header has no ip column (every device gets its own address)");
        // The whole header is checked first, so its problems are reported together. Rows are not
        // read after a header fault, because their cells could not be assigned to columns
        // reliably.
        if (!result.faults.empty()) return result;
    }

    // Formatted address to the line that gave it first. A third use of an address therefore also
    // refers to the first line.
    std::unordered_map<std::string, int> macLines, ipLines;
    for (std::size_t r = nHeader + 1; r < records.size(); ++r) {
        const CsvRecord& rec = records[r];
        if (isBlank(rec)) continue;  // a blank line, or a row of empty cells
        // Cells past the named columns (a spreadsheet's empty columns) must be empty.
        const bool bExtraEmpty = rec.fields.size() >= columns.size() &&
                                 std::all_of(rec.fields.begin() + static_cast<std::ptrdiff_t>(columns.size()),
                                             rec.fields.end(), [](const std::string& f) { return Trimmed(f).empty(); });
        if (!bExtraEmpty) {
            fault(rec.nLine, "",
                  fmt::format("{} values, but the header names {} columns{}", rec.fields.size(), columns.size(),
                              separator == ';' ? " (separated by ';')" : ""));
            // The cells cannot be matched to columns, so the row is left out entirely and its
            // addresses do not take part in the search for duplicates.
            continue;
        }
        (void)nHeaderFields;
        DeviceRow row;
        row.nLine = rec.nLine;
        bool bRowOk = true;
        bool bHaveMac = false, bHaveIp = false;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const auto [kind, nPort] = columns[c];
            const bool bSecret = kind == Column::Password || kind == Column::WebPassword;
            // Passwords are taken as the CSV reader delivers them, since spaces can be part of
            // them; the other cells are trimmed.
            const std::string value = bSecret ? rec.fields[c] : Trimmed(rec.fields[c]);
            // Marks the row as unusable but lets the loop go on, so the remaining cells of the
            // same row are checked too.
            auto bad = [&](const std::string& field, std::string reason) {
                fault(rec.nLine, field, std::move(reason));
                bRowOk = false;
            };
            // An empty cell gives nullopt without a fault: the value is optional, and the
            // profile's value applies later.
            auto address = [&](const char* field) -> std::optional<CIpAddress> {
                if (value.empty()) return std::nullopt;
                std::string error;
                auto ip = ParseIpv4Text(value, error);
                if (!ip) bad(field, error);
                return ip;
            };
            switch (kind) {
            case Column::Mac: {
                const auto mac = ParseMacText(value);
                if (!mac) {
                    bad("mac", "\"" + value + "\" is not a MAC address such as 00:20:4A:12:34:56 (00-20-4A-12-34-56, "
                               "00204A123456 and 0020.4A12.3456 are read too)");
                } else if (mac->IsZero() || mac->IsBroadcast()) {
                    // The zero address and the broadcast address are well-formed, but a row has to
                    // lead to a single device.
                    bad("mac", mac->Format() + " does not name one device");
                } else {
                    row.mac = *mac;
                    bHaveMac = true;
                }
                break;
            }
            case Column::Ip:
                // The address is required, so an empty cell is caught before address() would
                // accept it as an absent value.
                if (value.empty()) {
                    bad("ip", std::string(Str<5081>()));
                } else if (auto ip = address("ip")) {
                    row.ip = *ip;
                    bHaveIp = true;
                }
                break;
            case Column::Mask:
                row.subnetMask = address("mask");
                if (row.subnetMask) {
                    if (std::string p = SubnetMaskProblem(*row.subnetMask); !p.empty()) bad("mask", p);
                }
                break;
            case Column::Gateway: row.gateway = address("gateway"); break;
            case Column::Dns: row.dns = address("dns"); break;
            case Column::HostName:
                if (!value.empty()) {
                    if (std::string p = HostNameProblem(value); !p.empty()) bad("hostname", p);
                    // Stored even after a fault; the row is then dropped as a whole through
                    // bRowOk.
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
            case Column::WebPassword:
                if (!value.empty()) {
                    const char* name = kind == Column::Password ? "password" : "web_password";
                    // The fault leaves the value out, unlike those for MAC and IP addresses, so a
                    // rejected password is not repeated in messages. The 255 bytes match the limit
                    // of the QLNX requests, which send the password's length in one byte.
                    if (HasControl(value) || value.size() > 255)
                        bad(name, "contains a control character or is longer than 255 bytes");
                    (kind == Column::Password ? row.strPassword : row.strWebPassword) = value;
                    // Describes the table, not the row: it stays set even if this row is dropped.
                    table.bHasPasswords = true;
                }
                break;
            case Column::Ignored: break;
            case Column::PortDescription:
                if (!value.empty()) {
                    const std::string field = fmt::format("port{}_description", nPort);
                    if (std::string p = PortDescriptionProblem(value); !p.empty()) bad(field, p);
                    // Only cells with text get an entry, which lets a table with more port columns
                    // than the profile has ports pass as long as the extra cells are empty.
                    row.portDescriptions[nPort] = value;
                }
                break;
            }
        }
        if (bHaveMac) {
            // Compares the formatted address, not the cell text, so 00:20:4A:12:34:56 and
            // 0020.4A12.3456 count as the same device. Rows with faults in other cells take part
            // as well.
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
        // Rows keep the order of the table, and a row with a fault is left out, so rowsRead holds
        // usable rows only.
        if (bRowOk && bHaveMac && bHaveIp) table.rows.push_back(std::move(row));
    }
    // Tested only when there are no faults: if all rows were rejected, their own faults already
    // explain the empty table.
    if (result.faults.empty() && table.rows.empty())
        fault(records[nHeader].nLine, "", "the table names no device (only a header)");
    if (result.faults.empty())
        result.table = std::move(table);
    else
        result.rowsRead = std::move(table);
    return result;
}

DeviceTableLoad LoadDeviceTable(const std::string& path, char separator) {
    DeviceTableLoad result;
    std::string text;
    std::string error;
    if (!ReadWholeFile(path, kMaxTableBytes, text, error)) {
        result.faults.push_back({path, 0, "", error});
        return result;
    }
    return ParseDeviceTable(text, path, separator);
}

// Checks the settings a row would get once the profile fills its gaps. The row's value wins, and
// the profile's is used only when the row has none.
InputFaults CheckRowSettings(const CProfile& profile, const DeviceRow& row, const std::string& strTableFile) {
    InputFaults faults;
    const ProfileNetwork& n = profile.network;
    auto field = [](const std::optional<CIpAddress>& rowValue, const std::optional<CIpAddress>& profileValue,
                    bool bZeroIsBlank) {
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
    // With no mask known, a default IpSettingsCheck takes the place of the result, and the test
    // below has to read it as passed.
    const IpSettingsCheck check = bMaskKnown ? CheckIpSettings(input) : IpSettingsCheck{};
    if (!check) {
        std::string column = FieldForFocus(check.nFocusId);
        // The row is named in the fault either way, so the note tells the reader that the cell is
        // empty and the value to change is in the profile. The ip column is missing here because
        // each row brings its own address.
        const bool bFromProfile = (column == "mask" && !row.subnetMask) || (column == "gateway" && !row.gateway) ||
                                  (column == "dns" && !row.dns) || (column == "domain" && !row.strDomain) ||
                                  (column == "hostname" && !row.strHostName);
        if (bFromProfile) column += " (the profile's value)";
        std::string reason = LoadString(check.nMessageId);
        // The message text alone does not say which mask was meant, so a completely filled one is
        // put in front of it.
        if (check.nFocusId == ipcheck::kCtrlSubnetMask && input.mask.nFilled == 4)
            reason = CIpAddress(input.mask.nValue).Format() + ": " + reason;
        faults.push_back({strTableFile, row.nLine, column, reason});
    }
    // The header accepts port numbers up to kMaxProfilePorts, but this profile may have fewer:
    // with 2 ports, text in port3_description is a fault.
    for (const auto& [nPort, text] : row.portDescriptions) {
        if (nPort > profile.nPortCount)
            faults.push_back({strTableFile, row.nLine, fmt::format("port{}_description", nPort),
                              fmt::format("the profile has {} ports", profile.nPortCount)});
    }
    return faults;
}

// Looks for devices that would end up with the same host name, which happens when two rows give
// the same name or when several rows leave it to the profile.
InputFaults CheckHostNames(const CProfile& profile, const CDeviceTable& table) {
    InputFaults faults;
    std::map<std::string, int> seen;  // lower-case name -> line
    std::vector<int> takingProfiles;
    for (const DeviceRow& row : table.rows) {
        if (!row.strHostName) {
            // Such a row gets the profile's name. One of them is fine, so the lines are collected
            // and judged after the loop.
            if (profile.network.strHostName && !profile.network.strHostName->empty()) takingProfiles.push_back(row.nLine);
            continue;
        }
        std::string key = *row.strHostName;
        // Host names are compared without regard to case, so Door1 and door1 collide; the fault
        // shows the name as the row wrote it.
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto [it, bNew] = seen.emplace(key, row.nLine);
        if (!bNew)
            faults.push_back({table.strFile, row.nLine, "hostname",
                              fmt::format("{} is also the host name on line {}; each device needs its own",
                                          *row.strHostName, it->second)});
    }
    if (takingProfiles.size() > 1)
        faults.push_back({table.strFile, takingProfiles[1], "hostname",
                          fmt::format("this row and line {} both take the profile's host name {}; give each row its "
                                      "own",
                                      takingProfiles[0], *profile.network.strHostName)});
    return faults;
}

}  // namespace kvr::fleet
