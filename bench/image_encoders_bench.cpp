// Encoding one block as PNG or JPEG, beside memcpy of the same pixel bytes as the limit.
//
// Counters: bytes_per_second and items_per_second (blocks) of the encoder; image_bytes, the
// average encoded length; x_memcpy, how many times longer an encode takes than copying its
// pixels, both in wall time of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image_encoders.h"

namespace tavrix::server {
namespace {

constexpr std::int32_t kOutputCapacity = 1 << 20;

enum Content { kDesktop = 0, kNoise = 1 };

// A desktop as blocks meet it: flat background, a window with a title bar and border, and lines
// of dark glyph strokes on white.
std::vector<std::uint8_t> DesktopLike(int size) {
    enum Paint { kBackground, kTitleBar, kGlyph, kWindow };
    static constexpr std::uint8_t kColours[][3] = {
        {40, 110, 130}, {60, 90, 190}, {20, 20, 20}, {250, 250, 250}};
    std::vector<std::uint8_t> pixels;
    std::uint32_t seed = 7;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            seed = seed * 1664525 + 1013904223;
            const bool inWindow = x >= size / 8 && y >= size / 6;
            const bool titleBar = inWindow && y < size / 6 + 12;
            const bool textLine = inWindow && !titleBar && (y % 14) >= 3 && (y % 14) < 11;
            const bool glyph = textLine && (seed >> 28) < 5 && (x % 7) != 0;
            const Paint paint = titleBar   ? kTitleBar
                                : glyph    ? kGlyph
                                : inWindow ? kWindow
                                           : kBackground;
            pixels.insert(pixels.end(), kColours[paint], kColours[paint] + 3);
        }
    }
    return pixels;
}

std::vector<std::uint8_t> Noise(int size) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 3);
    std::uint32_t seed = 1;
    for (std::uint8_t& byte : pixels) {
        seed = seed * 1664525 + 1013904223;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return pixels;
}

std::vector<std::uint8_t> Block(int size, int content) {
    return content == kNoise ? Noise(size) : DesktopLike(size);
}

const char* ContentName(int content) {
    return content == kNoise ? "noise" : "desktop";
}

// Seconds one memcpy of bytes takes, from enough copies to outlast the clock's resolution.
double MemcpySeconds(const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> copy(pixels.size());
    constexpr int kCopies = 20000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCopies; ++i) {
        std::memcpy(copy.data(), pixels.data(), pixels.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / kCopies;
}

template <typename Encode>
void RunEncoder(benchmark::State& state, Encode encode) {
    const int size = static_cast<int>(state.range(0));
    const int content = static_cast<int>(state.range(1));
    const std::vector<std::uint8_t> pixels = Block(size, content);
    std::vector<std::uint8_t> out(kOutputCapacity);
    std::int64_t imageBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::int32_t length = encode(pixels.data(), size, out.data());
        if (length <= 0) {
            state.SkipWithError("encode failed");
            return;
        }
        imageBytes += length;
        benchmark::DoNotOptimize(out.data());
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const auto iterations = static_cast<std::int64_t>(state.iterations());
    state.SetLabel(ContentName(content));
    state.SetItemsProcessed(iterations);
    state.SetBytesProcessed(iterations * static_cast<std::int64_t>(pixels.size()));
    state.counters["image_bytes"] =
        benchmark::Counter(static_cast<double>(imageBytes), benchmark::Counter::kAvgIterations);
    state.counters["x_memcpy"] =
        elapsed.count() / static_cast<double>(iterations) / MemcpySeconds(pixels);
}

void BM_EncodePng(benchmark::State& state) {
    RunEncoder(state, [](const std::uint8_t* pixels, int size, std::uint8_t* out) {
        return EncodePngToMemory(pixels, size, size, out, kOutputCapacity);
    });
}

void BM_EncodeJpeg(benchmark::State& state) {
    const int quality = static_cast<int>(state.range(2));
    RunEncoder(state, [quality](const std::uint8_t* pixels, int size, std::uint8_t* out) {
        return EncodeJpegToMemory(out, kOutputCapacity, quality, pixels, size, size, 3);
    });
}

void BM_MemcpyBlock(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> pixels = Noise(size);
    std::vector<std::uint8_t> copy(pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), pixels.data(), pixels.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    const auto iterations = static_cast<std::int64_t>(state.iterations());
    state.SetItemsProcessed(iterations);
    state.SetBytesProcessed(iterations * static_cast<std::int64_t>(pixels.size()));
}

BENCHMARK(BM_EncodePng)->ArgNames({"size", "content"})->ArgsProduct({{32, 96, 160}, {0, 1}});
BENCHMARK(BM_EncodeJpeg)
    ->ArgNames({"size", "content", "quality"})
    ->ArgsProduct({{32, 96, 160}, {0, 1}, {10, 75}});
BENCHMARK(BM_MemcpyBlock)->ArgName("size")->Arg(32)->Arg(96)->Arg(160);

}  // namespace
}  // namespace tavrix::server
