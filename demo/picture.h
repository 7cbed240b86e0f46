// A picture as people look at it: top line first, three bytes per pixel (red, green, blue).
#pragma once

#include <cstdint>
#include <vector>

namespace tavrix::demo {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    bool Empty() const { return width <= 0 || height <= 0; }
    // The pixel (x, y) as 0xRRGGBB.
    std::uint32_t At(int x, int y) const {
        const std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return (std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[2];
    }
    // The rectangle of this picture at (x, y); the caller keeps it inside.
    Picture Crop(int x, int y, int cropWidth, int cropHeight) const;
};

bool operator==(const Picture& a, const Picture& b);

}  // namespace tavrix::demo
