// Both programs' command lines, as a user types them with no display at all: help and version
// answered, anything wrong refused by name with the usage, and nothing started either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "event_loop.h"
#include "file_bytes.h"
#include "program_process.h"
#include "program_run.h"
#include "temp_folder.h"

namespace tavrix {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 20000;

struct CommandLineCase {
    const char* program;
    QStringList arguments;
    int exitCode;
    // Texts that must appear on standard output, and on standard error; the other stays empty.
    std::vector<std::string> out;
    std::vector<std::string> err;
};

TEST(CommandLine, HelpVersionAndRefusalsEndTheProgramAtOnceWithoutADisplay) {
    const std::string server = "TavrixServer";
    const std::string client = "TavrixMobile";
    const std::string serverUsage = "Usage: TavrixServer [options]";
    const std::string clientUsage = "Usage: TavrixMobile [options]";
    const std::string version = TAVRIX_PROJECT_VERSION;
    const CommandLineCase cases[] = {
        {TAVRIX_SERVER_PROGRAM,
         {"--help"},
         0,
         {serverUsage, "--port <N>", "--headless", "--set-password", "--settings-folder <DIR>"},
         {}},
        {TAVRIX_SERVER_PROGRAM, {"-h"}, 0, {serverUsage}, {}},
        {TAVRIX_SERVER_PROGRAM, {"--version"}, 0, {server + " " + version + "\n"}, {}},
        {TAVRIX_SERVER_PROGRAM,
         {"--no-such-option"},
         2,
         {},
         {"TavrixServer: Unknown option 'no-such-option'.", serverUsage}},
        {TAVRIX_SERVER_PROGRAM,
         {"--port", "0"},
         2,
         {},
         {"TavrixServer: --port takes a number from 1 to 65535, not '0'.", serverUsage}},
        {TAVRIX_SERVER_PROGRAM,
         {"--port", "x"},
         2,
         {},
         {"TavrixServer: --port takes a number from 1 to 65535, not 'x'.", serverUsage}},
        {TAVRIX_SERVER_PROGRAM,
         {"--port=65536"},
         2,
         {},
         {"TavrixServer: --port takes a number from 1 to 65535, not '65536'."}},
        {TAVRIX_SERVER_PROGRAM, {"--port"}, 2, {}, {"TavrixServer: Missing value after '--port'."}},
        {TAVRIX_SERVER_PROGRAM,
         {"--headless", "serve"},
         2,
         {},
         {"TavrixServer: Unexpected argument 'serve'.", serverUsage}},
        {TAVRIX_SERVER_PROGRAM,
         {"--settings-folder", ""},
         2,
         {},
         {"TavrixServer: --settings-folder needs the name of a folder."}},
        // A folder that cannot be made is refused before any setting could be lost in it.
        {TAVRIX_SERVER_PROGRAM,
         {"--settings-folder", "/dev/null/tavrix"},
         2,
         {},
         {"TavrixServer: Cannot make the settings folder /dev/null/tavrix", serverUsage}},
        // Qt's own options are let through, an unknown one after them is still refused.
        {TAVRIX_SERVER_PROGRAM,
         {"-display", ":9", "-platform", "offscreen", "--bogus"},
         2,
         {},
         {"TavrixServer: Unknown option 'bogus'."}},
        {TAVRIX_CLIENT_PROGRAM, {"--help"}, 0, {clientUsage, "--settings-folder <DIR>"}, {}},
        {TAVRIX_CLIENT_PROGRAM, {"--version"}, 0, {client + " " + version + "\n"}, {}},
        {TAVRIX_CLIENT_PROGRAM,
         {"--no-such-option"},
         2,
         {},
         {"TavrixMobile: Unknown option 'no-such-option'.", clientUsage}},
        // The client has no port of its own to serve on.
        {TAVRIX_CLIENT_PROGRAM, {"--port", "5"}, 2, {}, {"TavrixMobile: Unknown option 'port'."}},
        {TAVRIX_CLIENT_PROGRAM,
         {"--settings-folder", "/dev/null/tavrix"},
         2,
         {},
         {"TavrixMobile: Cannot make the settings folder /dev/null/tavrix", clientUsage}},
    };
    for (const CommandLineCase& c : cases) {
        const std::string line = c.arguments.join(' ').toStdString();
        SCOPED_TRACE(fs::path(c.program).filename().string() + " " + line);
        // A copy in a folder of its own, which keeps its settings beside itself: nothing may
        // appear there.
        test::TempFolder folder;
        const fs::path program = folder.Path() / fs::path(c.program).filename();
        fs::copy_file(c.program, program);
        const test::FinishedRun run =
            test::RunToEnd(program, c.arguments, test::EnvironmentWithoutDisplay());
        ASSERT_TRUE(run.finished) << run.err;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        for (const std::string& text : c.out) {
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        }
        for (const std::string& text : c.err) {
            EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
        }
        EXPECT_EQ(c.out.empty(), run.out.empty()) << run.out;
        EXPECT_EQ(c.err.empty(), run.err.empty()) << run.err;
        EXPECT_EQ(test::Listing(folder.Path()), std::set<fs::path>{program});
    }
}

// The client keeps its settings in the folder named, made for its owner when missing, and
// nothing beside itself.
TEST(CommandLine, TheClientKeepsItsSettingsInTheFolderNamed) {
    test::TempFolder folder;
    test::TempFolder settings;
    const fs::path named = settings.Path() / "made" / "here";
    test::ProgramProcess client(TAVRIX_CLIENT_PROGRAM, folder.Path(), "offscreen");
    ASSERT_TRUE(client.Start("", {"--settings-folder", QString::fromStdString(named.string())}));
    EXPECT_TRUE(test::RunEventsUntil([&] { return fs::exists(named / "clconfig.cfg"); }, kWaitMs));
    EXPECT_EQ(test::PermissionsOf(named), fs::perms::owner_all);
    client.Terminate();
    EXPECT_EQ(test::Listing(folder.Path()), std::set<fs::path>{folder.Path() / "TavrixMobile"});
}

}  // namespace
}  // namespace tavrix
