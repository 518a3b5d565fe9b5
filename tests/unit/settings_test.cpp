#include "common/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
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
}

TEST(Settings, FileOverridesAndKeepsUnknownEntries) {
    auto r = ParseSettings(
        "; comment\n[qlnx]\nfactory_password = secret\ninterfaces = 127.0.0.1, 127.0.0.2\nport=40000\n"
        "[timing]\nsilence_ms = 50\n[browser]\nanchor_color = 0,0,255\n",
        "test.conf");
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.settings.strFactoryPassword, "secret");
    EXPECT_EQ(r.settings.interfaces, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(r.settings.nQlnxPort, 40000);
    EXPECT_EQ(r.settings.nSilenceMs, 50);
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
    };
    for (const auto& c : cases) {
        auto r = ParseSettings(c.text, "bad.conf");
        ASSERT_FALSE(r.errors.empty()) << c.text;
        EXPECT_EQ(r.errors.front().rfind(c.expectedError, 0), 0u) << r.errors.front();
        EXPECT_EQ(r.settings.nSilenceMs, 1000);
        EXPECT_TRUE(r.settings.interfaces.empty());
        EXPECT_EQ(r.settings.nQlnxPort, 2362) << c.text;
    }
}

TEST(Settings, MissingFileGivesDefaultsWithoutError) {
    auto r = LoadSettings("/nonexistent/kvrwiz.conf");
    EXPECT_FALSE(r.bFileFound);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.settings.strFactoryPassword, "qhmwk47");
}

TEST(Settings, LoadsFromDisk) {
    std::string path = ::testing::TempDir() + "kvr_settings_test.conf";
    {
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
