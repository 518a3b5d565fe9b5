/*
 * Supplies the defaults of the configuration base class, which add no lines, and the on/off words,
 * kept in function-local statics so references stay valid.
 */
#include "core/config/base_data.h"

namespace kvr {

CBaseData::~CBaseData() = default;

bool CBaseData::BuildCommands(std::vector<std::string>& /*commands*/) { return true; }

bool CBaseData::BuildReport(std::vector<std::string>& /*report*/) { return true; }

const std::string& CBaseData::OnOff(bool bValue) {
    static const std::string strOn = "on";
    static const std::string strOff = "off";
    return bValue ? strOn : strOff;
}

}  // namespace kvr
