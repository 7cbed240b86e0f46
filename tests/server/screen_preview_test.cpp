// The preview over a real loopback connection: a signed-in peer asks for it and gets the whole
// desktop in memory scaled to its view.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture_session.h"
#include "client_connection.h"
#include "desktop_requests.h"
#include "event_loop.h"
#include "jpeg_decode.h"
#include "literal_preview.h"
#include "loopback.h"
#include "memory_capture.h"
#include "peer_inbox.h"
#include "png_decode.h"
#include "server_parts.h"
#include "server_settings.h"
#include "sign_in.h"
#include "status_recorder.h"

namespace tavrix::server {
namespace {

using test::PeerMessage;
using test::RawPeer;

constexpr int kDesktopWidth = 1024;
constexpr int kDesktopHeight = 768;
constexpr int kWaitMs = 10000;

class ScreenPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.settings.magic = SETTINGS_MAGIC;
        server.settings.blockSize = 64;
        server.settings.useJpeg = 0;
        server.settings.jpegQuality = 75;
        std::strcpy(server.settings.password, "secret");
        Paint();
        server.connection.ListenIfIdle(0);
        ASSERT_GT(server.connection.ListeningPort(), 0);
    }

    // A different colour in each corner, gradients between.
    void Paint() {
        for (int y = 0; y < desktop.Height(); ++y) {
            for (int x = 0; x < desktop.Width(); ++x) {
                desktop.SetPixel(x, y,
                                 platform::Colour{static_cast<std::uint8_t>(x / 4),
                                                  static_cast<std::uint8_t>(y / 3),
                                                  static_cast<std::uint8_t>((x + y) % 251)});
            }
        }
    }

    // Signs in for a view and lets the frame step build the capture for it, as the program's
    // timer would.
    RawPeer SignedIn(int viewWidth, int viewHeight) {
        RawPeer peer;
        EXPECT_TRUE(peer.Connect(server.connection.ListeningPort()));
        EXPECT_TRUE(peer.Write(
            test::InitializationMessage("secret", ViewRequest{0, 0, viewWidth, viewHeight, 1, 0})));
        EXPECT_TRUE(test::RunEventsUntil([&] { return server.connection.IsConnected(); }, kWaitMs));
        PeerMessage reply;
        EXPECT_TRUE(test::ReadMessage(peer, reply, kWaitMs));
        EXPECT_EQ(reply.type, PTYPE_SERVERREPLY);
        server.capture.RequestView(ViewRequest{0, 0, viewWidth, viewHeight, 1, 0});
        server.capture.CaptureFrame();
        return peer;
    }

    // Asks for the preview with a payload the server does not look at; the answer's image.
    bool RequestPreview(RawPeer& peer, std::vector<std::uint8_t>& image) {
        EXPECT_TRUE(peer.Write(test::MessageBytes(PTYPE_REQUESTFULLSHOT, {1, 2, 3, 4, 5})));
        test::PeerInbox inbox(peer);
        PeerMessage message;
        // The blocks of the first frame come before it.
        do {
            if (!inbox.Next(message, kWaitMs)) {
                return false;
            }
        } while (message.type == PTYPE_BLOCKUPDATE);
        EXPECT_EQ(message.type, PTYPE_SCREENPREVIEW);
        if (message.payload.size() < sizeof(PreviewHeader)) {
            ADD_FAILURE() << "payload of " << message.payload.size() << " bytes";
            return false;
        }
        const auto header = ReadRecord<PreviewHeader>(message.payload.data());
        EXPECT_EQ(header.imageLength, message.payload.size() - sizeof(PreviewHeader));
        image.assign(message.payload.begin() + sizeof(PreviewHeader), message.payload.end());
        return true;
    }

    // The preview the filter makes of the desktop as it is now, in stored rows.
    std::vector<std::uint8_t> ExpectedPreview(int viewWidth, int viewHeight) const {
        const int width = desktop.Width();
        const int height = desktop.Height();
        const int stride = (width * 3 + 3) & ~3;
        std::vector<std::uint8_t> surface(static_cast<std::size_t>(stride) * height);
        platform::MemoryCapture copy = desktop;
        EXPECT_TRUE(copy.Copy(0, 0, width, height, surface.data(), stride));
        std::vector<std::uint8_t> out(static_cast<std::size_t>(viewWidth) * viewHeight * 3);
        reference::LiteralPreview(surface.data(), stride, width, height, viewWidth, viewHeight,
                                  out.data());
        return out;
    }

