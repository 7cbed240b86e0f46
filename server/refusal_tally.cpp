#include "refusal_tally.h"

namespace tavrix::server {

namespace {

// Peers whose refusals are counted; past that, the count starts again.
constexpr std::size_t kMaxTalliedPeers = 256;

}  // namespace

std::uint64_t RefusalTally::Count(const std::string& peer) {
    if (refusals_.size() >= kMaxTalliedPeers) {
        refusals_.clear();
    }
    const std::uint64_t count = ++refusals_[peer];
    std::uint64_t reported = 1;
    while (reported < count) {
        reported *= 10;
    }
    return reported == count ? count : 0;
}

std::string RefusalTally::CountRemark(std::uint64_t count) {
    return count > 1 ? " (refusal " + std::to_string(count) + " from that address)" : "";
}

}  // namespace tavrix::server
