#include "settings_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tavrix::platform {

const char* const kInstalledMark = TAVRIX_INSTALLED_MARK;

namespace {

constexpr const char* kFolderName = "tavrix";

// HOME, or the home folder the password database names when HOME is unset.
const char* HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return home;
    }
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_dir : nullptr;
}

// An installed program keeps its settings apart from its folder even where it may write there
// (run as root, or installed under the user's home): the folder is shared, or replaced at the
// next install.
bool IsInstalled(const std::filesystem::path& programFolder) {
    std::error_code error;
    return std::filesystem::is_regular_file(programFolder / kInstalledMark, error);
}

}  // namespace

std::filesystem::path UserSettingsFolder(const char* xdgConfigHome, const char* home) {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
        return std::filesystem::path(xdgConfigHome) / kFolderName;
    }
    if (home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / ".config" / kFolderName;
    }
    return {};
}

bool MakeSettingsFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::create_directories(folder, error)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    }
    return std::filesystem::is_directory(folder, error);
}

std::filesystem::path SettingsFolder(const std::filesystem::path& programFolder) {
    if (!programFolder.empty() && !IsInstalled(programFolder) &&
        access(programFolder.c_str(), W_OK) == 0) {
        return programFolder;
    }
    const std::filesystem::path folder =
        UserSettingsFolder(std::getenv("XDG_CONFIG_HOME"), HomeFolder());
    if (folder.empty()) {
        return programFolder;
    }
    MakeSettingsFolder(folder);
    return folder;
}

}  // namespace tavrix::platform
