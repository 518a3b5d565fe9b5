#pragma once
// The facts about the computer that the launcher's prerequisite checks read.
//
// The checks themselves (core/launcher/launcher_checks.h) only ever see this
// interface, so they are the same for every provider: the Linux provider
// below answers each fact with what plays its role on Linux, and
// CFixedSystemFacts answers with fixed values (tests, diagnostics).
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kvr {

// Operating-system classes of the launcher.
inline constexpr int WINDOWS_CLASS_UNSUPPORTED = 0;
inline constexpr int WINDOWS_CLASS_9X = 1;       // Windows 95/98/Me family
inline constexpr int WINDOWS_CLASS_NT4 = 2;      // Windows NT 4.0
inline constexpr int WINDOWS_CLASS_2000 = 3;     // NT 5.0
inline constexpr int WINDOWS_CLASS_XP = 4;       // NT 5.1
inline constexpr int WINDOWS_CLASS_NET = 5;      // NT 5.2

class CSystemFacts {
public:
    virtual ~CSystemFacts() = default;

    // Operating-system class 0..5 (values outside that range count as 0).
    virtual int QueryWindowsClass() const = 0;
    // The service-pack text of the system ("Service Pack 6a"); nullopt when
    // the system keeps none (the value or its key is missing).
    virtual std::optional<std::string> QueryServicePackText() const = 0;
    // The version text of the web-access components ("5.50.4807.2300");
    // nullopt when they are missing.
    virtual std::optional<std::string> QueryBrowserVersionText() const = 0;
    // Whether the user the program runs for has administrator rights.
    virtual bool QueryUserIsAdministrator() const = 0;
};

// Fixed answers, set member by member.
class CFixedSystemFacts : public CSystemFacts {
public:
    int m_nWindowsClass = WINDOWS_CLASS_XP;
    std::optional<std::string> m_strServicePack;
    std::optional<std::string> m_strBrowserVersion = std::string("6.0.2800.1106");
    bool m_bAdministrator = true;

    int QueryWindowsClass() const override { return m_nWindowsClass; }
    std::optional<std::string> QueryServicePackText() const override { return m_strServicePack; }
    std::optional<std::string> QueryBrowserVersionText() const override { return m_strBrowserVersion; }
    bool QueryUserIsAdministrator() const override { return m_bAdministrator; }
};

// The Linux provider.
//
// - Operating-system class: a running Linux kernel (uname works and names
//   "Linux") is a supported member of the administered family, class 4;
//   anything else is class 0.
// - Service pack: Linux has none, so the text is always missing; the
//   service-pack rule only concerns class 2.
// - Browser version: the wizard reaches the device's web server through
//   libcurl; the text is the version of the libcurl the program runs with,
//   reported only when that libcurl can speak HTTP.
// - Administrator: the effective user is root, or the process belongs to one
//   of the system's administrators groups ("sudo", "wheel", "admin").
class CLinuxSystemFacts : public CSystemFacts {
public:
    int QueryWindowsClass() const override;
    std::optional<std::string> QueryServicePackText() const override;
    std::optional<std::string> QueryBrowserVersionText() const override;
    bool QueryUserIsAdministrator() const override;
};

// The names of the groups whose members administer a Linux system.
const std::vector<std::string>& AdministratorGroupNames();

// The administrator rule on plain ids: root (effective user id 0), or one of
// the process's groups is one of the administrators groups.
bool IsAdministratorIdentity(uid_t effectiveUser, const std::vector<gid_t>& processGroups,
                             const std::vector<gid_t>& administratorGroups);

// The class of a system named by uname(2)'s sysname; `bQueryOk` false when
// the query itself failed.
int ClassifyKernel(bool bQueryOk, const std::string& strSysName);

}  // namespace kvr
