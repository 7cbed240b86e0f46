#include "pixel_conversion.h"

#include <bit>
#include <cstddef>

namespace tavrix::platform {

namespace {

struct Channel {
    int shift;
    int bits;
};

Channel ChannelOf(std::uint32_t mask) {
    return Channel{std::countr_zero(mask), std::popcount(mask)};
}

std::uint8_t Expand(std::uint32_t value, Channel channel) {
    const std::uint32_t most = (std::uint32_t{1} << channel.bits) - 1;  // bits <= 31 here
    const std::uint32_t level = (value >> channel.shift) & most;
    if (channel.bits >= 8) {
        return static_cast<std::uint8_t>(level >> (channel.bits - 8));
    }
    return static_cast<std::uint8_t>(level * 255 / most);
}

std::uint32_t ReadValue(const std::uint8_t* pixel, int bytes, bool mostSignificantFirst) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        const std::uint8_t byte = pixel[mostSignificantFirst ? i : bytes - 1 - i];
        value = (value << 8) | byte;
    }
    return value;
}

// The usual little-endian 32-bit layout: blue, green, red, padding.
bool IsBgrx(const PixelFormat& format) {
    return format.bitsPerPixel == 32 && !format.mostSignificantFirst &&
           format.redMask == 0xFF0000 && format.greenMask == 0x00FF00 &&
           format.blueMask == 0x0000FF;
}

}  // namespace

bool IsConvertible(const PixelFormat& format) {
    const bool wholeBytes =
        format.bitsPerPixel >= 8 && format.bitsPerPixel <= 32 && format.bitsPerPixel % 8 == 0;
    // A mask of all 32 bits leaves no room for the other two channels.
    const auto valid = [](std::uint32_t mask) { return mask != 0 && mask != ~std::uint32_t{0}; };
    return wholeBytes && valid(format.redMask) && valid(format.greenMask) && valid(format.blueMask);
}

void ConvertPixels(const std::uint8_t* from, const PixelFormat& format, int count,
                   std::uint8_t* to) {
    if (IsBgrx(format)) {
        for (int column = 0; column < count; ++column, from += 4, to += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
        return;
    }
    const int bytes = format.bitsPerPixel / 8;
    const Channel red = ChannelOf(format.redMask);
    const Channel green = ChannelOf(format.greenMask);
    const Channel blue = ChannelOf(format.blueMask);
    for (int column = 0; column < count; ++column, from += bytes, to += 3) {
        const std::uint32_t value = ReadValue(from, bytes, format.mostSignificantFirst);
        to[0] = Expand(value, blue);
        to[1] = Expand(value, green);
        to[2] = Expand(value, red);
    }
}

void ConvertToStoredRows(const std::uint8_t* pixels, int bytesPerLine, const PixelFormat& format,
                         int width, int height, std::uint8_t* surface, int stride) {
    for (int line = 0; line < height; ++line) {
        ConvertPixels(pixels + static_cast<std::ptrdiff_t>(line) * bytesPerLine, format, width,
                      surface + static_cast<std::ptrdiff_t>(height - 1 - line) * stride);
    }
}

}  // namespace tavrix::platform
