// Which changed blocks go to the client and when; each goes out as PTYPE_BLOCKUPDATE.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <optional>

#include "capture_geometry.h"
#include "capture_session.h"
#include "image_encoders.h"
#include "tick_count.h"
#include "wire_limits.h"
#include "wire_protocol.h"

namespace tavrix::server {

namespace {

constexpr std::size_t kHeaderSize = sizeof(BlockUpdateHeader);

struct ViewPart {
    int left;
    int top;
    int width;
    int height;
};

// Copies the w x h pixels at (left, top) of the view copy into the block scratch, packed.
void CutBlock(CaptureState& state, int left, int top, int w, int h) {
    const auto blockRow = static_cast<std::size_t>(w) * kBytesPerPixel;
    const auto viewRow = static_cast<std::size_t>(state.viewWidth) * kBytesPerPixel;
    const std::uint8_t* from = state.viewCopy.data() + static_cast<std::size_t>(top) * viewRow +
                               static_cast<std::size_t>(left) * kBytesPerPixel;
    std::uint8_t* to = state.blockScratch.data();
    for (int i = 0; i < h; ++i) {
        std::memcpy(to, from, blockRow);
        to += blockRow;
        from += viewRow;
    }
}

// The part of block b that the view shows, in pixels of the view copy; none when the block
// shows nothing of the view.
std::optional<ViewPart> PartInView(const CaptureState& state, std::int32_t b) {
    const int size = state.blockSize;
    int left = (b % state.cols) * size - state.viewX;
    int top = (b / state.cols) * size - state.viewY;  // in stored rows of the view copy
    int w = size;
    int h = size;
    if (left < 0 && left > -size) {
        w = size + left;
        left = 0;
    }
    if (top < 0 && top > -size) {
        h = size + top;
        top = 0;
    }
    if (left < 0 || top < 0 || left >= state.viewWidth || top >= state.viewHeight) {
        return std::nullopt;
    }
    return ViewPart{left, top, std::min(w, state.viewWidth - left),
                    std::min(h, state.viewHeight - top)};
}

}  // namespace

bool CaptureSession::BlockShowsView(std::int32_t b) const {
    return PartInView(state_, b).has_value();
}

std::uint32_t CaptureSession::ResendInterval() const {
    return static_cast<std::uint32_t>(std::max(settings_.resendInterval, 0));
}

bool CaptureSession::IsBlockDue(std::int32_t b, std::uint32_t now) const {
    const CaptureState& state = state_;
    const auto i = static_cast<std::size_t>(b);
    if (state.currentVersion[i] == state.sentVersion[i]) {
        return false;
    }
    // A block waits while now lies within the resend interval that ends at nextSendTick. Looking
    // only at that window keeps the test right across the 32-bit wrap and keeps a tick of long
    // ago from ever passing for one in the future.
    const std::uint32_t wait = state.nextSendTick[i] - now;
    return wait > ResendInterval();
}

void CaptureSession::RunBlockScheduler() {
    CaptureState& state = state_;
    const std::uint32_t now = platform::GetTickCount();
    const std::int32_t total = BlockCount();
    if (state.schedulerCursor < 0 || state.schedulerCursor >= total) {
        state.schedulerCursor = 0;
        if (total <= 0) {
            return;
        }
    }
    int count = 0;
    for (std::int32_t b = state.schedulerCursor; b < total; ++b) {
        if (!IsBlockDue(b, now)) {
            continue;
        }
        // Earlier messages still queued: a slow link gets no stale images piled up behind them.
        if (PendingClientBytes() > 0) {
            state.schedulerCursor = b;
            return;
        }
        if (!SendBlock(b)) {
            continue;
        }
        const auto i = static_cast<std::size_t>(b);
        state.nextSendTick[i] = now + ResendInterval();
        state.sentVersion[i] = state.currentVersion[i];
        if (++count > settings_.maxBlocksPerFrame) {
            state.schedulerCursor = b + 1;
            return;
        }
    }
    state.schedulerCursor = total;
}

bool CaptureSession::SendBlock(std::int32_t b) {
    CaptureState& state = state_;
    // The grid is sized so that every index fits the header's 16 bits.
    assert(b >= 0 && b < BlockCount() && BlockCount() <= kMaxBlockCount);
    const std::optional<ViewPart> part = PartInView(state, b);
    if (!part) {
        return false;
    }
    const int w = part->width;
    const int h = part->height;
    CutBlock(state, part->left, part->top, w, h);

    std::uint8_t* image = state.blockMessage.data() + kHeaderSize;
    const auto capacity = static_cast<std::int32_t>(state.blockMessage.size() - kHeaderSize);
    const std::int32_t length =
        settings_.useJpeg != 0
            ? EncodeJpegThatFits(image, capacity, settings_.jpegQuality, state.blockScratch.data(),
                                 w, h)
            : EncodePngToMemory(state.blockScratch.data(), w, h, image, capacity);
    if (length <= 0) {
        return false;
    }
    // The capacity never exceeds what the 16-bit image length can announce.
    assert(length <= kMaxBlockImageLength);

    BlockUpdateHeader header{};
    header.index = static_cast<std::uint16_t>(b);
    header.version = state.currentVersion[static_cast<std::size_t>(b)];
    header.imageLength = static_cast<std::uint16_t>(length);
    header.sequence = state.viewSequence;
    WriteRecord(header, state.blockMessage.data());
    SendToClient(state.blockMessage.data(), PTYPE_BLOCKUPDATE,
                 static_cast<std::int32_t>(kHeaderSize) + length);
    return true;
}

void CaptureSession::VerifyBlocks(const std::uint8_t* versions, std::int32_t length) {
    CaptureState& state = state_;
    if (length <= 0 || length != BlockCount()) {
        return;
    }
    for (std::size_t b = 0; b < static_cast<std::size_t>(length); ++b) {
        if (versions[b] == 0 || versions[b] != state.currentVersion[b]) {
            state.sentVersion[b] = 0;
        }
    }
    WakeFrameStep();
}

}  // namespace tavrix::server
