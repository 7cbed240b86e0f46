// Upright pictures from the server (row 0 the top line, channels red, green, blue), decoded
// straight into the frame's layout: 3 bytes a pixel in the order blue, green, red, lines at any
// step, so a bottom-up frame takes them as they are.
//
// PNG of every colour type and bit depth libpng reads (palette, grey, bit depths below 8 and
// 16, with or without alpha, interlaced or not) through libpng's own transforms; alpha is
// dropped. JPEG of one or three components.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavrix::client {

struct RemoteFrame;

// Where a picture goes: width x height pixels of 3 bytes (blue, green, red). top points at the
// leftmost pixel of the top line; stride is the byte step from a line to the line below it,
// negative where lines are stored bottom-up.
struct PictureTarget {
    std::uint8_t* top = nullptr;
    std::ptrdiff_t stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The rectangle of the frame whose top-left pixel is view column x, view line y (line 0 the
// view's top), or none when it does not lie wholly inside the frame's picture.
std::optional<PictureTarget> FrameRectangle(RemoteFrame& frame, std::int64_t x, std::int64_t y,
                                            std::int64_t width, std::int64_t height);

// Decodes pictures one at a time, keeping the rows of the last one between them: never more
// than the largest target it was given.
class PictureDecoder {
public:
    // format as a rectangle update carries it: 0 PNG, 1 JPEG. True when the picture decoded
    // whole, exactly target's size, and was drawn into target. Otherwise target is untouched:
    // an unknown format, another size, corrupt or cut data, or an image the decoders refuse.
    bool DecodeUprightPicture(std::span<const std::uint8_t> bytes, std::uint8_t format,
                              const PictureTarget& target);

private:
    bool DecodePng(std::span<const std::uint8_t> bytes, const PictureTarget& target);
    bool DecodeJpeg(std::span<const std::uint8_t> bytes, const PictureTarget& target);
    // Room for the rows of a picture of target's size, top row first, packed.
    void MakeRoom(const PictureTarget& target);

    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint8_t*> rows_;
};

}  // namespace tavrix::client
