// The server's capture session: the capture state, the source it captures from, the link to the
// client its blocks and previews go to, its block scheduler and the settings it encodes by.
// Built once by the program; tests build their own with a memory source and a recording link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "block_scheduler.h"
#include "capture_geometry.h"
#include "capture_retry.h"
#include "capture_source.h"
#include "capture_state.h"
#include "change_hints.h"
#include "client_link.h"
#include "fast_blocks.h"
#include "frame_waker.h"
#include "link_budget.h"
#include "picture_encoding.h"
#include "server_settings.h"
#include "wire_protocol.h"

namespace tavrix::server {

class StatusReport;

// How a frame step looks at the view: always, or only when the change hints say something in
// it may have changed.
enum class FrameLook { Full, WhereChanged };

class CaptureSession final : private BlockSink {
public:
    // Reads `settings` afresh at every rebuild and block. Desktop pictures come from `source`
    // (nullptr: none, nothing is built). `hints` say where the desktop may have changed, and a
    // change they report wakes the frame step; without them (nullptr) every frame step looks,
    // unless the source streams its frames with their changed areas, whose arrival wakes the
    // frame step.
    // Until a link is given, no client is signed in and nothing is sent. A lasting capture
    // failure is told, once, with its reason, to `onProblem` (the program's status report). All
    // must outlive the session.
    using ProblemListener = std::function<void(const std::string& line)>;
    CaptureSession(const ServerSettings& settings, platform::CaptureSource* source,
                   platform::ChangeHints* hints = nullptr, ClientLink* link = nullptr,
                   ProblemListener onProblem = {});
    ~CaptureSession() override;
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Where the frame step sends; nullptr for nowhere. The connection is built after the session
    // and dispatches to it, so it sets itself here while it lives.
    void SetClientLink(ClientLink* link) { link_ = link; }
    // Who hears of work for the frame step; nullptr for nobody. The engine is built after the
    // session and drives it, so it sets itself here while it lives.
    void SetFrameWaker(FrameWaker* waker) { waker_ = waker; }
    // The rule the frame step sends blocks by: each sign-in sets it by its kind of session (the
    // link rule for a fast one, the block count for the base protocol), and tests set it to try
    // the link rule on the base protocol's pass. The link rule measures each client's link afresh
    // from its first frame step.
    void SetPacing(Pacing pacing) { pacing_ = pacing; }
    // The smallest block of a fast session, kFastBlockSize unless set: tests of small desktops
    // set a smaller one, to have many blocks. Taken at the next rebuild.
    void SetFastBlockSize(int size) { fastBlockSize_ = size; }
    Pacing CurrentPacing() const { return pacing_; }

    // The hints or the source's frames report changes: a frame step may skip looking.
    bool ChangesReported() const;
    // Tells the waker, if any, that the frame step has work.
    void WakeFrameStep();

    // The client's view request, taken by the next frame step; a later one replaces it.
    void RequestView(const ViewRequest& view);

    // The client signing in now runs a fast session (PROTOCOL.md), or the base protocol: it is
    // taken to hold nothing, and the next frame step rebuilds for it; a change of kind frees
    // what was built, for AnnounceGrid to build anew. Called before AnnounceGrid.
    void StartFastSession(bool fast);
    bool FastSession() const { return state_.fastSession; }

    // Rebuilds for the current view and settings, as RebuildCapture does, and has the next
    // frame step start afresh: it rebuilds for the client of the moment and counts its frames
    // from 0. False when the desktop cannot be captured; a lasting failure is then kept as
    // WhyDesktopGone, for the caller to say.
    bool Restart();
    // Measures the desktop and rebuilds every buffer for the current view rectangle and the
    // configured block size, then copies the view once. False, with everything freed, when
    // there is no source or it fails.
    bool RebuildCapture();
    // Frees every buffer; harmless when nothing is built.
    void FreeCapture();

    // Measures the desktop, rebuilds when it no longer has the size the grid was built for, and
    // returns the PTYPE_SERVERREPLY that names the grid, which the client is from then on taken
    // to know.
    ServerReply AnnounceGrid();

    // Why the desktop went away for good, or cannot be captured for good, as a drop message
    // carries it; empty while it is there.
    std::string WhyDesktopGone();

    // The frame step: takes a pending view request, rebuilds when the desktop changed size or
    // the last copy failed (a passing failure on the next frame, then after ever longer pauses; a
    // lasting one never, said once), tells the client of a grid it does not know (its view then
    // starts at the top-left corner), captures the view, bumps the versions of the blocks that
    // changed and runs one scheduler pass. Does nothing while no client is signed in, and drops the
    // client, telling it why, once the desktop went away. With FrameLook::WhereChanged, a view
    // in which the hints saw no change is neither captured nor compared, and a frame whose
    // changed areas miss the view is not compared.
    void CaptureFrame(FrameLook look = FrameLook::Full);
    // A client is signed in and the next frame step has something to do whatever the desktop
    // does: a view to take, a state to rebuild, a grid to announce or blocks to send.
    bool HasFrameWork() const;

