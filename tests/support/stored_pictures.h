// Pictures as the screen shows them and as the server stores them (lines of blue, green, red,
// the bottom line first, padded), for the tests of the upright picture encoder and decoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace tavrix::test {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};

// Padding bytes after each stored line: a colour of their own, which a reader that strays past
// a line's end would meet.
inline constexpr std::size_t kLinePadding = 5;
inline constexpr std::uint8_t kPaddingByte = 0xAB;

struct StoredPicture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> screen;          // line 0 the top, left to right
    std::vector<std::uint8_t> bytes;  // as stored
    std::ptrdiff_t lineBytes = 0;
    bool bottomUp = true;

    Rgb At(int x, int y) const { return screen[static_cast<std::size_t>(y) * width + x]; }
    // The top line's first pixel and the step to the line below, as the encoder takes them.
    const std::uint8_t* Top() const {
        return bytes.data() + (bottomUp ? (height - 1) * lineBytes : 0);
    }
    std::ptrdiff_t Stride() const { return bottomUp ? -lineBytes : lineBytes; }
};

inline StoredPicture StorePicture(int width, int height, bool bottomUp,
                                  const std::function<Rgb(int x, int y)>& colourAt) {
    StoredPicture picture;
    picture.width = width;
    picture.height = height;
    picture.bottomUp = bottomUp;
    picture.lineBytes = static_cast<std::ptrdiff_t>(width) * 3 + kLinePadding;
    picture.bytes.assign(static_cast<std::size_t>(picture.lineBytes) * height, kPaddingByte);
    for (int y = 0; y < height; ++y) {
        const int storedLine = bottomUp ? height - 1 - y : y;
        std::uint8_t* line = picture.bytes.data() + storedLine * picture.lineBytes;
        for (int x = 0; x < width; ++x) {
            const Rgb colour = colourAt(x, y);
            picture.screen.push_back(colour);
            line[x * 3] = colour.blue;
            line[x * 3 + 1] = colour.green;
            line[x * 3 + 2] = colour.red;
        }
    }
    return picture;
}

// The k-th of up to 65536 distinct colours, every channel of a different value.
inline Rgb CountedColour(int k) {
    return Rgb{static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(40 + (k >> 8) * 3),
               static_cast<std::uint8_t>(255 - k)};
}

// A picture of exactly `colours` colours, met in order along the lines from the top-left, high
// enough to hold them all and at least three lines.
inline StoredPicture ColourCountPicture(int width, int colours, bool bottomUp = true) {
    const int height = std::max(3, (colours + width - 1) / width);
    return StorePicture(width, height, bottomUp,
                        [&](int x, int y) { return CountedColour((y * width + x) % colours); });
}

// Red, green, blue and white quadrants (top-left, top-right, bottom-left, bottom-right), with a
// faint pattern over them when `manyColours`, so that a picture of 32 x 32 or more has more than
// 256 colours.
inline StoredPicture QuadrantPicture(int width, int height, bool bottomUp, bool manyColours) {
    return StorePicture(width, height, bottomUp, [&](int x, int y) {
        static constexpr Rgb kQuadrants[] = {
            {240, 0, 0}, {0, 240, 0}, {0, 0, 240}, {240, 240, 240}};
        Rgb colour = kQuadrants[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
        if (manyColours) {
            colour.red = static_cast<std::uint8_t>(colour.red + x % 8);
            colour.green = static_cast<std::uint8_t>(colour.green + y % 8);
            colour.blue = static_cast<std::uint8_t>(colour.blue + (x / 8 + y / 8) % 2 * 3);
        }
        return colour;
    });
}

}  // namespace tavrix::test
