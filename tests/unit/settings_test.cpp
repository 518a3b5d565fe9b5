/*
 * Checks how settings are parsed from text, loaded from disk and located through the environment.
 * ParseSettings gets its text directly, with a name that appears only in its messages, so syntax
 * and range rules need no disk; LoadSettings adds the checks on the path itself. In the failing
 * cases the result must still carry usable default settings beside its errors. The tests on disk
 * work below the gtest temporary folder and remove what they made, and the last test changes
 * process-wide environment variables and puts them back.
 */
#include "core/common/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include <filesystem>
#include <fstream>

namespace kvr {
namespace {

TEST(Settings, DefaultsAreTheProductValues) {
    CSettings s;
    EXPECT_EQ(s.strFactoryPassword, "qhmwk47");
    EXPECT_EQ(s.strWebDefaultPassword, "wxkq");
    EXPECT_TRUE(s.interfaces.empty());
    EXPECT_EQ(s.nQlnxPort, 2362);
    EXPECT_EQ(s.strQlnxGroup, "224.0.5.128");
    EXPECT_EQ(s.nSilenceMs, 1000);
    EXPECT_EQ(s.nReplyWaitMs, 15000);
    EXPECT_EQ(s.nPauseMs, 2000);
    EXPECT_EQ(s.nHttpPort, 80);
    EXPECT_EQ(s.nLocalPort, 0) << "the system chooses the local port";
}

TEST(Settings, FileOverridesAndKeepsUnknownEntries) {
    auto r = ParseSettings(
        "; comment\n[qlnx]\nfactory_password = secret\ninterfaces = 127.0.0.1, 127.0.0.2\nport=40000\n"
        "local_port = 2363\n"
        "[timing]\nsilence_ms = 50\nanswered_grace_ms = 0\n[browser]\nanchor_color = 0,0,255\n",
        "test.conf");
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.settings.strFactoryPassword, "secret");
    // The list is split at the comma and the blanks around each address are dropped, while
    // browser.anchor_color below keeps its commas as one plain string.
    EXPECT_EQ(r.settings.interfaces, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(r.settings.nQlnxPort, 40000);
    EXPECT_EQ(r.settings.nLocalPort, 2363);
    EXPECT_EQ(r.settings.nSilenceMs, 50);
    EXPECT_EQ(r.settings.nAnsweredGraceMs, 0);
    // An entry without a field of its own stays reachable as "section.key"; the second argument of
    // Get is the answer for an absent one.
    EXPECT_EQ(r.settings.Get("browser.anchor_color"), "0,0,255");
    EXPECT_EQ(r.settings.Get("browser.missing", "x"), "x");
}

TEST(Settings, BadEntriesNameFileAndLineAndKeepDefaults) {
    struct Case {
        const char* text;
        const char* expectedError;
    } cases[] = {
        {"[qlnx]\nport = 99999\n", "bad.conf:2: \"port\" must be a port number"},
        {"[timing]\n\nsilence_ms = soon\n", "bad.conf:3: \"silence_ms\" must be a whole number"},
        {"[qlnx]\ninterfaces = 127.0.0.1, eth0\n", "bad.conf:2: \"eth0\" is not an IPv4 address"},
        {"[qlnx\nport = 1\n", "bad.conf:1: not a \"[section]\""},
        {"[web]\nthis line has no equals sign\n", "bad.conf:2: not a \"[section]\""},
        {"[qlnx]\ngroup = 192.0.2.1\n", "bad.conf:2: \"192.0.2.1\" is not an IPv4 multicast address"},
        {"[qlnx]\nlocal_port = 65536\n", "bad.conf:2: \"local_port\" must be 0 (chosen by the system)"},
        {"[qlnx]\nlocal_port = -1\n", "bad.conf:2: \"local_port\" must be 0"},
        {"[qlnx]\ngroup = 240.0.0.1\n", "bad.conf:2: \"240.0.0.1\" is not an IPv4 multicast address"},
    };
    for (const auto& c : cases) {
        auto r = ParseSettings(c.text, "bad.conf");
        // Stops the test here on an empty list, since front() below would then be undefined
        // behaviour.
        ASSERT_FALSE(r.errors.empty()) << c.text;
        // rfind with position 0 can match only at the start, so this is a prefix test: the message
        // may go on after the expected part.
        EXPECT_EQ(r.errors.front().rfind(c.expectedError, 0), 0u) << r.errors.front();
        EXPECT_EQ(r.settings.nSilenceMs, 1000);
        EXPECT_TRUE(r.settings.interfaces.empty());
        EXPECT_EQ(r.settings.nQlnxPort, 2362) << c.text;
        EXPECT_EQ(r.settings.nLocalPort, 0) << c.text;
        EXPECT_EQ(r.settings.strQlnxGroup, "224.0.5.128") << c.text;
    }
}

// Only a regular file of at most 1 MiB is read; anything else gives the
// defaults and one message, at once (a FIFO without a writer must not block).
TEST(Settings, UnusablePathGivesDefaultsAndOneMessage) {
    const std::string dir = ::testing::TempDir() + "kvr_settings_paths";
    // Leftovers of an aborted run must go first, because mkfifo fails on a name that already
    // exists.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string fifo = dir + "/fifo.conf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir + "/big.conf";
    // The valid entry in front takes 31 bytes, so the file is 31 bytes over the limit. Reading
    // just the allowed part would set the password to "other" and fail the check on the default
    // below. The temporary stream closes at the end of the statement, so the data is written
    // before the load.
    std::ofstream(big) << "[web]\ndefault_password = other\n" << std::string(kMaxSettingsFileBytes, ';');
    const std::string binary = dir + "/binary.conf";
    // The length is given explicitly because a string built from the literal alone would end at
    // the NUL. The 31 bytes reach through "ther" and leave out only the final newline.
    std::ofstream(binary) << std::string("[web]\ndefault_password = o\0ther\n", 31);
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {"/dev/zero", "is a device"},
        {fifo, "is a FIFO"},
        {dir, "is a directory"},
        {big, "is larger than 1048576 bytes"},
        {binary, "NUL"},
    };
    for (const auto& c : cases) {
        const SettingsLoadResult r = LoadSettings(c.path);
        // Exactly one message is expected, and the fatal check also guards the errors[0] accesses
        // that follow.
        ASSERT_EQ(r.errors.size(), 1u) << c.path;
        EXPECT_NE(r.errors[0].find(c.why), std::string::npos) << r.errors[0];
        EXPECT_NE(r.errors[0].find("defaults are used"), std::string::npos) << r.errors[0];
        EXPECT_EQ(r.settings.strWebDefaultPassword, "wxkq");
    }
    std::filesystem::remove_all(dir);
}

TEST(Settings, MissingFileGivesDefaultsWithoutError) {
    auto r = LoadSettings("/nonexistent/kvrwiz.conf");
    // A missing file is a normal case, told apart by bFileFound alone; an existing but unusable
    // path gives an error instead.
    EXPECT_FALSE(r.bFileFound);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.settings.strFactoryPassword, "qhmwk47");
}

