// Both real programs, each on a private X display of its own: TavrixServer serves a desktop that
// the test paints, TavrixMobile shows it in its windows, and the test looks at both screens and
// drives TavrixMobile with the pointer and the keyboard as its user would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "client_program.h"
#include "client_window.h"
#include "event_loop.h"
#include "literal_preview.h"
#include "loopback.h"
#include "preview_place.h"
#include "server_program.h"
#include "settings_prefill.h"
#include "temp_folder.h"
#include "view_state.h"
#include "wire_protocol.h"
#include "x11_painter.h"
#include "x_session.h"
#include "xvfb_display.h"

namespace tavrix::e2e {

inline constexpr int kDesktopWidth = 1024;
inline constexpr int kDesktopHeight = 768;
// Wider than high, and larger than a handheld: the view is a landscape window of its own.
inline constexpr int kHandheldWidth = 800;
inline constexpr int kHandheldHeight = 600;
inline constexpr int kViewWidth = 320;
inline constexpr int kViewHeight = 188;
inline constexpr const char* kPassword = "open sesame";
// Generous: the machine may be slow and busy, and the programs may run under a sanitizer.
inline constexpr int kWaitMs = 20000;

// AsymmetricPattern repeats every 256 pixels; the number of the 256-pixel tile, mixed into the
// blue channel, tells every place of the desktop apart, so that a view 256 pixels off never
// matches.
inline std::uint32_t DesktopPattern(int x, int y) {
    return test::AsymmetricPattern(x, y) ^ static_cast<std::uint32_t>((x / 256) * 16 + y / 256);
}

// The rectangle of a desktop picture as a screenshot of it shows it.
inline demo::Picture Render(const test::DesktopPicture& desktop, int x, int y, int width,
                            int height) {
    demo::Picture picture{width, height, {}};
    picture.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const std::uint32_t rgb = desktop(x + col, y + row);
            picture.rgb.push_back(static_cast<std::uint8_t>(rgb >> 16));
            picture.rgb.push_back(static_cast<std::uint8_t>(rgb >> 8));
            picture.rgb.push_back(static_cast<std::uint8_t>(rgb));
        }
    }
    return picture;
}

inline std::string Hex(std::uint32_t rgb) {
    char text[16];
    std::snprintf(text, sizeof(text), "%06X", static_cast<unsigned>(rgb));
    return text;
}

// How two pictures differ, for a failure message: the size, or how many pixels and the first.
inline std::string Difference(const demo::Picture& seen, const demo::Picture& expected) {
    if (seen.width != expected.width || seen.height != expected.height) {
        return "a " + std::to_string(seen.width) + " x " + std::to_string(seen.height) +
               " picture instead of " + std::to_string(expected.width) + " x " +
               std::to_string(expected.height);
    }
    int count = 0;
    std::string first;
    for (int y = 0; y < seen.height; ++y) {
        for (int x = 0; x < seen.width; ++x) {
            if (seen.At(x, y) != expected.At(x, y) && count++ == 0) {
                first = " (first at " + std::to_string(x) + ", " + std::to_string(y) + ": " +
                        Hex(seen.At(x, y)) + " instead of " + Hex(expected.At(x, y)) + ")";
            }
        }
    }
    return std::to_string(count) + " pixels differ" + first;
}

// Where the view shows the preview: TavrixServer scales the desktop to its own aspect within
// the view, as TavrixMobile asks.
inline client::PreviewPlace PreviewPlace() {
    client::ViewState state;
    state.viewportWidth = kViewWidth;
    state.viewportHeight = kViewHeight;
    state.desktopWidth = kDesktopWidth;
    state.desktopHeight = kDesktopHeight;
    state.features = kGrantPreviewSize;
    return client::PreviewPlaceFor(state);
}

