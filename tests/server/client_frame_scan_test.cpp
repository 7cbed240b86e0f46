// The scan of a client's WebSocket frames finds a frame without a mask at its second byte,
// wherever the stream is cut, and never takes a payload's bytes for a header.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client_frame_scan.h"
#include "web_peer.h"

namespace tavrix::server {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kBinary = 0x2;
constexpr int kPing = 0x9;
constexpr std::optional<std::uint32_t> kNoMask = std::nullopt;

// A payload of bytes that read as the header of an unmasked frame (0x82 0x05), were they one.
Bytes Lure(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = i % 2 == 0 ? 0x82 : 0x05;
    }
    return bytes;
}

struct Stream {
    Bytes bytes;
    // Where the second byte of the first unmasked frame lies, if one does.
    std::optional<std::size_t> unmaskedAt;
};

// Frames one after another; each is masked unless its key is kNoMask.
struct PlannedFrame {
    std::size_t payload;
    int opcode;
    std::optional<std::uint32_t> key;
};

Stream Frames(const std::vector<PlannedFrame>& plan) {
    Stream stream;
    for (const PlannedFrame& planned : plan) {
        if (!planned.key && !stream.unmaskedAt) {
            stream.unmaskedAt = stream.bytes.size() + 1;
        }
        const Bytes frame = test::ClientFrame(Lure(planned.payload), planned.opcode, planned.key);
        stream.bytes.insert(stream.bytes.end(), frame.begin(), frame.end());
    }
    return stream;
}

// Feeds the stream in pieces of the sizes given (cycled), passing over payload bytes with Skip
// where a whole piece lies in one, as the guard does; the bytes fed when the verdict came.
std::optional<std::size_t> FedUntilUnmasked(const Bytes& bytes,
                                            const std::vector<std::size_t>& pieces,
                                            bool skipPayloads) {
    ClientFrameScan scan;
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t size = std::min(pieces[i % pieces.size()], bytes.size() - at);
        if (skipPayloads && size <= scan.Skippable()) {
            scan.Skip(size);
        } else if (!scan.Scan(bytes.data() + at, size)) {
            EXPECT_TRUE(scan.Unmasked());
            return at + size;
        }
        at += size;
    }
    EXPECT_FALSE(scan.Unmasked());
    return std::nullopt;
}

TEST(ClientFrameScanTest, FindsAnUnmaskedFrameWhereverTheStreamIsCut) {
    constexpr std::uint32_t kKey = 0x5AC31781;
    const struct {
        const char* name;
        Stream stream;
    } cases[] = {
        {"masked frames of every length form, none taken for a header",
         Frames({{5, kBinary, 0u},
                 {300, kBinary, 0u},
                 {70000, kBinary, 0u},
                 {0, kPing, 0u},
                 {125, kPing, kKey},
                 {65535, kBinary, kKey},
                 {65536, kBinary, kKey}})},
        {"an unmasked first frame", Frames({{5, kBinary, kNoMask}})},
        {"an unmasked empty ping", Frames({{0, kPing, kNoMask}})},
        {"an unmasked frame after masked ones", Frames({{5, kBinary, 0u},
                                                        {300, kBinary, kKey},
                                                        {70000, kBinary, 0u},
                                                        {7, kBinary, kNoMask}})},
        {"an unmasked frame with a 16-bit length",
         Frames({{4, kPing, kKey}, {300, kBinary, kNoMask}})},
        {"an unmasked frame with a 64-bit length",
         Frames({{125, kBinary, kKey}, {70000, kBinary, kNoMask}})},
    };
    std::mt19937 random(6455);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const Bytes& bytes = row.stream.bytes;
        // One byte at a time: the verdict comes with the unmasked frame's second byte exactly.
        const std::optional<std::size_t> exact =
            row.stream.unmaskedAt ? std::optional<std::size_t>(*row.stream.unmaskedAt + 1)
                                  : std::nullopt;
        EXPECT_EQ(FedUntilUnmasked(bytes, {1}, false), exact);
        EXPECT_EQ(FedUntilUnmasked(bytes, {1}, true), exact);
        // All at once, and in random pieces: the verdict comes with the piece that holds it.
        EXPECT_EQ(FedUntilUnmasked(bytes, {bytes.size()}, true).has_value(), exact.has_value());
        for (int round = 0; round < 8; ++round) {
            std::vector<std::size_t> pieces(16);
            for (std::size_t& piece : pieces) {
                piece = 1 + random() % (round < 4 ? 7 : 40000);
            }
            const std::optional<std::size_t> fed = FedUntilUnmasked(bytes, pieces, round % 2 == 0);
            ASSERT_EQ(fed.has_value(), exact.has_value()) << "round " << round;
            if (fed) {
                EXPECT_GE(*fed, *exact) << "round " << round;
            }
        }
    }
}

}  // namespace
}  // namespace tavrix::server
