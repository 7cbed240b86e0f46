// A desktop picture held in memory, for tests and benchmarks that need a desktop they can paint.
// Its pixels are laid out as an X display at depth 24 hands them out, so that the server works
// them exactly as it works the display's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "capture_source.h"
#include "changed_areas.h"

namespace tavrix::platform {

struct Colour {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
};

class MemoryCapture : public CaptureSource {
public:
    // A black desktop of the given size.
    MemoryCapture(int width, int height);

    bool Measure(int& width, int& height) override;
    // The pixels are the desktop's own: painting before the grab is used changes them.
    Outcome Grab(int x, int y, int width, int height, SourceImage& image) override;
    // While streaming, a frame comes with the areas painted since the last one.
    Outcome GrabFrame(int x, int y, int width, int height, Frame& frame) override;
    bool StreamsChanges() const override { return streaming_; }
    void SetFrameListener(std::function<void()> onFrame) override { onFrame_ = std::move(onFrame); }

    // While set, the desktop streams its frames as a compositor does: each paint is a changed area
    // of the next frame and wakes the frame listener.
    void SetStreaming(bool streaming) { streaming_ = streaming; }

    // Painting, in desktop coordinates (line 0 at the top); parts outside the desktop are cut.
    void Fill(int x, int y, int width, int height, Colour colour);
    // Paints as Fill does, but no stream reports it, as a compositor misses some drawing.
    void FillUnreported(int x, int y, int width, int height, Colour colour);
    void SetPixel(int x, int y, Colour colour);
    Colour Pixel(int x, int y) const;

    // The desktop changes size, as on xrandr: what lies inside both sizes keeps its pixels, the
    // rest is black.
    void Resize(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }

    // The desktop changes size as the next grab begins, as when xrandr ran between a measure and
    // the grab.
    void ResizeBeforeNextGrab(int width, int height);

    // While set, Measure and Copy fail as an unreachable desktop does.
    void SetFailing(bool failing) { failing_ = failing; }
    // While set, every grab fails for good for the reason given, as on a desktop whose pixel
    // format cannot be converted; empty: grabs work again.
    void SetBroken(std::string why) { broken_ = std::move(why); }

    // Once set, the desktop is gone for good, for the reason given; empty: it is back.
    void SetGone(std::string why) { gone_ = std::move(why); }
    std::string WhyGone() override { return gone_; }

    // Copies made so far, whole desktops and views alike.
    int Copies() const { return copies_; }

private:
    std::size_t Offset(int x, int y) const;

    int width_;
    int height_;
    bool failing_ = false;
    // The size ResizeBeforeNextGrab asked for; negative while none is.
    int nextWidth_ = -1;
    int nextHeight_ = -1;
    int copies_ = 0;
    std::string gone_;
    std::string broken_;
    bool streaming_ = false;
    ChangedAreas painted_;
    std::function<void()> onFrame_;
    std::vector<std::uint8_t> pixels_;  // top line first, 4 bytes per pixel: blue, green, red, 0
};

}  // namespace tavrix::platform
