#pragma once
// The settings of this run, read once from the user's settings file.
#include <string>
#include <vector>

#include "core/common/settings.h"

namespace kvr {

// Loaded on first use from DefaultSettingsPath(); problems in the file are
// written to standard error and the entries keep their defaults.
const CSettings& AppSettings();

// The problems met when the settings were loaded ("<file>: <what>"), empty
// when the file was fine or missing. Loads the settings when not done yet.
std::vector<std::string> AppSettingsProblems();

// Reads the settings file again (tests; the references stay valid).
void ReloadAppSettings();

// Replaces the settings of this run (tests, the command line).
void SetAppSettings(const CSettings& settings);

}  // namespace kvr
