// Who gets a waiting place, the few places where connections wait for their sign-in side by
// side: a connection that has not signed in must never keep out one that signs in. Plain logic
// over the millisecond clock, whose value is passed in.
#pragma once

#include <cstdint>
#include <span>

#include "peer_key.h"

namespace tavrix::server {

// A connection this young keeps its place: a browser's page request may still be on its way.
inline constexpr std::uint32_t kNewcomerGraceMs = 1000;

struct WaitingPlace {
    bool taken = false;
    PeerKey address;          // whose it is
    std::uint32_t since = 0;  // the tick it was taken at
    // Its sign-in waits for its address's turn, or for the answer to its failure.
    bool signInWaits = false;
};

// The index of the place a newcomer from `address` takes at tick now, or -1 for none (it goes
// where a connection goes while a client is signed in). A free place while the address holds
// fewer than half of them; otherwise, among the connections that may give way (the address's
// own once it holds half, else all), one whose sign-in waits, else the longest-waiting one
// unless it is younger than kNewcomerGraceMs.
int PlaceForNewcomer(std::span<const WaitingPlace> places, const PeerKey& address,
                     std::uint32_t now);

}  // namespace tavrix::server
