// The preview's box filter over a whole desktop, in the table-driven form the server uses. It is
// measured against the sample-by-sample form it replaces and against one memcpy of the desktop
// surface, both timed in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "literal_preview.h"
#include "preview_scaler.h"

namespace tavrix::server {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A desktop surface in stored rows padded to 4 bytes, with a picture that is not flat.
std::vector<std::uint8_t> Desktop(int width, int height, int stride) {
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(stride) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = surface.data() + static_cast<std::size_t>(y) * stride + x * 3;
            pixel[0] = static_cast<std::uint8_t>(x * 3 + y);
            pixel[1] = static_cast<std::uint8_t>(y * 5);
            pixel[2] = static_cast<std::uint8_t>(x ^ y);
        }
    }
    return surface;
}

void BM_ScreenPreview(benchmark::State& state) {
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    const auto viewWidth = static_cast<int>(state.range(2));
    const auto viewHeight = static_cast<int>(state.range(3));
    const int stride = (width * 3 + 3) & ~3;
    const std::vector<std::uint8_t> desktop = Desktop(width, height, stride);
    std::vector<std::uint8_t> preview(static_cast<std::size_t>(viewWidth) * viewHeight * 3);

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ScaleDesktopPreview(desktop.data(), stride, width, height, viewWidth, viewHeight,
                            preview.data());
        benchmark::DoNotOptimize(preview.data());
    }
    const double fastSeconds = SecondsSince(start);
    const auto iterations = static_cast<double>(state.iterations());

    // The literal form is slow: a few rounds give its time per preview.
    constexpr int kLiteralRounds = 3;
    const auto literalStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kLiteralRounds; ++i) {
        reference::LiteralPreview(desktop.data(), stride, width, height, viewWidth, viewHeight,
                                  preview.data());
        benchmark::DoNotOptimize(preview.data());
    }
    const double literalSeconds = SecondsSince(literalStart) / kLiteralRounds;

    std::vector<std::uint8_t> copy(desktop.size());
    const auto memcpyStart = std::chrono::steady_clock::now();
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
        std::memcpy(copy.data(), desktop.data(), desktop.size());
        benchmark::DoNotOptimize(copy.data());
    }
    const double memcpySeconds = SecondsSince(memcpyStart) / iterations;

    const double fastPerPreview = fastSeconds / iterations;
    state.counters["fast_us"] = fastPerPreview * 1e6;
    state.counters["literal_us"] = literalSeconds * 1e6;
    state.counters["memcpy_us"] = memcpySeconds * 1e6;
    state.counters["literal_over_fast"] = literalSeconds / fastPerPreview;
    state.counters["fast_over_memcpy"] = fastPerPreview / memcpySeconds;
}

BENCHMARK(BM_ScreenPreview)
    ->Args({1920, 1080, 240, 268})
    ->Args({1920, 1080, 320, 188})
    ->Args({3840, 2160, 240, 268})
    ->Args({3840, 2160, 320, 188})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrix::server
