#pragma once
// Facts about the running operating system.
namespace kvr {

enum class OsPlatform { Unknown, Win9x, WinNT, Other };

struct OsVersionInfo {
    bool bQueryOk = false;
    OsPlatform platform = OsPlatform::Unknown;
    int nMajor = 0;
    int nMinor = 0;
};

// Class 0..6 of a version: 0 unknown or unsupported, 1 NT below 4, 2 the
// 95/98/Me family, 3 NT 4, 4 NT 5.0, 5 NT 5.1, 6 NT 5.2.
int ClassifyOsVersion(const OsVersionInfo& info);

// The running system's facts (on Linux: the query works, platform Other).
OsVersionInfo QueryOsVersion();

// ClassifyOsVersion of the running system.
int GetOsVersion();

// Help topic about installing the COM port redirector for a class, or 0.
int OsHelpTopic(int nOsVersion);

// Help topic about using a port configured for COM port redirection from
// this system: the Windows topic of its version, or, on Linux (where no
// redirector driver exists), the topic on reaching the port from Linux.
inline constexpr int kHelpTopicComshadeLinux = 2500;
int ComshadeHelpTopic(const OsVersionInfo& info);
int ComshadeHelpTopic();

}  // namespace kvr
