// The picture of the view that the handheld shows, composed block by block from the server's
// images, and the table of block versions that tells the server which blocks the handheld holds.
//
// The frame is the view's size, 3 bytes per pixel in the order blue, green, red, and bottom-up:
// stored row 0 is the view's bottom line. Block arithmetic counts stored row r as desktop line
// view y + r, as the server cuts its images.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "image_decoders.h"
#include "server_link.h"
#include "view_state.h"
#include "wire_limits.h"

namespace tavrix::client {

// The server scales its preview to the view it was last told: never wider than the wide
// viewport nor higher than the upright one. A larger image is refused undecoded.
inline constexpr ImageLimit kPreviewLimit{static_cast<std::uint32_t>(kLandscapeViewport.width),
                                          static_cast<std::uint32_t>(kPortraitViewport.height)};

struct RemoteFrame {
    // The server's block grid.
    int cols = 0;
    int rows = 0;
    // Per block index, the version of the block the frame holds; 0 where it holds none.
    std::vector<std::uint8_t> versions;
    // The picture: empty while no view window shows the frame. Its size is the viewport's at
    // the time the frame was built.
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
    bool dirty = false;        // changed since it was last copied to the screen
    bool previewMode = false;  // shows the whole-desktop preview; blocks are not drawn
    // The view window that shows the frame, by the call that copies the frame to it; empty
    // while no view window shows it.
    std::function<void()> present;
};

// What the handheld knows of the remote desktop and the picture it shows of it; one for the
// whole run of the program, since the server's values outlive its connection.
struct RemoteView {
    ViewState state;
    RemoteFrame frame;
};

// Rebuilds the frame for the current view state: the grid from the server's desktop and block
// size with every version 0, a black picture of the viewport's size when a window shows it
// (frame.present set), preview mode off.
void CreateFrame(RemoteView& view);
// Releases grid and picture; harmless on an empty frame.
void FreeFrame(RemoteFrame& frame);

// A PTYPE_BLOCKUPDATE whose length matches its header: the block is drawn where it lies in the
// view when its sequence is current and it fits wholly into the frame.
void ApplyBlockUpdate(RemoteView& view, std::span<const std::uint8_t> payload);
// A PTYPE_SCREENPREVIEW whose length matches its header: the frame shows the preview.
void ApplyScreenPreview(RemoteView& view, std::span<const std::uint8_t> payload);

// Sends the version table as PTYPE_VERIFYBLOCKS while connected.
void SendVerifyBlocks(const RemoteFrame& frame, ServerLink& link);

// Copies a changed frame to the view window.
void PresentFrame(RemoteFrame& frame);

}  // namespace tavrix::client
