#include "user_notice.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix::client {
namespace {

// The shower and the view write into one list of events, to show their order.
class UserNoticeTest : public testing::Test, public NoticeShower, public ClosableView {
protected:
    void ShowNotice(const std::string& text) override {
        events.push_back("notice " + text);
        if (whileShown) {
            std::exchange(whileShown, nullptr)();
        }
    }
    void CloseView() override {
        events.push_back("view closed");
        if (onClose) {
            onClose();
        }
    }

    std::vector<std::string> events;
    std::function<void()> onClose;
    // Runs inside ShowNotice, as a message box's own event loop runs the program's events.
    std::function<void()> whileShown;
    UserNotice notice{*this};
};

TEST_F(UserNoticeTest, ShowingViewEndsBeforeTheNoticeAndOnlyOnce) {
    notice.RegisterView(*this);
    notice.NotifyUser("Bad PTYPE_SERVERREPLY (%i)", 15);
    EXPECT_FALSE(notice.IsViewRegistered());
    notice.NotifyUser("Disconnected.");
    EXPECT_EQ(events, (std::vector<std::string>{"view closed", "notice Bad PTYPE_SERVERREPLY (15)",
                                                "notice Disconnected."}));
}

TEST_F(UserNoticeTest, NoticeWhileTheViewEndsEndsItOnce) {
    onClose = [this] { notice.NotifyUser("from the closing view"); };
    notice.RegisterView(*this);
    notice.NotifyUser("first");
    EXPECT_EQ(events, (std::vector<std::string>{"view closed", "notice from the closing view",
                                                "notice first"}));
}

TEST_F(UserNoticeTest, TextsAreShownAsTheyStand) {
    notice.NotifyUserText("100% %s %n");
    notice.NotifyUser("Connection to %s failed (%i).", "h%st", -2);
    const std::string longText(9000, 'x');
    notice.NotifyUser("%s", longText.c_str());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "notice 100% %s %n");
    EXPECT_EQ(events[1], "notice Connection to h%st failed (-2).");
    EXPECT_EQ(events[2], "notice " + std::string(8191, 'x'));
}

// A remark leaves the view showing; one that comes while another is shown is left out, and the
// next after it is shown again.
TEST_F(UserNoticeTest, RemarksLeaveTheViewAndNeverNest) {
    notice.RegisterView(*this);
    whileShown = [this] { notice.RemarkText("second"); };
    notice.RemarkText("first");
    notice.RemarkText("third");
    EXPECT_TRUE(notice.IsViewRegistered());
    EXPECT_EQ(events, (std::vector<std::string>{"notice first", "notice third"}));
}

}  // namespace
}  // namespace tavrix::client
