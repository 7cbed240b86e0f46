#include "block_pictures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace tavrix::bench {

namespace {

// Flat background, a window with a title bar and border, and lines of dark glyph strokes on
// white.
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

}  // namespace

std::vector<std::uint8_t> BlockPicture(int size, int content) {
    return content == kNoiseContent ? Noise(size) : DesktopLike(size);
}

const char* ContentName(int content) {
    return content == kNoiseContent ? "noise" : "desktop";
}

double MemcpySeconds(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> copy(bytes.size());
    constexpr int kCopies = 20000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCopies; ++i) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / kCopies;
}

}  // namespace tavrix::bench
