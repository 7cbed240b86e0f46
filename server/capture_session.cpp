#include "capture_session.h"

#include <algorithm>
#include <cstddef>

#include "capture_geometry.h"
#include "image_encoders.h"
#include "log_categories.h"
#include "tick_count.h"
#include "view_changes.h"
#include "wire_limits.h"

namespace tavrix::server {

namespace {

template <class T>
void Release(std::vector<T>& buffer) {
    buffer = std::vector<T>();
}

std::size_t Bytes(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel) {
    return static_cast<std::size_t>(width * height * bytesPerPixel);
}

// What the status line and a client's drop message say of a lasting capture failure.
std::string CaptureFailureLine(const std::string& reason) {
    return "Cannot capture the desktop: " + reason + ".";
}

}  // namespace

CaptureSession::CaptureSession(const ServerSettings& settings, platform::CaptureSource* source,
                               platform::ChangeHints* hints, ClientLink* link,
                               ProblemListener onProblem)
    : settings_(settings),
      source_(source),
      hints_(hints),
      link_(link),
      onProblem_(std::move(onProblem)) {
    if (hints_ != nullptr) {
        hints_->SetChangeListener([this] { WakeFrameStep(); });
    }
    if (source_ != nullptr) {
        source_->SetFrameListener([this] { WakeFrameStep(); });
    }
}

CaptureSession::~CaptureSession() {
    if (hints_ != nullptr) {
        hints_->SetChangeListener({});
    }
    if (source_ != nullptr) {
        source_->SetFrameListener({});
    }
}

// Everything of RebuildCapture after FreeCapture; a failure leaves a partly built state.
platform::Outcome CaptureSession::Build() {
    CaptureState& state = state_;
    int width = 0;
    int height = 0;
    if (source_ == nullptr) {
        return platform::Outcome::ForNow("there is no desktop to capture");
    }
    if (!source_->Measure(width, height) || width < 1 || height < 1) {
        return platform::Outcome::ForNow("the desktop cannot be measured");
    }
    state.screenWidth = width;
    state.screenHeight = height;
    // A fast session sends what changed inside a block as rectangles of its own, so a larger
    // block costs it no bytes and spares it pictures and messages: its blocks are at least
    // fastBlockSize_.
    const int configured =
        state.fastSession ? std::max(settings_.blockSize, fastBlockSize_) : settings_.blockSize;
    const int blockSize = EffectiveBlockSize(configured, settings_.useJpeg != 0, width, height);
    if (blockSize == 0) {
        return platform::Outcome::ForNow("no block size fits the desktop");
    }
    state.blockSize = blockSize;

    const ViewRect view = ClampView(state.view, width, height);
    state.view = view;
    state.area = state.fastSession ? BlocksAround(view, blockSize, width, height) : view;
    const ViewRect& area = state.area;

    // Surface rows are padded to 4 bytes, as the capture sources write them.
    state.viewStride = (area.width * kBytesPerPixel + 3) & ~3;
    state.viewSurface.assign(Bytes(state.viewStride, area.height, 1), 0);
    // All 0, so the first comparison takes every pixel that is not black.
    state.viewCopy.assign(Bytes(area.width, area.height, kBytesPerPixel), 0);
    state.blockScratch.resize(Bytes(blockSize, blockSize, kBytesPerPixel));
    state.blockMessage.resize(sizeof(BlockUpdateHeader) +
                              static_cast<std::size_t>(BlockImageCapacity(blockSize)));

    state.grid = BlockGrid::For(width, height, blockSize);
    scheduler_.Restart(static_cast<std::int32_t>(state.grid.Count()), platform::GetTickCount());
    if (state.fastSession) {
        FitFastBlocks();
    }

    qCDebug(platform::lcCapture,
            "Rebuilding for a desktop of %dx%d, blocks of %d, view %d,%d %dx%d", width, height,
            blockSize, view.x, view.y, view.width, view.height);
    return source_->Copy(area.x, area.y, area.width, area.height, state.viewSurface.data(),
                         state.viewStride);
}

// Keeps the retry in step with the last rebuild or grab, and says a lasting failure once,
// unless the back end said it already as its desktop's going away.
void CaptureSession::NoteCapture(const platform::Outcome& outcome) {
    if (retry_.Note(outcome) && onProblem_ && (source_ == nullptr || source_->WhyGone().empty())) {
        onProblem_(CaptureFailureLine(outcome.reason));
    }
}

// Whether the desktop now measures other than the grid was built for. One that cannot be
// measured counts as unchanged: its copy fails, which leads to a rebuild all the same.
bool CaptureSession::DesktopResized() const {
    int width = 0;
    int height = 0;
    return source_ != nullptr && source_->Measure(width, height) &&
           (width != state_.screenWidth || height != state_.screenHeight);
}

// Rebuilds when `rebuild` asks or the desktop changed size, and tells the client of a grid it
// does not know; true when it rebuilt.
bool CaptureSession::FollowDesktopSize(bool rebuild) {
    rebuild = rebuild || DesktopResized();
    if (rebuild) {
        state_.captureReady = RebuildCapture();
    }
    if (state_.captureReady && !ClientKnowsGrid()) {
        AnnounceNewGrid();
    }
    return rebuild;
}

bool CaptureSession::ClientKnowsGrid() const {
    const ServerReply& told = state_.announced;
    return told.blockSize == state_.blockSize && told.desktopWidth == state_.screenWidth &&
           told.desktopHeight == state_.screenHeight;
}

ServerReply CaptureSession::GridReply() const {
    return ServerReply{state_.blockSize, state_.screenWidth, state_.screenHeight,
                       settings_.useJpeg};
}

// A client takes a new reply at any time and moves its view to the desktop's top-left corner;
// the view goes there too. At its clamped size it fits the desktop anywhere, and the rebuild
// that made the grid has left nothing that depends on its place but a fast session's capture
// area, which is built for anew.
void CaptureSession::AnnounceNewGrid() {
    state_.view.x = 0;
    state_.view.y = 0;
    if (state_.fastSession) {
        state_.captureReady = RebuildCapture();
    } else {
        state_.area = state_.view;
    }
    state_.announced = GridReply();
    std::uint8_t bytes[sizeof(ServerReply)];
    WriteRecord(state_.announced, bytes);
    SendToClient(bytes, PTYPE_SERVERREPLY, sizeof(bytes));
}

// Moves the client's latest request into the view; false when there was none.
bool CaptureSession::TakePendingView() {
    CaptureState& state = state_;
    if (!state.viewPending) {
        return false;
    }
    const ViewRequest& asked = state.pendingView;
    state.view = ViewRect{asked.x, asked.y, asked.width, asked.height};
    state.viewSequence = state.pendingView.sequence;
    state.viewPending = false;
    return true;
}

bool CaptureSession::IsClientSignedIn() const {
    return link_ != nullptr && link_->IsSignedIn();
}

void CaptureSession::SendToClient(const void* payload, std::uint32_t type, std::int32_t length) {
    if (link_ != nullptr) {
        link_->Send(payload, type, length);
        budget_.CountSent(sizeof(MessageHeader) + static_cast<std::size_t>(std::max(length, 0)));
    }
}

bool CaptureSession::SinkBusy() const {
    return link_ != nullptr && link_->PendingSendBytes() > 0;
}

bool CaptureSession::ChangesReported() const {
    return (hints_ != nullptr && hints_->Reporting()) ||
           (source_ != nullptr && source_->StreamsChanges());
}

void CaptureSession::WakeFrameStep() {
    if (waker_ != nullptr) {
        waker_->WakeFrameStep();
    }
}

void CaptureSession::RequestView(const ViewRequest& view) {
    state_.pendingView = view;
    state_.viewPending = true;
    WakeFrameStep();
}

void CaptureSession::StartFastSession(bool fast) {
    // What was built for the other kind of session is of no use to this one: AnnounceGrid
    // builds anew.
    if (fast != state_.fastSession) {
        FreeCapture();
    }
    state_.fastSession = fast;
    state_.captureReady = false;
    // A fast session goes at its link's speed; the base protocol keeps its count of blocks.
    pacing_ = fast ? Pacing::Link : Pacing::BlockCount;
    if (fast) {
        fast_.Forget();
    } else {
        fast_.Clear();
    }
}

ViewRect CaptureSession::Captured() const {
    return state_.fastSession ? state_.area : state_.view;
}

std::optional<ViewRequest> CaptureSession::PendingView() const {
    if (!state_.viewPending) {
        return std::nullopt;
    }
    return state_.pendingView;
}

// Asks the hints every time, so that they forget what the look about to come covers.
bool CaptureSession::ViewMayHaveChanged() {
    const ViewRect area = Captured();
    return hints_ == nullptr || hints_->MayHaveChanged(area.x, area.y, area.width, area.height);
}

bool CaptureSession::Restart() {
    const bool built = RebuildCapture();
    if (lastBuild_.Lasting()) {
        retry_.Note(lastBuild_);
    }
    state_.captureReady = false;
    state_.frameNumber = -1;
    return built;
}

bool CaptureSession::RebuildCapture() {
    FreeCapture();
    // A half-built state would send black blocks; without one, frames only run the scheduler.
    lastBuild_ = Build();
    if (!lastBuild_.Done()) {
        FreeCapture();
        return false;
    }
    return true;
}

void CaptureSession::FreeCapture() {
    CaptureState& state = state_;
    Release(state.viewSurface);
    state.viewStride = 0;
    Release(state.viewCopy);
    state.lastGrab.Forget();
    Release(state.blockScratch);
    Release(state.blockMessage);
    Release(state.rectMessage);
    state.grid = BlockGrid{};
    scheduler_.Clear();
}

std::string CaptureSession::WhyDesktopGone() {
    std::string gone = source_ != nullptr ? source_->WhyGone() : std::string();
    if (gone.empty() && !retry_.Lasting().empty()) {
        gone = CaptureFailureLine(retry_.Lasting());
    }
    // A longer text would not reach the client as a drop message at all.
    gone.resize(std::min<std::size_t>(gone.size(), kMaxDropTextLength));
    return gone;
}

ServerReply CaptureSession::AnnounceGrid() {
    if (BlockCount() == 0 || DesktopResized()) {
        RebuildCapture();
    }
    state_.announced = GridReply();
    return state_.announced;
}

void CaptureSession::CaptureFrame(FrameLook look) {
    CaptureState& state = state_;
    if (!IsClientSignedIn()) {
        state.captureReady = false;
        state.viewPending = false;
        state.frameNumber = -1;
        return;
    }
    // A desktop gone for good is not looked at again: its client is told why, and goes.
    if (const std::string gone = WhyDesktopGone(); !gone.empty()) {
        link_->DropClient(gone);
        return;
    }
    // A client's first frame step is not kept waiting by failures seen before it came.
    if (state.frameNumber < 0) {
        retry_.StartAfresh();
        budget_ = LinkBudget{};
    }
    ++state.frameNumber;
    const bool viewTaken = TakePendingView();
    // A failed build or copy is tried again rather than left until the next request, once its
    // pause is over; a desktop that changed size (xrandr, a monitor plugged in or out) gets a
    // grid of its own, since blocks of the old one would land in the wrong places.
    if (!state.captureReady && !retry_.Due()) {
        RunBlockScheduler();
        return;
    }
    const bool rebuild = FollowDesktopSize(viewTaken || !state.captureReady);
    if (rebuild) {
        NoteCapture(lastBuild_);
    }
    // Hints spare a grab; a streamed frame, cheap to take, says itself where it changed.
    const bool hinted = ViewMayHaveChanged();
    if (state.captureReady && (look == FrameLook::Full || rebuild || hinted)) {
        // A failed copy leaves the surface as it was; the desktop may have changed size since it
        // was measured, so the next frame measures and rebuilds.
        platform::Frame frame;
        const ViewRect area = Captured();
        const platform::Outcome grabbed =
            source_->GrabFrame(area.x, area.y, area.width, area.height, frame);
        state.captureReady = grabbed.Done();
        if (!state.captureReady) {
            NoteCapture(grabbed);
        } else if (look == FrameLook::Full || rebuild ||
                   frame.changes.Meets(area.x, area.y, area.width, area.height)) {
            const std::int64_t number = state.frameNumber;
            TrackViewChanges(state, frame.image, [this, number](std::size_t b) {
                if (state_.fastSession) {
                    fast_.MarkStale(static_cast<std::int32_t>(b));
                } else {
                    scheduler_.Bump(b, number);
                }
            });
        }
    }
    RunBlockScheduler();
}

bool CaptureSession::HasFrameWork() const {
    const CaptureState& state = state_;
    if (!IsClientSignedIn()) {
        return false;
    }
    if (state.viewPending || !state.captureReady || !ClientKnowsGrid()) {
        return true;
    }
    if (state.fastSession) {
        return FastWorkLeft();
    }
    return scheduler_.AnyUnsent([this](std::int32_t b) { return BlockShowsView(b); });
}

}  // namespace tavrix::server