    // What the state holds, to be read: the desktop as the last rebuild measured it, the view
    // and its sequence, the block size in use (0 before the first rebuild) and the grid (empty
    // when nothing is built).
    DesktopSize Desktop() const { return {state_.screenWidth, state_.screenHeight}; }
    ViewRect View() const { return state_.view; }
    std::uint16_t ViewSequence() const { return state_.viewSequence; }
    std::int32_t BlockSize() const { return state_.blockSize; }
    BlockGrid Grid() const { return state_.grid; }
    // Blocks in the grid: cols * rows, 0 when nothing is built.
    std::int32_t BlockCount() const { return scheduler_.BlockCount(); }
    const BlockScheduler& Scheduler() const { return scheduler_; }
    // Frames stepped since a client signed in, from 0; -1 while none is.
    std::int64_t FrameNumber() const { return state_.frameNumber; }
    // Built for the current client and desktop, with the last copy good.
    bool CaptureReady() const { return state_.captureReady; }
    // The view request the next frame step takes, if any.
    std::optional<ViewRequest> PendingView() const;
    // The part of the desktop captured: the view, or in a fast session the view grown to whole
    // blocks.
    ViewRect CaptureArea() const { return state_.area; }
    // The capture area as last copied (stored rows padded to ViewStride() bytes) and as last
    // compared (rows packed); empty when nothing is built.
    const std::vector<std::uint8_t>& ViewSurface() const { return state_.viewSurface; }
    std::int32_t ViewStride() const { return state_.viewStride; }
    const std::vector<std::uint8_t>& ViewCopy() const { return state_.viewCopy; }
    // The largest PTYPE_BLOCKUPDATE payload the built grid may send.
    std::size_t BlockMessageCapacity() const { return state_.blockMessage.size(); }

    // Whether block b must be sent and its resend interval has run out at tick now.
    bool IsBlockDue(std::int32_t b, std::uint32_t now) const {
        return scheduler_.IsBlockDue(b, now);
    }
    // One scheduler pass, now, over the grid from its cursor, by the pacing in force: at most one
    // block more than the configured maximum per frame, or as much as the link's budget allows;
    // in a fast session, a pass over the capture area that sends what the client lacks of each
    // block while MayOneMoreGo says so.
    void RunBlockScheduler();
    // Cuts block b out of the view copy, encodes it and sends it as PTYPE_BLOCKUPDATE in its
    // current version. False when the block shows nothing of the view or does not encode.
    bool SendBlock(std::int32_t b);
    // Applies the client's version table, one byte per block: every block the client does not
    // hold in its current version is sent again (in a fast session: sent whole, as FastBlocks
    // judges the table). A table of another length is ignored.
    void VerifyBlocks(const std::uint8_t* versions, std::int32_t length);

    // Copies the whole desktop, scales it to the current view (or to exactly `size`, each side
    // clamped to 1..min(desktop side, kMaxPreviewSide)), encodes it as JPEG or PNG as the
    // settings say and sends it as PTYPE_SCREENPREVIEW. A desktop that changed size since the
    // last rebuild is rebuilt for first, and its new grid announced, as the frame step does.
    // Sends nothing while the capture state is not built; a desktop that cannot be copied or a
    // preview that cannot be encoded is reported on `status`. Every buffer lives only for the
    // call.
    void SendScreenPreview(StatusReport& status, std::optional<PreviewRequest> size = {});

private:
    platform::Outcome Build();
    void NoteCapture(const platform::Outcome& outcome);
    bool DesktopResized() const;
    bool FollowDesktopSize(bool rebuild);
    std::vector<std::uint8_t> PreviewImage(std::optional<PreviewRequest> size, int& width,
                                           int& height);
    bool ClientKnowsGrid() const;
    ServerReply GridReply() const;
    void AnnounceNewGrid();
    bool TakePendingView();
    bool ViewMayHaveChanged();
    bool BlockShowsView(std::int32_t b) const;
    // What the frame step grabs: the view, or a fast session's capture area.
    ViewRect Captured() const;

    // A fast session's side (rect_sending.cpp).
    void FitFastBlocks();
    void RunFastPass();
    bool FastWorkLeft() const;
    bool MayOneMoreGo() const;
    void SendChangedParts(std::int32_t b);
    std::uint64_t CellPrint(const ViewRect& cell) const;
    bool SendRect(std::int32_t b, const ViewRect& rect, std::uint8_t version,
                  std::uint8_t baseVersion);

    // The scheduler's way out: the link.
    bool SinkBusy() const override;
    bool SendBlock(std::int32_t b, std::uint8_t version) override;

    // The calls through the link, safe while none is set.
    bool IsClientSignedIn() const;
    void SendToClient(const void* payload, std::uint32_t type, std::int32_t length);

    const ServerSettings& settings_;
    platform::CaptureSource* const source_;
    platform::ChangeHints* const hints_;
    ClientLink* link_;
    FrameWaker* waker_ = nullptr;
    ProblemListener onProblem_;
    // How the last rebuild or grab went, and when a failed one is tried again.
    platform::Outcome lastBuild_;
    CaptureRetry retry_;
    CaptureState state_;
    BlockScheduler scheduler_{settings_};
    Pacing pacing_ = Pacing::BlockCount;
    int fastBlockSize_ = kFastBlockSize;
    // The signed-in client's link, measured under Pacing::Link.
    LinkBudget budget_;
    FastBlocks fast_;
    // Keeps its colour table and a row between the fast session's pictures.
    PictureEncoder pictures_;
};

}  // namespace tavrix::server
