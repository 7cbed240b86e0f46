// The last grab of a view, kept in the source's own pixel format, so that the next grab is
// compared with it before any pixel is converted: only the spans that changed are converted into
// the stored surface. The X display and the desktop in memory go through this same code.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "capture_source.h"
#include "pixel_conversion.h"

namespace tavrix::platform {

class LastGrab {
public:
    // Where a row's spans end: at every column c with (c + phase) % width == 0, and at the end
    // of the row. Spans that follow the block grid let the caller map a span to one block.
    struct Spans {
        int phase = 0;
        int width = 1;
    };
    // A span that was converted: its stored row, its first column and the column after it.
    using SpanConverted = std::function<void(int storedRow, int begin, int end)>;

    // Forgets and frees the last grab: the next ConvertChanges converts everything.
    void Forget();

    // Compares `image` with the last grab, a row at a time and then a span at a time, converts
    // every span whose bytes differ into `surface` (stride bytes a row, bottom line first, as
    // ConvertToStoredRows writes) and reports it. With no last grab of the same size and
    // format, every span is converted and reported. The image becomes the last grab.
    void ConvertChanges(const SourceImage& image, Spans spans, std::uint8_t* surface, int stride,
                        const SpanConverted& converted);

private:
    std::vector<std::uint8_t> pixels_;  // rows packed, top line first
    PixelFormat format_{};
    int width_ = 0;
    int height_ = 0;
};

}  // namespace tavrix::platform
