// The capture session's side of the block scheduler: each block it picks is cut out of the view
// copy, encoded and sent as PTYPE_BLOCKUPDATE.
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

// Copies the part of the view copy into the block scratch, packed.
void CutBlock(CaptureState& state, const ViewRect& part) {
    const auto blockRow = static_cast<std::size_t>(part.width) * kBytesPerPixel;
    const auto viewRow = static_cast<std::size_t>(state.view.width) * kBytesPerPixel;
    const std::uint8_t* from = state.viewCopy.data() + static_cast<std::size_t>(part.y) * viewRow +
                               static_cast<std::size_t>(part.x) * kBytesPerPixel;
    std::uint8_t* to = state.blockScratch.data();
    for (int i = 0; i < part.height; ++i) {
        std::memcpy(to, from, blockRow);
        to += blockRow;
        from += viewRow;
    }
}

// The part of block b that the view shows, in pixels of the view copy (y counts stored rows);
// none when the block shows nothing of the view.
std::optional<ViewRect> PartInView(const CaptureState& state, std::int32_t b) {
    const int size = state.blockSize;
    const ViewRect& view = state.view;
    int left = (b % state.grid.cols) * size - view.x;
    int top = (b / state.grid.cols) * size - view.y;  // in stored rows of the view copy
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
    if (left < 0 || top < 0 || left >= view.width || top >= view.height) {
        return std::nullopt;
    }
    return ViewRect{left, top, std::min(w, view.width - left), std::min(h, view.height - top)};
}

}  // namespace

bool CaptureSession::BlockShowsView(std::int32_t b) const {
    return PartInView(state_, b).has_value();
}

void CaptureSession::RunBlockScheduler() {
    const std::uint32_t now = platform::GetTickCount();
    if (pacing_ == Pacing::Link) {
        budget_.StartStep(now, link_ != nullptr ? link_->QueuedBytes() : 0,
                          settings_.frameInterval);
    }
    if (state_.fastSession) {
        RunFastPass();
        return;
    }
    if (pacing_ == Pacing::BlockCount) {
        scheduler_.RunPass(now, *this);
        return;
    }
    LinkLimit limit{budget_};
    scheduler_.RunPass(now, *this, limit);
}

bool CaptureSession::SendBlock(std::int32_t b) {
    return SendBlock(b, scheduler_.Blocks()[static_cast<std::size_t>(b)].currentVersion);
}

bool CaptureSession::SendBlock(std::int32_t b, std::uint8_t version) {
    CaptureState& state = state_;
    // The grid is sized so that every index fits the header's 16 bits.
    assert(b >= 0 && b < BlockCount() && BlockCount() <= kMaxBlockCount);
    // A fast session never carries PTYPE_BLOCKUPDATE.
    const std::optional<ViewRect> part = state.fastSession ? std::nullopt : PartInView(state, b);
    if (!part) {
        return false;
    }
    CutBlock(state, *part);

    std::uint8_t* image = state.blockMessage.data() + kHeaderSize;
    const auto capacity = static_cast<std::int32_t>(state.blockMessage.size() - kHeaderSize);
    const std::int32_t length =
        settings_.useJpeg != 0
            ? EncodeJpegThatFits(image, capacity, settings_.jpegQuality, state.blockScratch.data(),
                                 part->width, part->height)
            : EncodePngToMemory(state.blockScratch.data(), part->width, part->height, image,
                                capacity);
    if (length <= 0) {
        return false;
    }
    // The capacity never exceeds what the 16-bit image length can announce.
    assert(length <= kMaxBlockImageLength);

    BlockUpdateHeader header{};
    header.index = static_cast<std::uint16_t>(b);
    header.version = version;
    header.imageLength = static_cast<std::uint16_t>(length);
    header.sequence = state.viewSequence;
    WriteRecord(header, state.blockMessage.data());
    SendToClient(state.blockMessage.data(), PTYPE_BLOCKUPDATE,
                 static_cast<std::int32_t>(kHeaderSize) + length);
    return true;
}

void CaptureSession::VerifyBlocks(const std::uint8_t* versions, std::int32_t length) {
    const bool applied = state_.fastSession ? fast_.ApplyTable(versions, length)
                                            : scheduler_.VerifyBlocks(versions, length);
    if (applied) {
        WakeFrameStep();
    }
}

}  // namespace tavrix::server
