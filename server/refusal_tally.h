// Refusals counted by peer, so that a peer that keeps being refused is told of on its 1st, 10th,
// 100th, ... refusal without flooding the status line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace tavrix::server {

class RefusalTally {
public:
    // Counts a refusal of peer: the count when it is one to report, else 0.
    std::uint64_t Count(const std::string& peer);
    // " (refusal N from that address)" past the first, else nothing.
    static std::string CountRemark(std::uint64_t count);

private:
    std::map<std::string, std::uint64_t, std::less<>> refusals_;
};

}  // namespace tavrix::server
