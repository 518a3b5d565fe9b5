/*
 * Checks how a command line and an argv are built for kvrwiz, how a program is looked up in
 * folders, and how it is started and waited for. The string cases need no setup. The search and
 * run cases share a fixture that gives each test its own folder under /tmp, fills it with small
 * shell scripts named kvrwiz and deletes it afterwards. Those scripts are real files with real
 * permissions, so lookup and start go through the actual file system and kernel.
 */
#include "core/launcher/wizard_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kvr {
namespace {

namespace fs = std::filesystem;

// An expected value of nullopt means the arguments must be refused, which differs from an accepted
// but short line.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> expected;
};

TEST(LauncherCommandLine, ArgumentsAppendedWithOneSpaceWithinTheLimit) {
    // "kvrwiz" and a space leave 252 characters for one argument.
    const std::string longest(252, 'a');
    // Each argument costs its length plus one space on top of the six characters of "kvrwiz". So 6
    // + 1 + 252 = 259 fits, 6 + 1 + 200 + 1 + 52 = 260 is refused, 84 times "/a" gives 6 + 84 * 3
    // = 258 and fits, and 126 times gives 384 and is refused.
    const CommandLineCase cases[] = {
        {"no arguments", {}, std::string("kvrwiz")},
        {"debug", {"/debug"}, std::string("kvrwiz /debug")},
        {"order kept, no quotes added", {"/x", "two words", "/debug"}, std::string("kvrwiz /x two words /debug")},
        {"empty argument keeps its space", {"", "/debug"}, std::string("kvrwiz  /debug")},
        {"exactly 259 characters", {longest}, "kvrwiz " + longest},
        {"260 characters refused", {longest + "b"}, std::nullopt},
        {"limit reached by a later argument", {std::string(200, 'a'), std::string(52, 'b')}, std::nullopt},
        {"many short arguments up to the limit", std::vector<std::string>(126, "/a"), std::nullopt},
        {"many short arguments within the limit", std::vector<std::string>(84, "/a"),
         [] {
             std::string s = "kvrwiz";
             for (int i = 0; i < 84; ++i) s += " /a";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        const auto line = BuildWizardCommandLine(c.args);
        EXPECT_EQ(line, c.expected) << c.name;
        // Ties the literal lengths in the table to the constant, for accepted lines only.
        if (line) {
            EXPECT_LE(line->size(), kMaxWizardCommandLine) << c.name;
        }
    }
}

TEST(LauncherCommandLine, ArgvKeepsEveryArgumentWhole) {
    // Characters a shell would split, expand or unquote, and an empty argument that must still
    // take its own slot.
    const std::vector<std::string> args{"/debug", "two words", "$HOME", "*", "a;b", "\"q\"", ""};
    const std::vector<std::string> argv = BuildWizardArgv(args);
    // Fatal on purpose: std::equal below reads args.size() elements from the second one on and
    // would run past a shorter argv.
    ASSERT_EQ(argv.size(), args.size() + 1);
    EXPECT_EQ(argv[0], "kvrwiz");
    EXPECT_TRUE(std::equal(args.begin(), args.end(), argv.begin() + 1));
}

class LauncherProgramSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array.
        char templ[] = "/tmp/kvr_launcher_search_XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_root = templ;
    }
    void TearDown() override {
        // With an error_code, a failed removal does not throw out of the teardown.
        std::error_code error;
        fs::remove_all(m_root, error);
    }
    fs::path Folder(const std::string& strName) {
        fs::path folder = m_root / strName;
        fs::create_directories(folder);
        return folder;
    }
    fs::path Program(const std::string& strFolder, const std::string& strText = "#!/bin/sh\nexit 0\n",
                     fs::perms perms = fs::perms::owner_all) {
        fs::path file = Folder(strFolder) / "kvrwiz";
        std::ofstream(file) << strText;
        // The temporary stream is closed at the end of the line before, so the script is complete
        // and no longer open for writing when it is made executable.
        fs::permissions(file, perms);
        return file;
    }
    fs::path m_root;
};

TEST_F(LauncherProgramSearch, OwnFolderFirstThenPathInOrder) {
    const fs::path own = Program("own");
    const fs::path first = Program("first");
    const fs::path second = Program("second");
    const std::string strPath = first.parent_path().string() + ":" + second.parent_path().string();

    EXPECT_EQ(FindProgram("kvrwiz", own.parent_path(), strPath), own);
    EXPECT_EQ(FindProgram("kvrwiz", Folder("empty"), strPath), first);
    EXPECT_EQ(FindProgram("kvrwiz", fs::path(), strPath), first);
    // Here second stands before first, so the order of the entries decides and not the order in
    // which the files were made.
    EXPECT_EQ(FindProgram("kvrwiz", Folder("empty"), second.parent_path().string() + ":" + strPath), second);
    EXPECT_EQ(FindProgram("kvrwiz", Folder("empty"), Folder("empty2").string()), std::nullopt);
    EXPECT_EQ(FindProgram("kvrwiz", Folder("empty"), ""), std::nullopt);
}

