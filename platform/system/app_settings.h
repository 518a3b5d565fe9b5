#pragma once
// The settings of this run, read once from the user's settings file.
#include "common/settings.h"

namespace kvr {

// Loaded on first use from DefaultSettingsPath(); problems in the file are
// written to standard error and the entries keep their defaults.
const CSettings& AppSettings();

// Replaces the settings of this run (tests, the command line).
void SetAppSettings(const CSettings& settings);

}  // namespace kvr
