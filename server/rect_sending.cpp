// The capture session's side of a fast session (PROTOCOL.md): per block of the capture area,
// what changed since the picture the client holds, found by comparing cell fingerprints and sent
// as PTYPE_RECTUPDATE rectangles of upright pictures, or the whole block where most of it changed
// or the client holds none of it.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <vector>

#include "capture_session.h"
#include "image_encoders.h"
#include "picture_encoding.h"
#include "wire_limits.h"
#include "wire_protocol.h"

namespace tavrix::server {

namespace {

constexpr std::size_t kHeaderSize = sizeof(RectUpdateHeader);
// The most cells a block has: blocks are at most kMaxBlockSize wide.
constexpr int kMaxCellsPerSide = (kMaxBlockSize + kCellSize - 1) / kCellSize;

// The blocks of the capture area, which is made of whole blocks cut at the desktop.
struct AreaBlocks {
    int firstCol = 0;
    int firstRow = 0;
    int cols = 0;
    int rows = 0;

    std::size_t Count() const { return static_cast<std::size_t>(cols) * rows; }
    std::int32_t Index(const BlockGrid& grid, std::size_t k) const {
        return static_cast<std::int32_t>(grid.Index(firstCol + static_cast<int>(k % cols),
                                                    firstRow + static_cast<int>(k / cols)));
    }
};

AreaBlocks BlocksOf(const ViewRect& area, int blockSize) {
    if (area.width <= 0 || area.height <= 0) {
        return {};
    }
    const int firstCol = area.x / blockSize;
    const int firstRow = area.y / blockSize;
    return AreaBlocks{firstCol, firstRow, (area.x + area.width - 1) / blockSize - firstCol + 1,
                      (area.y + area.height - 1) / blockSize - firstRow + 1};
}

}  // namespace

// The block counts follow the grid; the rest is what one rectangle needs while it is sent.
// Whatever a block showed while it was out of sight is known only by comparing, so every block
// of the new area is looked at.
void CaptureSession::FitFastBlocks() {
    CaptureState& state = state_;
    const int size = state.blockSize;
    fast_.Fit(state.screenWidth, state.screenHeight, size);
    state.rectMessage.resize(kHeaderSize +
                             static_cast<std::size_t>(UprightPictureCapacity(size, size)));
    const AreaBlocks blocks = BlocksOf(state.area, size);
    for (std::size_t k = 0; k < blocks.Count(); ++k) {
        fast_.MarkStale(blocks.Index(state.grid, k));
    }
}

// The one place a fast session's pass asks whether one more block may go: while nothing of the
// earlier ones still waits in the connection's own buffers, the kernel takes what the link
// drains.
bool CaptureSession::MayOneMoreGo() const {
    if (!IsClientSignedIn()) {
        return false;
    }
    return pacing_ == Pacing::Link ? budget_.Allowance() > 0 : link_->PendingSendBytes() == 0;
}

void CaptureSession::RunFastPass() {
    const CaptureState& state = state_;
    if (state.viewCopy.empty() || fast_.BlockCount() != state.grid.Count()) {
        return;
    }
    const AreaBlocks blocks = BlocksOf(state.area, state.blockSize);
    const std::size_t total = blocks.Count();
    for (std::size_t i = 0; i < total; ++i) {
        const std::size_t k = (fast_.cursor + i) % total;
        const std::int32_t b = blocks.Index(state.grid, k);
        if (!fast_.IsDue(b)) {
            continue;
        }
        if (!MayOneMoreGo()) {
            fast_.cursor = k;
            return;
        }
        SendChangedParts(b);
    }
    fast_.cursor = 0;
}

bool CaptureSession::FastWorkLeft() const {
    const CaptureState& state = state_;
    if (state.viewCopy.empty() || fast_.BlockCount() != state.grid.Count()) {
        return false;
    }
    const AreaBlocks blocks = BlocksOf(state.area, state.blockSize);
    for (std::size_t k = 0; k < blocks.Count(); ++k) {
        if (fast_.IsDue(blocks.Index(state.grid, k))) {
            return true;
        }
    }
    return false;
}

// A fingerprint of the copy's pixels in `cell` (desktop pixels inside the capture area): two
// checksums of different kinds side by side, each over the cell's lines from the top.
std::uint64_t CaptureSession::CellPrint(const ViewRect& cell) const {
    const CaptureState& state = state_;
    const ViewRect& area = state.area;
    const auto rowBytes = static_cast<std::size_t>(area.width) * kBytesPerPixel;
    const auto length = static_cast<z_size_t>(cell.width) * kBytesPerPixel;
    uLong crc = crc32_z(0, Z_NULL, 0);
    uLong adler = adler32_z(0, Z_NULL, 0);
    for (int line = cell.y; line < cell.y + cell.height; ++line) {
        const std::uint8_t* from =
            state.viewCopy.data() +
            static_cast<std::size_t>(area.height - 1 - (line - area.y)) * rowBytes +
            static_cast<std::size_t>(cell.x - area.x) * kBytesPerPixel;
        crc = crc32_z(crc, from, length);
        adler = adler32_z(adler, from, length);
    }
    return (static_cast<std::uint64_t>(crc) << 32) | (adler & 0xFFFFFFFFu);
}

void CaptureSession::SendChangedParts(std::int32_t b) {
    const ViewRect block = fast_.BlockArea(b);
    const int cell = fast_.CellSize();
    const int side = fast_.CellsPerSide();
    assert(side <= kMaxCellsPerSide && block.width > 0);
    const int cols = (block.width + cell - 1) / cell;
    const int rows = (block.height + cell - 1) / cell;
    const auto cellRect = [&](int col, int row, int colCount, int rowCount) {
        const int x = block.x + col * cell;
        const int y = block.y + row * cell;
        return ViewRect{x, y, std::min(colCount * cell, block.x + block.width - x),
                        std::min(rowCount * cell, block.y + block.height - y)};
    };

    std::array<std::uint64_t, kMaxCellsPerSide * kMaxCellsPerSide> prints{};
    std::vector<bool> changed(static_cast<std::size_t>(cols) * rows);
    const std::uint64_t* held = fast_.Prints(b);
    int changedCells = 0;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const std::size_t slot = static_cast<std::size_t>(row) * side + col;
            prints[slot] = CellPrint(cellRect(col, row, 1, 1));
            if (prints[slot] != held[slot]) {
                changed[static_cast<std::size_t>(row) * cols + col] = true;
                ++changedCells;
            }
        }
    }
    const std::uint8_t count = fast_.Count(b);
    if (count != 0 && changedCells == 0) {
        fast_.MarkCurrent(b);
        return;
    }

    const std::uint8_t version = fast_.NextVersion(b);
    bool sent = true;
    const bool whole = count == 0 || changedCells * 2 > cols * rows;
    if (whole) {
        sent = SendRect(b, block, version, 0);
    } else {
        // Each later rectangle of the step builds on the version the first one set.
        std::uint8_t base = count;
        for (const CellRect& part : RectsToSend(changed, cols, rows)) {
            sent = SendRect(b, cellRect(part.col, part.row, part.cols, part.rows), version, base);
            if (!sent) {
                break;
            }
            base = version;
        }
    }
    if (!sent) {
        // The client may hold a part of this step: the block goes whole.
        fast_.Lost(b);
        return;
    }
    std::copy(prints.begin(), prints.begin() + static_cast<std::ptrdiff_t>(side) * side,
              fast_.Prints(b));
    fast_.Sent(b, version, whole);
}

