// The README's tryout, run headless as CI runs it: every screenshot of TavrixMobile's view must
// show the virtual desktop, the terminal and clock on it included, and so must the screenshots
// of the page in the headless browser.
#include <gtest/gtest.h>

#include <QProcess>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "client_window.h"
#include "display_mark.h"
#include "event_loop.h"
#include "loopback.h"
#include "png_file.h"
#include "temp_folder.h"
#include "tls_peer.h"
#include "xvfb_display.h"

namespace tavrix {
namespace {

using demo::Picture;
using demo::ReadPngFile;

constexpr int kTryoutTimeoutMs = 240000;
constexpr std::uint32_t kDesktopBackground = 0x3A6EA5;  // scripts/try paints the root so
constexpr std::uint32_t kWhite = 0xFFFFFF;              // the terminal's and clock's ground

int CountOf(const Picture& picture, std::uint32_t colour) {
    int count = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            count += picture.At(x, y) == colour ? 1 : 0;
        }
    }
    return count;
}

// Pixels within a few steps of the colour in every channel: a browser's screenshot passes
// through its compositor, which need not keep the page's colours to the bit.
int CountNear(const Picture& picture, std::uint32_t colour) {
    constexpr int kSlack = 8;
    const auto near = [](std::uint32_t a, std::uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int difference =
                static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
            if (std::abs(difference) > kSlack) {
                return false;
            }
        }
        return true;
    };
    int count = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            count += near(picture.At(x, y), colour) ? 1 : 0;
        }
    }
    return count;
}

int ColoursIn(const Picture& picture) {
    std::set<std::uint32_t> colours;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            colours.insert(picture.At(x, y));
        }
    }
    return static_cast<int>(colours.size());
}

// A mistyped command line says what is wrong before anything starts.
TEST(Tryout, AMissingOrEmptyBuildFolderIsNamed) {
    const struct {
        QStringList arguments;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"--build"}, 2, "scripts/try: --build needs a folder after it"},
        {{"--headless", "--out"}, 2, "scripts/try: --out needs a folder after it"},
        {{"--build", "/"}, 1, "scripts/try: //server/TavrixServer is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess tryout;
        tryout.setProcessChannelMode(QProcess::MergedChannels);
        tryout.start("bash", QStringList{TAVRIX_SOURCE_DIR "/scripts/try"} + c.arguments);
        ASSERT_TRUE(tryout.waitForFinished(kTryoutTimeoutMs));
        const std::string output = tryout.readAll().toStdString();
        EXPECT_EQ(tryout.exitCode(), c.exitCode) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
}

