#include "view_announce.h"

#include <gtest/gtest.h>

#include <vector>

#include "client_fixture.h"
#include "fake_server.h"
#include "remote_frame.h"
#include "view_state.h"

namespace tavrix::client::test {
namespace {

class ViewAnnounceTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        remoteFrame.window = &frameWindow;
    }

    ViewRequest ReadAnnouncement() {
        WireMessage message;
        EXPECT_TRUE(server.Read(message));
        EXPECT_EQ(message.type, PTYPE_CLIENTSETTINGS);
        EXPECT_EQ(message.payload.size(), sizeof(ViewRequest));
        ViewRequest view{};
        if (message.payload.size() == sizeof(view)) {
            view = ReadRecord<ViewRequest>(message.payload.data());
        }
        return view;
    }

    FakeServer server{connection};
};

TEST_F(ViewAnnounceTest, TurningToPortraitKeepsTheViewOnTheDesktop) {
    ASSERT_TRUE(server.SignIn(32, 1024, 768));
    viewState.viewX = 700;
    viewState.viewY = 550;
    remoteFrame.versions[3] = 5;
    remoteFrame.previewMode = true;
    const std::uint16_t sequence = viewState.sequence;
    remoteView.ResizeView(connection, kPortraitViewport);
    const ViewRequest view = ReadAnnouncement();
    EXPECT_EQ(view.x, 700);  // 700 + 240 still lies on the desktop
    EXPECT_EQ(view.y, 500);  // 768 − 268
    EXPECT_EQ(view.width, 240);
    EXPECT_EQ(view.height, 268);
    EXPECT_EQ(view.sequence, static_cast<std::uint16_t>(sequence + 1));
    EXPECT_EQ(view.reserved, 0);
    EXPECT_EQ(viewState.viewX, 700);
    EXPECT_EQ(viewState.viewY, 500);
    EXPECT_EQ(viewState.sequence, view.sequence);
    EXPECT_EQ(remoteFrame.versions, std::vector<std::uint8_t>(825, 0));
    EXPECT_FALSE(remoteFrame.previewMode);
    EXPECT_EQ(remoteFrame.width, 240);
    EXPECT_EQ(remoteFrame.height, 268);
}

TEST_F(ViewAnnounceTest, NarrowDesktopKeepsTheViewAtItsLeftEdge) {
    ASSERT_TRUE(server.SignIn(32, 300, 768));
    remoteView.ResizeView(connection, kPortraitViewport);
    EXPECT_EQ(ReadAnnouncement().x, 0);
    // 300 − 320 would put the view left of the desktop, where the stylus means nothing.
    remoteView.ResizeView(connection, kLandscapeViewport);
    EXPECT_EQ(ReadAnnouncement().x, 0);
    EXPECT_EQ(viewState.viewX, 0);
}

TEST_F(ViewAnnounceTest, UnchangedSizeDoesNothing) {
    ASSERT_TRUE(server.SignIn(32, 1024, 768));
    remoteFrame.versions[3] = 5;
    const std::uint16_t sequence = viewState.sequence;
    remoteView.ResizeView(connection, kLandscapeViewport);
    EXPECT_TRUE(server.NothingSentWithin(100));
    EXPECT_EQ(remoteFrame.versions[3], 5);
    EXPECT_EQ(viewState.sequence, sequence);
}

TEST_F(ViewAnnounceTest, WithoutConnectionOnlyTheFrameIsRebuilt) {
    viewState.blockSize = 32;
    viewState.desktopWidth = 640;
    viewState.desktopHeight = 480;
    viewState.viewX = 600;
    remoteView.ResizeView(connection, kPortraitViewport);
    EXPECT_EQ(viewState.viewX, 600);
    EXPECT_EQ(viewState.sequence, 0);
    EXPECT_EQ(remoteFrame.width, 240);
    EXPECT_EQ(remoteFrame.versions.size(), 21u * 16u);
}

}  // namespace
}  // namespace tavrix::client::test
