#include "remote_frame.h"

#include <algorithm>
#include <cstring>

#include "image_decoders.h"
#include "view_state.h"
#include "wire_protocol.h"

namespace tavrix::client {

namespace {

constexpr std::size_t kDecodedBytesPerPixel = 4;

bool DecodeImage(const ViewState& state, std::span<const std::uint8_t> bytes, ImageLimit limit,
                 DecodedImage& image) {
    const auto length = static_cast<std::int32_t>(bytes.size());
    return state.useJpeg != 0 ? DecodeJpegImage(bytes.data(), length, limit, image)
                              : DecodePngImage(bytes.data(), length, limit, image);
}

// The decoder's promise, checked before any pixel is read.
bool HoldsAllPixels(const DecodedImage& image) {
    return image.pixels.size() / kDecodedBytesPerPixel / std::max<std::size_t>(image.width, 1) >=
           image.height;
}

// Copies width × height pixels of the image, from its row 0, into the frame with the image's
// row 0 at stored row y, column x. The caller has checked that they fit.
void CopyIntoFrame(RemoteFrame& frame, const DecodedImage& image, std::int64_t x, std::int64_t y,
                   std::int64_t width, std::int64_t height) {
    const std::size_t frameRowBytes = static_cast<std::size_t>(frame.width) * kBytesPerPixel;
    for (std::int64_t i = 0; i < height; ++i) {
        const std::uint8_t* source =
            image.pixels.data() + static_cast<std::size_t>(i) * image.width * kDecodedBytesPerPixel;
        std::uint8_t* target = frame.pixels.data() +
                               static_cast<std::size_t>(y + i) * frameRowBytes +
                               static_cast<std::size_t>(x) * kBytesPerPixel;
        for (std::int64_t j = 0; j < width; ++j) {
            // Blue, green, red in the image's first three channels; its alpha is dropped.
            std::memcpy(target, source, kBytesPerPixel);
            source += kDecodedBytesPerPixel;
            target += kBytesPerPixel;
        }
    }
}

// The frame changed: its window, if one shows it, is told to present it.
void MarkDirty(RemoteFrame& frame) {
    frame.dirty = true;
    if (frame.window != nullptr) {
        frame.window->FrameChanged();
    }
}

}  // namespace

void RemoteView::CreateFrame() {
    FreeFrame();
    frame.previewMode = false;
    // Without a block size there is no grid to build (no reply and no view yet).
    if (state.blockSize > 0 && state.desktopWidth >= 0 && state.desktopHeight >= 0) {
        const BlockGrid grid =
            BlockGrid::For(state.desktopWidth, state.desktopHeight, state.blockSize);
        frame.cols = grid.cols;
        frame.rows = grid.rows;
        frame.versions.assign(static_cast<std::size_t>(grid.Count()), 0);
    }
    if (frame.window != nullptr && state.viewportWidth > 0 && state.viewportHeight > 0) {
        frame.width = state.viewportWidth;
        frame.height = state.viewportHeight;
        frame.pixels.assign(static_cast<std::size_t>(frame.width) * frame.height * kBytesPerPixel,
                            0);
    }
}

void RemoteView::FreeFrame() {
    frame.cols = frame.rows = 0;
    frame.versions = {};
    frame.width = frame.height = 0;
    frame.pixels = {};
}

void RemoteView::ApplyBlockUpdate(std::span<const std::uint8_t> payload) {
    const auto header = ReadRecord<BlockUpdateHeader>(payload.data());
    if (header.index >= frame.versions.size()) {
        return;
    }
    if (header.sequence != state.sequence) {
        // Cut for an earlier view: the zero makes the next verification ask for it again.
        frame.versions[header.index] = 0;
        return;
    }
    if (frame.pixels.empty() || frame.window == nullptr || frame.previewMode) {
        return;
    }
    DecodedImage image;
    // A block image shows at most its block.
    const auto blockSide = static_cast<std::uint32_t>(state.blockSize);
    if (!DecodeImage(state, payload.subspan(sizeof(BlockUpdateHeader)),
                     ImageLimit{blockSide, blockSide}, image) ||
        !HoldsAllPixels(image)) {
        return;
    }
    const std::int64_t blockSize = state.blockSize;
    const std::int64_t col = header.index % frame.cols;
    const std::int64_t row = header.index / frame.cols;
    const std::int64_t width = image.width;
    const std::int64_t height = image.height;
    std::int64_t x = col * blockSize - state.viewX;
    std::int64_t y = row * blockSize - state.viewY;
    // A block cut by the view's left or bottom edge arrives as its part inside the view, which
    // belongs at that edge.
    if (x < 0 && width < blockSize) {
        x += blockSize - width;
    }
    if (y < 0 && height < blockSize) {
        y += blockSize - height;
    }
    if (x < 0 || y < 0 || x + width > frame.width || y + height > frame.height) {
        return;
    }
    frame.versions[header.index] = header.version;
    CopyIntoFrame(frame, image, x, y, width, height);
    MarkDirty(frame);
}

void RemoteView::ApplyScreenPreview(std::span<const std::uint8_t> payload) {
    DecodedImage image;
    if (!DecodeImage(state, payload.subspan(sizeof(PreviewHeader)), kPreviewLimit, image) ||
        !HoldsAllPixels(image)) {
        return;
    }
    frame.previewMode = true;
    if (frame.pixels.empty()) {
        return;
    }
    // Scaled to the view by the server; whatever lies beyond the frame is cut off.
    CopyIntoFrame(frame, image, 0, 0, std::min<std::int64_t>(image.width, frame.width),
                  std::min<std::int64_t>(image.height, frame.height));
    MarkDirty(frame);
}

void RemoteView::SendVerifyBlocks(ServerLink& link) const {
    if (link.IsConnected() && !frame.versions.empty()) {
        link.SendIfConnected(frame.versions.data(), PTYPE_VERIFYBLOCKS,
                             static_cast<std::int32_t>(frame.versions.size()));
    }
}

void RemoteView::PresentFrame() {
    if (frame.dirty && frame.window != nullptr) {
        frame.window->ShowFrame();
        frame.dirty = false;
    }
}

}  // namespace tavrix::client