TEST(Tryout, HeadlessRunShowsTheVirtualDesktopAtEveryStep) {
    test::TempFolder folder;
    const std::filesystem::path shots = folder.Path() / "shots";
    QProcess tryout;
    tryout.setProcessChannelMode(QProcess::MergedChannels);
    tryout.start("bash", {TAVRIX_SOURCE_DIR "/scripts/try", "--headless", "--build",
                          TAVRIX_BUILD_DIR, "--out", QString::fromStdString(shots.string())});
    ASSERT_TRUE(tryout.waitForFinished(kTryoutTimeoutMs));
    const std::string output = tryout.readAll().toStdString();
    ASSERT_EQ(tryout.exitStatus(), QProcess::NormalExit) << output;
    ASSERT_EQ(tryout.exitCode(), 0) << output;
    EXPECT_NE(output.find("screenshots of TavrixMobile's view"), std::string::npos) << output;
    EXPECT_NE(output.find(shots.string()), std::string::npos) << output;
    // Where a phone's browser finds the server.
    EXPECT_NE(output.find("opens it at https://"), std::string::npos) << output;

    // The connect dialog as drawn: its white entry fields, and little of the black of a window
    // not drawn yet.
    const Picture connect = ReadPngFile(shots / "01-connect.png");
    ASSERT_FALSE(connect.Empty());
    EXPECT_GT(CountOf(connect, kWhite), 1000);
    EXPECT_LT(CountOf(connect, 0x000000), connect.width * connect.height / 2);
    // Each view step beside the desktop under the view at that moment: the same pixels, and
    // a desktop with more on it than its background.
    for (const char* step : {"02-view", "03-scrolled", "05-jumped", "06-typed"}) {
        SCOPED_TRACE(step);
        const Picture view = ReadPngFile(shots / (std::string(step) + ".png"));
        const Picture desktop = ReadPngFile(shots / (std::string(step) + "-desktop.png"));
        ASSERT_EQ(view.width, 320);
        ASSERT_EQ(view.height, 188);
        EXPECT_TRUE(view == desktop);
        EXPECT_GT(CountOf(view, kWhite), 1000);
    }
    // At the top-left corner: the clock on the desktop's background.
    const Picture first = ReadPngFile(shots / "02-view.png");
    EXPECT_GT(CountOf(first, kDesktopBackground), 10000);
    // The preview: the whole desktop, mostly background, with the terminal's white on it.
    const Picture preview = ReadPngFile(shots / "04-preview.png");
    ASSERT_EQ(preview.width, 320);
    EXPECT_GT(CountOf(preview, kDesktopBackground), 320 * 188 / 2);
    EXPECT_GT(CountOf(preview, kWhite), 1000);
    // Typing changed what the terminal shows.
    EXPECT_FALSE(ReadPngFile(shots / "06-typed.png") == ReadPngFile(shots / "05-jumped.png"));

    // The browser's page, the size of a phone held upright: first the sign-in form, then the
    // desktop in the view (and in the preview) above the key row.
    for (const char* step : {"web-01-sign-in", "web-02-view", "web-03-tapped", "web-04-dragged",
                             "web-05-preview", "web-06-jumped", "web-07-typed"}) {
        SCOPED_TRACE(step);
        const Picture page = ReadPngFile(shots / (std::string(step) + ".png"));
        ASSERT_EQ(page.width, 360);
        ASSERT_EQ(page.height, 640);
        EXPECT_GT(ColoursIn(page), 10);
        if (std::string(step) != "web-01-sign-in") {
            EXPECT_GT(CountNear(page, kDesktopBackground), 360 * 640 / 4);
            EXPECT_GT(CountNear(page, kWhite), 1000);
        }
    }
    EXPECT_FALSE(ReadPngFile(shots / "web-04-dragged.png") ==
                 ReadPngFile(shots / "web-02-view.png"));
    EXPECT_FALSE(ReadPngFile(shots / "web-07-typed.png") ==
                 ReadPngFile(shots / "web-06-jumped.png"));
}

// On a display of its own, the tryout opens TavrixMobile filled in: one press of Connect shows
// the virtual desktop. An interrupt stops everything the tryout started.
TEST(Tryout, WithADisplayOneConnectShowsTheVirtualDesktopAndAnInterruptStopsAll) {
    test::XvfbDisplay screen(800, 600);
    ASSERT_TRUE(screen.Started());
    QProcess tryout;
    tryout.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromStdString(screen.Name()));
    tryout.setProcessEnvironment(environment);
    tryout.start("bash", {TAVRIX_SOURCE_DIR "/scripts/try", "--build", TAVRIX_BUILD_DIR});
    ASSERT_TRUE(tryout.waitForStarted());

    demo::XSession handheld(screen.Name());
    const auto dialog = demo::WaitForConnectDialog(handheld, 60000);
    tryout.waitForReadyRead(0);
    std::string output = tryout.readAll().toStdString();
    ASSERT_TRUE(dialog.has_value()) << output;
    const std::string announce = "virtual desktop on display ";
    const auto at = output.find(announce);
    ASSERT_NE(at, std::string::npos) << output;
    const std::string desktopName =
        output.substr(at + announce.size(), output.find('\n', at) - at - announce.size());
    // Let go before the tryout ends it: Xlib ends a process whose display goes away.
    auto desktop = std::make_unique<demo::XSession>(desktopName);
    ASSERT_TRUE(desktop->Opened()) << desktopName;

    demo::PressConnect(handheld, *dialog);
    const auto view = demo::WaitForViewWindow(handheld, 30000);
    ASSERT_TRUE(view.has_value()) << output;
    Picture underView;
    const Picture shown = demo::WaitForView(
        handheld, *view,
        [&](const Picture& picture) {
            underView = desktop->CaptureScreen(0, 0, view->width, view->height);
            return picture == underView;
        },
        30000);
    EXPECT_TRUE(shown == underView);
    EXPECT_GT(CountOf(shown, kDesktopBackground), 10000);
    desktop.reset();
    // Another test's display may take the name once the tryout's is gone: the mark tells them
    // apart.
    const test::DisplayMark mark(desktopName);
    ASSERT_TRUE(mark.Placed()) << desktopName;

    ASSERT_EQ(kill(static_cast<pid_t>(tryout.processId()), SIGINT), 0);
    ASSERT_TRUE(tryout.waitForFinished(60000));
    // The virtual desktop is gone, and TavrixMobile with it.
    EXPECT_FALSE(mark.StillThere()) << desktopName;
    EXPECT_TRUE(handheld.WindowsTitled("Tavrix Mobile").empty());
}

