#pragma once
// The configuration report: the report lines of every device in list order,
// joined with CR LF, with a dashed separator between devices and, with the
// debug option, the command lines of every device below a line of "=".
#include <string>
#include <string_view>

#include "core/config/device_data.h"

namespace kvr {

// The whole report text. Null entries of the list are left out.
std::string BuildConfigReport(const CDeviceList& devices, bool bDebug);

// A command line as it may be shown: the quoted value of an
// " encryption_key=" option becomes one "*" per character. Other lines are
// returned unchanged.
std::string MaskCommandForReport(std::string_view line);

}  // namespace kvr
