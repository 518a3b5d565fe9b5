// Build-time generator: turns a string-table resource file into a C++ header
// holding a sorted constexpr table.
//
// Input format, one entry per line:
//     <id><TAB><text>
// Blank lines and lines starting with '#' are ignored. In <text> the escapes
// \n \r \t \\ and \" are understood; any other backslash sequence is an error.
// Duplicate ids, ids outside 0..65535 and malformed lines stop the build with
// the file name and line number.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
    long id;
    std::string text;
    int line;
};

bool Unescape(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= in.size()) return false;
        switch (in[i]) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            default: return false;
        }
    }
    return true;
}

std::string CppLiteral(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\%03o", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: strgen INPUT OUTPUT TABLE_NAME\n";
        return 2;
    }
    const std::string input = argv[1], output = argv[2], name = argv[3];
    std::ifstream in(input);
    if (!in) {
        std::cerr << input << ": cannot open\n";
        return 1;
    }
    std::vector<Entry> entries;
    std::string line;
    int lineNo = 0;
    bool ok = true;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        Entry e{};
        e.line = lineNo;
        std::string idText = line.substr(0, tab);
        char* end = nullptr;
        e.id = std::strtol(idText.c_str(), &end, 10);
        if (tab == std::string::npos || idText.empty() || *end != '\0' || e.id < 0 || e.id > 65535) {
            std::cerr << input << ":" << lineNo << ": expected <id><TAB><text>\n";
            ok = false;
            continue;
        }
        if (!Unescape(line.substr(tab + 1), e.text)) {
            std::cerr << input << ":" << lineNo << ": bad escape sequence\n";
            ok = false;
            continue;
        }
        entries.push_back(std::move(e));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    for (size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].id == entries[i - 1].id) {
            std::cerr << input << ":" << entries[i].line << ": duplicate id " << entries[i].id
                      << " (first on line " << entries[i - 1].line << ")\n";
            ok = false;
        }
    }
    if (!ok) return 1;

    std::ostringstream os;
    os << "// Generated from " << input << " by strgen. Do not edit.\n"
       << "#pragma once\n#include <array>\n#include <string_view>\n#include \"core/common/string_table_entry.h\"\n\n"
       << "namespace kvr::generated {\n\n"
       << "inline constexpr std::array<StringTableEntry, " << entries.size() << "> " << name << "{{\n";
    for (const auto& e : entries) os << "    {" << e.id << ", " << CppLiteral(e.text) << "},\n";
    os << "}};\n\n}  // namespace kvr::generated\n";

    // Only rewrite when the content changed, so that unrelated rebuilds stay quiet.
    std::ifstream old(output);
    std::stringstream oldContent;
    oldContent << old.rdbuf();
    if (oldContent.str() != os.str()) {
        std::ofstream out(output);
        out << os.str();
        if (!out) {
            std::cerr << output << ": cannot write\n";
            return 1;
        }
    }
    return 0;
}
