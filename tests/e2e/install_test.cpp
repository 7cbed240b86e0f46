// `cmake --install`: both programs land where users look for them, each with a menu entry whose
// command and icon are installed too, and a manual page; installed, they keep their settings in
// the user's configuration folder, while a copy elsewhere keeps them beside itself.
#include <gtest/gtest.h>

#include <signal.h>

#include <QProcess>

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

// The key=value lines of a desktop entry.
std::map<std::string, std::string> DesktopEntry(const fs::path& file) {
    std::map<std::string, std::string> entry;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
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
