// The latest frame of a video stream of the desktop: taken in on the stream's thread, turned
// upright and cut to the part that shows the screen; measured, grabbed and asked what changed on
// the event loop. Every member takes the frame's lock; Take copies the frame before it does.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "capture_source.h"
#include "changed_areas.h"
#include "pixel_conversion.h"

namespace tavrix::platform {

// A frame as a stream hands it over: 4 bytes a pixel, rows `stride` bytes apart.
struct IncomingFrame {
    const std::uint8_t* pixels = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
    PixelFormat format{};
    // The part of the buffer that shows the screen; the whole buffer when width is 0.
    struct Box {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    Box crop;
    // Turned about the vertical axis (left and right swapped), about the horizontal one, or both.
    bool mirrored = false;
    bool upsideDown = false;
    // The stream's sequence number of the frame, where it has one.
    bool hasSequence = false;
    std::uint64_t sequence = 0;
    // Where the buffer changed since the frame before; when the frame does not know (no damage
    // boxes, or maybe more than it could carry), everything may have.
    bool damageKnown = false;
    std::vector<Box> damage;
};

class SharedFrame {
public:
    // Takes the frame in; false when it lies outside its own buffer and was not taken.
    bool Take(const IncomingFrame& frame);
    // A frame went by unread: everything may have changed.
    void LoseChanges();
    // The stream ended: no frame until the next one comes.
    void Forget();

    // The size of the latest frame; false when there is none.
    bool Measure(int& width, int& height) const;
    // Copies the rectangle, which must lie inside the frame, into pixels (top line first, 4
    // bytes a pixel) and describes it in image; false when it does not or there is no frame.
    bool Grab(int x, int y, int width, int height, std::vector<std::uint8_t>& pixels,
              SourceImage& image) const;
    // Whether a change met the rectangle since the last call; forgets every change.
    bool TakeChanges(int x, int y, int width, int height);

private:
    mutable std::mutex lock_;
    // Rows of width_ * 4 bytes, top line first.
    std::vector<std::uint8_t> pixels_;
    // The next frame's rows while Take copies them, then the frame before; only Take (the
    // stream's thread) touches it, outside the lock.
    std::vector<std::uint8_t> spare_;
    PixelFormat format_{};
    int width_ = 0;
    int height_ = 0;
    bool haveSequence_ = false;
    std::uint64_t lastSequence_ = 0;
    ChangedAreas changed_;
};

}  // namespace tavrix::platform
