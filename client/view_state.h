// Where the handheld looks on the remote desktop, and what the server said about that desktop.
#pragma once

#include <cstdint>

namespace tavrix::client {

struct Viewport {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const Viewport&, const Viewport&) = default;
};

// The view's size is fixed by the screen's orientation, never measured from the window.
inline constexpr Viewport kPortraitViewport{240, 268};
inline constexpr Viewport kLandscapeViewport{320, 188};

// An upright screen gets the portrait viewport; a wide or square one the landscape viewport.
constexpr Viewport ViewportForSize(int screenWidth, int screenHeight) {
    return screenHeight > screenWidth ? kPortraitViewport : kLandscapeViewport;
}

struct ViewState {
    std::int32_t viewportWidth = kLandscapeViewport.width;
    std::int32_t viewportHeight = kLandscapeViewport.height;
    // Desktop coordinates of the view's top-left corner; never negative, also on a desktop
    // smaller than the viewport.
    std::int32_t viewX = 0;
    std::int32_t viewY = 0;
    // From the server's reply; they outlive its connection. Block size 0: no reply yet.
    std::int32_t blockSize = 0;
    std::int32_t desktopWidth = 0;
    std::int32_t desktopHeight = 0;
    std::int32_t useJpeg = 0;  // nonzero: block and preview images are JPEG, else PNG
    // Advanced before every view sent to the server; only blocks stamped with it are drawn.
    std::uint16_t sequence = 0;
    // The server granted a fast session on this connection (PROTOCOL.md): a desktop-anchored
    // grid of rectangles, and upright pictures.
    bool fastSession = false;
    // What that session's grant names (kGrant... bits); none outside a fast session.
    std::uint16_t features = 0;

    Viewport CurrentViewport() const { return {viewportWidth, viewportHeight}; }
};

}  // namespace tavrix::client
