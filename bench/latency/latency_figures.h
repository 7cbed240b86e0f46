// The summary of a set of measured latencies.
#pragma once

#include <vector>

namespace tavrix::bench {

struct LatencyFigures {
    double medianMs = 0;
    double p95Ms = 0;  // 95th percentile, nearest rank
    double minMs = 0;
    double maxMs = 0;
};

// All zero for no samples.
LatencyFigures Summarize(std::vector<double> samplesMs);

}  // namespace tavrix::bench
