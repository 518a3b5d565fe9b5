/*
 * Keeps one settings object and the problems met while loading it, filled by whichever accessor
 * runs first. One mutex guards both; the loader expects it held, since a std::mutex must not be
 * locked twice by one thread.
 */
#include "ui/system/app_settings.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace kvr {

namespace {
std::mutex g_lock;
std::unique_ptr<CSettings> g_pSettings;
std::vector<std::string> g_problems;

// With g_lock held.
void LoadLocked() {
    SettingsLoadResult result = LoadSettings(DefaultSettingsPath());
    for (const auto& error : result.errors) std::fprintf(stderr, "%s\n", error.c_str());
    // Moved only after the loop above has printed the entries.
    g_problems = std::move(result.errors);
    if (g_pSettings) *g_pSettings = std::move(result.settings);
    else g_pSettings = std::make_unique<CSettings>(std::move(result.settings));
}
}  // namespace

const CSettings& AppSettings() {
    std::lock_guard guard(g_lock);
    if (!g_pSettings) LoadLocked();
    return *g_pSettings;
}

std::vector<std::string> AppSettingsProblems() {
    std::lock_guard guard(g_lock);
    if (!g_pSettings) LoadLocked();
    return g_problems;
}

void ReloadAppSettings() {
    std::lock_guard guard(g_lock);
    LoadLocked();
}

void SetAppSettings(const CSettings& settings) {
    std::lock_guard guard(g_lock);
    // Kept in place, so that references handed out earlier stay valid.
    if (g_pSettings) *g_pSettings = settings;
    else g_pSettings = std::make_unique<CSettings>(settings);
    // The list described the file, and these settings came from the caller.
    g_problems.clear();
}

}  // namespace kvr
