#include "settings_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "scoped_variable.h"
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

// The install step's mark counts even where the program may write its own folder (run as root,
// or installed under the user's home); a folder without it, or with a folder in its place, is
// the program's own.
TEST(SettingsFolder, AProgramFolderWithTheInstallMarkUsesTheUsersConfigFolder) {
    struct Case {
        const char* name;
        void (*mark)(const fs::path&);
        bool installed;
    };
    const Case cases[] = {
        {"marked", [](const fs::path& mark) { std::ofstream(mark) << "installed\n"; }, true},
        {"a folder where the mark would be",
         [](const fs::path& mark) { fs::create_directories(mark); }, false},
        {"unmarked", [](const fs::path&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder prefix;
        const fs::path programFolder = prefix.Path() / "bin";
        fs::create_directory(programFolder);
        const fs::path mark = (programFolder / kInstalledMark).lexically_normal();
        fs::create_directories(mark.parent_path());
        c.mark(mark);
        const fs::path configHome = prefix.Path() / "config";
        test::ScopedVariable xdgConfigHome("XDG_CONFIG_HOME", configHome.string());
        EXPECT_EQ(SettingsFolder(programFolder),
                  c.installed ? configHome / "tavrix" : programFolder);
        EXPECT_EQ(fs::exists(configHome / "tavrix"), c.installed);
    }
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