    platform::MemoryCapture desktop{kDesktopWidth, kDesktopHeight};
    StatusRecorder reports;
    ServerParts<DesktopRequests> server{desktop, &reports};
};

TEST_F(ScreenPreviewTest, APngPreviewShowsTheWholeDesktopAtTheViewSize) {
    RawPeer peer = SignedIn(240, 268);
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(RequestPreview(peer, image));
    test::RgbImage picture;
    ASSERT_TRUE(test::DecodeRgbPng(image.data(), image.size(), picture));
    EXPECT_EQ(picture.width, 240);
    EXPECT_EQ(picture.height, 268);
    EXPECT_TRUE(picture.pixels == ExpectedPreview(240, 268));
}

TEST_F(ScreenPreviewTest, AJpegPreviewIsWholeAtTheViewSize) {
    server.settings.useJpeg = 1;
    server.settings.jpegQuality = 100;
    RawPeer peer = SignedIn(320, 188);
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(RequestPreview(peer, image));
    test::JpegPicture picture;
    ASSERT_TRUE(test::DecodeJpeg(image.data(), image.size(), picture));
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 188);
    EXPECT_EQ(picture.warnings, 0);
}

// A view as small as the clamp allows still gets its preview, in either format: a width or
// height of 0 is clamped to 1.
TEST_F(ScreenPreviewTest, ATinyViewGetsAWholePreview) {
    struct Case {
        int requestedWidth, requestedHeight;
        int width, height;
    };
    const Case cases[] = {{0, 0, 1, 1}, {1, 1, 1, 1}, {2, 1, 2, 1}, {1, 0, 1, 1}, {3, 2, 3, 2}};
    for (const int useJpeg : {0, 1}) {
        server.settings.useJpeg = useJpeg;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (useJpeg ? "JPEG " : "PNG ") << c.requestedWidth
                                            << "x" << c.requestedHeight);
            RawPeer peer = SignedIn(c.requestedWidth, c.requestedHeight);
            reports.lines.clear();
            std::vector<std::uint8_t> image;
            ASSERT_TRUE(RequestPreview(peer, image));
            if (useJpeg) {
                test::JpegPicture picture;
                ASSERT_TRUE(test::DecodeJpeg(image.data(), image.size(), picture));
                EXPECT_EQ(picture.width, c.width);
                EXPECT_EQ(picture.height, c.height);
                EXPECT_EQ(picture.warnings, 0);
            } else {
                test::RgbImage picture;
                ASSERT_TRUE(test::DecodeRgbPng(image.data(), image.size(), picture));
                EXPECT_EQ(picture.width, c.width);
                EXPECT_EQ(picture.height, c.height);
                EXPECT_TRUE(picture.pixels == ExpectedPreview(c.width, c.height));
            }
            EXPECT_EQ(reports.lines, std::vector<std::string>{});
            peer.Close();
            ASSERT_TRUE(test::RunEventsUntil(
                [&] { return !server.connection.HasClientConnection(); }, kWaitMs));
        }
    }
}

TEST_F(ScreenPreviewTest, APreviewOfNoiseAtScaleOneIsSentWhole) {
    RawPeer peer = SignedIn(kDesktopWidth, kDesktopHeight);
    // The worst case: its PNG is larger than the raw image.
    std::mt19937 random(7);
    for (int y = 0; y < kDesktopHeight; ++y) {
        for (int x = 0; x < kDesktopWidth; ++x) {
            const std::uint32_t bits = random();
            desktop.SetPixel(x, y,
                             platform::Colour{static_cast<std::uint8_t>(bits),
                                              static_cast<std::uint8_t>(bits >> 8),
                                              static_cast<std::uint8_t>(bits >> 16)});
        }
    }
    reports.lines.clear();
    std::vector<std::uint8_t> image;
    ASSERT_TRUE(RequestPreview(peer, image));
    EXPECT_GT(image.size(), std::size_t{kDesktopWidth} * kDesktopHeight * 3);
    test::RgbImage picture;
    ASSERT_TRUE(test::DecodeRgbPng(image.data(), image.size(), picture));
    EXPECT_TRUE(picture.pixels == ExpectedPreview(kDesktopWidth, kDesktopHeight));
    EXPECT_EQ(reports.lines, std::vector<std::string>{});
}