TEST(Settings, LoadsFromDisk) {
    std::string path = ::testing::TempDir() + "kvr_settings_test.conf";
    {
        // The inner block closes the stream, which flushes the text to disk before LoadSettings
        // opens the same path.
        std::ofstream out(path);
        out << "[web]\ndefault_password = other\n";
    }
    auto r = LoadSettings(path);
    EXPECT_TRUE(r.bFileFound);
    EXPECT_EQ(r.settings.strWebDefaultPassword, "other");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace kvr

// Where the settings come from: KVR_CONFIG, else an absolute
// XDG_CONFIG_HOME, else an absolute HOME; never a file of the current
// folder, which may be anyone's.
TEST(Settings, DefaultPathIsNeverRelative) {
    // An empty optional means the variable was not set, which differs from set but empty;
    // restoring has to keep that difference.
    struct Saved {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"KVR_CONFIG", "XDG_CONFIG_HOME", "HOME"}) {
        const char* v = std::getenv(name);
        // The value is copied because the pointer from getenv may become invalid once setenv
        // changes the variable.
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    struct Case {
        // In the three variable fields nullptr stands for unset and "" for set but empty. An empty
        // expected path means that no settings file is to be used.
        const char* name;
        const char* config;
        const char* xdg;
        const char* home;
        std::string path;
    };
    const Case cases[] = {
        {"KVR_CONFIG first", "/etc/kvr.conf", "/x", "/h", "/etc/kvr.conf"},
        {"XDG_CONFIG_HOME", nullptr, "/x", "/h", "/x/kvrwiz/kvrwiz.conf"},
        {"HOME", nullptr, nullptr, "/h", "/h/.config/kvrwiz/kvrwiz.conf"},
        {"empty KVR_CONFIG counts as unset", "", nullptr, "/h", "/h/.config/kvrwiz/kvrwiz.conf"},
        {"relative XDG_CONFIG_HOME is ignored", nullptr, "conf", "/h", "/h/.config/kvrwiz/kvrwiz.conf"},
        {"none: no file", nullptr, nullptr, nullptr, ""},
        {"relative HOME: no file", nullptr, nullptr, ".", ""},
        {"empty HOME: no file", nullptr, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unsets on nullptr rather than skipping, so that no value of the previous case or of the
        // caller's environment leaks into this one.
        auto set = [](const char* name, const char* value) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        };
        set("KVR_CONFIG", c.config);
        set("XDG_CONFIG_HOME", c.xdg);
        set("HOME", c.home);
        // A non-fatal check on purpose of the flow: a fatal one would return from the test before
        // the loop at the end restores the environment.
        EXPECT_EQ(kvr::DefaultSettingsPath(), c.path);
    }
    // No path: the defaults, without a message.
    const kvr::SettingsLoadResult none = kvr::LoadSettings("");
    EXPECT_TRUE(none.errors.empty());
    EXPECT_EQ(none.settings.strWebDefaultPassword, "wxkq");
    // Later tests in the same process see the same environment, so each variable goes back to its
    // old value or to unset.
    for (const Saved& s : saved) {
        if (s.value) setenv(s.name.c_str(), s.value->c_str(), 1);
        else unsetenv(s.name.c_str());
    }
}
