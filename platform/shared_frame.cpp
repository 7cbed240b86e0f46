#include "shared_frame.h"

#include <algorithm>
#include <cstring>

namespace tavrix::platform {

namespace {

constexpr int kBytesPerPixel = 4;

}  // namespace

bool SharedFrame::Take(const IncomingFrame& frame) {
    IncomingFrame::Box shown = frame.crop;
    if (shown.width <= 0 || shown.height <= 0) {
        shown = {0, 0, frame.width, frame.height};
    }
    shown.x = std::clamp(shown.x, 0, frame.width);
    shown.y = std::clamp(shown.y, 0, frame.height);
    shown.width = std::min(shown.width, frame.width - shown.x);
    shown.height = std::min(shown.height, frame.height - shown.y);
    const std::size_t rowBytes = static_cast<std::size_t>(shown.width) * kBytesPerPixel;
    if (frame.pixels == nullptr || shown.width < 1 || shown.height < 1 ||
        frame.stride < frame.width * kBytesPerPixel) {
        return false;
    }
    // The copy goes outside the lock, so that the event loop never waits for a whole frame.
    spare_.resize(rowBytes * static_cast<std::size_t>(shown.height));
    const std::uint8_t* corner = frame.pixels + static_cast<std::size_t>(shown.x) * kBytesPerPixel;
    for (int row = 0; row < shown.height; ++row) {
        const int fromRow = shown.y + (frame.upsideDown ? shown.height - 1 - row : row);
        const std::uint8_t* from =
            corner + static_cast<std::size_t>(fromRow) * static_cast<std::size_t>(frame.stride);
        std::uint8_t* to = spare_.data() + rowBytes * static_cast<std::size_t>(row);
        if (!frame.mirrored) {
            std::memcpy(to, from, rowBytes);
            continue;
        }
        for (int column = 0; column < shown.width; ++column) {
            std::memcpy(to + static_cast<std::size_t>(column) * kBytesPerPixel,
                        from + static_cast<std::size_t>(shown.width - 1 - column) * kBytesPerPixel,
                        kBytesPerPixel);
        }
    }
    const std::lock_guard<std::mutex> guard(lock_);
    // A lost frame, a new size or format: everything may have changed.
    bool everything = !frame.damageKnown || frame.mirrored || frame.upsideDown ||
                      shown.width != width_ || shown.height != height_ ||
                      !(frame.format == format_);
    if (frame.hasSequence) {
        everything |= haveSequence_ && frame.sequence != lastSequence_ + 1;
        haveSequence_ = true;
        lastSequence_ = frame.sequence;
    } else {
        everything = true;
        haveSequence_ = false;
    }
    pixels_.swap(spare_);
    width_ = shown.width;
    height_ = shown.height;
    format_ = frame.format;
    if (everything) {
        changed_.AddEverything();
    } else {
        // Boxes are the buffer's; the frame starts at the crop's corner.
        for (const IncomingFrame::Box& box : frame.damage) {
            changed_.Add(box.x - shown.x, box.y - shown.y, box.width, box.height);
        }
    }
    return true;
}

void SharedFrame::LoseChanges() {
    const std::lock_guard<std::mutex> guard(lock_);
    changed_.AddEverything();
}

void SharedFrame::Forget() {
    const std::lock_guard<std::mutex> guard(lock_);
    width_ = 0;
    height_ = 0;
    haveSequence_ = false;
    changed_.AddEverything();
}

bool SharedFrame::Measure(int& width, int& height) const {
    const std::lock_guard<std::mutex> guard(lock_);
    width = width_;
    height = height_;
    return width > 0 && height > 0;
}

bool SharedFrame::Grab(int x, int y, int width, int height, std::vector<std::uint8_t>& pixels,
                       SourceImage& image) const {
    const std::lock_guard<std::mutex> guard(lock_);
    if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > width_ || y + height > height_) {
        return false;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width) * kBytesPerPixel;
    const std::size_t frameRowBytes = static_cast<std::size_t>(width_) * kBytesPerPixel;
    pixels.resize(rowBytes * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        std::memcpy(pixels.data() + rowBytes * static_cast<std::size_t>(row),
                    pixels_.data() + frameRowBytes * static_cast<std::size_t>(y + row) +
                        static_cast<std::size_t>(x) * kBytesPerPixel,
                    rowBytes);
    }
    image.pixels = pixels.data();
    image.bytesPerLine = static_cast<int>(rowBytes);
    image.format = format_;
    image.width = width;
    image.height = height;
    return true;
}

bool SharedFrame::TakeChanges(int x, int y, int width, int height) {
    const std::lock_guard<std::mutex> guard(lock_);
    return changed_.TakeMeeting(x, y, width, height);
}

}  // namespace tavrix::platform