bool CaptureSession::SendRect(std::int32_t b, const ViewRect& rect, std::uint8_t version,
                              std::uint8_t baseVersion) {
    CaptureState& state = state_;
    const ViewRect& area = state.area;
    // The copy's rows are stored bottom-up: the rectangle's top line is read first, walking
    // down the copy.
    const auto stride = static_cast<std::ptrdiff_t>(area.width) * kBytesPerPixel;
    const std::ptrdiff_t topRow = area.height - 1 - (rect.y - area.y);
    const StoredRect stored{state.viewCopy.data() + topRow * stride +
                                static_cast<std::ptrdiff_t>(rect.x - area.x) * kBytesPerPixel,
                            -stride, rect.width, rect.height};
    const EncodedPicture picture = pictures_.EncodeUprightPicture(
        stored, PictureMode{settings_.useJpeg != 0, settings_.jpegQuality},
        std::span(state.rectMessage).subspan(kHeaderSize));
    if (picture.status != PictureStatus::kWritten) {
        return false;
    }
    RectUpdateHeader header{};
    header.index = static_cast<std::uint32_t>(b);
    header.version = version;
    header.baseVersion = baseVersion;
    header.format = picture.format;
    header.x = static_cast<std::uint16_t>(rect.x);
    header.y = static_cast<std::uint16_t>(rect.y);
    header.width = static_cast<std::uint16_t>(rect.width);
    header.height = static_cast<std::uint16_t>(rect.height);
    header.imageLength = static_cast<std::uint32_t>(picture.length);
    WriteRecord(header, state.rectMessage.data());
    SendToClient(state.rectMessage.data(), PTYPE_RECTUPDATE,
                 static_cast<std::int32_t>(kHeaderSize) + picture.length);
    return true;
}

}  // namespace tavrix::server
