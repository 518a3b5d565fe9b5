/*
 * Turns the raw facts into numbers and then into a single verdict. The parsers cut a text to its
 * permitted length and read the digits by hand, the getters feed them from the provider, and
 * CheckPrerequisites compares the results with the minimums. A missing service pack becomes 0,
 * while a missing browser version stays nullopt and fails its check.
 */
#include "core/launcher/launcher_checks.h"

#include <climits>

namespace kvr {
namespace {

constexpr std::string_view kDigits = "0123456789";

std::string_view Limit(std::string_view strText) {
    return strText.substr(0, kMaxSystemValueBytes);
}

int DecimalAt(std::string_view strText, size_t nPos) {
    long long nValue = 0;
    for (size_t i = nPos; i < strText.size() && strText[i] >= '0' && strText[i] <= '9'; ++i) {
        nValue = nValue * 10 + (strText[i] - '0');
        // Tested after each digit, so the value stays within INT_MAX * 10 + 9 and cannot overflow
        // long long.
        if (nValue > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(nValue);
}

}  // namespace

int ParseServicePackNumber(std::string_view strText) {
    strText = Limit(strText);
    const size_t nPos = strText.find_first_of(kDigits);
    return nPos == std::string_view::npos ? 0 : DecimalAt(strText, nPos);
}

std::optional<int> ParseBrowserMajorVersion(std::string_view strText) {
    strText = Limit(strText);
    const size_t nPos = strText.find_first_of(kDigits);
    if (nPos == std::string_view::npos)
        return std::nullopt;
    // The second digit may be adjacent or further on: "10" passes and gives 10, while "v6" is
    // rejected.
    if (strText.find_first_of(kDigits, nPos + 1) == std::string_view::npos)
        return std::nullopt;
    return DecimalAt(strText, nPos);
}

int GetWindowsClass(const CSystemFacts& facts) {
    const int nClass = facts.QueryWindowsClass();
    // Out-of-range answers such as -1 or 7 become class 0, so later comparisons see known classes
    // only.
    return nClass >= WINDOWS_CLASS_UNSUPPORTED && nClass <= WINDOWS_CLASS_NET ? nClass : WINDOWS_CLASS_UNSUPPORTED;
}

int GetNtServicePack(const CSystemFacts& facts) {
    const std::optional<std::string> text = facts.QueryServicePackText();
    return text ? ParseServicePackNumber(*text) : 0;
}

std::optional<int> GetIeVersion(const CSystemFacts& facts) {
    const std::optional<std::string> text = facts.QueryBrowserVersionText();
    return text ? ParseBrowserMajorVersion(*text) : std::nullopt;
}

bool IsUserAdministrator(const CSystemFacts& facts) {
    return facts.QueryUserIsAdministrator();
}

int CheckPrerequisites(const CSystemFacts& facts) {
    const int nClass = GetWindowsClass(facts);
    if (nClass == WINDOWS_CLASS_UNSUPPORTED)
        return IDS_OS_NOT_SUPPORTED;

    // The service pack is read on every system but matters on NT 4.0 only.
    const int nServicePack = GetNtServicePack(facts);
    // A missing text counts as 0 here and therefore fails on NT 4.0.
    if (nClass == WINDOWS_CLASS_NT4 && nServicePack < kMinNtServicePack)
        return IDS_NT4_SERVICE_PACK;

    const std::optional<int> nBrowserMajor = GetIeVersion(facts);
    if (!nBrowserMajor || *nBrowserMajor < kMinBrowserMajorVersion)
        return IDS_BROWSER_REQUIRED;

    // Class 1 is the one supported class outside this range; the administrator query is not made
    // for it.
    if (nClass >= WINDOWS_CLASS_NT4 && nClass <= WINDOWS_CLASS_NET && !IsUserAdministrator(facts))
        return IDS_ADMINISTRATOR_REQUIRED;

    return 0;
}

}  // namespace kvr
