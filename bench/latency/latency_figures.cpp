#include "latency_figures.h"

#include <algorithm>
#include <cmath>

namespace tavrix::bench {

LatencyFigures Summarize(std::vector<double> samplesMs) {
    if (samplesMs.empty()) {
        return {};
    }
    std::sort(samplesMs.begin(), samplesMs.end());
    const std::size_t count = samplesMs.size();
    const double median = count % 2 == 1 ? samplesMs[count / 2]
                                         : (samplesMs[count / 2 - 1] + samplesMs[count / 2]) / 2;
    const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(count)));
    return {median, samplesMs[rank - 1], samplesMs.front(), samplesMs.back()};
}

}  // namespace tavrix::bench
