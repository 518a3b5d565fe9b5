#pragma once
// Command-line options of the wizard (and of the launcher, which passes its
// arguments on): "/?" prints the banner and ends, "/debug" adds the device
// commands to the configuration report.
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// Options are arguments of two or more characters that start with "/" whose
// second character is not a digit. An option takes the next argument as its
// first value when that is no option; later non-option arguments are appended
// to the current option's values. Keys are case-sensitive, stored once.
class COptionParser {
public:
    // argv[0] is the program name and is not looked at. Returns the number of
    // distinct options recorded (over all calls).
    int Parse(int argc, const char* const* argv);

    bool HasOption(std::string_view option) const;
    // The values recorded for `option`, or nullptr when it was not given.
    const std::vector<std::string>* GetValues(std::string_view option) const;
    int GetOptionCount() const { return static_cast<int>(m_options.size()); }

    static bool IsOption(const char* argument);

private:
    std::map<std::string, std::vector<std::string>, std::less<>> m_options;
};

// Evaluates the command line. Returns false when the program must end:
// "/?" given, or arguments that hold no option (the banner is written to
// `out` in both cases), or pbDebug null. Otherwise sets *pbDebug to whether
// "/debug" was given (unchanged without arguments) and returns true.
bool ParseOptions(int argc, const char* const* argv, bool* pbDebug, std::ostream& out = std::cout);

// Writes the banner: an empty line, the product title, the version line and
// the copyright line, each ended by a line feed and flushed.
void PrintBanner(std::ostream& out = std::cout);

// "Version <product version>" of this program (the About box's line).
std::string GetVersionText();

// The fixed version text of the banner.
constexpr const char* kBannerVersion = "1.0.2.0";

}  // namespace kvr
