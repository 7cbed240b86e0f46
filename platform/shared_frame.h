// The latest frame of a video stream of the desktop: taken in on the stream's thread, turned
// upright and cut to the part that shows the screen; measured and grabbed, with what changed, on
// the event loop. Every member takes the frame's lock; Take copies the frame before it does,
// and a grab reads the frame it took in without a copy: three pictures take turns, the one being
// written, the latest and the one being read.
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
    // Describes the rectangle of the latest frame in image (top line first, 4 bytes a pixel); false
    // when it does not lie inside the frame or there is none. The pixels are the frame's own, not
    // a copy, and stay valid until the next Grab or TakeFrame.
    bool Grab(int x, int y, int width, int height, SourceImage& image);
    // Grabs as Grab does and hands over, with the picture, where it changed since the last
    // TakeFrame; a failed grab hands over nothing.
    bool TakeFrame(int x, int y, int width, int height, Frame& frame);

private:
    // Rows of width * 4 bytes, top line first.
    struct Picture {
        std::vector<std::uint8_t> pixels;
        PixelFormat format{};
        int width = 0;
        int height = 0;
    };

    // Takes the latest picture in for reading, if a newer one came; under the lock.
    void ReadLatest();
    bool Describe(int x, int y, int width, int height, SourceImage& image) const;

    mutable std::mutex lock_;
    // The newest picture not yet read, while fresh_; only swapped, under the lock.
    Picture latest_;
    bool fresh_ = false;
    // The picture the event loop reads, swapped with the latest under the lock; the stream's
    // thread never touches it.
    Picture reading_;
    // The next picture while Take fills it, outside the lock; only the stream's thread touches it.
    Picture spare_;
    // The last frame taken in, to tell a new size or format by.
    int takenWidth_ = 0;
    int takenHeight_ = 0;
    PixelFormat takenFormat_{};
    bool haveSequence_ = false;
    std::uint64_t lastSequence_ = 0;
    ChangedAreas changed_;
};

}  // namespace tavrix::platform
