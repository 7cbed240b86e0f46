// `cmake --install`: both programs land where users look for them, each with a menu entry whose
// command and icon are installed too, and a manual page; the server with a systemd user unit and
// an autostart entry that start it headless; installed, they keep their settings in the user's
// configuration folder, while a copy elsewhere keeps them beside itself.
#include <gtest/gtest.h>

#include <signal.h>

#include <QProcess>
#include <QStandardPaths>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "event_loop.h"
#include "file_bytes.h"
#include "program_run.h"
#include "temp_folder.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 20000;

// The key=value lines of a desktop entry or a systemd unit, comments left out.
std::map<std::string, std::string> DesktopEntry(const fs::path& file) {
    std::map<std::string, std::string> entry;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with('#')) {
            continue;
        }
        if (const auto equals = line.find('='); equals != std::string::npos) {
            entry[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return entry;
}

void InstallInto(const fs::path& prefix) {
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(TAVRIX_CMAKE_COMMAND, {"--install", TAVRIX_BUILD_DIR, "--prefix",
                                         QString::fromStdString(prefix.string())});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
}

TEST(Install, PutsProgramsMenuEntriesAndIconsWhereUsersExpectThem) {
    test::TempFolder prefix;
    InstallInto(prefix.Path());

    for (const char* name : {"tavrix-server", "tavrix-mobile"}) {
        SCOPED_TRACE(name);
        const fs::path file =
            prefix.Path() / "share/applications" / (std::string(name) + ".desktop");
        const auto entry = DesktopEntry(file);
        ASSERT_EQ(entry.count("Exec"), 1u);
        const fs::path program = prefix.Path() / "bin" / entry.at("Exec");
        EXPECT_TRUE(fs::is_regular_file(program)) << program;
        EXPECT_NE(fs::status(program).permissions() & fs::perms::others_exec, fs::perms::none);
        EXPECT_EQ(entry.at("Type"), "Application");
        EXPECT_TRUE(fs::is_regular_file(prefix.Path() / "share/icons/hicolor/scalable/apps" /
                                        (entry.at("Icon") + ".svg")));
    }
}

// Both ways to start the server at login run the installed one, by its full path, with no
// window; the unit brings it back when it fails and starts with the user's session.
TEST(Install, PutsAUserUnitAndAnAutostartEntryThatStartTheInstalledServerHeadless) {
    test::TempFolder prefix;
    InstallInto(prefix.Path());
    const std::string headlessServer =
        (prefix.Path() / "bin/TavrixServer").string() + " --headless";

    const auto unit = DesktopEntry(prefix.Path() / "lib/systemd/user/tavrix-server.service");
    const std::map<std::string, std::string> expectedUnit = {
        {"ExecStart", headlessServer},
        {"Restart", "on-failure"},
        {"RestartSec", "5"},
        {"WantedBy", "default.target"},
        {"Documentation", "man:TavrixServer(1)"},
    };
    for (const auto& [key, value] : expectedUnit) {
        EXPECT_EQ(unit.count(key) ? unit.at(key) : "(missing)", value) << key;
    }

    const auto autostart =
        DesktopEntry(prefix.Path() / "share/tavrix/autostart/tavrix-server-autostart.desktop");
    ASSERT_EQ(autostart.count("Exec"), 1u);
    EXPECT_EQ(autostart.at("Exec"), headlessServer);
    EXPECT_EQ(autostart.at("Type"), "Application");
    // Never started for every user of the machine by the install alone.
    EXPECT_FALSE(fs::exists(prefix.Path() / "etc/xdg/autostart"));
}

// What `systemctl` would say of the installed unit: systemd's own check, its manual page found
// where the install put it.
TEST(Install, TheUserUnitPassesSystemdsCheck) {
    if (QStandardPaths::findExecutable("systemd-analyze").isEmpty()) {
        GTEST_SKIP() << "systemd-analyze is not installed (scripts/install-deps --test installs "
                        "the systemd package), so the unit cannot be checked";
    }
    test::TempFolder prefix;
    InstallInto(prefix.Path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MANPATH", QString::fromStdString((prefix.Path() / "share/man").string()));

    // A unit that cannot fail tells whether the check runs here at all.
    const fs::path plain = prefix.Path() / "plain.service";
    std::ofstream(plain) << "[Service]\nExecStart=/bin/true\n";
    const test::FinishedRun baseline = test::RunToEnd(
        "systemd-analyze", {"verify", QString::fromStdString(plain.string())}, environment);
    if (!baseline.finished || baseline.exitCode != 0) {
        GTEST_SKIP() << "systemd-analyze verify cannot run here: " << baseline.err;
    }

    const fs::path unit = prefix.Path() / "lib/systemd/user/tavrix-server.service";
    const test::FinishedRun check = test::RunToEnd(
        "systemd-analyze", {"verify", QString::fromStdString(unit.string())}, environment);
    ASSERT_TRUE(check.finished);
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(check.err, "");
}

// The menu entries and the autostart entry as the freedesktop.org checker reads them.
TEST(Install, TheDesktopEntriesPassTheirValidator) {
    if (QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) {
        GTEST_SKIP() << "desktop-file-validate is not installed (scripts/install-deps --test "
                        "installs desktop-file-utils), so the entries cannot be checked";
    }
    test::TempFolder prefix;
    InstallInto(prefix.Path());
    for (const char* entry :
         {"share/applications/tavrix-server.desktop", "share/applications/tavrix-mobile.desktop",
          "share/tavrix/autostart/tavrix-server-autostart.desktop"}) {
        SCOPED_TRACE(entry);
        const test::FinishedRun check = test::RunToEnd(
            "desktop-file-validate", {QString::fromStdString((prefix.Path() / entry).string())},
            QProcessEnvironment::systemEnvironment());
        ASSERT_TRUE(check.finished);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        EXPECT_EQ(check.out + check.err, "");
    }
}

// Each page renders without a single warning of groff's and tells each of its program's options.
TEST(Install, PutsAManualPageOfEachProgramThatRendersCleanly) {
    test::TempFolder prefix;
    InstallInto(prefix.Path());
    struct Page {
        std::string program;
        std::string heading;
        std::vector<std::string> texts;
    };
    const Page pages[] = {
        {"TavrixServer",
         ".TH TAVRIXSERVER \"1\"",
         {"\\-\\-set\\-password", "\\-\\-port", "\\-\\-headless", "\\-\\-settings\\-folder",
          "svconfig.cfg", "XDG_CONFIG_HOME"}},
        {"TavrixMobile",
         ".TH TAVRIXMOBILE \"1\"",
         {"\\-\\-settings\\-folder", "clconfig.cfg", "XDG_CONFIG_HOME"}},
    };
    for (const Page& expected : pages) {
        SCOPED_TRACE(expected.program);
        const fs::path page = prefix.Path() / "share/man/man1" / (expected.program + ".1");
        const test::Bytes bytes = test::ReadBytes(page);
        const std::string source(bytes.begin(), bytes.end());
        for (const std::string& text : expected.texts) {
            EXPECT_NE(source.find(text), std::string::npos) << text;
        }
        EXPECT_NE(source.find(expected.heading), std::string::npos) << source.substr(0, 400);
        const test::FinishedRun render =
            test::RunToEnd("groff", {"-man", "-Tutf8", "-ww", "-z", QString::fromStdString(page)},
                           QProcessEnvironment::systemEnvironment());
        ASSERT_TRUE(render.finished);
        EXPECT_EQ(render.exitCode, 0);
        EXPECT_EQ(render.err, "");
    }
}

// Where --set-password of a server, run with this environment, says it stored the password.
std::string StoredWhere(const fs::path& program, const std::map<QString, QString>& variables) {
    QProcessEnvironment environment = test::EnvironmentWithoutDisplay();
    environment.remove("XDG_CONFIG_HOME");
    for (const auto& [name, value] : variables) {
        environment.insert(name, value);
    }
    const test::FinishedRun run = test::RunToEnd(program, {"--set-password"}, environment, "pw\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

TEST(Install, AnInstalledProgramKeepsItsSettingsInTheUsersFolderACopyBesideItself) {
    test::TempFolder prefix;
    InstallInto(prefix.Path());
    test::TempFolder user;
    const QString configHome = QString::fromStdString((user.Path() / "config").string());
    const QString home = QString::fromStdString((user.Path() / "home").string());
    const fs::path bin = prefix.Path() / "bin";
    const fs::path server = bin / "TavrixServer";

    // The prefix's bin may be written here, and still holds no settings.
    EXPECT_EQ(
        StoredWhere(server, {{"XDG_CONFIG_HOME", configHome}, {"HOME", home}}),
        "Password stored in " + (user.Path() / "config/tavrix/svconfig.cfg").string() + ".\n");
    EXPECT_EQ(StoredWhere(server, {{"HOME", home}}),
              "Password stored in " + (user.Path() / "home/.config/tavrix/svconfig.cfg").string() +
                  ".\n");
    EXPECT_EQ(test::PermissionsOf(user.Path() / "config/tavrix"), fs::perms::owner_all);

    // A copy in a plain folder is no installed program.
    test::TempFolder plain;
    fs::copy_file(server, plain.Path() / "TavrixServer");
    EXPECT_EQ(StoredWhere(plain.Path() / "TavrixServer", {{"XDG_CONFIG_HOME", configHome}}),
              "Password stored in " + (plain.Path() / "svconfig.cfg").string() + ".\n");

    // The installed client too, which writes its defaults as it starts.
    QProcess client;
    QProcessEnvironment environment = test::EnvironmentWithoutDisplay();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", configHome);
    client.setProcessEnvironment(environment);
    client.start(QString::fromStdString((bin / "TavrixMobile").string()), {});
    ASSERT_TRUE(client.waitForStarted(kWaitMs));
    const fs::path clientFile = user.Path() / "config/tavrix/clconfig.cfg";
    EXPECT_TRUE(test::RunEventsUntil([&] { return fs::exists(clientFile); }, kWaitMs));
    kill(static_cast<pid_t>(client.processId()), SIGTERM);
    ASSERT_TRUE(client.waitForFinished(kWaitMs));

    std::set<fs::path> programs;
    for (const fs::path& file : test::Listing(bin)) {
        programs.insert(file.filename());
    }
    EXPECT_EQ(programs, (std::set<fs::path>{"TavrixServer", "TavrixMobile"}));
}

}  // namespace
}  // namespace tavrix
