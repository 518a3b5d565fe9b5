/*
 * Collects slash options and their values from the command line into a map, then decides from that
 * map whether the program goes on. The decision uses a parser of its own, so no options carry over
 * from one call to the next. The banner and the version line take their wording from the string
 * table.
 */
#include "core/common/options.h"

#include "core/common/string_table.h"

namespace kvr {

bool COptionParser::IsOption(const char* argument) {
    // The tests run left to right, so an empty argument is not read past its terminator. "/?" and
    // "/debug" are options; "/" and "/24" are plain values.
    if (argument == nullptr || argument[0] != '/' || argument[1] == '\0') return false;
    return !(argument[1] >= '0' && argument[1] <= '9');
}

int COptionParser::Parse(int argc, const char* const* argv) {
    if (argv == nullptr) return GetOptionCount();
    std::string current;
    bool bHaveCurrent = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (IsOption(argument)) {
            current = argument;
            bHaveCurrent = true;
            std::vector<std::string> values;
            // "/debug /x 5 6" leaves /debug without values; /x takes 5 here and 6 in the branch
            // below.
            if (i + 1 < argc && argv[i + 1] != nullptr && !IsOption(argv[i + 1])) {
                values.emplace_back(argv[i + 1]);
                ++i;
            }
            m_options.try_emplace(current, std::move(values));  // an existing entry stays as it is
        } else if (argument != nullptr && bHaveCurrent) {
            // Arguments ahead of the first option do not get here and are dropped.
            auto it = m_options.find(current);
            if (it != m_options.end()) it->second.emplace_back(argument);
        }
    }
    return GetOptionCount();
}

bool COptionParser::HasOption(std::string_view option) const { return m_options.find(option) != m_options.end(); }

const std::vector<std::string>* COptionParser::GetValues(std::string_view option) const {
    auto it = m_options.find(option);
    return it != m_options.end() ? &it->second : nullptr;
}

bool ParseOptions(int argc, const char* const* argv, bool* pbDebug, std::ostream& out) {
    if (pbDebug == nullptr) return false;
    COptionParser parser;
    if (parser.Parse(argc, argv) > 0) {
        // "/?" wins over "/debug" and leaves *pbDebug untouched.
        if (parser.HasOption("/?")) {
            PrintBanner(out);
            return false;
        }
        *pbDebug = parser.HasOption("/debug");
        return true;
    }
    // No option was found: a lone "24" ends the program, while an empty command line lets it run.
    if (argc > 1) {
        PrintBanner(out);
        return false;
    }
    return true;
}

void PrintBanner(std::ostream& out) {
    out << '\n' << std::flush;
    out << Str<10>() << '\n' << std::flush;
    out << FormatString(5097, kBannerVersion) << '\n' << std::flush;
    out << Str<13>() << '\n' << std::flush;
}

std::string GetVersionText() {
#ifdef KVR_PRODUCT_VERSION
    return FormatString(5097, std::string(KVR_PRODUCT_VERSION));
#else
    return {};
#endif
}

}  // namespace kvr
