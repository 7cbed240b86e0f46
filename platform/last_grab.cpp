#include "last_grab.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tavrix::platform {

void LastGrab::Forget() {
    pixels_ = std::vector<std::uint8_t>();
    width_ = 0;
    height_ = 0;
}

void LastGrab::ConvertChanges(const SourceImage& image, Spans spans, std::uint8_t* surface,
                              int stride, const SpanConverted& converted) {
    const int bytes = image.format.bitsPerPixel / 8;
    const auto rowBytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(bytes);
    const bool known = !pixels_.empty() && image.width == width_ && image.height == height_ &&
                       image.format == format_;
    if (!known) {
        pixels_.assign(rowBytes * static_cast<std::size_t>(image.height), 0);
        format_ = image.format;
        width_ = image.width;
        height_ = image.height;
    }
    for (int line = 0; line < image.height; ++line) {
        const std::uint8_t* grabbed =
            image.pixels + static_cast<std::ptrdiff_t>(line) * image.bytesPerLine;
        std::uint8_t* kept = pixels_.data() + static_cast<std::size_t>(line) * rowBytes;
        // Most rows of most frames are unchanged: one run compare settles them.
        if (known && std::memcmp(grabbed, kept, rowBytes) == 0) {
            continue;
        }
        const int storedRow = image.height - 1 - line;
        std::uint8_t* stored = surface + static_cast<std::ptrdiff_t>(storedRow) * stride;
        for (int begin = 0; begin < image.width;) {
            const int end =
                std::min(image.width, begin + spans.width - (begin + spans.phase) % spans.width);
            const auto from = static_cast<std::size_t>(begin) * static_cast<std::size_t>(bytes);
            const auto length =
                static_cast<std::size_t>(end - begin) * static_cast<std::size_t>(bytes);
            if (!known || std::memcmp(grabbed + from, kept + from, length) != 0) {
                std::memcpy(kept + from, grabbed + from, length);
                ConvertPixels(grabbed + from, image.format, end - begin,
                              stored + static_cast<std::ptrdiff_t>(begin) * 3);
                converted(storedRow, begin, end);
            }
            begin = end;
        }
    }
}

}  // namespace tavrix::platform
