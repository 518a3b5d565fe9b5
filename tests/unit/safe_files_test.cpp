// Whole-file writes that another local user cannot redirect, and the check of
// a private folder: links planted at the final name are replaced, never
// followed; permissions come from the file itself, not from a link's target.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/safe_files.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

bool IsRoot() { return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0; }
const std::string kAsOther = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";

class SafeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/kvr-safe-files-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        m_dir = templ;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    // Names in the folder other than `keep`: temporary files left behind.
    std::vector<std::string> Others(const std::set<std::string>& keep) const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(m_dir))
            if (!keep.count(e.path().filename().string())) out.push_back(e.path().filename().string());
        return out;
    }
    std::string m_dir;
};

TEST_F(SafeFiles, NewAndReplacedFiles) {
    const std::string path = m_dir + "/report.txt";
    std::string error;
    ASSERT_TRUE(kvr::WriteFileReplacing(path, "one\r\n", error, 0600)) << error;
    EXPECT_EQ(ReadFile(path), "one\r\n");
    EXPECT_EQ(ModeOf(path) & 0777, 0600u);
    // A regular file keeps its own permissions (Keep) or gets the given ones (Replace).
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(kvr::WriteFileReplacing(path, "two", error, 0600)) << error;
    EXPECT_EQ(ModeOf(path) & 0777, 0640u);
    ASSERT_TRUE(kvr::WriteFileReplacing(path, "three", error, 0600, kvr::ExistingMode::Replace)) << error;
    EXPECT_EQ(ModeOf(path) & 0777, 0600u);
    EXPECT_EQ(ReadFile(path), "three");
    // Set-id bits are never carried over.
    ASSERT_EQ(chmod(path.c_str(), 04755), 0);
    ASSERT_TRUE(kvr::WriteFileReplacing(path, "four", error)) << error;
    EXPECT_EQ(ModeOf(path) & 07777, 0755u);
    EXPECT_TRUE(Others({"report.txt"}).empty());
}

// A link at the final name (to a file that must not change, or to a place
// that does not exist yet) is replaced by the new file; the target keeps its
// bytes and its mode is not copied.
TEST_F(SafeFiles, LinkAtTheNameIsReplacedNotFollowed) {
    const std::string victim = m_dir + "/victim", dangling = m_dir + "/created-by-following";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
    struct Case {
        const char* name;
        std::string target;
    };
    for (const Case& c : {Case{"existing target", victim}, Case{"dangling link", dangling}}) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir + "/out.json";
        std::filesystem::remove(path);
        ASSERT_EQ(symlink(c.target.c_str(), path.c_str()), 0);
        std::string error;
        ASSERT_TRUE(kvr::WriteFileReplacing(path, "new", error, 0600)) << error;
        EXPECT_TRUE(S_ISREG(ModeOf(path)));
        EXPECT_EQ(ModeOf(path) & 0777, 0600u);  // not the target's 0666
        EXPECT_EQ(ReadFile(path), "new");
    }
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_FALSE(std::filesystem::exists(dangling));
}

// Another user (uid 65534) plants a link in a shared sticky folder at the
// name a root-owned program writes to; the root-owned file it points at is
// not touched.
TEST_F(SafeFiles, LinkPlantedByAnotherUserInASharedFolder) {
    if (!IsRoot()) GTEST_SKIP() << "needs root and setpriv";
    ASSERT_EQ(chmod(m_dir.c_str(), 01777), 0);
    const std::string victim = m_dir + "/root-only";
    std::ofstream(victim) << "root's";
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    const std::string path = m_dir + "/report.txt";
    ASSERT_EQ(std::system((kAsOther + "ln -s " + victim + " " + path).c_str()), 0);
    std::string error;
    ASSERT_TRUE(kvr::WriteFileReplacing(path, "report", error)) << error;
    EXPECT_EQ(ReadFile(victim), "root's");
    EXPECT_TRUE(S_ISREG(ModeOf(path)));
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// A name that is not a regular file is refused and never written into: a
// FIFO (another user's reader behind it), a device, a socket. A folder, a
// missing folder and a full disk are errors too; nothing is left behind.
TEST_F(SafeFiles, SpecialFilesAndFailures) {
    const std::string fifo = m_dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string socketPath = m_dir + "/socket";
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), addr.sun_path);
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        const char* name;
        std::string path;
        const char* why;
    };
    const Case cases[] = {
        {"a FIFO", fifo, "it is a FIFO (named pipe), not a regular file; nothing was written to it"},
        {"a device", "/dev/null", "it is a device, not a regular file"},
        {"a socket", socketPath, "it is a socket, not a regular file"},
        {"a folder", m_dir, "Is a directory"},
        {"missing folder", m_dir + "/none/report.txt", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(kvr::WriteFileReplacing(c.path, "text", error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
    char buffer[16] = {};
    EXPECT_LE(read(reader, buffer, sizeof buffer), 0) << "text came through the FIFO";  // 0: no writer ever opened it
    close(reader);
    close(sock);
    EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
    EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));
    EXPECT_TRUE(S_ISSOCK(ModeOf(socketPath)));
    EXPECT_EQ(Others({"fifo", "socket"}), std::vector<std::string>{});
}

TEST_F(SafeFiles, PrivateFolders) {
    std::string error;
    const std::string own = m_dir + "/own";
    ASSERT_TRUE(kvr::MakePrivateFolder(own, error)) << error;
    EXPECT_EQ(ModeOf(own) & 0777, 0700u);
    EXPECT_TRUE(kvr::MakePrivateFolder(own, error)) << error;  // already there: checked again
    const std::string open = m_dir + "/open", group = m_dir + "/group", link = m_dir + "/link", file = m_dir + "/file";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 01777), 0);
    ASSERT_EQ(mkdir(group.c_str(), 0700), 0);
    ASSERT_EQ(chmod(group.c_str(), 0770), 0);
    ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
    std::ofstream(file) << "x";
    struct Case {
        const char* name;
        std::string dir;
        const char* why;
    };
    std::vector<Case> cases = {
        {"others may write", open, "may be written by other users (mode 1777)"},
        {"the group may write", group, "may be written by other users (mode 0770)"},
        {"a link to a private folder", link, "is a symbolic link"},
        {"a file", file, "is not a folder"},
    };
    if (IsRoot()) {
        const std::string theirs = m_dir + "/theirs";
        ASSERT_EQ(chmod(m_dir.c_str(), 01777), 0);
        ASSERT_EQ(std::system((kAsOther + "mkdir -m 0700 " + theirs).c_str()), 0);
        cases.push_back({"another user's folder", theirs, "belongs to another user (uid 65534)"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        EXPECT_FALSE(kvr::MakePrivateFolder(c.dir, error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

TEST(WipeSecret, EmptiesAndOverwrites) {
    std::string secret = "hunter2-and-more-than-fifteen-bytes";
    const char* bytes = secret.data();
    const std::size_t size = secret.size();
    kvr::WipeSecret(secret);
    EXPECT_TRUE(secret.empty());
    for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(bytes[i], '\0') << i;  // same buffer, still owned by `secret`
}

}  // namespace
