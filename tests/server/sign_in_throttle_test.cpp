#include "sign_in_throttle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix::server {
namespace {

constexpr PeerKey kA = PeerKey::Ipv4(0x7F000001);  // 127.0.0.1
constexpr PeerKey kB = PeerKey::Ipv4(0x7F000002);
constexpr PeerKey kC = PeerKey::Ipv4(0xC0A80105);  // 192.168.1.5
constexpr PeerKey kD = PeerKey::Ipv4(0xC0A80106);
constexpr PeerKey kE = PeerKey::Ipv4(0xC0A80107);
// Just before the 32-bit clock wraps.
constexpr std::uint32_t kWrap = 0xFFFFFC00u;

enum class Step { Fail, Ask, Succeed };

struct Case {
    const char* what;
    Step step;
    PeerKey address;
    std::uint32_t tick;
    // Fail: how long its answer waits; Ask: how long until a sign-in is checked.
    std::uint32_t expected;
};

// One throttle goes through the rows in order; each group keeps to addresses of its own.
TEST(SignInThrottleTest, FailuresBeyondTheFirstFewWaitTwiceAsLongEachTime) {
    const Case cases[] = {
        {"the first five answer at once", Step::Fail, kA, 0, 0},
        {"", Step::Fail, kA, 10, 0},
        {"", Step::Fail, kA, 20, 0},
        {"", Step::Fail, kA, 30, 0},
        {"", Step::Fail, kA, 40, 0},
        {"nothing waits after them", Step::Ask, kA, 41, 0},
        {"the sixth answer waits", Step::Fail, kA, 50, 2000},
        {"and the next sign-in with it", Step::Ask, kA, 1050, 1000},
        {"another address is not held up", Step::Ask, kB, 1050, 0},
        {"", Step::Fail, kB, 1050, 0},
        {"the waits double", Step::Fail, kA, 2050, 4000},
        {"", Step::Fail, kA, 6050, 8000},
        {"", Step::Fail, kA, 14050, 16000},
        {"up to the cap", Step::Fail, kA, 30050, 32000},
        {"", Step::Fail, kA, 62050, 32000},
        {"the turn has come", Step::Ask, kA, 94050, 0},
        {"a success forgets the address", Step::Succeed, kA, 94050, 0},
        {"", Step::Ask, kA, 94051, 0},
        {"and its count starts afresh", Step::Fail, kA, 94060, 0},

        {"spread over a minute, failures still count", Step::Fail, kC, 0, 0},
        {"", Step::Fail, kC, 50000, 0},
        {"", Step::Fail, kC, 100000, 0},
        {"", Step::Fail, kC, 150000, 0},
        {"", Step::Fail, kC, 200000, 0},
        {"", Step::Fail, kC, 250000, 2000},
        {"a quiet minute forgets them", Step::Ask, kC, 310000, 0},
        {"", Step::Fail, kC, 310000, 0},

        {"across the wrap of the clock", Step::Fail, kD, kWrap, 0},
        {"", Step::Fail, kD, kWrap + 1, 0},
        {"", Step::Fail, kD, kWrap + 2, 0},
        {"", Step::Fail, kD, kWrap + 3, 0},
        {"", Step::Fail, kD, kWrap + 4, 0},
        {"", Step::Fail, kD, kWrap + 5, 2000},
        {"", Step::Ask, kD, kWrap + 1005, 1000},
        {"", Step::Ask, kD, kWrap + 1505, 500},
        {"", Step::Ask, kD, kWrap + 2005, 0},

        {"a clock set back keeps the wait", Step::Fail, kE, 100000, 0},
        {"", Step::Fail, kE, 100000, 0},
        {"", Step::Fail, kE, 100000, 0},
        {"", Step::Fail, kE, 100000, 0},
        {"", Step::Fail, kE, 100000, 0},
        {"", Step::Fail, kE, 100000, 2000},
        {"", Step::Ask, kE, 99000, 3000},
    };
    SignInThrottle throttle;
    std::string group;
    for (const Case& row : cases) {
        group = row.what[0] != '\0' ? row.what : group;
        SCOPED_TRACE(group + " (tick " + std::to_string(row.tick) + ")");
        switch (row.step) {
            case Step::Fail:
                EXPECT_EQ(throttle.RecordFailure(row.address, row.tick), row.expected);
                break;
            case Step::Ask:
                EXPECT_EQ(throttle.WaitFor(row.address, row.tick), row.expected);
                break;
            case Step::Succeed:
                throttle.RecordSuccess(row.address);
                break;
        }
    }
}

// However many addresses fail, a fixed number is kept: a new one makes the throttle forget the
// address whose last failure is the oldest, and keeps the others.
TEST(SignInThrottleTest, ManyAddressesMakeTheOldestForgotten) {
    SignInThrottle throttle;
    const auto failSixTimes = [&](const PeerKey& address, std::uint32_t tick) {
        for (std::uint32_t i = 0; i < kFreeSignInFailures; ++i) {
            throttle.RecordFailure(address, tick);
        }
        return throttle.RecordFailure(address, tick);
    };
    ASSERT_EQ(failSixTimes(kA, 0), kFirstFailureWaitMs);
    // As many others as are kept, each failing once, later than the first.
    for (std::uint32_t i = 0; i < kThrottledAddresses; ++i) {
        throttle.RecordFailure(PeerKey::Ipv4(0x0A000000u + i), 100 + i);
    }
    EXPECT_EQ(throttle.WaitFor(kA, 1000), 0u);
    EXPECT_EQ(throttle.RecordFailure(kA, 1000), 0u) << "its count started afresh";
    // The next oldest went in its stead, and starts afresh too; a younger one is kept.
    EXPECT_EQ(failSixTimes(PeerKey::Ipv4(0x0A000000u), 1100), kFirstFailureWaitMs);
    EXPECT_EQ(failSixTimes(PeerKey::Ipv4(0x0A000000u + kThrottledAddresses - 1), 1200),
              kFirstFailureWaitMs * 2);
}

}  // namespace
}  // namespace tavrix::server
