// The wlroots clipboard on a compositor without data control (mutter): it says which protocol
// is missing, the reason the wlroots back end's report gives for copying being off.
#include <gtest/gtest.h>

#include "mutter_session.h"
#include "mutter_session_test.h"
#include "scoped_variable.h"
#include "wlroots_clipboard.h"
#include "wlroots_loss.h"

namespace tavrix::platform {
namespace {

class WlrootsClipboardOnMutterTest : public test::MutterSessionTest<320, 240> {};

TEST_F(WlrootsClipboardOnMutterTest, SaysTheCompositorOffersNoClipboardControl) {
    const test::ScopedVariable display("WAYLAND_DISPLAY",
                                       (session->Folder() / "wayland-0").string());
    WlrootsLoss loss;
    WlrootsClipboard clipboard(loss);
    EXPECT_EQ(clipboard.Open().reason,
              "the compositor offers no clipboard control (zwlr_data_control_manager_v1)");
    EXPECT_EQ(loss.Report(), "");
}

}  // namespace
}  // namespace tavrix::platform
