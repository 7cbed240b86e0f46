#include "settings_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "temp_folder.h"

namespace tavrix::platform {
namespace {

namespace fs = std::filesystem;

TEST(SettingsFolder, UserFolderFollowsTheBaseDirectoryRules) {
    struct Case {
        const char* xdgConfigHome;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/srv/config", "/home/ann", "/srv/config/tavrix"},
        {nullptr, "/home/ann", "/home/ann/.config/tavrix"},
        {"", "/home/ann", "/home/ann/.config/tavrix"},
        {"relative/config", "/home/ann", "/home/ann/.config/tavrix"},  // invalid: ignored
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UserSettingsFolder(c.xdgConfigHome, c.home), fs::path(c.expected))
            << (c.xdgConfigHome ? c.xdgConfigHome : "(unset)");
    }
}

TEST(SettingsFolder, AWritableProgramFolderKeepsTheSettings) {
    test::TempFolder folder;
    EXPECT_EQ(SettingsFolder(folder.Path()), folder.Path());
}

// An installed program: its folder belongs to another user. Run in a child process as an
// unprivileged user (root may write anywhere).
TEST(SettingsFolder, AnInstalledProgramKeepsThemInTheUsersConfigFolder) {
    test::TempFolder folder;
    const fs::path programFolder = folder.Path() / "bin";
    const fs::path configHome = folder.Path() / "config";
    fs::create_directory(programFolder);
    fs::create_directory(configHome);
    fs::permissions(programFolder, fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    fs::permissions(configHome, fs::perms::all);
    fs::permissions(folder.Path(), fs::perms::all);
    const uid_t nobody = 65534;

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) {
            _exit(10);
        }
        if (geteuid() != 0) {
            chmod(programFolder.c_str(), 0555);
        }
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        const fs::path chosen = SettingsFolder(programFolder);
        struct stat made {};
        if (chosen != configHome / "tavrix") {
            _exit(11);
        }
        if (stat(chosen.c_str(), &made) != 0 || (made.st_mode & 0777) != 0700) {
            _exit(12);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 10: could not become another user; 11: wrong folder; 12: not created for its owner.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tavrix::platform
