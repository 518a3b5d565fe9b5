/*
 * Answers the launcher's facts from the running Linux system: uname for the class, libcurl for the
 * browser version, process and group ids for administrator rights. The query methods gather the
 * inputs, while ClassifyKernel and IsAdministratorIdentity decide on plain values without system
 * calls. Only the constant list of group names is kept between calls.
 */
#include "core/launcher/system_facts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <curl/curl.h>
#include <grp.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace kvr {

int ClassifyKernel(bool bQueryOk, const std::string& strSysName) {
    if (!bQueryOk || strSysName != "Linux")
        return WINDOWS_CLASS_UNSUPPORTED;
    // Every step of the launcher treats Linux like a member of the NT family
    // that needs no service pack: the administrator check applies.
    return WINDOWS_CLASS_XP;
}

int CLinuxSystemFacts::QueryWindowsClass() const {
    utsname name{};
    const bool bOk = ::uname(&name) == 0;
    // sysname is used only after uname succeeded; on failure the false flag alone already gives
    // class 0.
    return ClassifyKernel(bOk, bOk ? std::string(name.sysname) : std::string());
}

std::optional<std::string> CLinuxSystemFacts::QueryServicePackText() const {
    return std::nullopt;
}

std::optional<std::string> CLinuxSystemFacts::QueryBrowserVersionText() const {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info == nullptr || info->version == nullptr || info->protocols == nullptr)
        return std::nullopt;
    bool bHttp = false;
    for (const char* const* protocol = info->protocols; *protocol != nullptr; ++protocol) {
        // The match is exact, so an entry "https" does not count as "http".
        if (std::strcmp(*protocol, "http") == 0)
            bHttp = true;
    }
    if (!bHttp)
        return std::nullopt;
    return std::string(info->version);
}

const std::vector<std::string>& AdministratorGroupNames() {
    static const std::vector<std::string> names{"sudo", "wheel", "admin"};
    return names;
}

bool IsAdministratorIdentity(uid_t effectiveUser, const std::vector<gid_t>& processGroups,
                             const std::vector<gid_t>& administratorGroups) {
    if (effectiveUser == 0)
        return true;
    return std::any_of(processGroups.begin(), processGroups.end(), [&](gid_t gid) {
        return std::find(administratorGroups.begin(), administratorGroups.end(), gid) != administratorGroups.end();
    });
}

bool CLinuxSystemFacts::QueryUserIsAdministrator() const {
    // getgroups may leave out the effective group id, so it is put in first; a duplicate is
    // harmless because only membership is tested.
    std::vector<gid_t> processGroups{::getegid()};
    // Size 0 asks for the count alone; the second call fills the list.
    const int nCount = ::getgroups(0, nullptr);
    if (nCount > 0) {
        std::vector<gid_t> supplementary(static_cast<size_t>(nCount));
        const int nGot = ::getgroups(nCount, supplementary.data());
        if (nGot > 0)
            processGroups.insert(processGroups.end(), supplementary.begin(), supplementary.begin() + nGot);
    }

    std::vector<gid_t> adminGroups;
    for (const std::string& strName : AdministratorGroupNames()) {
        group entry{};
        group* found = nullptr;
        // The entry's strings point into this buffer, so only the numeric id is kept once the
        // iteration ends.
        std::vector<char> buffer(4096);
        int nError = 0;
        // A group with many members needs a bigger buffer; stop at 1 MiB.
        while ((nError = ::getgrnam_r(strName.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
               buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        // An unknown group gives error 0 with a null result, hence both tests. A group whose entry
        // does not fit even in 1 MiB is skipped.
        if (nError == 0 && found != nullptr)
            adminGroups.push_back(found->gr_gid);
    }
    return IsAdministratorIdentity(::geteuid(), processGroups, adminGroups);
}

}  // namespace kvr
