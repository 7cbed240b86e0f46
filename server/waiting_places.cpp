#include "waiting_places.h"

#include <algorithm>

namespace tavrix::server {

namespace {

// How long a place has been taken; a place taken after now (the clock was set back) is young.
std::int32_t Age(const WaitingPlace& place, std::uint32_t now) {
    return static_cast<std::int32_t>(now - place.since);
}

}  // namespace

int PlaceForNewcomer(std::span<const WaitingPlace> places, const PeerKey& address,
                     std::uint32_t now) {
    const auto held = std::count_if(places.begin(), places.end(), [&](const WaitingPlace& place) {
        return place.taken && place.address == address;
    });
    const bool atItsShare = held * 2 >= static_cast<std::ptrdiff_t>(places.size());
    if (!atItsShare) {
        const auto free = std::find_if(places.begin(), places.end(),
                                       [](const WaitingPlace& place) { return !place.taken; });
        if (free != places.end()) {
            return static_cast<int>(free - places.begin());
        }
    }
    // The one to give way: a waiting sign-in before any other, then the longest-waiting.
    int chosen = -1;
    const auto givesWayBefore = [now](const WaitingPlace& a, const WaitingPlace& b) {
        if (a.signInWaits != b.signInWaits) {
            return a.signInWaits;
        }
        return Age(a, now) > Age(b, now);
    };
    for (std::size_t i = 0; i < places.size(); ++i) {
        const WaitingPlace& place = places[i];
        if (place.taken && (!atItsShare || place.address == address) &&
            (chosen < 0 || givesWayBefore(place, places[static_cast<std::size_t>(chosen)]))) {
            chosen = static_cast<int>(i);
        }
    }
    if (chosen < 0) {
        return -1;
    }
    const WaitingPlace& place = places[static_cast<std::size_t>(chosen)];
    return place.signInWaits || Age(place, now) >= static_cast<std::int32_t>(kNewcomerGraceMs)
               ? chosen
               : -1;
}

}  // namespace tavrix::server
