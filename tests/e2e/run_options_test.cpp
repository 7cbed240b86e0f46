// TavrixServer's options for one run: --port and --settings-folder override the settings file
// for the run only, --headless shows no window, and a server that finds no display to show its
// window on says so and serves without one instead of failing.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "event_loop.h"
#include "file_bytes.h"
#include "program_blocks.h"
#include "program_settings.h"
#include "server_program.h"
#include "server_settings.h"
#include "temp_folder.h"
#include "xvfb_display.h"

namespace tavrix::server {
namespace {

namespace fs = std::filesystem;
using namespace test::program;

constexpr const char* kNoDisplayLine =
    "TavrixServer: No display to show a window on: running headless.";

bool WaitForListening(test::ServerProgram& server) {
    return test::RunEventsUntil(
        [&] { return server.Log().find("Listening.") != std::string::npos; }, kWaitMs);
}

// Whether the X display shows a window with this title.
bool ShowsWindowTitled(const std::string& display, const std::string& title) {
    QProcess tree;
    tree.start("xwininfo", {"-display", QString::fromStdString(display), "-root", "-tree"});
    tree.waitForFinished(kWaitMs);
    return tree.readAllStandardOutput().toStdString().find('"' + title + '"') != std::string::npos;
}

ServerSettings Load(const fs::path& folder) {
    ServerSettings settings{};
    LoadServerSettings(folder, settings);
    return settings;
}

TEST(RunOptions, PortAndSettingsFolderHoldForTheRunAndTheFileKeepsItsOwnPort) {
    test::XvfbDisplay display(kDesktopWidth, kDesktopHeight);
    ASSERT_TRUE(display.Started());
    test::TempFolder settingsFolder;
    const int filePort = WriteProgramSettings(settingsFolder.Path());
    int runPort = test::RawListener().Port();
    while (runPort == filePort) {
        runPort = test::RawListener().Port();
    }
    test::TempFolder programFolder;
    test::ServerProgram server(programFolder.Path());
    ASSERT_TRUE(
        server.Start(display.Name(),
                     {"--settings-folder", QString::fromStdString(settingsFolder.Path().string()),
                      "--port", QString::number(runPort)}));
    SignIn(runPort, {0, 0, 240, 268}, 1);
    test::RawPeer other;
    EXPECT_FALSE(other.Connect(filePort));
    ASSERT_TRUE(server.Terminate()) << server.Log();

    const ServerSettings saved = Load(settingsFolder.Path());
    EXPECT_EQ(saved.port, filePort);
    EXPECT_EQ(saved.blockSize, kBlockSize);
    EXPECT_EQ(std::string(saved.password), "open sesame");
    // Nothing is kept beside the program.
    EXPECT_EQ(test::Listing(programFolder.Path()),
              std::set<fs::path>{programFolder.Path() / "TavrixServer"});
}

// A socket file whose compositor is gone: it is there, and refuses connections.
fs::path DeadWaylandSocket(const fs::path& folder) {
    const fs::path path = folder / "wayland-gone";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
    return path;
}

TEST(RunOptions, WithoutADisplayForItsWindowTheServerSaysSoAndServesHeadless) {
    test::XvfbDisplay display(kDesktopWidth, kDesktopHeight);
    ASSERT_TRUE(display.Started());
    test::TempFolder scratch;
    struct Case {
        const char* name;
        bool desktop;           // DISPLAY names the test's display, which is served
        bool deadWayland;       // WAYLAND_DISPLAY names a socket nobody answers
        QStringList arguments;  // Qt's -display: where the window would go
        bool headless;          // the line is said and no window shows
    };
    const Case cases[] = {
        {"no display at all", false, false, {}, true},
        {"the window's display is not there", true, false, {"-display", ":999"}, true},
        {"a Wayland socket nobody answers", true, true, {"-display", ":999"}, true},
        {"--headless on a display", true, false, {"--headless"}, false},
        {"a window on the display", true, false, {}, false},
    };
    const fs::path deadSocket = DeadWaylandSocket(scratch.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        const int port = WriteProgramSettings(folder.Path());
        // No Qt platform named: the server chooses.
        test::ServerProgram server(folder.Path(), "");
        if (c.deadWayland) {
            server.SetWaylandDisplay(deadSocket.string());
        }
        ASSERT_TRUE(server.Start(c.desktop ? display.Name() : "", c.arguments));
        if (c.desktop) {
            ASSERT_TRUE(WaitForListening(server)) << server.Log();
            SignIn(port, {0, 0, 240, 268}, 1);
        } else {
            // Said once it serves, quit signals routed: there is nothing to capture.
            ASSERT_TRUE(test::RunEventsUntil(
                [&] {
                    return server.Log().find("Could not create a render context") !=
                           std::string::npos;
                },
                kWaitMs))
                << server.Log();
        }
        const bool windowed = c.desktop && !c.headless && c.arguments.isEmpty();
        if (windowed) {
            EXPECT_TRUE(test::RunEventsUntil(
                [&] { return ShowsWindowTitled(display.Name(), "Tavrix Server"); }, kWaitMs));
        } else if (c.desktop) {
            EXPECT_FALSE(ShowsWindowTitled(display.Name(), "Tavrix Server"));
        }
        const std::string log = server.Log();
        EXPECT_EQ(log.find(kNoDisplayLine) != std::string::npos, c.headless) << log;
        fs::remove(folder.Path() / "svconfig.cfg");
        ASSERT_TRUE(server.Terminate()) << server.Log();
        EXPECT_EQ(Load(folder.Path()).port, port);
    }
}

}  // namespace
}  // namespace tavrix::server
