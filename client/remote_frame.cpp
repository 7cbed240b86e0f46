#include "remote_frame.h"

#include <algorithm>
#include <cstring>

#include "image_decoders.h"
#include "picture_decoding.h"
#include "preview_place.h"
#include "view_state.h"
#include "wire_protocol.h"

namespace tavrix::client {

namespace {

constexpr std::size_t kDecodedBytesPerPixel = 4;

// The grid of a view shown before any server has replied.
constexpr std::int32_t kFirstBlockSize = 32;
constexpr std::int32_t kFirstDesktopWidth = 640;
constexpr std::int32_t kFirstDesktopHeight = 480;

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

// Blacks out the frame's picture around place, which lies inside it (line 0 the view's top).
void BlackOutside(RemoteFrame& frame, const PreviewPlace& place) {
    const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * kBytesPerPixel;
    for (std::int32_t line = 0; line < frame.height; ++line) {
        std::uint8_t* row =
            frame.pixels.data() + static_cast<std::size_t>(frame.height - 1 - line) * rowBytes;
        if (line < place.y || line >= place.y + place.height) {
            std::memset(row, 0, rowBytes);
            continue;
        }
        const std::size_t left = static_cast<std::size_t>(place.x) * kBytesPerPixel;
        const std::size_t right = static_cast<std::size_t>(place.x + place.width) * kBytesPerPixel;
        std::memset(row, 0, left);
        std::memset(row + right, 0, rowBytes - right);
    }
}

}  // namespace

void RemoteView::MarkDirty() {
    frame_.dirty = true;
    if (frame_.window != nullptr) {
        frame_.window->FrameChanged();
    }
}

void RemoteView::AssumeFirstDesktop() {
    if (state_.blockSize == 0) {
        state_.blockSize = kFirstBlockSize;
        state_.desktopWidth = kFirstDesktopWidth;
        state_.desktopHeight = kFirstDesktopHeight;
    }
}

void RemoteView::PrepareConnection(Viewport viewport) {
    state_.fastSession = false;
    state_.features = 0;
    state_.viewX = 0;
    state_.viewY = 0;
    state_.viewportWidth = viewport.width;
    state_.viewportHeight = viewport.height;
}

void RemoteView::ReturnToTopLeft() {
    state_.viewX = 0;
    state_.viewY = 0;
    CreateFrame();
}

ViewRequest RemoteView::SignInView() {
    ++state_.sequence;
    return ViewRequest{0, 0, state_.viewportWidth, state_.viewportHeight, state_.sequence, 0};
}

void RemoteView::TakeServerReply(const ServerReply& reply, bool fastSession,
                                 std::uint16_t features) {
    state_.fastSession = fastSession;
    state_.features = fastSession ? features : 0;
    state_.blockSize = reply.blockSize;
    state_.desktopWidth = reply.desktopWidth;
    state_.desktopHeight = reply.desktopHeight;
    state_.useJpeg = reply.useJpeg;
    state_.viewX = 0;
    state_.viewY = 0;
    CreateFrame();
}

void RemoteView::CreateFrame() {
    FreeFrame();
    // Without a block size there is no grid to build (no reply and no view yet).
    if (state_.blockSize > 0 && state_.desktopWidth >= 0 && state_.desktopHeight >= 0) {
        const BlockGrid grid =
            BlockGrid::For(state_.desktopWidth, state_.desktopHeight, state_.blockSize);
        frame_.cols = grid.cols;
        frame_.rows = grid.rows;
        frame_.versions.assign(static_cast<std::size_t>(grid.Count()), 0);
        if (state_.fastSession) {
            frame_.held.Reset(state_.desktopWidth, state_.desktopHeight, state_.blockSize,
                              heldBudget_);
        }
    }
    BuildPicture();
}

void RemoteView::BuildPicture() {
    frame_.previewMode = false;
    frame_.width = frame_.height = 0;
    frame_.pixels = {};
    if (frame_.window != nullptr && state_.viewportWidth > 0 && state_.viewportHeight > 0) {
        frame_.width = state_.viewportWidth;
        frame_.height = state_.viewportHeight;
        frame_.pixels.assign(
            static_cast<std::size_t>(frame_.width) * frame_.height * kBytesPerPixel, 0);
    }
    if (state_.fastSession) {
        ShowHeldDesktop();
    }
}

void RemoteView::FreeFrame() {
    frame_.cols = frame_.rows = 0;
    frame_.versions = {};
    frame_.held.Clear();
    frame_.width = frame_.height = 0;
    frame_.pixels = {};
}

void RemoteView::ApplyBlockUpdate(std::span<const std::uint8_t> payload) {
    const auto header = ReadRecord<BlockUpdateHeader>(payload.data());
    if (header.index >= frame_.versions.size()) {
        return;
    }
    if (header.sequence != state_.sequence) {
        // Cut for an earlier view: the zero makes the next verification ask for it again.
        frame_.versions[header.index] = 0;
        return;
    }
    if (frame_.pixels.empty() || frame_.window == nullptr || frame_.previewMode) {
        return;
    }
    DecodedImage image;
    // A block image shows at most its block.
    const auto blockSide = static_cast<std::uint32_t>(state_.blockSize);
    if (!DecodeImage(state_, payload.subspan(sizeof(BlockUpdateHeader)),
                     ImageLimit{blockSide, blockSide}, image) ||
        !HoldsAllPixels(image)) {
        return;
    }
    const std::int64_t blockSize = state_.blockSize;
    const std::int64_t col = header.index % frame_.cols;
    const std::int64_t row = header.index / frame_.cols;
    const std::int64_t width = image.width;
    const std::int64_t height = image.height;
    std::int64_t x = col * blockSize - state_.viewX;
    std::int64_t y = row * blockSize - state_.viewY;
    // A block cut by the view's left or bottom edge arrives as its part inside the view, which
    // belongs at that edge.
    if (x < 0 && width < blockSize) {
        x += blockSize - width;
    }
    if (y < 0 && height < blockSize) {
        y += blockSize - height;
    }
    if (x < 0 || y < 0 || x + width > frame_.width || y + height > frame_.height) {
        return;
    }
    frame_.versions[header.index] = header.version;
    CopyIntoFrame(frame_, image, x, y, width, height);
    MarkDirty();
}

void RemoteView::ApplyScreenPreview(std::span<const std::uint8_t> payload) {
    const std::span<const std::uint8_t> picture = payload.subspan(sizeof(PreviewHeader));
    if (state_.fastSession) {
        ApplyUprightPreview(picture);
        return;
    }
    DecodedImage image;
    if (!DecodeImage(state_, picture, kPreviewLimit, image) || !HoldsAllPixels(image)) {
        return;
    }
    frame_.previewMode = true;
    if (frame_.pixels.empty()) {
        return;
    }
    // Scaled to the view by the server; whatever lies beyond the frame is cut off.
    const std::int64_t width = std::min<std::int64_t>(image.width, frame_.width);
    const std::int64_t height = std::min<std::int64_t>(image.height, frame_.height);
    CopyIntoFrame(frame_, image, 0, 0, width, height);
    MarkDirty();
}

void RemoteView::ApplyUprightPreview(std::span<const std::uint8_t> picture) {
    // Our own server scales the preview to the size asked for exactly; a picture of another
    // size is not drawn.
    const PreviewPlace place = PreviewPlaceFor(state_);
    const std::optional<PictureTarget> target =
        FrameRectangle(frame_, place.x, place.y, place.width, place.height);
    if (target && pictures_.DecodeUprightPicture(
                      picture, state_.useJpeg != 0 ? kRectJpeg : kRectPng, *target)) {
        BlackOutside(frame_, place);
        frame_.previewMode = true;
        MarkDirty();
    }
}

void RemoteView::RequestPreview(ServerLink& link) const {
    if ((state_.features & kGrantPreviewSize) == 0) {
        link.SendIfConnected(nullptr, PTYPE_REQUESTFULLSHOT, 0);
        return;
    }
    const PreviewPlace place = PreviewPlaceFor(state_);
    std::uint8_t bytes[sizeof(PreviewRequest)];
    WriteRecord(PreviewRequest{static_cast<std::uint16_t>(place.width),
                               static_cast<std::uint16_t>(place.height)},
                bytes);
    link.SendIfConnected(bytes, PTYPE_REQUESTFULLSHOT, sizeof(bytes));
}

void RemoteView::LeavePreview() {
    frame_.previewMode = false;
    if (state_.fastSession) {
        ShowHeldDesktop();
    }
}

void RemoteView::SendVerifyBlocks(ServerLink& link) const {
    if (link.IsConnected() && !frame_.versions.empty()) {
        link.SendIfConnected(frame_.versions.data(), PTYPE_VERIFYBLOCKS,
                             static_cast<std::int32_t>(frame_.versions.size()));
    }
}

void RemoteView::PresentFrame() {
    if (frame_.dirty && frame_.window != nullptr) {
        frame_.window->ShowFrame();
        frame_.dirty = false;
    }
}

}  // namespace tavrix::client