// The preview is asked for the moment xrandr returns: whether the new size is measured before
// the grab or only once the grab at the old size failed, the client is told of the new grid
// first, as the frame step tells it, and gets the preview of the new desktop at its view, which
// a desktop smaller than the view clamps.
TEST_F(ScreenPreviewTest, APreviewRightAfterAResizeIsOfTheNewSize) {
    struct Case {
        const char* what;
        int width, height;
        bool betweenMeasureAndGrab;
        int viewWidth, viewHeight;
    };
    const Case cases[] = {
        {"shrunk before the request", 800, 600, false, 240, 268},
        {"grown before the request", 1280, 1024, false, 240, 268},
        {"shrunk between the measure and the grab", 640, 480, true, 240, 268},
        {"shrunk below the view between the measure and the grab", 200, 150, true, 200, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer peer = SignedIn(240, 268);
        reports.lines.clear();
        if (c.betweenMeasureAndGrab) {
            desktop.ResizeBeforeNextGrab(c.width, c.height);
        } else {
            desktop.Resize(c.width, c.height);
            Paint();
        }
        ASSERT_TRUE(peer.Write(test::MessageBytes(PTYPE_REQUESTFULLSHOT, {})));
        test::PeerInbox inbox(peer);
        std::vector<PeerMessage> messages;
        PeerMessage message;
        // The blocks of the first frame come before them.
        while (messages.size() < 2 && inbox.Next(message, kWaitMs)) {
            if (message.type != PTYPE_BLOCKUPDATE) {
                messages.push_back(message);
            }
        }
        ASSERT_EQ(messages.size(), 2u);
        ASSERT_EQ(messages[0].type, PTYPE_SERVERREPLY);
        ASSERT_EQ(messages[0].payload.size(), sizeof(ServerReply));
        const auto reply = ReadRecord<ServerReply>(messages[0].payload.data());
        EXPECT_EQ(reply.desktopWidth, c.width);
        EXPECT_EQ(reply.desktopHeight, c.height);
        ASSERT_EQ(messages[1].type, PTYPE_SCREENPREVIEW);
        test::RgbImage picture;
        ASSERT_TRUE(test::DecodeRgbPng(messages[1].payload.data() + sizeof(PreviewHeader),
                                       messages[1].payload.size() - sizeof(PreviewHeader),
                                       picture));
        EXPECT_EQ(picture.width, c.viewWidth);
        EXPECT_EQ(picture.height, c.viewHeight);
        EXPECT_TRUE(picture.pixels == ExpectedPreview(c.viewWidth, c.viewHeight));
        EXPECT_EQ(reports.lines, std::vector<std::string>{});
        peer.Close();
        ASSERT_TRUE(test::RunEventsUntil([&] { return !server.connection.HasClientConnection(); },
                                         kWaitMs));
    }
}

TEST_F(ScreenPreviewTest, APreviewThatCannotBeMadeIsReportedAndNothingIsSent) {
    RawPeer peer = SignedIn(kDesktopWidth, kDesktopHeight);
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string report;
    };
    const Case cases[] = {
        {"a desktop that cannot be copied", [this] { desktop.SetFailing(true); },
         "Could not capture the desktop for the preview."},
        {"a capture that is not built", [this] { server.capture.FreeCapture(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reports.lines.clear();
        c.spoil();
        server.capture.SendScreenPreview(server.status);
        EXPECT_EQ(reports.lines, c.report.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.report});
    }
    // The blocks of the first frame arrive; no preview follows them.
    test::PeerInbox inbox(peer);
    PeerMessage message;
    while (inbox.Next(message, 500)) {
        EXPECT_NE(message.type, PTYPE_SCREENPREVIEW);
    }
}

}  // namespace
}  // namespace tavrix::server
