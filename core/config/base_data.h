#pragma once
// Common base of the configuration data objects: every object appends its
// device command lines and its report lines to a string list.
#include <string>
#include <vector>

namespace kvr {

class CBaseData {
public:
    CBaseData() = default;
    CBaseData(const CBaseData&) = default;
    CBaseData& operator=(const CBaseData&) = default;
    virtual ~CBaseData();

    // Appends this object's device command lines (no line terminators) to
    // the end of `commands`; never clears or reorders what is there. The
    // base appends nothing. Always returns true.
    virtual bool BuildCommands(std::vector<std::string>& commands);

    // Appends this object's report lines (no line terminators; an empty
    // string is an empty line) to the end of `report`. Always returns true.
    virtual bool BuildReport(std::vector<std::string>& report);

    // "on" for true, "off" for false.
    // The strings live for the whole run.
    static const std::string& OnOff(bool bValue);
};

}  // namespace kvr
