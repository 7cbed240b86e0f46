#include "block_pictures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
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

// Lines of glyphs in cells of 8 x 16 pixels, light or coloured on a dark background, drawn at
// three times the width and filtered down per channel as subpixel rendering does.
std::vector<std::uint8_t> TerminalText(int size) {
    constexpr int kCellWidth = 8;
    constexpr int kCellHeight = 16;
    constexpr int kSubpixels = 3;
    static constexpr std::uint8_t kBackground[3] = {30, 30, 36};
    static constexpr std::uint8_t kInks[][3] = {
        {220, 220, 220}, {120, 200, 90}, {230, 180, 80}, {100, 160, 240}};
    static constexpr int kFilter[] = {1, 2, 3, 2, 1};  // sums to 9
    const int wide = size * kSubpixels;
    std::vector<std::uint8_t> ink(static_cast<std::size_t>(wide) * size, 0);
    std::vector<int> inkOfCell;
    std::uint32_t seed = 11;
    auto next = [&seed] {
        seed = seed * 1664525 + 1013904223;
        return seed >> 16;
    };
    for (int cellY = 0; cellY * kCellHeight < size; ++cellY) {
        for (int cellX = 0; cellX * kCellWidth < size; ++cellX) {
            inkOfCell.push_back(static_cast<int>(next() % 7 % 4));
            if (next() % 6 == 0) {
                continue;  // a space
            }
            // Two or three strokes: upright ones and bars across, like the parts of letters, at
            // fractions of a subpixel, so that their edges cover subpixels in part (of 8).
            const int strokes = 2 + static_cast<int>(next() % 2);
            for (int s = 0; s < strokes; ++s) {
                const bool upright = next() % 2 == 0;
                const int at =
                    upright ? 3 + static_cast<int>(next() % 16) : 3 + static_cast<int>(next() % 10);
                const int part = 1 + static_cast<int>(next() % 7);
                for (int y = 3; y < 14; ++y) {
                    for (int x = 3; x < 22; ++x) {
                        const int along = upright ? x - at : y - at;
                        const int length = upright ? 3 : 1;
                        const int cover = along == 0                    ? 8 - part
                                          : along == length             ? part
                                          : along > 0 && along < length ? 8
                                                                        : 0;
                        const int py = cellY * kCellHeight + y;
                        const int px = cellX * kCellWidth * kSubpixels + x;
                        if (cover > 0 && py < size && px < wide) {
                            std::uint8_t& inked = ink[static_cast<std::size_t>(py) * wide + px];
                            inked = std::max(inked, static_cast<std::uint8_t>(cover));
                        }
                    }
                }
            }
        }
    }
    const int cellsPerLine = (size + kCellWidth - 1) / kCellWidth;
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const auto& colour = kInks[inkOfCell[static_cast<std::size_t>(
                (y / kCellHeight) * cellsPerLine + x / kCellWidth)]];
            for (int c = 0; c < 3; ++c) {
                int coverage = 0;
                for (int t = 0; t < 5; ++t) {
                    const int sx = x * kSubpixels + c + t - 2;
                    if (sx >= 0 && sx < wide) {
                        coverage += kFilter[t] * ink[static_cast<std::size_t>(y) * wide + sx];
                    }
                }
                pixels.push_back(static_cast<std::uint8_t>(
                    kBackground[c] + (colour[c] - kBackground[c]) * coverage / (9 * 8)));
            }
        }
    }
    return pixels;
}

// Smooth shades across the block, with a grain of a few levels.
std::vector<std::uint8_t> PhotoLike(int size) {
    std::vector<std::uint8_t> pixels;
    std::uint32_t seed = 3;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const std::array<double, 3> shade = {
                128 + 90 * std::sin(x / 13.0 + y / 29.0),
                120 + 80 * std::sin(x / 21.0 - y / 11.0 + 1),
                100 + 60 * std::cos((x + y) / 17.0),
            };
            for (const double value : shade) {
                seed = seed * 1664525 + 1013904223;
                const int grain = static_cast<int>(seed >> 29) - 4;
                pixels.push_back(static_cast<std::uint8_t>(std::lround(value) + grain));
            }
        }
    }
    return pixels;
}

}  // namespace

std::vector<std::uint8_t> BlockPicture(int size, int content) {
    switch (content) {
        case kNoiseContent:
            return Noise(size);
        case kTextContent:
            return TerminalText(size);
        case kPhotoContent:
            return PhotoLike(size);
        default:
            return DesktopLike(size);
    }
}

const char* ContentName(int content) {
    static constexpr const char* kNames[] = {"desktop", "noise", "text", "photo"};
    return kNames[content];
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
