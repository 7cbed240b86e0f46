#include "memory_capture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace tavrix::platform {

namespace {

constexpr int kBytesPerPixel = 4;

}  // namespace

std::size_t MemoryCapture::Offset(int x, int y) const {
    return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
            static_cast<std::size_t>(x)) *
           kBytesPerPixel;
}

MemoryCapture::MemoryCapture(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      pixels_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) *
              kBytesPerPixel) {}

bool MemoryCapture::Measure(int& width, int& height) {
    if (failing_) {
        return false;
    }
    width = width_;
    height = height_;
    return true;
}

Outcome MemoryCapture::Grab(int x, int y, int width, int height, SourceImage& image) {
    if (nextWidth_ >= 0) {
        Resize(nextWidth_, nextHeight_);
        nextWidth_ = -1;
        nextHeight_ = -1;
    }
    const bool inside =
        x >= 0 && y >= 0 && width > 0 && height > 0 && width <= width_ - x && height <= height_ - y;
    if (!broken_.empty()) {
        return Outcome::ForGood(broken_);
    }
    if (failing_) {
        return Outcome::ForNow("the desktop in memory cannot be reached");
    }
    if (!inside) {
        return Outcome::ForNow("the rectangle lies outside the desktop in memory");
    }
    // The default format: 32 bits, blue in the low byte, as XShmGetImage gives at depth 24.
    image = SourceImage{pixels_.data() + Offset(x, y), width_ * kBytesPerPixel, PixelFormat{},
                        width, height};
    ++copies_;
    return Outcome::Ok();
}

Outcome MemoryCapture::GrabFrame(int x, int y, int width, int height, Frame& frame) {
    if (!streaming_) {
        return CaptureSource::GrabFrame(x, y, width, height, frame);
    }
    Outcome grabbed = Grab(x, y, width, height, frame.image);
    if (grabbed.Done()) {
        frame.changes = painted_.TakeAll();
    }
    return grabbed;
}

void MemoryCapture::ResizeBeforeNextGrab(int width, int height) {
    nextWidth_ = std::max(width, 0);
    nextHeight_ = std::max(height, 0);
}

void MemoryCapture::Resize(int width, int height) {
    MemoryCapture resized(width, height);
    const int keptWidth = std::min(width_, resized.width_);
    for (int y = 0; y < std::min(height_, resized.height_); ++y) {
        std::memcpy(resized.pixels_.data() + resized.Offset(0, y), pixels_.data() + Offset(0, y),
                    static_cast<std::size_t>(keptWidth) * kBytesPerPixel);
    }
    width_ = resized.width_;
    height_ = resized.height_;
    pixels_ = std::move(resized.pixels_);
    painted_.AddEverything();
}

void MemoryCapture::Fill(int x, int y, int width, int height, Colour colour) {
    FillUnreported(x, y, width, height, colour);
    if (streaming_) {
        painted_.Add(x, y, width, height);
        if (onFrame_) {
            onFrame_();
        }
    }
}

void MemoryCapture::FillUnreported(int x, int y, int width, int height, Colour colour) {
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = static_cast<int>(
        std::min<long long>(static_cast<long long>(x) + std::max(width, 0), width_));
    const int bottom = static_cast<int>(
        std::min<long long>(static_cast<long long>(y) + std::max(height, 0), height_));
    for (int line = top; line < bottom; ++line) {
        for (int column = left; column < right; ++column) {
            std::uint8_t* pixel = pixels_.data() + Offset(column, line);
            pixel[0] = colour.blue;
            pixel[1] = colour.green;
            pixel[2] = colour.red;
        }
    }
}

void MemoryCapture::SetPixel(int x, int y, Colour colour) {
    Fill(x, y, 1, 1, colour);
}

Colour MemoryCapture::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return {};
    }
    const std::uint8_t* pixel = pixels_.data() + Offset(x, y);
    return Colour{pixel[0], pixel[1], pixel[2]};
}

}  // namespace tavrix::platform
