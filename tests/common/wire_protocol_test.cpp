#include "wire_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavrix {
namespace {

template <class Record>
std::vector<std::uint8_t> Bytes(const Record& record) {
    std::vector<std::uint8_t> bytes(sizeof(Record));
    WriteRecord(record, bytes.data());
    return bytes;
}

using ByteList = std::vector<std::uint8_t>;

TEST(WireProtocol, PacketTypeValues) {
    const std::uint32_t types[] = {
        PTYPE_INITIALIZATION, PTYPE_CLIENTSETTINGS, PTYPE_REQUESTFULLSHOT, PTYPE_MOUSEINPUT,
        PTYPE_KEYINPUT,       PTYPE_VERIFYBLOCKS,   PTYPE_SERVERREPLY,     PTYPE_BLOCKUPDATE,
        PTYPE_SCREENPREVIEW,  PTYPE_DROPMESSAGE};
    for (std::uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(types[i], i);
    }
}

TEST(WireProtocol, GoldenBytesOfEveryRecord) {
    EXPECT_EQ(Bytes(MessageHeader{9, 18}), (ByteList{9, 0, 0, 0, 18, 0, 0, 0}));
    EXPECT_EQ(Bytes(MessageHeader{0x01020304, -5}), (ByteList{4, 3, 2, 1, 0xFB, 0xFF, 0xFF, 0xFF}));

    EXPECT_EQ(Bytes(ViewRequest{0x11, -1, 320, 188, 0xABCD, 0}),
              (ByteList{0x11, 0, 0,   0, 0xFF, 0xFF, 0xFF, 0xFF, 0x40, 1,
                        0,    0, 188, 0, 0,    0,    0xCD, 0xAB, 0,    0}));

    InitializationPayload init{};
    for (int i = 0; i < kDigestSize; ++i) {
        init.digest[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    init.view = ViewRequest{0, 0, 240, 268, 1, 0};
    const ByteList initBytes = Bytes(init);
    ASSERT_EQ(initBytes.size(), 36u);
    for (int i = 0; i < kDigestSize; ++i) {
        EXPECT_EQ(initBytes[i], 0xA0 + i);
    }
    EXPECT_EQ(ByteList(initBytes.begin() + 16, initBytes.end()),
              (ByteList{0, 0, 0, 0, 0, 0, 0, 0, 240, 0, 0, 0, 12, 1, 0, 0, 1, 0, 0, 0}));

    EXPECT_EQ(Bytes(MouseInput{1023, 767, kLeftButton | kRightButton}),
              (ByteList{0xFF, 3, 0, 0, 0xFF, 2, 0, 0, 3, 0, 0, 0}));

    EXPECT_EQ(Bytes(KeyInput{65, kShiftModifier | kControlModifier}), (ByteList{65, 0, 3, 0}));

    EXPECT_EQ(Bytes(ServerReply{96, 1024, 768, 1}),
              (ByteList{96, 0, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 1, 0, 0, 0}));

    EXPECT_EQ(Bytes(BlockUpdateHeader{0x0102, 255, 0, 0x0304, 0x0506}),
              (ByteList{2, 1, 255, 0, 4, 3, 6, 5}));

    EXPECT_EQ(Bytes(PreviewHeader{0x00010203}), (ByteList{3, 2, 1, 0}));
}

TEST(WireProtocol, RecordsReadBackFromBytes) {
    const ByteList bytes{2, 1, 7, 0, 12, 0, 8, 0};
    const auto header = ReadRecord<BlockUpdateHeader>(bytes.data());
    EXPECT_EQ(header.index, 0x0102);
    EXPECT_EQ(header.version, 7);
    EXPECT_EQ(header.imageLength, 12);
    EXPECT_EQ(header.sequence, 8);
}

struct GridCase {
    int width;
    int height;
    int blockSize;
    int cols;
    int rows;
};

TEST(BlockGrid, AddsOneColumnAndRowEvenWhenTheDivisionIsExact) {
    const GridCase cases[] = {
        {1024, 768, 96, 11, 9},   // the ninth row lies wholly outside the desktop
        {1280, 1024, 160, 9, 7},  // 63 blocks: a PTYPE_VERIFYBLOCKS of 63 bytes
        {1280, 1024, 4, 321, 257}, {320, 188, 32, 11, 6}, {0, 0, 96, 1, 1},
    };
    for (const auto& c : cases) {
        const auto grid = BlockGrid::For(c.width, c.height, c.blockSize);
        EXPECT_EQ(grid.cols, c.cols) << c.width << "x" << c.height << "/" << c.blockSize;
        EXPECT_EQ(grid.rows, c.rows) << c.width << "x" << c.height << "/" << c.blockSize;
        EXPECT_EQ(grid.Count(), std::int64_t{c.cols} * c.rows);
    }
}

TEST(BlockGrid, IndexCountsRowsOfColumns) {
    const auto grid = BlockGrid::For(1024, 768, 96);
    EXPECT_EQ(grid.Index(0, 0), 0);
    EXPECT_EQ(grid.Index(10, 0), 10);
    EXPECT_EQ(grid.Index(0, 1), 11);
    EXPECT_EQ(grid.Index(10, 8), grid.Count() - 1);
    // Beyond 16 bits: the smallest blocks on a large desktop.
    EXPECT_EQ(BlockGrid::For(1280, 1024, 4).Index(320, 256), 82496);
}

}  // namespace
}  // namespace tavrix
