#include "preview_scaler.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "wire_limits.h"

namespace tavrix::server {

namespace {

constexpr float kStep = 0.4f;
constexpr float kHalf = 0.5f;

// The desktop lines or columns one output row or column samples: each distinct place with the
// number of samples that fall on it, and how many samples fall inside the desktop in all.
struct AxisTaps {
    std::vector<std::uint32_t> first;  // per output index, into place and weight; one extra
    std::vector<std::uint32_t> place;
    std::vector<std::uint32_t> weight;
    std::vector<std::uint32_t> inside;  // per output index
};

// Walks the samples of every output index exactly as the per-sample form does: the start in
// double precision from the float scale, then repeated additions of the float step, each
// truncated toward zero.
AxisTaps SampleAxis(int outputSize, float scale, int desktopSize) {
    AxisTaps taps;
    taps.first.reserve(static_cast<std::size_t>(outputSize) + 1);
    taps.inside.reserve(static_cast<std::size_t>(outputSize));
    const double s = scale;
    const double step = kStep;
    const double half = kHalf;
    for (int t = 0; t < outputSize; ++t) {
        taps.first.push_back(static_cast<std::uint32_t>(taps.place.size()));
        std::uint32_t inside = 0;
        double position = t * s - s * half * step;
        for (int k = 0; k < scale; ++k) {
            const int at = static_cast<int>(position);
            if (at >= 0 && at < desktopSize) {
                ++inside;
                const auto place = static_cast<std::uint32_t>(at);
                // Positions only grow, so repeats of a place follow each other.
                if (taps.place.size() > taps.first.back() && taps.place.back() == place) {
                    ++taps.weight.back();
                } else {
                    taps.place.push_back(place);
                    taps.weight.push_back(1);
                }
            }
            position += step;
        }
        taps.inside.push_back(inside);
    }
    taps.first.push_back(static_cast<std::uint32_t>(taps.place.size()));
    return taps;
}

}  // namespace

int PreviewSide(int asked, int desktopSide) {
    return std::clamp(asked, 1, std::max(1, std::min(desktopSide, kMaxPreviewSide)));
}

float PreviewScale(int desktopSize, int viewSize) {
    return static_cast<float>(desktopSize) / static_cast<float>(viewSize);
}

void ScaleDesktopPreview(const std::uint8_t* surface, int stride, int desktopWidth,
                         int desktopHeight, int viewWidth, int viewHeight, std::uint8_t* out) {
    AxisTaps columns = SampleAxis(viewWidth, PreviewScale(desktopWidth, viewWidth), desktopWidth);
    const AxisTaps rows =
        SampleAxis(viewHeight, PreviewScale(desktopHeight, viewHeight), desktopHeight);
    // Columns are looked up as byte offsets within a line.
    for (std::uint32_t& place : columns.place) {
        place *= kBytesPerPixel;
    }
    std::uint8_t* pixel = out;
    for (int i = 0; i < viewHeight; ++i) {
        const std::uint32_t rowBegin = rows.first[static_cast<std::size_t>(i)];
        const std::uint32_t rowEnd = rows.first[static_cast<std::size_t>(i) + 1];
        const std::uint32_t rowsInside = rows.inside[static_cast<std::size_t>(i)];
        for (int j = 0; j < viewWidth; ++j) {
            const std::uint32_t columnBegin = columns.first[static_cast<std::size_t>(j)];
            const std::uint32_t columnEnd = columns.first[static_cast<std::size_t>(j) + 1];
            std::uint32_t sum0 = 0;
            std::uint32_t sum1 = 0;
            std::uint32_t sum2 = 0;
            for (std::uint32_t r = rowBegin; r < rowEnd; ++r) {
                const std::uint8_t* line = surface + static_cast<std::size_t>(rows.place[r]) *
                                                         static_cast<std::size_t>(stride);
                std::uint32_t line0 = 0;
                std::uint32_t line1 = 0;
                std::uint32_t line2 = 0;
                for (std::uint32_t c = columnBegin; c < columnEnd; ++c) {
                    const std::uint8_t* sample = line + columns.place[c];
                    const std::uint32_t weight = columns.weight[c];
                    line0 += weight * sample[0];
                    line1 += weight * sample[1];
                    line2 += weight * sample[2];
                }
                sum0 += rows.weight[r] * line0;
                sum1 += rows.weight[r] * line1;
                sum2 += rows.weight[r] * line2;
            }
            const std::uint32_t n = rowsInside * columns.inside[static_cast<std::size_t>(j)];
            if (n >= 2) {
                sum0 /= n;
                sum1 /= n;
                sum2 /= n;
            }
            pixel[0] = static_cast<std::uint8_t>(sum0);
            pixel[1] = static_cast<std::uint8_t>(sum1);
            pixel[2] = static_cast<std::uint8_t>(sum2);
            pixel += kBytesPerPixel;
        }
    }
}

}  // namespace tavrix::server
