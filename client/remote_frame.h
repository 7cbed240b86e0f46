// The picture of the view that the handheld shows, composed block by block from the server's
// images, and the table of block versions that tells the server which blocks the handheld holds.
//
// The frame is the view's size, 3 bytes per pixel in the order blue, green, red, and bottom-up:
// stored row 0 is the view's bottom line. Block arithmetic counts stored row r as desktop line
// view y + r, as the server cuts its images.
//
// In a fast session (PROTOCOL.md) the grid is anchored at the desktop's top-left corner and the
// frame keeps the desktop seen so far beside the view's picture (HeldDesktop): rectangles are
// drawn into it and, where they lie in the view, into the picture; a view move shows what is held.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "frame_window.h"
#include "held_desktop.h"
#include "image_decoders.h"
#include "picture_decoding.h"
#include "server_link.h"
#include "view_state.h"
#include "wire_limits.h"
#include "wire_protocol.h"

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
    // In a fast session, the desktop held so far; empty otherwise.
    HeldDesktop held;
    // The view window that shows the frame, attached while it shows; null while none does.
    FrameWindow* window = nullptr;
};

// What the handheld knows of the remote desktop and the picture it shows of it; one for the
// whole run of the program, since the server's values outlive its connection. Its state and
// frame change only through its members; the connection and the view window read them.
class RemoteView {
public:
    // A fast session's held desktop spends at most heldBudget bytes.
    explicit RemoteView(std::size_t heldBudget = kHeldDesktopBudget) : heldBudget_(heldBudget) {}

    const ViewState& State() const { return state_; }
    const RemoteFrame& Frame() const { return frame_; }

    // The view window that shows the frame from now on; nullptr while none does.
    void AttachWindow(FrameWindow* window) { frame_.window = window; }
    // Before any server's reply, a view shows the grid of a 640 x 480 desktop in blocks of 32;
    // after one, nothing changes.
    void AssumeFirstDesktop();
    // A new connection starts with the screen's viewport at the desktop's top-left corner, in
    // the base protocol until a fast session is granted.
    void PrepareConnection(Viewport viewport);
    // The view at the desktop's top-left corner, not announced, with the frame rebuilt for it.
    void ReturnToTopLeft();
    // The view the sign-in asks for: the viewport at the desktop's top-left corner, in a new
    // sequence.
    ViewRequest SignInView();
    // The server's reply: its grid, and the view at the desktop's top-left corner, where the
    // server starts it, with the frame rebuilt for it. fastSession: the connection is a fast
    // session from this reply on, whose grant names features.
    void TakeServerReply(const ServerReply& reply, bool fastSession = false,
                         std::uint16_t features = 0);

    // Rebuilds the frame for the current view state: the grid from the server's desktop and
    // block size with every version 0 (in a fast session an empty held desktop), a black
    // picture of the viewport's size when a window shows it, preview mode off.
    void CreateFrame();
    // Releases grid and picture; harmless on an empty frame.
    void FreeFrame();

    // A PTYPE_BLOCKUPDATE whose length matches its header: the block is drawn where it lies in
    // the view when its sequence is current and it fits wholly into the frame. A frame that
    // changes, here or by a preview, tells its window (FrameWindow::FrameChanged).
    void ApplyBlockUpdate(std::span<const std::uint8_t> payload);
    // A PTYPE_SCREENPREVIEW whose length matches its header: the frame shows the preview,
    // upright in a fast session, at its place (preview_place.h) with black around it.
    void ApplyScreenPreview(std::span<const std::uint8_t> payload);
    // Asks the server for a preview, of its place's size where the grant lets the request name
    // it.
    void RequestPreview(ServerLink& link) const;
    // The stylus left the preview: blocks are drawn again; in a fast session the view shows
    // what is held.
    void LeavePreview();

    // In rect_updates.cpp, for a fast session:

    // A PTYPE_RECTUPDATE of at least its header's length, judged as PROTOCOL.md's table says:
    // drawn into the held desktop, and into the picture where it lies in the view, when it is
    // sound, its picture decodes to its size and it is drawn over the version it names; else
    // not drawn, and the block counts as not held.
    void ApplyRectUpdate(std::span<const std::uint8_t> payload);

    // Sends the version table as PTYPE_VERIFYBLOCKS while connected.
    void SendVerifyBlocks(ServerLink& link) const;

    // Copies a changed frame to the view window.
    void PresentFrame();
    // The window has drawn the frame as it is: it is no longer changed.
    void FramePainted() { frame_.dirty = false; }

    // In view_announce.cpp, with the announcement they make:

    // Moves the view to (x, y) on the desktop: the frame's blocks belong to the old view, so
    // the version table is cleared and the server resends them for the new one, which is
    // announced. In a fast session the blocks stay valid: the view shows at once what is held,
    // and the announcement is followed by the version table.
    void MoveView(ServerLink& link, std::int32_t x, std::int32_t y);
    // The screen was turned: the view takes the new viewport size and the frame is rebuilt for
    // it (in a fast session only its picture, from what is held). While connected, a view that
    // would reach past the desktop's right or bottom edge is moved back and the view is
    // announced. Nothing happens when the size is unchanged.
    void ResizeView(ServerLink& link, Viewport viewport);

private:
    // Tests set up a view's state through it.
    friend struct RemoteViewAccess;

    // A black picture of the viewport's size while a window shows the frame, none otherwise;
    // in a fast session it shows what is held. Preview mode off.
    void BuildPicture();
    // In rect_updates.cpp: the view's part of the held desktop drawn into the picture, black
    // where nothing is held; nothing in preview mode.
    void ShowHeldDesktop();
    // The part of area (inside the block) that lies in the view, copied from the held block
    // into the picture; false where nothing was drawn.
    bool DrawHeldBlock(std::size_t index, const DesktopArea& area);
    // The view's place on the desktop.
    DesktopArea ViewArea() const;
    // The view announced, followed in a fast session by the version table.
    void Announce(ServerLink& link);
    // The picture changed: the window, if one shows it, is told to present it.
    void MarkDirty();
    // The preview of a fast session, upright, drawn over the view.
    void ApplyUprightPreview(std::span<const std::uint8_t> picture);

    ViewState state_;
    RemoteFrame frame_;
    // Keeps the rows of the last upright picture between pictures.
    PictureDecoder pictures_;
    std::size_t heldBudget_;
};

}  // namespace tavrix::client
