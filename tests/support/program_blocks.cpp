#include "program_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "event_loop.h"
#include "literal_preview.h"
#include "sign_in.h"
#include "wire_protocol.h"

namespace tavrix::test::program {

bool ReadBlock(RawPeer& peer, Block& block) {
    PeerMessage message;
    if (!ReadMessage(peer, message, kWaitMs) || message.type != PTYPE_BLOCKUPDATE ||
        message.payload.size() < sizeof(BlockUpdateHeader)) {
        return false;
    }
    const auto header = ReadRecord<BlockUpdateHeader>(message.payload.data());
    block.index = header.index;
    block.version = header.version;
    block.sequence = header.sequence;
    return message.payload.size() == sizeof(header) + header.imageLength &&
           DecodeRgbPng(message.payload.data() + sizeof(header), header.imageLength, block.image);
}

std::set<int> BlocksOfView(const View& view) {
    std::set<int> blocks;
    for (int row = view.y / kBlockSize; row <= (view.y + view.height - 1) / kBlockSize; ++row) {
        for (int col = view.x / kBlockSize; col <= (view.x + view.width - 1) / kBlockSize; ++col) {
            blocks.insert(row * kCols + col);
        }
    }
    return blocks;
}

std::string BlockMismatch(const Block& block, const View& view, const DesktopPicture& picture) {
    const int left = (block.index % kCols) * kBlockSize - view.x;
    const int top = (block.index / kCols) * kBlockSize - view.y;
    const int firstCol = std::max(left, 0);
    const int firstRow = std::max(top, 0);
    const int width = std::min(left + kBlockSize, view.width) - firstCol;
    const int height = std::min(top + kBlockSize, view.height) - firstRow;
    if (block.image.width != width || block.image.height != height) {
        return "an image of " + std::to_string(block.image.width) + "x" +
               std::to_string(block.image.height) + " for " + std::to_string(width) + "x" +
               std::to_string(height);
    }
    for (int i = 0; i < height; ++i) {
        const int desktopLine = view.y + view.height - 1 - (firstRow + i);
        for (int j = 0; j < width; ++j) {
            const std::uint32_t rgb = picture(view.x + firstCol + j, desktopLine);
            const std::uint8_t* pixel = &block.image.pixels[(i * width + j) * 3];
            // The images carry blue, green, red in their first, second and third channels.
            const std::uint32_t got = (pixel[2] << 16) | (pixel[1] << 8) | pixel[0];
            if (got != rgb) {
                return "a pixel differs at image row " + std::to_string(i) + ", column " +
                       std::to_string(j);
            }
        }
    }
    return {};
}

void ExpectBlockShows(const Block& block, const View& view, const DesktopPicture& picture) {
    EXPECT_EQ(BlockMismatch(block, view, picture), "") << "block " << block.index;
}

std::vector<std::uint8_t> Initialization(const std::string& password, const View& view,
                                         std::uint16_t sequence) {
    return InitializationMessage(password,
                                 ViewRequest{view.x, view.y, view.width, view.height, sequence, 0});
}

std::set<int> BlocksUnder(const View& view, int x, int y, int width, int height) {
    std::set<int> blocks;
    for (int line = y; line < y + height; ++line) {
        const int storedRow = view.y + view.height - 1 - line;
        for (int column = x; column < x + width; ++column) {
            blocks.insert(((view.y + storedRow) / kBlockSize) * kCols + column / kBlockSize);
        }
    }
    return blocks;
}

RawPeer ConnectWhenListening(int port) {
    RawPeer peer;
    EXPECT_TRUE(RunEventsUntil([&] { return peer.Connect(port); }, kWaitMs));
    return peer;
}

RawPeer SignIn(int port, const View& view, std::uint16_t sequence) {
    RawPeer peer = ConnectWhenListening(port);
    EXPECT_TRUE(peer.Write(Initialization("open sesame", view, sequence)));
    PeerMessage reply;
    EXPECT_TRUE(ReadMessage(peer, reply, kWaitMs));
    EXPECT_EQ(reply.type, PTYPE_SERVERREPLY);
    if (reply.payload.size() == sizeof(ServerReply)) {
        const auto values = ReadRecord<ServerReply>(reply.payload.data());
        EXPECT_EQ(values.blockSize, kBlockSize);
        EXPECT_EQ(values.desktopWidth, kDesktopWidth);
        EXPECT_EQ(values.desktopHeight, kDesktopHeight);
        EXPECT_EQ(values.useJpeg, 0);
    }
    return peer;
}

std::map<int, Block> ReceiveBlocks(RawPeer& peer, const std::set<int>& wanted) {
    std::map<int, Block> blocks;
    const auto hasAll = [&] {
        const std::set<int> received = Keys(blocks);
        return std::includes(received.begin(), received.end(), wanted.begin(), wanted.end());
    };
    while (!hasAll()) {
        Block block;
        if (!ReadBlock(peer, block)) {
            ADD_FAILURE() << "no further block";
            break;
        }
        blocks[block.index] = block;
    }
    return blocks;
}

std::set<int> Keys(const std::map<int, Block>& blocks) {
    std::set<int> keys;
    for (const auto& [index, block] : blocks) {
        keys.insert(index);
    }
    return keys;
}

bool ReceivePicture(RawPeer& peer, const View& view, const DesktopPicture& picture,
                    std::map<int, Block>& latest) {
    const std::set<int> wanted = BlocksOfView(view);
    const auto allShow = [&] {
        return Keys(latest) == wanted &&
               std::all_of(latest.begin(), latest.end(), [&](const auto& entry) {
                   return BlockMismatch(entry.second, view, picture).empty();
               });
    };
    while (!allShow()) {
        Block block;
        if (!ReadBlock(peer, block)) {
            return false;
        }
        latest[block.index] = block;
    }
    return true;
}

namespace {

// Asks for a preview and reads it; false, with a failure, when none came whole.
bool ReadPreview(RawPeer& peer, RgbImage& image) {
    if (!peer.Write(MessageBytes(PTYPE_REQUESTFULLSHOT, {}))) {
        ADD_FAILURE() << "the preview could not be asked for";
        return false;
    }
    PeerMessage message;
    // Blocks of changes may come before it.
    do {
        if (!ReadMessage(peer, message, kWaitMs)) {
            ADD_FAILURE() << "no preview came";
            return false;
        }
    } while (message.type == PTYPE_BLOCKUPDATE);
    if (message.type != PTYPE_SCREENPREVIEW || message.payload.size() < sizeof(PreviewHeader)) {
        ADD_FAILURE() << "message " << message.type << " of " << message.payload.size()
                      << " bytes instead of a preview";
        return false;
    }
    const auto header = ReadRecord<PreviewHeader>(message.payload.data());
    if (header.imageLength != message.payload.size() - sizeof(PreviewHeader) ||
        !DecodeRgbPng(message.payload.data() + sizeof(PreviewHeader), header.imageLength, image)) {
        ADD_FAILURE() << "the preview is no PNG image of the length its header gives";
        return false;
    }
    return true;
}

}  // namespace

void ExpectPreviewShows(RawPeer& peer, const View& view, const DesktopPicture& picture) {
    const std::vector<std::uint8_t> expected = reference::LiteralPreviewOf(
        picture, kDesktopWidth, kDesktopHeight, view.width, view.height);
    RgbImage image;
    // A compositor may still be taking something off its picture (a pointer it hides when
    // still, say): the previews that follow show it gone.
    const bool shown = RunEventsUntil(
        [&] {
            if (!ReadPreview(peer, image)) {
                return true;
            }
            return image.width == view.width && image.height == view.height &&
                   image.pixels == expected;
        },
        kWaitMs);
    ASSERT_TRUE(shown);
    ASSERT_EQ(image.width, view.width);
    ASSERT_EQ(image.height, view.height);
    const auto differs = std::mismatch(expected.begin(), expected.end(), image.pixels.begin());
    EXPECT_TRUE(differs.first == expected.end())
        << "the preview differs first at byte " << (differs.first - expected.begin());
}

}  // namespace tavrix::test::program
