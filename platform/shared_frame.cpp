#include "shared_frame.h"

#include <algorithm>
#include <cstring>
#include <utility>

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
    spare_.pixels.resize(rowBytes * static_cast<std::size_t>(shown.height));
    spare_.width = shown.width;
    spare_.height = shown.height;
    spare_.format = frame.format;
    const std::uint8_t* corner = frame.pixels + static_cast<std::size_t>(shown.x) * kBytesPerPixel;
    for (int row = 0; row < shown.height; ++row) {
        const int fromRow = shown.y + (frame.upsideDown ? shown.height - 1 - row : row);
        const std::uint8_t* from =
            corner + static_cast<std::size_t>(fromRow) * static_cast<std::size_t>(frame.stride);
        std::uint8_t* to = spare_.pixels.data() + rowBytes * static_cast<std::size_t>(row);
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
                      shown.width != takenWidth_ || shown.height != takenHeight_ ||
                      !(frame.format == takenFormat_);
    if (frame.hasSequence) {
        everything |= haveSequence_ && frame.sequence != lastSequence_ + 1;
        haveSequence_ = true;
        lastSequence_ = frame.sequence;
    } else {
        everything = true;
        haveSequence_ = false;
    }
    // The latest picture, unread or not, becomes the next one to write.
    latest_.pixels.swap(spare_.pixels);
    std::swap(latest_.width, spare_.width);
    std::swap(latest_.height, spare_.height);
    std::swap(latest_.format, spare_.format);
    fresh_ = true;
    takenWidth_ = shown.width;
    takenHeight_ = shown.height;
    takenFormat_ = frame.format;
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
    latest_.width = 0;
    latest_.height = 0;
    fresh_ = true;
    takenWidth_ = 0;
    takenHeight_ = 0;
    haveSequence_ = false;
    changed_.AddEverything();
}

bool SharedFrame::Measure(int& width, int& height) const {
    const std::lock_guard<std::mutex> guard(lock_);
    const Picture& newest = fresh_ ? latest_ : reading_;
    width = newest.width;
    height = newest.height;
    return width > 0 && height > 0;
}

void SharedFrame::ReadLatest() {
    if (fresh_) {
        std::swap(reading_, latest_);
        fresh_ = false;
    }
}

bool SharedFrame::Describe(int x, int y, int width, int height, SourceImage& image) const {
    const Picture& picture = reading_;
    if (x < 0 || y < 0 || width < 1 || height < 1 || x + width > picture.width ||
        y + height > picture.height) {
        return false;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * kBytesPerPixel;
    image.pixels = picture.pixels.data() + rowBytes * static_cast<std::size_t>(y) +
                   static_cast<std::size_t>(x) * kBytesPerPixel;
    image.bytesPerLine = static_cast<int>(rowBytes);
    image.format = picture.format;
    image.width = width;
    image.height = height;
    return true;
}

bool SharedFrame::Grab(int x, int y, int width, int height, SourceImage& image) {
    const std::lock_guard<std::mutex> guard(lock_);
    ReadLatest();
    return Describe(x, y, width, height, image);
}

bool SharedFrame::TakeFrame(int x, int y, int width, int height, Frame& frame) {
    const std::lock_guard<std::mutex> guard(lock_);
    ReadLatest();
    if (!Describe(x, y, width, height, frame.image)) {
        return false;
    }
    frame.changes = changed_.TakeAll();
    return true;
}

}  // namespace tavrix::platform
