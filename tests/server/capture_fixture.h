// A server capture over a desktop in memory, with the client link played by a recorder: the
// client is signed in, and every block message is kept for the test to look at.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "block_scheduler.h"
#include "capture_geometry.h"
#include "capture_session.h"
#include "client_link.h"
#include "memory_capture.h"
#include "png_decode.h"
#include "server_settings.h"
#include "tick_count.h"
#include "wire_protocol.h"

namespace tavrix::server {

// Every desktop pixel different from its neighbours, so a shifted or flipped cut never matches.
inline void PaintPattern(platform::MemoryCapture& screen) {
    for (int y = 0; y < screen.Height(); ++y) {
        for (int x = 0; x < screen.Width(); ++x) {
            screen.SetPixel(
                x, y,
                platform::Colour{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                 static_cast<std::uint8_t>((x >> 8) * 64 + (y >> 8) * 16 + 5)});
        }
    }
}

struct SentBlock {
    BlockUpdateHeader header{};
    std::int32_t payloadLength = 0;
    std::vector<std::uint8_t> image;
};

struct SentReply {
    ServerReply reply{};
    std::size_t blocksBefore = 0;  // block messages recorded before it
};

class CaptureFixture : public ::testing::Test, public ClientLink {
protected:
    void SetUp() override {
        settings.magic = SETTINGS_MAGIC;
        settings.blockSize = 32;
        settings.frameInterval = 25;
        settings.resendInterval = 50;
        settings.maxBlocksPerFrame = 4096;
        settings.useJpeg = 0;
        settings.jpegQuality = 10;
    }

    void TearDown() override { platform::ShiftTickCount(0); }

    // The view a client asks for at sign-in, taken by the next frame step, and the grid the
    // client is told of in its reply.
    void RequestView(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                     std::uint16_t sequence = 1) {
        signInReply = capture.AnnounceGrid();
        capture.RequestView(ViewRequest{x, y, width, height, sequence, 0});
    }

    // The current version of every block, by index.
    std::vector<std::uint8_t> Versions() const { return CurrentVersions(capture.Scheduler()); }
    static std::vector<std::uint8_t> CurrentVersions(const BlockScheduler& scheduler) {
        std::vector<std::uint8_t> versions;
        for (const BlockState& block : scheduler.Blocks()) {
            versions.push_back(block.currentVersion);
        }
        return versions;
    }
    // The version each block was last sent in, 0 where it must be sent.
    static std::vector<std::uint8_t> SentVersions(const BlockScheduler& scheduler) {
        std::vector<std::uint8_t> versions;
        for (const BlockState& block : scheduler.Blocks()) {
            versions.push_back(block.sentVersion);
        }
        return versions;
    }

    // Where block b lies in the view copy, as SendBlock cuts it.
    struct Cut {
        int left;
        int top;
        int width;
        int height;
    };
    Cut CutOf(std::int32_t b) const {
        const ViewRect view = capture.View();
        const int blockSize = capture.BlockSize();
        const int cols = capture.Grid().cols;
        const int blockLeft = (b % cols) * blockSize - view.x;
        const int blockTop = (b / cols) * blockSize - view.y;
        const int left = std::max(blockLeft, 0);
        const int top = std::max(blockTop, 0);
        return Cut{left, top, std::min(blockLeft + blockSize, view.width) - left,
                   std::min(blockTop + blockSize, view.height) - top};
    }

    std::vector<std::int32_t> SentIndices() const {
        std::vector<std::int32_t> indices;
        for (const SentBlock& block : sent) {
            indices.push_back(block.header.index);
        }
        return indices;
    }

    // The desktop pixel shown at (column, row) of the image of a block cut at (left, top) of
    // the view: image rows are stored rows, so they run upwards from the view's bottom line.
    platform::Colour DesktopPixelOfBlock(int left, int top, int column, int row) const {
        const ViewRect view = capture.View();
        const int line = view.y + view.height - 1 - (top + row);
        return desktop.Pixel(view.x + left + column, line);
    }

    // Decodes a PNG block and counts its pixels that differ from the desktop.
    int WrongPixels(const SentBlock& block, int left, int top, int width, int height) const {
        test::RgbImage image;
        EXPECT_TRUE(test::DecodeRgbPng(block.image.data(), block.image.size(), image));
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        if (image.width != width || image.height != height) {
            return -1;
        }
        int wrong = 0;
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                const platform::Colour expected = DesktopPixelOfBlock(left, top, column, row);
                // The encoder passes the bytes through: blue lands in the image's first channel.
                const std::uint8_t* pixel =
                    image.pixels.data() + (static_cast<std::size_t>(row) * width + column) * 3;
                const bool same = pixel[0] == expected.blue && pixel[1] == expected.green &&
                                  pixel[2] == expected.red;
                wrong += same ? 0 : 1;
            }
        }
        return wrong;
    }

    // The recording client link.
    bool IsSignedIn() const override { return signedIn; }
    void Send(const void* payload, std::uint32_t type, std::int32_t length) override {
        Record(payload, type, length);
    }
    std::size_t PendingSendBytes() const override { return pendingBytes; }
    std::size_t QueuedBytes() const override { return queuedBytes; }
    void DropClient(const std::string& reason) override {
        drops.push_back(reason);
        signedIn = false;
    }

    platform::MemoryCapture desktop{320, 240};
    ServerSettings settings{};
    CaptureSession capture{settings, &desktop, nullptr, this};
    bool signedIn = true;
    std::size_t pendingBytes = 0;
    std::size_t queuedBytes = 0;
    ServerReply signInReply{};
    std::vector<SentBlock> sent;
    // PTYPE_SERVERREPLY messages sent to the signed-in client.
    std::vector<SentReply> replies;
    std::vector<std::uint32_t> otherTypes;
    // The reasons the client was dropped for.
    std::vector<std::string> drops;

private:
    void Record(const void* payload, std::uint32_t type, std::int32_t length) {
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        if (type == PTYPE_SERVERREPLY && length == static_cast<std::int32_t>(sizeof(ServerReply))) {
            replies.push_back(SentReply{ReadRecord<ServerReply>(bytes), sent.size()});
            return;
        }
        if (type != PTYPE_BLOCKUPDATE) {
            otherTypes.push_back(type);
            return;
        }
        SentBlock block;
        block.header = ReadRecord<BlockUpdateHeader>(bytes);
        block.payloadLength = length;
        block.image.assign(bytes + sizeof(BlockUpdateHeader), bytes + length);
        sent.push_back(std::move(block));
    }
};

}  // namespace tavrix::server
