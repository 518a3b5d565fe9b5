/*
 * Sorts a system description into a small class number and maps that to a help topic. The live
 * query never reports a Windows platform, so the Windows classes come only from descriptions built
 * elsewhere.
 */
#include "ui/system/os_version.h"

#include <sys/utsname.h>

namespace kvr {

int ClassifyOsVersion(const OsVersionInfo& info) {
    if (!info.bQueryOk) return 0;
    switch (info.platform) {
        case OsPlatform::Win9x: return 2;
        case OsPlatform::WinNT:
            if (info.nMajor < 4) return 1;
            if (info.nMajor == 4) return 3;
            if (info.nMajor == 5 && info.nMinor == 0) return 4;
            if (info.nMajor == 5 && info.nMinor == 1) return 5;
            if (info.nMajor == 5 && info.nMinor == 2) return 6;
            // NT versions beyond 5.2, such as 6.0, end here as unsupported.
            return 0;
        default: return 0;
    }
}

OsVersionInfo QueryOsVersion() {
    OsVersionInfo info;
    utsname name{};
    // Only the success of the call counts; the version numbers stay 0.
    if (uname(&name) != 0) return info;
    info.bQueryOk = true;
    info.platform = OsPlatform::Other;
    return info;
}

int GetOsVersion() { return ClassifyOsVersion(QueryOsVersion()); }

int OsHelpTopic(int nOsVersion) {
    switch (nOsVersion) {
        case 2: return 2000;
        case 3: return 2100;
        case 4: return 2200;
        case 5: return 2300;
        case 6: return 2400;
        default: return 0;
    }
}

int ComshadeHelpTopic(const OsVersionInfo& info) {
    // Tested before classifying, because Other falls into class 0, which has no topic.
    if (info.bQueryOk && info.platform == OsPlatform::Other) return kHelpTopicComshadeLinux;
    return OsHelpTopic(ClassifyOsVersion(info));
}

int ComshadeHelpTopic() { return ComshadeHelpTopic(QueryOsVersion()); }

}  // namespace kvr
