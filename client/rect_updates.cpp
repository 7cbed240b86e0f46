// The fast session's members of RemoteView: rectangles drawn into the held desktop and the
// view's picture, and the view shown from what is held.

#include <algorithm>
#include <cstring>

#include "held_desktop.h"
#include "image_decoders.h"
#include "picture_decoding.h"
#include "remote_frame.h"
#include "wire_protocol.h"

namespace tavrix::client {

namespace {

// What a rectangle must be to be drawn at all: its picture's length as the header says, inside
// its block (which lies inside the desktop), the whole block where it is drawn over nothing, and
// a version the block can hold.
bool IsSoundRect(const RectUpdateHeader& header, std::size_t payloadLength,
                 const DesktopArea& block, const DesktopArea& rect) {
    return std::uint64_t{header.imageLength} + sizeof(RectUpdateHeader) == payloadLength &&
           !rect.IsEmpty() && Intersect(rect, block) == rect &&
           (header.baseVersion != 0 || rect == block) && header.version != 0;
}

}  // namespace

DesktopArea RemoteView::ViewArea() const {
    return {state_.viewX, state_.viewY, frame_.width, frame_.height};
}

void RemoteView::ApplyRectUpdate(std::span<const std::uint8_t> payload) {
    const auto header = ReadRecord<RectUpdateHeader>(payload.data());
    if (header.index >= frame_.versions.size()) {
        return;
    }
    std::uint8_t& held = frame_.versions[header.index];
    const DesktopArea block = frame_.held.BlockArea(header.index);
    const DesktopArea rect{header.x, header.y, header.width, header.height};
    // From here on, a rectangle that is not drawn leaves its block not held, so that the next
    // version table asks for it whole.
    if (!IsSoundRect(header, payload.size(), block, rect) ||
        (header.baseVersion != 0 && header.baseVersion != held)) {
        held = 0;
        return;
    }
    // The picture goes straight into the block's rows, which run top line first; a picture
    // that does not decode leaves them as they were.
    std::uint8_t* pixels = frame_.held.Hold(header.index, ViewArea(), frame_.versions);
    const auto blockRowBytes = static_cast<std::ptrdiff_t>(block.width) * kBytesPerPixel;
    const PictureTarget target{
        pixels + (rect.y - block.y) * blockRowBytes + (rect.x - block.x) * kBytesPerPixel,
        blockRowBytes, header.width, header.height};
    if (!pictures_.DecodeUprightPicture(payload.subspan(sizeof(RectUpdateHeader)), header.format,
                                        target)) {
        held = 0;
        return;
    }
    held = header.version;
    if (DrawHeldBlock(header.index, rect)) {
        MarkDirty();
    }
}

bool RemoteView::DrawHeldBlock(std::size_t index, const DesktopArea& area) {
    const std::uint8_t* pixels = frame_.held.Pixels(index);
    if (frame_.pixels.empty() || frame_.previewMode || pixels == nullptr) {
        return false;
    }
    const DesktopArea part = Intersect(area, ViewArea());
    if (part.IsEmpty()) {
        return false;
    }
    const DesktopArea block = frame_.held.BlockArea(index);
    const auto frameRowBytes = static_cast<std::size_t>(frame_.width) * kBytesPerPixel;
    const auto rowBytes = static_cast<std::size_t>(part.width) * kBytesPerPixel;
    for (std::int64_t line = part.y; line < part.Bottom(); ++line) {
        // Stored rows run bottom-up: the view's top line is the last.
        const std::int64_t storedRow = frame_.height - 1 - (line - state_.viewY);
        std::memcpy(
            frame_.pixels.data() + static_cast<std::size_t>(storedRow) * frameRowBytes +
                static_cast<std::size_t>(part.x - state_.viewX) * kBytesPerPixel,
            pixels + static_cast<std::size_t>((line - block.y) * block.width + (part.x - block.x)) *
                         kBytesPerPixel,
            rowBytes);
    }
    return true;
}

void RemoteView::ShowHeldDesktop() {
    if (frame_.pixels.empty() || frame_.previewMode || frame_.cols == 0) {
        return;
    }
    std::fill(frame_.pixels.begin(), frame_.pixels.end(), 0);
    const DesktopArea view = ViewArea();
    const std::int64_t size = state_.blockSize;
    const std::int64_t lastCol = std::min<std::int64_t>(frame_.cols - 1, (view.Right() - 1) / size);
    const std::int64_t lastRow =
        std::min<std::int64_t>(frame_.rows - 1, (view.Bottom() - 1) / size);
    for (std::int64_t row = view.y / size; row <= lastRow; ++row) {
        for (std::int64_t col = view.x / size; col <= lastCol; ++col) {
            const auto index = static_cast<std::size_t>(row * frame_.cols + col);
            DrawHeldBlock(index, frame_.held.BlockArea(index));
        }
    }
    MarkDirty();
}

}  // namespace tavrix::client
