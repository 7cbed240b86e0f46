// What the capture session knows of the client's view: the view rectangle, its last captured
// frame and the grid of blocks over the desktop. Private to the session, which alone changes it;
// the block versions live with its block scheduler.
#pragma once

#include <cstdint>
#include <vector>

#include "capture_geometry.h"
#include "last_grab.h"
#include "wire_protocol.h"

namespace tavrix::server {

struct CaptureState {
    // Desktop size as measured by the last rebuild.
    std::int32_t screenWidth = 0;
    std::int32_t screenHeight = 0;
    // The block size in use: the configured one, raised or capped so that block indices and
    // images fit their 16-bit fields. 0 until the first rebuild.
    std::int32_t blockSize = 0;
    // The grid over the desktop; empty when nothing is built.
    BlockGrid grid{};

    // The view rectangle in desktop pixels, clamped into the desktop by every rebuild.
    ViewRect view{0, 0, 320, 240};
    std::uint16_t viewSequence = 0xFFFF;

    // The client signed in to a fast session (PROTOCOL.md): its grid is anchored at the
    // desktop's top-left corner and its blocks go out as rectangles of upright pictures.
    bool fastSession = false;
    // The part of the desktop the surface and the copy hold: the view, or in a fast session the
    // view grown to the whole blocks it touches. Set by every rebuild.
    ViewRect area{};

    // Where the source copies the capture area: bottom line first, rows padded to 4 bytes.
    std::vector<std::uint8_t> viewSurface;
    std::int32_t viewStride = 0;
    // The last captured area, rows packed, same row order as the surface.
    std::vector<std::uint8_t> viewCopy;
    // The view's last grab in the source's format; forgotten with the buffers, so that the first
    // frame after a rebuild converts and compares the whole view.
    platform::LastGrab lastGrab;
    // One block's pixels while it is encoded, and the PTYPE_BLOCKUPDATE payload it goes out in.
    std::vector<std::uint8_t> blockScratch;
    std::vector<std::uint8_t> blockMessage;
    // In a fast session: the PTYPE_RECTUPDATE a rectangle goes out in.
    std::vector<std::uint8_t> rectMessage;

    std::int64_t frameNumber = -1;  // -1 while no client is signed in
    // Built for the current client and desktop, and the last copy worked; false has the next
    // frame rebuild.
    bool captureReady = false;

    // The grid the client was last told of in a PTYPE_SERVERREPLY: it places blocks by this.
    ServerReply announced{};

    // The client's latest view request, taken by the next frame step.
    ViewRequest pendingView{};
    bool viewPending = false;
};

}  // namespace tavrix::server