// With --keep the tryout's server serves on after the steps, for a person's own phone: it names
// the addresses to open with the password, answers there, and Ctrl+C ends everything.
TEST(Tryout, KeepServesOnAfterTheStepsUntilAnInterrupt) {
    test::TempFolder folder;
    QProcess tryout;
    tryout.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    tryout.setProcessEnvironment(environment);
    tryout.start("bash", {TAVRIX_SOURCE_DIR "/scripts/try", "--headless", "--keep", "--build",
                          TAVRIX_BUILD_DIR, "--out",
                          QString::fromStdString((folder.Path() / "shots").string())});
    ASSERT_TRUE(tryout.waitForStarted());
    std::string output;
    const auto said = [&](const std::string& text) {
        return test::RunEventsUntil(
                   [&] {
                       output += tryout.readAll().toStdString();
                       return output.find(text) != std::string::npos ||
                              tryout.state() == QProcess::NotRunning;
                   },
                   kTryoutTimeoutMs) &&
               output.find(text) != std::string::npos;
    };
    ASSERT_TRUE(said("press Ctrl+C to end the tryout")) << output;

    std::smatch served;
    ASSERT_TRUE(std::regex_search(
        output, served, std::regex("serves it on port ([0-9]+) with the password (\\w+)")))
        << output;
    const std::string port = served[1];
    const std::string password = served[2];
    const std::regex open("Open https://[0-9.]+:([0-9]+)/ on your phone \\(password (\\w+)\\)");
    int addresses = 0;
    for (auto line = std::sregex_iterator(output.begin(), output.end(), open);
         line != std::sregex_iterator(); ++line, ++addresses) {
        EXPECT_EQ((*line)[1], port) << output;
        EXPECT_EQ((*line)[2], password) << output;
    }
    EXPECT_GT(addresses, 0) << output;
    EXPECT_TRUE(std::regex_search(
        output,
        std::regex("accept it if it shows the SHA-256 fingerprint ([0-9A-F]{2}:){31}[0-9A-F]{2}")))
        << output;
    const std::string announce = "virtual desktop on display ";
    const auto at = output.find(announce);
    ASSERT_NE(at, std::string::npos) << output;
    const std::string desktopName =
        output.substr(at + announce.size(), output.find('\n', at) - at - announce.size());

    // The steps are over and the server still answers: a phone's browser gets the page.
    const std::string answer =
        test::FetchOverTls(std::stoi(port), test::GetRequest(std::stoi(port)));
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << output;
    EXPECT_EQ(tryout.state(), QProcess::Running) << output;

    ASSERT_EQ(kill(static_cast<pid_t>(tryout.processId()), SIGINT), 0);
    ASSERT_TRUE(tryout.waitForFinished(60000));
    output += tryout.readAll().toStdString();
    EXPECT_EQ(tryout.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(tryout.exitCode(), 0) << output;
    // The server and its virtual desktop are gone.
    EXPECT_FALSE(test::RawPeer().Connect(std::stoi(port)));
    EXPECT_FALSE(demo::XSession(desktopName).Opened());
}

}  // namespace
}  // namespace tavrix
