#include "x11_damage.h"

#include <gtest/gtest.h>

#include <memory>

#include "display_variable.h"
#include "event_loop.h"
#include "x11_painter.h"
#include "xvfb_display.h"

namespace tavrix::platform {
namespace {

constexpr int kDesktopWidth = 200;
constexpr int kDesktopHeight = 150;

std::uint32_t Grey(int, int) {
    return 0x808080;
}

// Damage reports from a private Xvfb, painted by the test.
class X11DamageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.Started()) {
            GTEST_SKIP() << "Xvfb could not be started, so there is no X display to watch";
        }
        displayVariable = std::make_unique<test::DisplayVariable>(display.Name());
        ASSERT_TRUE(damage.Open());
        damage.SetChangeListener([this] { ++reports; });
        // Nothing is known before the first question.
        EXPECT_TRUE(damage.MayHaveChanged(0, 0, kDesktopWidth, kDesktopHeight));
    }

    // Paints a small square at the top-left corner and waits until it is reported.
    bool PaintAndAwaitReport() {
        const int before = reports;
        return test::PaintRoot(display.Name(), 10, 10, 20, 20, Grey) &&
               test::RunEventsUntil([&] { return reports > before; });
    }

    test::XvfbDisplay display{kDesktopWidth, kDesktopHeight};
    std::unique_ptr<test::DisplayVariable> displayVariable;
    X11Damage damage;
    int reports = 0;
};

TEST_F(X11DamageTest, TellsWhereTheDesktopChangedAndReportsAgainAfterEachQuestion) {
    EXPECT_TRUE(damage.Reporting());
    ASSERT_TRUE(PaintAndAwaitReport());
    EXPECT_TRUE(damage.MayHaveChanged(0, 0, 50, 50));
    // Asked, the change is forgotten: a change elsewhere says nothing of this one.
    ASSERT_TRUE(PaintAndAwaitReport());
    EXPECT_FALSE(damage.MayHaveChanged(100, 100, 50, 40));
    ASSERT_TRUE(PaintAndAwaitReport());
    EXPECT_TRUE(damage.MayHaveChanged(25, 25, 100, 100));
}

TEST(X11DamageWithoutTheExtensionTest, OpensNothingAndCannotTell) {
    const test::XvfbDisplay display(kDesktopWidth, kDesktopHeight, {"-extension", "DAMAGE"});
    if (!display.Started()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    const test::DisplayVariable variable(display.Name());
    X11Damage damage;
    EXPECT_FALSE(damage.Open());
    EXPECT_FALSE(damage.Reporting());
    EXPECT_TRUE(damage.MayHaveChanged(0, 0, 10, 10));
}

}  // namespace
}  // namespace tavrix::platform
