// The whole desktop scaled down to the client's view, or to the size a fast session asks for,
// sent on the client's request.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "capture_session.h"
#include "image_encoders.h"
#include "picture_encoding.h"
#include "preview_scaler.h"
#include "status_report.h"
#include "wire_protocol.h"

namespace tavrix::server {

namespace {

constexpr std::int64_t kBytesPerPixel = 3;
constexpr std::size_t kHeaderSize = sizeof(PreviewHeader);

// The desktop as it is now, in stored rows padded to 4 bytes; empty when it cannot be copied.
std::vector<std::uint8_t> CopyDesktop(platform::CaptureSource* source, int width, int height,
                                      int& stride) {
    stride = static_cast<int>((width * kBytesPerPixel + 3) & ~std::int64_t{3});
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(stride) *
                                      static_cast<std::size_t>(height));
    if (source == nullptr || !source->Copy(0, 0, width, height, surface.data(), stride)) {
        return {};
    }
    return surface;
}

// The whole desktop as it is now scaled to the view; empty when it cannot be copied. The copy
// of the desktop is freed before the image is encoded.
std::vector<std::uint8_t> ScaledDesktop(platform::CaptureSource* source, int desktopWidth,
                                        int desktopHeight, int width, int height) {
    int stride = 0;
    const std::vector<std::uint8_t> desktop =
        CopyDesktop(source, desktopWidth, desktopHeight, stride);
    if (desktop.empty()) {
        return {};
    }
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height) * kBytesPerPixel);
    ScaleDesktopPreview(desktop.data(), stride, desktopWidth, desktopHeight, width, height,
                        image.data());
    return image;
}

// Encodes the preview image after the message's header; the image's length, or 0 or less
// when it did not fit or the library failed. A JPEG is never cut: a lower quality is tried
// instead. A fast session's preview travels upright.
std::int32_t EncodePreview(const std::vector<std::uint8_t>& image, int width, int height,
                           const ServerSettings& settings, bool upright,
                           std::vector<std::uint8_t>& message) {
    std::uint8_t* out = message.data() + kHeaderSize;
    const auto capacity = static_cast<std::int32_t>(message.size() - kHeaderSize);
    if (upright) {
        // The image's rows are stored bottom-up: its top line is the last.
        const auto stride = static_cast<std::ptrdiff_t>(width) * kBytesPerPixel;
        const StoredRect stored{image.data() + (height - 1) * stride, -stride, width, height};
        const EncodedPicture picture = PictureEncoder{}.EncodeUprightPicture(
            stored, PictureMode{settings.useJpeg != 0, settings.jpegQuality},
            std::span(out, static_cast<std::size_t>(capacity)));
        return picture.status == PictureStatus::kWritten ? picture.length : 0;
    }
    if (settings.useJpeg != 0) {
        return EncodeJpegThatFits(out, capacity, settings.jpegQuality, image.data(), width, height);
    }
    return EncodePngToMemory(image.data(), width, height, out, capacity);
}

}  // namespace

// The whole desktop scaled to the view, or to the size asked for within the desktop's; empty
// when it cannot be copied. A desktop that changed size since the grid was built (xrandr just
// returned) gets its new grid first, and a grab that fails is tried once more when the desktop
// measures otherwise by then: the preview is of the desktop's new size, which width and height
// are set to.
std::vector<std::uint8_t> CaptureSession::PreviewImage(std::optional<PreviewRequest> size,
                                                       int& width, int& height) {
    const CaptureState& state = state_;
    std::vector<std::uint8_t> image;
    for (int grabs = 0; grabs < 2 && image.empty(); ++grabs) {
        const bool rebuilt = FollowDesktopSize(false);
        if (state.viewSurface.empty() || (grabs > 0 && !rebuilt)) {
            break;
        }
        width = size ? PreviewSide(size->width, state.screenWidth) : state.view.width;
        height = size ? PreviewSide(size->height, state.screenHeight) : state.view.height;
        image = ScaledDesktop(source_, state.screenWidth, state.screenHeight, width, height);
    }
    return image;
}

void CaptureSession::SendScreenPreview(StatusReport& status, std::optional<PreviewRequest> size) {
    const CaptureState& state = state_;
    // The capture state is built exactly while its view surface exists, and a built view is
    // never empty.
    if (state.viewSurface.empty()) {
        return;
    }
    // The size the preview was made for, which a rebuild may have clamped anew.
    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> image = PreviewImage(size, width, height);
    if (image.empty()) {
        status.Report("Could not capture the desktop for the preview.");
        return;
    }
    const std::int64_t capacity = ImageCapacity(width, height);
    if (capacity > std::numeric_limits<std::int32_t>::max() - std::int64_t{kHeaderSize}) {
        status.Report("Preview of %i x %i pixels is too large to send.", width, height);
        return;
    }

    std::vector<std::uint8_t> message(kHeaderSize + static_cast<std::size_t>(capacity));
    const std::int32_t length =
        EncodePreview(image, width, height, settings_, state.fastSession, message);
    if (length < 1) {
        status.Report("Could not encode the preview of %i x %i pixels.", width, height);
        return;
    }
    WriteRecord(PreviewHeader{static_cast<std::uint32_t>(length)}, message.data());
    SendToClient(message.data(), PTYPE_SCREENPREVIEW,
                 length + static_cast<std::int32_t>(kHeaderSize));
}

}  // namespace tavrix::server