// The preview as the view shows it: the server scales its bottom-up copy of the desktop to the
// preview's place, and the client draws the scaled picture there, black beside it.
inline demo::Picture PreviewOf(const test::DesktopPicture& desktop) {
    const client::PreviewPlace place = PreviewPlace();
    const std::vector<std::uint8_t> scaled = reference::LiteralPreviewOf(
        desktop, kDesktopWidth, kDesktopHeight, place.width, place.height);
    return Render(
        [&](int x, int y) {
            const int col = x - place.x;
            const int line = y - place.y;
            if (col < 0 || col >= place.width || line < 0 || line >= place.height) {
                return std::uint32_t{0};
            }
            const std::uint8_t* pixel =
                &scaled[(static_cast<std::size_t>(place.height - 1 - line) * place.width + col) *
                        3];
            return (std::uint32_t{pixel[2]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[0];
        },
        0, 0, kViewWidth, kViewHeight);
}

class BothProgramsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktopDisplay.Started() && handheldDisplay.Started())
            << "Xvfb could not be started";
        handheld.emplace(handheldDisplay.Name());
        ASSERT_TRUE(handheld->Opened()) << "the handheld's display lacks XTest";
    }

    // Both end as a service manager ends them, with status 0: a crash or a hang shows here.
    void TearDown() override {
        if (client.Running()) {
            EXPECT_TRUE(client.Terminate()) << "TavrixMobile did not end cleanly";
        }
        if (server.Running()) {
            EXPECT_TRUE(server.Terminate()) << "TavrixServer did not end cleanly";
        }
        if (HasFailure()) {
            std::cout << "TavrixServer's output:\n"
                      << server.Log() << "TavrixMobile's output:\n"
                      << client.Log();
        }
    }

    // Paints the rectangle of the server's desktop with the picture.
    void PaintDesktop(int x, int y, int width, int height, const test::DesktopPicture& picture) {
        ASSERT_TRUE(test::PaintRoot(desktopDisplay.Name(), x, y, width, height, picture));
        shown = [before = shown, x, y, width, height, picture](int atX, int atY) {
            const bool inside = atX >= x && atX < x + width && atY >= y && atY < y + height;
            return inside ? picture(atX, atY) : before(atX, atY);
        };
    }

    // Paints the desktop, writes both programs' settings with their own code (the client's with
    // this password and the server's address as given), starts the server, and once it listens,
    // the client.
    void StartBoth(const std::string& clientPassword, const std::string& host = "127.0.0.1") {
        ASSERT_NO_FATAL_FAILURE(PaintDesktop(0, 0, kDesktopWidth, kDesktopHeight, DesktopPattern));
        const int port = test::RawListener().Port();
        ASSERT_TRUE(demo::PrefillServerSettings(serverFolder.Path(), port, kPassword));
        ASSERT_TRUE(demo::PrefillClientSettings(clientFolder.Path(), host, port, clientPassword));

        ASSERT_TRUE(server.Start(desktopDisplay.Name()));
        ASSERT_TRUE(test::RunEventsUntil(
            [&] { return server.Log().find("TavrixServer: Listening.") != std::string::npos; },
            kWaitMs));
        ASSERT_TRUE(client.Start(handheldDisplay.Name()));
    }

    // Presses Return in the connect dialog, which is filled in from the settings.
    void Connect() {
        const auto dialog = demo::WaitForConnectDialog(*handheld, kWaitMs);
        ASSERT_TRUE(dialog) << "no connect dialog";
        demo::PressConnect(*handheld, *dialog);
    }

    // Connects and waits for the view window, which then has the keyboard.
    void OpenView() {
        ASSERT_NO_FATAL_FAILURE(Connect());
        const auto window = demo::WaitForViewWindow(*handheld, kWaitMs);
        ASSERT_TRUE(window) << "no view window";
        view = *window;
        ASSERT_EQ(view.width, kViewWidth);
        ASSERT_EQ(view.height, kViewHeight);
        handheld->Focus(view);
    }

    // What the desktop shows under a view at (x, y).
    demo::Picture DesktopAt(int x, int y) const {
        return Render(shown, x, y, kViewWidth, kViewHeight);
    }

    // Waits until the view shows the picture exactly.
    testing::AssertionResult ViewShows(const demo::Picture& expected, const std::string& what,
                                       int timeoutMs = kWaitMs) {
        const demo::Picture seen = demo::WaitForView(
            *handheld, view, [&](const demo::Picture& picture) { return picture == expected; },
            timeoutMs);
        if (seen == expected) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure()
               << "the view did not show " << what << ": " << Difference(seen, expected);
    }

    // Asks for the preview with Alt + Return until it shows. The client sends at most one
    // request per 3 s and drops the others, so a user presses again after that.
    testing::AssertionResult OpenPreview() {
        constexpr int kRequestIntervalMs = 3500;
        constexpr int kPresses = kWaitMs / kRequestIntervalMs + 1;
        const demo::Picture preview = PreviewOf(shown);
        testing::AssertionResult shows = testing::AssertionFailure();
        for (int press = 0; press < kPresses && !shows; ++press) {
            demo::PressInView(*handheld, {"Alt_L", "Return"});
            shows = ViewShows(preview, "the preview", kRequestIntervalMs);
        }
        return shows;
    }

    // Destroyed in reverse: the programs end before their folders go, the displays last.
    test::XvfbDisplay desktopDisplay{kDesktopWidth, kDesktopHeight};
    test::XvfbDisplay handheldDisplay{kHandheldWidth, kHandheldHeight};
    test::TempFolder serverFolder;
    test::TempFolder clientFolder;
    test::ServerProgram server{serverFolder.Path()};
    test::ClientProgram client{clientFolder.Path()};
    // Where TavrixMobile is looked at and driven; opened only once its display runs, since an
    // empty name would open the caller's display.
    std::optional<demo::XSession> handheld;
    // What the test painted on the server's desktop.
    test::DesktopPicture shown = [](int, int) { return std::uint32_t{0}; };
    demo::WindowArea view;
};

}  // namespace tavrix::e2e
