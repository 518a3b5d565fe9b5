// Command-line options and the banner.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/options.h"

namespace kvr {
namespace {

// Compared byte for byte with what PrintBanner writes, including the leading blank line and the
// single newline at the end, so a change of version or wording has to be made here too.
const char* const kBanner =
    "\nKVR Device Setup Wizard\nVersion 1.0.2.0\nCopyright (C) 2002-2003 KVR Systems. All rights reserved.\n";

// Puts a program name at index 0, so real arguments start at 1. Only pointers are stored; the
// callers pass string literals, which outlive the vector.
std::vector<const char*> Argv(std::initializer_list<const char*> args) {
    std::vector<const char*> argv = {"kvrwiz"};
    argv.insert(argv.end(), args);
    return argv;
}

TEST(Options, Banner) {
    std::ostringstream out;
    PrintBanner(out);
    EXPECT_EQ(out.str(), kBanner);
}

// The rows fit one rule: go on with no arguments at all, or with at least one option and no exact
// "/?". So "word" alone ends the program, but "word /debug" runs. When "/?" is present, debug
// stays false even if "/debug" came first.
TEST(Options, ParseOptions) {
    struct Case {
        std::vector<const char*> args;  // after the program name
        bool goOn;
        bool debug;
    } cases[] = {
        {{}, true, false},
        {{"/debug"}, true, true},
        {{"/DEBUG"}, true, false},
        {{"/Debug"}, true, false},
        {{"/?"}, false, false},
        {{"/?", "/debug"}, false, false},
        {{"/debug", "/?"}, false, false},
        {{"word"}, false, false},
        {{"/1"}, false, false},
        {{"/"}, false, false},
        {{"-debug"}, false, false},
        {{"-?", "x"}, false, false},
        {{"/other"}, true, false},
        {{"/other", "/debug"}, true, true},
        {{"word", "/debug"}, true, true},
        {{"/other", "/?"}, false, false},
        {{"/x", "/?x"}, true, false},           // "/?x" is another option
        {{"/debug", "value", "more"}, true, true},
        {{"/x", "/debug", "/x"}, true, true},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"kvrwiz"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string joined;
        for (const char* a : c.args) joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        bool debug = false;
        std::ostringstream out;
        EXPECT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), &debug, out), c.goOn);
        EXPECT_EQ(debug, c.debug);
        EXPECT_EQ(out.str(), c.goOn ? "" : kBanner);  // the banner exactly when the program ends
    }
    // A null debug pointer also gives false, but without the banner, unlike the refusals in the
    // table.
    std::ostringstream out;
    const auto argv = Argv({"/debug"});
    EXPECT_FALSE(ParseOptions(static_cast<int>(argv.size()), argv.data(), nullptr, out));
    EXPECT_EQ(out.str(), "");
}

// An option is a slash followed by at least one character that is not a digit, so "//" and "/ "
// count while "/9" does not.
TEST(Options, IsOption) {
    struct Case {
        const char* arg;
        bool option;
    } cases[] = {
        {nullptr, false}, {"", false}, {"/", false},   {"/a", true},   {"/?", true},  {"/0x", false},
        {"/9", false},    {"-a", false}, {"a/b", false}, {"//", true}, {"/ ", true},
    };
    for (const auto& c : cases) EXPECT_EQ(COptionParser::IsOption(c.arg), c.option) << (c.arg ? c.arg : "null");
}

TEST(Options, ParserCollectsValues) {
    COptionParser parser;
    const auto argv = Argv({"ignored", "/a", "1", "2", "/b", "/a", "3", "/5", "-x"});
    // Three option arguments give 2, because the repeated "/a" adds no entry. "ignored" precedes
    // every option and is dropped; "/5" and "-x" are not options, so they become values.
    EXPECT_EQ(parser.Parse(static_cast<int>(argv.size()), argv.data()), 2);
    EXPECT_TRUE(parser.HasOption("/a"));
    EXPECT_TRUE(parser.HasOption("/b"));
    EXPECT_FALSE(parser.HasOption("/A"));
    EXPECT_FALSE(parser.HasOption("ignored"));
    // The second "/a" takes "3" as its first value but the stored entry stays
    // as it was; later plain arguments join the stored entry.
    EXPECT_EQ(*parser.GetValues("/a"), (std::vector<std::string>{"1", "2", "/5", "-x"}));
    // An option given without values has an empty list; one that was not given has a null pointer.
    EXPECT_TRUE(parser.GetValues("/b")->empty());
    EXPECT_EQ(parser.GetValues("/c"), nullptr);
}

}  // namespace
}  // namespace kvr
