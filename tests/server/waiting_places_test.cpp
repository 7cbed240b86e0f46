#include "waiting_places.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace tavrix::server {
namespace {

constexpr PeerKey kA = PeerKey::Ipv4(0x7F000001);
constexpr PeerKey kB = PeerKey::Ipv4(0x7F000002);
constexpr PeerKey kC = PeerKey::Ipv4(0x7F000003);
constexpr PeerKey kD = PeerKey::Ipv4(0x7F000004);
constexpr std::uint32_t kNow = 100000;
// Taken this long before now: old enough to give way, or still in its grace.
constexpr std::uint32_t kOld = kNow - kNewcomerGraceMs - 1;
constexpr std::uint32_t kOlder = kOld - 5000;
constexpr std::uint32_t kYoung = kNow - kNewcomerGraceMs + 1;

constexpr WaitingPlace kFree{};
constexpr WaitingPlace Taken(PeerKey address, std::uint32_t since, bool signInWaits = false) {
    return {.taken = true, .address = address, .since = since, .signInWaits = signInWaits};
}

TEST(WaitingPlacesTest, ANewcomerTakesAFreePlaceOrTheOneThatGivesWay) {
    struct Case {
        const char* what;
        std::array<WaitingPlace, 4> places;
        PeerKey newcomer;
        std::uint32_t now;
        int expected;
    };
    const Case cases[] = {
        {"a free place", {Taken(kA, kYoung), kFree, kFree, kFree}, kB, kNow, 1},
        {"a second place for an address", {Taken(kA, kYoung), kFree, kFree, kFree}, kA, kNow, 1},
        {"all taken: the longest-waiting",
         {Taken(kA, kOld), Taken(kB, kOlder), Taken(kC, kOld), Taken(kD, kOld)},
         kA,
         kNow,
         1},
        {"all taken and all young: none",
         {Taken(kA, kYoung), Taken(kB, kYoung), Taken(kC, kYoung), Taken(kD, kYoung)},
         kA,
         kNow,
         -1},
        {"the young are spared",
         {Taken(kA, kYoung), Taken(kB, kYoung), Taken(kC, kOld), Taken(kD, kYoung)},
         kA,
         kNow,
         2},
        {"a waiting sign-in gives way first, young as it is",
         {Taken(kA, kOlder), Taken(kB, kYoung, true), Taken(kC, kOld), Taken(kD, kOld)},
         kC,
         kNow,
         1},
        {"at its share, an address takes its own oldest place",
         {Taken(kA, kOld), Taken(kB, kOlder), Taken(kA, kOlder), kFree},
         kA,
         kNow,
         2},
        {"at its share with its own all young: none, though a place is free",
         {Taken(kA, kYoung), Taken(kB, kOlder), Taken(kA, kYoung), kFree},
         kA,
         kNow,
         -1},
        {"at its share, its own waiting sign-in gives way",
         {Taken(kA, kOld), Taken(kB, kOlder, true), Taken(kA, kYoung, true), kFree},
         kA,
         kNow,
         2},
        {"across the wrap of the clock",
         {Taken(kA, 0xFFFFFF00u), Taken(kB, 0xFFFFFFF0u), Taken(kC, 300), Taken(kD, 200)},
         kC,
         1250,
         0},
        {"taken after now (the clock was set back): young",
         {Taken(kA, kNow + 5000), Taken(kB, kNow + 6000), Taken(kC, kNow + 7000),
          Taken(kD, kNow + 8000)},
         kA,
         kNow,
         -1},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(PlaceForNewcomer(row.places, row.newcomer, row.now), row.expected) << row.what;
    }
}

}  // namespace
}  // namespace tavrix::server