TEST_F(LauncherProgramSearch, SkipsWhatCannotRun) {
    Program("notexec", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    // A folder usually has execute permission too, so a check of the permission alone would take
    // this one for the program.
    fs::create_directories(Folder("dir") / "kvrwiz");
    const fs::path good = Program("good");
    const std::string strPath =
        (m_root / "notexec").string() + ":" + (m_root / "dir").string() + ":" + good.parent_path().string();
    // The file without execute permission is met twice, in the own folder and in the first path
    // entry, and the search must go on past both.
    EXPECT_EQ(FindProgram("kvrwiz", m_root / "notexec", strPath), good);
    // A name with a folder in it is never searched.
    EXPECT_EQ(FindProgram("good/kvrwiz", m_root, m_root.string()), std::nullopt);
}

TEST_F(LauncherProgramSearch, EmptyAndRelativePathEntriesAreNotTheCurrentFolder) {
    Program("cwd");
    const fs::path previous = fs::current_path();
    // The working folder now holds a runnable kvrwiz, so an entry resolved against it would be
    // found. It belongs to the whole process and is restored before the checks.
    fs::current_path(m_root / "cwd");
    // Covers an empty entry at the start, a dot, and empty entries at the end; the one absolute
    // folder has no program.
    const auto empty = FindProgram("kvrwiz", Folder("empty"), ":.:" + Folder("empty2").string() + "::");
    const auto relative = FindProgram("kvrwiz", fs::path("."), "../cwd");
    fs::current_path(previous);
    EXPECT_EQ(empty, std::nullopt);
    EXPECT_EQ(relative, std::nullopt);
}

TEST_F(LauncherProgramSearch, RunWaitsAndPassesArgumentsWholeAndNoExtraDescriptors) {
    const int fd = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(fd, 3);
    ASSERT_LT(fd, 10);  // the shell keeps its script on a descriptor >= 10
    const fs::path record = m_root / "argv.txt";
    // The sleep makes a call that does not wait return before the record exists, and the final mv
    // lets the record appear only when complete. Exit status 7 shows that a program which fails by
    // itself still counts as started.
    const fs::path program = Program(
        "stand-in", "#!/bin/sh\nsleep 0.2\n{ for a in \"$0\" \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                    "  if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then echo leaked; fi; } > '" +
                    record.string() + ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\nexit 7\n");
    const std::vector<std::string> argv{"kvrwiz", "/debug", "two words", "$HOME", "*", ""};
    const bool bStarted = RunProgramAndWait(program, argv);
    ::close(fd);
    ASSERT_TRUE(bStarted);
    // The record is written at the very end: it is there once the call returns.
    ASSERT_TRUE(fs::exists(record));
    std::ifstream in(record);
    const std::string strRecorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first entry is the script's path and not "kvrwiz": for a script, the kernel puts the
    // path in place of argv[0] when it starts the interpreter.
    EXPECT_EQ(strRecorded, "[" + program.string() + "]\n[/debug]\n[two words]\n[$HOME]\n[*]\n[]\n");
}

TEST_F(LauncherProgramSearch, RunReportsWhatCannotStart) {
    const fs::path notExec = Program("notexec", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    // The file exists and is executable, so the failure shows only when the kernel tries to start
    // it.
    const fs::path noInterpreter = Program("nointerp", "#!/nonexistent/interpreter\n");
    EXPECT_FALSE(RunProgramAndWait(m_root / "missing" / "kvrwiz", {"kvrwiz"}));
    EXPECT_FALSE(RunProgramAndWait(notExec, {"kvrwiz"}));
    EXPECT_FALSE(RunProgramAndWait(noInterpreter, {"kvrwiz"}));
    // The program itself could run; the empty argv alone must make the call fail.
    EXPECT_FALSE(RunProgramAndWait(Program("ok"), {}));
}

TEST(LauncherOwnFolder, IsTheFolderOfThisProgram) {
    // Compared with the kernel's own link to the running test binary, whose file name must exist
    // in the returned folder.
    const fs::path folder = GetOwnProgramFolder();
    ASSERT_TRUE(folder.is_absolute());
    EXPECT_TRUE(fs::exists(folder / fs::read_symlink("/proc/self/exe").filename()));
}

}  // namespace
}  // namespace kvr
