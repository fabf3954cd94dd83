// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/app_folders.hpp"

#include <cstdlib>

namespace {

// Builds the settings paths in steps: a file from the folder, the folder from the configuration
// home, and that from the environment. An empty string means no folder and is passed on, so a
// missing home never yields "/Lorvane".
std::string AbsoluteFolder(const char* variable) {
    const char* value = std::getenv(variable);
    // The test for a leading slash also rejects an empty variable.
    return value && *value == '/' ? std::string(value) : std::string();
}

}  // namespace

std::string UserConfigHome() {
    if (std::string config = AbsoluteFolder("XDG_CONFIG_HOME"); !config.empty())
        return config;
    if (std::string home = AbsoluteFolder("HOME"); !home.empty())
        return home + "/.config";
    return {};
}

std::string SettingsFolder() {
    const std::string home = UserConfigHome();
    return home.empty() ? home : home + "/Lorvane";
}

std::string SettingsFile(std::string_view name) {
    const std::string folder = SettingsFolder();
    return folder.empty() ? folder : folder + '/' + std::string(name);
}
