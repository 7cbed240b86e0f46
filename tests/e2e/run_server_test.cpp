// scripts/run-server starts the server in the desktop session it is run from, a Wayland one as
// well as an X one, and refuses at once, before it installs or builds anything, where there is
// neither.
#include <gtest/gtest.h>

#include <signal.h>

#include <QProcess>

#include <string>

#include "event_loop.h"
#include "program_blocks.h"
#include "program_run.h"
#include "program_settings.h"
#include "sway_session.h"
#include "temp_folder.h"

namespace tavrix {
namespace {

using namespace test::program;

constexpr char kScript[] = TAVRIX_SOURCE_DIR "/scripts/run-server";

TEST(RunServer, RefusesWithAReasonBeforeItBuildsAnything) {
    const struct {
        QStringList arguments;
        const char* display;
        int exitCode;
        const char* says;
    } cases[] = {
        {{}, nullptr, 1, "neither WAYLAND_DISPLAY nor DISPLAY is set"},
        {{"--build"}, ":0", 2, "--build needs a folder after it"},
        {{"--no-such-option"}, ":0", 2, "usage: scripts/run-server"},
        {{"--build", "/"}, ":0", 1, "//server/TavrixServer is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcessEnvironment environment = test::EnvironmentWithoutDisplay();
        if (c.display != nullptr) {
            environment.insert("DISPLAY", c.display);
        }
        const test::FinishedRun run =
            test::RunToEnd("bash", QStringList{kScript} + c.arguments, environment);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// In a Wayland session with no X display at all, the server it starts serves the compositor.
TEST(RunServer, StartsTheServerInAWaylandSessionWithoutDisplay) {
    if (!test::SwaySession::Installed()) {
        GTEST_SKIP() << "sway is not installed (scripts/install-deps --test installs it), so "
                        "there is no Wayland session to start the server in";
    }
    test::SwaySession session{QImage(kDesktopWidth, kDesktopHeight, QImage::Format_RGB32)};
    ASSERT_TRUE(session.Started()) << session.Log();
    test::TempFolder settings;
    const int port = WriteProgramSettings(settings.Path());

    QProcessEnvironment environment = test::EnvironmentWithoutDisplay();
    environment.insert("WAYLAND_DISPLAY", QString::fromStdString(session.Socket()));
    QProcess script;
    script.setProcessEnvironment(environment);
    script.start("bash", {kScript, "--build", TAVRIX_BUILD_DIR, "--", "--headless",
                          "--settings-folder", QString::fromStdString(settings.Path().string())});
    ASSERT_TRUE(script.waitForStarted());
    // The desktop's grid, in the size of sway's output.
    SignIn(port, {0, 0, 240, 268}, 1);

    ASSERT_EQ(kill(static_cast<pid_t>(script.processId()), SIGTERM), 0);
    ASSERT_TRUE(script.waitForFinished(kWaitMs));
    const std::string log = script.readAllStandardError().toStdString();
    EXPECT_EQ(script.exitCode(), 0) << log;
    EXPECT_NE(log.find("Serving the wlroots compositor at WAYLAND_DISPLAY " + session.Socket()),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace tavrix
