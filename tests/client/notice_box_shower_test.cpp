#include "notice_box_shower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modal_watcher.h"

namespace tavrix::client::test {
namespace {

// The program's shower: every notice reaches standard error, masked; a message box shows it only
// until the boxes have ended (a quit signal, or the connect dialog gone).
TEST(NoticeBoxShowerTest, BoxesUntilTheyEndStandardErrorAlways) {
    ModalWatcher watcher;
    NoticeBoxShower shower;
    testing::internal::CaptureStderr();
    shower.ShowNotice("Disconnected.");
    shower.EndBoxes();
    shower.ShowNotice("Bye\x1b[2J");
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(watcher.texts, std::vector<std::string>{"Disconnected."});
    EXPECT_FALSE(watcher.deadlinePassed);
    // Qt may write warnings of its own in between.
    EXPECT_NE(written.find("TavrixMobile: Disconnected.\n"), std::string::npos) << written;
    EXPECT_NE(written.find("TavrixMobile: Bye?[2J\n"), std::string::npos) << written;
    EXPECT_EQ(written.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace tavrix::client::test
