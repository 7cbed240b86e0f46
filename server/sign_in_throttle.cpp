#include "sign_in_throttle.h"

#include <algorithm>

#include "tick_count.h"

namespace tavrix::server {

namespace {

// How long the answer of an address's failure number `failures` waits.
std::uint32_t AnswerWait(std::uint32_t failures) {
    if (failures <= kFreeSignInFailures) {
        return 0;
    }
    std::uint32_t wait = kFirstFailureWaitMs;
    for (std::uint32_t beyond = failures - kFreeSignInFailures - 1;
         beyond > 0 && wait < kLongestFailureWaitMs; --beyond) {
        wait *= 2;
    }
    return std::min(wait, kLongestFailureWaitMs);
}

// Milliseconds from tick to now; negative for a tick after now (the clock was set back), so that
// such a failure still counts.
std::int32_t MsSince(std::uint32_t tick, std::uint32_t now) {
    return static_cast<std::int32_t>(now - tick);
}

}  // namespace

bool SignInThrottle::Counts(const Entry& entry, std::uint32_t now) {
    return entry.failures > 0 &&
           MsSince(entry.lastFailure, now) < static_cast<std::int32_t>(kFailureMemoryMs);
}

std::uint32_t SignInThrottle::WaitFor(const PeerKey& address, std::uint32_t now) const {
    const auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& kept) {
        return kept.address == address && Counts(kept, now);
    });
    return entry != entries_.end() ? platform::TicksUntil(entry->readyAt, now) : 0;
}

std::uint32_t SignInThrottle::RecordFailure(const PeerKey& address, std::uint32_t now) {
    auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& kept) {
        return kept.address == address && Counts(kept, now);
    });
    if (entry == entries_.end()) {
        // A free entry, or one whose failures no longer count, else the one whose last failure
        // is the oldest.
        entry = std::max_element(
            entries_.begin(), entries_.end(), [now](const Entry& a, const Entry& b) {
                if (Counts(a, now) != Counts(b, now)) {
                    return Counts(a, now);
                }
                return MsSince(a.lastFailure, now) < MsSince(b.lastFailure, now);
            });
        *entry = Entry{.address = address};
    }
    ++entry->failures;
    entry->lastFailure = now;
    const std::uint32_t wait = AnswerWait(entry->failures);
    entry->readyAt = now + wait;
    return wait;
}

void SignInThrottle::RecordSuccess(const PeerKey& address) {
    for (Entry& entry : entries_) {
        if (entry.address == address) {
            entry = Entry{};
        }
    }
}

}  // namespace tavrix::server
