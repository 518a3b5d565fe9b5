// The tables kvrctl writes, opened in a real spreadsheet: LibreOffice Calc,
// headless, with a private HOME. Device texts that a spreadsheet would take
// for formulas stay text cells, and a table saved back by Calc reads to the
// same values, so that plan sees no change. kvrctl and kvrsim run as
// programs on loopback (inside the test's private network namespace).
// Skipped when soffice (Debian package libreoffice-calc) is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/integration/kvrctl_process.h"
#include "tests/integration/sim_process.h"

namespace kvr {
namespace {

using nlohmann::json;
using test::CtlResult;

constexpr const char* kSoffice = "/usr/bin/soffice";
constexpr uint16_t kQlnxPort = 23719;
constexpr uint16_t kHttpPort = 18719;

std::string Mac(int n) { return fmt::format("00:20:4A:19:00:{:02X}", n); }
std::string Ip(int n) { return fmt::format("127.0.19.{}", n); }

const char* kProfile = R"({
  "format": "kvrwiz-profile", "version": 1, "product": "Zarn Hub 4", "portCount": 4,
  "network": {"mode": "static"},
  "ports": [{"port": 1, "scenario": "tcp-server", "baudRate": 19200, "parity": "even"}]})";

// Host names and domains of the site's devices (1 and 2), and texts a
// device may report that a spreadsheet takes for formulas or, without the
// guard, for numbers (-1e3 would come back as -1000, -2.50 as -2.5).
const std::map<int, std::pair<std::string, std::string>> kNames = {
    {1, {"till-1", "plant.example"}},
    {2, {"till-2", "plant.example"}},
    {3, {"=1+1", "@SUM(A1)"}},
    {4, {"=HYPERLINK(\"http://x\",\"y\")", "+49 30 1234"}},
    {5, {"-1e3", "-2.50"}},
};

std::string ReadFile(const std::string& path) { return test::CKvrctl::ReadFile(path); }

// The cells of the first sheet of an ODS file: text and whether Calc holds
// it as a string; and whether any cell holds a formula.
struct OdsCells {
    std::vector<std::pair<std::string, bool>> cells;
    bool bFormula = false;
    bool Has(const std::string& text) const {
        for (const auto& [t, bString] : cells)
            if (t == text) return bString;
        return false;
    }
};

std::string XmlText(std::string s) {
    const std::pair<const char*, const char*> entities[] = {
        {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1))
            s.replace(at, std::string_view(from).size(), to);
    return s;
}

class CalcRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kSoffice, X_OK) != 0)
            GTEST_SKIP() << "SKIPPED: LibreOffice Calc (soffice, Debian package libreoffice-calc) is not installed";
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
        char templ[] = "/tmp/kvr-calc-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
        std::filesystem::create_directories(m_dir + "/home");
        m_ctl = std::make_unique<test::CKvrctl>(
            m_dir, fmt::format("[qlnx]\ninterfaces = 127.0.0.1\nport = {}\n[web]\nport = {}\n"
                               "[timing]\nsilence_ms = 300\nreply_wait_ms = 3000\npause_ms = 100\n"
                               "pass_limit_ms = 5000\nwait_for_device_s = 2\n",
                               kQlnxPort, kHttpPort));
        std::ofstream(m_dir + "/profile.json") << kProfile;
        json devices = json::array();
        for (const auto& [n, names] : kNames)
            devices.push_back({{"mac", Mac(n)},  {"product", "Zarn Hub 4"}, {"ports", 4},
                               {"level", "network"}, {"ip", Ip(n)},        {"mask", "255.0.0.0"},
                               {"hostname", names.first}, {"domain", names.second}});
        std::ofstream(m_dir + "/devices.json") << json{{"devices", devices}}.dump();
        ASSERT_TRUE(m_sim.Start({"--devices", m_dir + "/devices.json"}, kQlnxPort, kHttpPort))
            << m_sim.Error();
    }
    void TearDown() override {
        m_sim.Stop();
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }

    // soffice --headless with the test's own HOME (its profile made there),
    // converting `files` into `outdir`. Calc reads CSV as its import
    // dialog's defaults do (',' and '"', UTF-8) and writes CSV the same way.
    void Convert(const std::string& to, const std::vector<std::string>& files, const std::string& outdir) {
        std::vector<std::string> argv = {kSoffice, "--headless", "--norestore", "--nolockcheck", "--nodefault"};
        if (files.front().ends_with(".csv")) argv.push_back("--infilter=CSV:44,34,76,1");
        argv.insert(argv.end(), {"--convert-to", to, "--outdir", outdir});
        argv.insert(argv.end(), files.begin(), files.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::vector<std::string> env = {"HOME=" + m_dir + "/home", "PATH=/usr/bin:/bin", "LANG=en_US.UTF-8"};
        std::vector<char*> cenv;
        for (auto& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = m_dir + "/soffice.log";
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, kSoffice, &actions, nullptr, cargv.data(), cenv.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(log);
        for (const std::string& file : files) {
            const std::string stem = std::filesystem::path(file).stem().string();
            const std::string ext = to.substr(0, to.find(':'));
            ASSERT_TRUE(std::filesystem::exists(outdir + "/" + stem + "." + ext)) << ReadFile(log);
        }
    }

    OdsCells Cells(const std::string& ods) {
        const std::string xml = m_dir + "/content.xml";
        EXPECT_EQ(std::system(("unzip -p " + ods + " content.xml > " + xml).c_str()), 0);
        const std::string text = ReadFile(xml);
        OdsCells out;
        out.bFormula = text.find("table:formula=") != std::string::npos;
        static const std::regex cell(R"(<table:table-cell([^>]*[^/])>(.*?)</table:table-cell>)");
        static const std::regex para(R"(<text:p>(.*?)</text:p>)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), cell); it != std::sregex_iterator(); ++it) {
            std::smatch p;
            const std::string inner = (*it)[2].str();
            if (!std::regex_search(inner, p, para)) continue;
            out.cells.emplace_back(XmlText(p[1].str()),
                                   (*it)[1].str().find("office:value-type=\"string\"") != std::string::npos);
        }
        return out;
    }

    std::string m_dir;
    std::unique_ptr<test::CKvrctl> m_ctl;
    test::CSimProcess m_sim;
};

TEST_F(CalcRoundTrip, FormulaLikeDeviceTextsStayTextAndComeBackUnchanged) {
    // The inventory of every device, and a site table of the devices whose
    // names plan takes (the others' names are no host names).
    const CtlResult discover = m_ctl->Run({"discover", "--csv"});
    ASSERT_EQ(discover.nExit, 0) << discover.err;
    std::filesystem::create_directories(m_dir + "/in");
    std::ofstream(m_dir + "/in/inventory.csv") << discover.out;
    std::istringstream lines(discover.out);
    std::string site;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("mac,", 0) == 0 || line.rfind(Mac(1), 0) == 0 || line.rfind(Mac(2), 0) == 0) site += line + "\n";
    std::ofstream(m_dir + "/in/site.csv") << site;
    // kvrctl results of the site table: a results file with device texts
    // that look like formulas.
    std::ofstream(m_dir + "/in/site.csv.results.jsonl")
        << json{{"mac", Mac(1)}, {"line", 2}, {"ip", Ip(1)}, {"hostname", "-1e3"}, {"outcome", "failed"},
                {"message", "=cmd|' /C calc'!A0"}, {"time", "2026-12-18T03:00:00Z"}, {"profile", "@line.json"},
                {"ports", "+1"}}
               .dump()
        << "\n";
    const CtlResult results = m_ctl->Run({"results", "--devices", m_dir + "/in/site.csv", "--csv"});
    ASSERT_EQ(results.nExit, 1) << results.err;
    std::ofstream(m_dir + "/in/results.csv") << results.out;

    Convert("ods", {m_dir + "/in/inventory.csv", m_dir + "/in/site.csv", m_dir + "/in/results.csv"}, m_dir + "/ods");
    if (HasFatalFailure()) return;
    for (const char* name : {"inventory", "site", "results"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Cells(m_dir + "/ods/" + name + ".ods").bFormula) << "a cell became a formula";
    }
    const OdsCells inventory = Cells(m_dir + "/ods/inventory.ods");
    for (const auto& [n, names] : kNames) {
        for (const std::string& text : {names.first, names.second}) {
            const bool bGuarded = std::string("=+-@").find(text[0]) != std::string::npos;
            EXPECT_TRUE(inventory.Has(bGuarded ? "'" + text : text)) << text;
        }
    }
    const OdsCells report = Cells(m_dir + "/ods/results.ods");
    for (const char* text : {"'=cmd|' /C calc'!A0", "'@line.json", "'+1"}) EXPECT_TRUE(report.Has(text)) << text;

    // Saved back as CSV by Calc: the same values.
    Convert("csv:Text - txt - csv (StarCalc):44,34,76,1",
            {m_dir + "/ods/inventory.ods", m_dir + "/ods/site.ods"}, m_dir + "/back");
    if (HasFatalFailure()) return;
    auto plan = [&](const std::string& table) {
        const CtlResult r = m_ctl->Run(
            {"plan", "--profile", m_dir + "/profile.json", "--devices", table, "--results", m_dir + "/none.jsonl", "--json"});
        EXPECT_EQ(r.nExit, 0) << r.err;
        return json::parse(r.out, nullptr, false);
    };
    const json before = plan(m_dir + "/in/site.csv");
    const json after = plan(m_dir + "/back/site.csv");
    ASSERT_TRUE(before.is_object() && after.is_object());
    ASSERT_EQ(before["devices"].size(), 2u);
    ASSERT_EQ(after["devices"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(after["devices"][i]["status"], "ready");
        EXPECT_EQ(after["devices"][i]["rowDigest"], before["devices"][i]["rowDigest"]);
        EXPECT_EQ(after["devices"][i]["hostname"], kNames.at(int(i) + 1).first);
        // Nothing of the device's own values changes; only the profile's ports go out.
        EXPECT_EQ(after["devices"][i]["changes"], json::array({"ports 1-4 from the profile"}));
    }
    // The inventory's formula-like names come back as the devices reported
    // them (and are no host names), not as what a formula computed.
    const CtlResult faults = m_ctl->Run({"plan", "--profile", m_dir + "/profile.json", "--devices",
                                         m_dir + "/back/inventory.csv", "--results", m_dir + "/none.jsonl"});
    EXPECT_EQ(faults.nExit, 2) << faults.out << faults.err;
    for (const char* held : {"(the cell holds \"=1+1\")", "(the cell holds \"@SUM(A1)\")",
                             "(the cell holds \"=HYPERLINK(\"http://x\",\"y\")\")", "(the cell holds \"+49 30 1234\")",
                             "(the cell holds \"-1e3\")"})
        EXPECT_NE(faults.err.find(held), std::string::npos) << held << "\n" << faults.err;
    EXPECT_EQ(faults.err.find(":2: hostname"), std::string::npos) << faults.err;
}

}  // namespace
}  // namespace kvr
