// The server's capture session: the capture state, the source it captures from, the link to the
// client its blocks and previews go to, and the settings it encodes by. Built once by the
// program; tests build their own with a memory source and a recording link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture_retry.h"
#include "capture_source.h"
#include "capture_state.h"
#include "change_hints.h"
#include "client_link.h"
#include "frame_waker.h"
#include "server_settings.h"
#include "wire_protocol.h"

namespace tavrix::server {

class StatusReport;

// How a frame step looks at the view: always, or only when the change hints say something in
// it may have changed.
enum class FrameLook { Full, WhereChanged };

class CaptureSession {
public:
    // Reads `settings` afresh at every rebuild and block; until a link is set, no client is
    // signed in and nothing is sent. Both must outlive the session.
    explicit CaptureSession(const ServerSettings& settings, ClientLink* link = nullptr);
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    CaptureState& State() { return state_; }
    const CaptureState& State() const { return state_; }

    // Where the frame step sends; nullptr for nowhere. The connection sets itself here.
    void SetClientLink(ClientLink* link) { link_ = link; }

    // Where desktop pictures come from; nullptr for none. The source must outlive its use.
    void SetCaptureSource(platform::CaptureSource* source);
    // The source set last, or nullptr.
    platform::CaptureSource* CaptureSource() const { return source_; }

    // Where on the desktop something may have changed; nullptr for no hints, so that every
    // frame step looks. The hints must outlive their use; a change they report wakes the frame
    // step.
    void SetChangeHints(platform::ChangeHints* hints);
    // The hints set last report changes: a frame step may skip looking.
    bool ChangesReported() const;
    // Who hears of a lasting capture failure, once, with its reason; the program's status report.
    void SetProblemListener(std::function<void(const std::string&)> onProblem) {
        onProblem_ = std::move(onProblem);
    }
    // Who hears of work for the frame step; nullptr for nobody. The engine sets itself here.
    void SetFrameWaker(FrameWaker* waker) { waker_ = waker; }
    // Tells the waker, if any, that the frame step has work.
    void WakeFrameStep();

    // The client's view request, taken by the next frame step; a later one replaces it.
    void RequestView(const ViewRequest& view);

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
    // in which the hints saw no change is neither captured nor compared.
    void CaptureFrame(FrameLook look = FrameLook::Full);
    // A client is signed in and the next frame step has something to do whatever the desktop
    // does: a view to take, a state to rebuild, a grid to announce or blocks to send.
    bool HasFrameWork() const;

    // Blocks in the grid: cols * rows, 0 when nothing is built.
    std::int32_t BlockCount() const { return state_.cols * state_.rows; }

    // Whether block b must be sent and its resend interval has run out at tick now.
    bool IsBlockDue(std::int32_t b, std::uint32_t now) const;
    // One pass over the grid from the scheduler cursor, sending at most one block more than the
    // configured maximum per frame.
    void RunBlockScheduler();
    // Cuts block b out of the view copy, encodes it and sends it as PTYPE_BLOCKUPDATE. False
    // when the block shows nothing of the view or does not encode.
    bool SendBlock(std::int32_t b);
    // Applies the client's version table, one byte per block: every block the client does not
    // hold in its current version is sent again. A table of another length is ignored.
    void VerifyBlocks(const std::uint8_t* versions, std::int32_t length);

    // Copies the whole desktop, scales it to the current view, encodes it as JPEG or PNG as the
    // settings say and sends it as PTYPE_SCREENPREVIEW. A desktop that changed size since the
    // last rebuild is rebuilt for first, and its new grid announced, as the frame step does.
    // Sends nothing while the capture state is not built or the view is empty; a desktop that
    // cannot be copied or a preview that cannot be encoded is reported on `status`. Every
    // buffer lives only for the call.
    void SendScreenPreview(StatusReport& status);

private:
    platform::Outcome Build();
    void NoteCapture(const platform::Outcome& outcome);
    bool DesktopResized() const;
    bool FollowDesktopSize(bool rebuild);
    std::vector<std::uint8_t> PreviewImage();
    bool ClientKnowsGrid() const;
    ServerReply GridReply() const;
    void AnnounceNewGrid();
    bool TakePendingView();
    bool ViewMayHaveChanged();
    bool BlockShowsView(std::int32_t b) const;
    std::uint32_t ResendInterval() const;

    // The calls through the link, safe while none is set.
    bool IsClientSignedIn() const;
    void SendToClient(const void* payload, std::uint32_t type, std::int32_t length);
    std::size_t PendingClientBytes() const;

    const ServerSettings& settings_;
    ClientLink* link_;
    platform::CaptureSource* source_ = nullptr;
    platform::ChangeHints* hints_ = nullptr;
    FrameWaker* waker_ = nullptr;
    std::function<void(const std::string&)> onProblem_;
    // How the last rebuild or grab went, and when a failed one is tried again.
    platform::Outcome lastBuild_;
    CaptureRetry retry_;
    CaptureState state_;
};

}  // namespace tavrix::server
