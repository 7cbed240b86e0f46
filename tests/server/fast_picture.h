// A fast session's client as the server's tests play it: a picture of the whole desktop drawn
// from PTYPE_RECTUPDATE messages by the client's rules, and the version it holds of each block.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "jpeg_decode.h"
#include "loopback.h"
#include "memory_capture.h"
#include "png_decode.h"
#include "wire_protocol.h"
#include "x11_painter.h"

namespace tavrix::test {

// The desktop in memory as a picture of 0xRRGGBB.
inline DesktopPicture DesktopOf(const platform::MemoryCapture& desktop) {
    return [&desktop](int x, int y) {
        const platform::Colour colour = desktop.Pixel(x, y);
        return (std::uint32_t{colour.red} << 16) | (std::uint32_t{colour.green} << 8) | colour.blue;
    };
}

// What a fast session's client keeps: a picture of the whole desktop, red first, and the version
// it holds of every block. It keeps the client's rules, and fails the test where the server
// sends what it never should.
class FastPicture {
public:
    void Take(const ServerReply& reply) {
        blockSize_ = reply.blockSize;
        width_ = reply.desktopWidth;
        height_ = reply.desktopHeight;
        grid_ = BlockGrid::For(width_, height_, blockSize_);
        pixels_.assign(static_cast<std::size_t>(width_) * height_ * 3, 0);
        versions_.assign(static_cast<std::size_t>(grid_.Count()), 0);
    }

    // Draws one PTYPE_RECTUPDATE; its header.
    RectUpdateHeader Apply(const PeerMessage& message) {
        EXPECT_EQ(message.type, PTYPE_RECTUPDATE);
        EXPECT_GE(message.payload.size(), sizeof(RectUpdateHeader));
        const auto header = ReadRecord<RectUpdateHeader>(message.payload.data());
        EXPECT_EQ(message.payload.size(), sizeof(RectUpdateHeader) + header.imageLength);
        EXPECT_LT(header.index, versions_.size());
        EXPECT_NE(header.version, 0);
        const int blockX = static_cast<int>(header.index % grid_.cols) * blockSize_;
        const int blockY = static_cast<int>(header.index / grid_.cols) * blockSize_;
        const int blockRight = std::min(blockX + blockSize_, width_);
        const int blockBottom = std::min(blockY + blockSize_, height_);
        EXPECT_TRUE(header.x >= blockX && header.y >= blockY && header.width >= 1 &&
                    header.height >= 1 && header.x + header.width <= blockRight &&
                    header.y + header.height <= blockBottom)
            << "rectangle " << header.x << "," << header.y << " " << header.width << "x"
            << header.height << " of block " << header.index;
        if (header.baseVersion == 0) {
            EXPECT_TRUE(header.x == blockX && header.y == blockY &&
                        header.x + header.width == blockRight &&
                        header.y + header.height == blockBottom);
        } else {
            EXPECT_EQ(header.baseVersion, versions_[header.index])
                << "a rectangle for a version the client does not hold";
        }
        std::vector<std::uint8_t> rgb;
        const std::uint8_t* image = message.payload.data() + sizeof(RectUpdateHeader);
        if (header.format == kRectPng) {
            test::RgbImage decoded;
            EXPECT_TRUE(test::DecodeAnyPng(image, header.imageLength, decoded));
            EXPECT_EQ(decoded.width, header.width);
            EXPECT_EQ(decoded.height, header.height);
            rgb = decoded.pixels;
        } else {
            EXPECT_EQ(header.format, kRectJpeg);
            test::JpegPicture decoded;
            EXPECT_TRUE(test::DecodeJpeg(image, header.imageLength, decoded));
            EXPECT_EQ(decoded.width, header.width);
            EXPECT_EQ(decoded.height, header.height);
            EXPECT_EQ(decoded.components, 3);
            rgb = decoded.bytes;
        }
        if (rgb.size() != static_cast<std::size_t>(header.width) * header.height * 3) {
            versions_[header.index] = 0;
            return header;
        }
        for (int row = 0; row < header.height; ++row) {
            std::memcpy(
                pixels_.data() + (static_cast<std::size_t>(header.y + row) * width_ + header.x) * 3,
                rgb.data() + static_cast<std::size_t>(row) * header.width * 3,
                static_cast<std::size_t>(header.width) * 3);
        }
        versions_[header.index] = header.version;
        return header;
    }

    std::vector<RectUpdateHeader> ApplyAll(const std::vector<PeerMessage>& messages) {
        std::vector<RectUpdateHeader> headers;
        for (const PeerMessage& message : messages) {
            headers.push_back(Apply(message));
        }
        return headers;
    }

    // Pixels inside the rectangle that differ from the desktop picture.
    template <class Rect>
    int WrongPixels(const DesktopPicture& desktop, const Rect& area) const {
        int wrong = 0;
        for (int y = area.y; y < area.y + area.height; ++y) {
            for (int x = area.x; x < area.x + area.width; ++x) {
                const std::uint32_t expected = desktop(x, y);
                const std::uint8_t* pixel =
                    pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 3;
                const std::uint32_t shown =
                    (std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[2];
                wrong += shown == expected ? 0 : 1;
            }
        }
        return wrong;
    }

    std::vector<std::uint8_t> Table() const { return versions_; }
    std::uint32_t Index(int col, int row) const {
        return static_cast<std::uint32_t>(grid_.Index(col, row));
    }

private:
    int blockSize_ = 0;
    int width_ = 0;
    int height_ = 0;
    BlockGrid grid_{};
    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint8_t> versions_;
};

}  // namespace tavrix::test
