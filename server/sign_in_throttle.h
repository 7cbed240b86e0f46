// Slows down the guessing of passwords: sign-in failures are counted per peer address, the first
// few are answered at once, and from then on each answer to that address waits, twice as long as
// the one before, up to a cap. Plain logic over the millisecond clock, whose value is passed in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "peer_key.h"

namespace tavrix::server {

// Failures answered at once, so that a person who mistypes is never held up.
inline constexpr std::uint32_t kFreeSignInFailures = 5;
// The wait of the first answer beyond them, and the longest wait.
inline constexpr std::uint32_t kFirstFailureWaitMs = 2000;
inline constexpr std::uint32_t kLongestFailureWaitMs = 32000;
// An address with no failure for this long starts afresh.
inline constexpr std::uint32_t kFailureMemoryMs = 60000;
// Addresses kept at once; when a new one comes and all are taken, the one whose last failure is
// the oldest is forgotten.
inline constexpr std::size_t kThrottledAddresses = 1024;

class SignInThrottle {
public:
    // Milliseconds until a sign-in from address may be checked; 0 for at once.
    std::uint32_t WaitFor(const PeerKey& address, std::uint32_t now) const;
    // Counts a failed sign-in from address at tick now; returns how long its answer waits (and no
    // further sign-in from the address is checked before then).
    std::uint32_t RecordFailure(const PeerKey& address, std::uint32_t now);
    // A sign-in from address succeeded: its failures are forgotten.
    void RecordSuccess(const PeerKey& address);

private:
    struct Entry {
        PeerKey address;
        std::uint32_t failures = 0;  // 0: the entry is free
        std::uint32_t lastFailure = 0;
        std::uint32_t readyAt = 0;
    };

    // Whether an entry's failures still count at tick now.
    static bool Counts(const Entry& entry, std::uint32_t now);

    std::array<Entry, kThrottledAddresses> entries_{};
};

}  // namespace tavrix::server
