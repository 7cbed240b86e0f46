// A fast session's server side for the client's tests: the grant, rectangles of a desktop
// the test paints, and its upright pictures (top line first, red, green, blue).
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

#include "encoded_images.h"
#include "fake_server.h"
#include "wire_protocol.h"

namespace tavrix::client::test {

// A grant of the given version naming the given features.
inline Bytes GrantPayload(std::uint16_t version = 1, std::uint16_t features = 0) {
    Bytes payload(sizeof(SessionGrant));
    WriteRecord(SessionGrant{version, features, 0}, payload.data());
    return payload;
}

// Signs the client in on server as a server of ours does: the grant right before the reply.
inline bool FastSignIn(FakeServer& server, ServerConnection& client, std::int32_t blockSize,
                       std::int32_t desktopWidth, std::int32_t desktopHeight,
                       const Bytes& grant = GrantPayload()) {
    WireMessage init;
    return server.AcceptClient() && server.Read(init) && init.type == PTYPE_INITIALIZATION &&
           server.Send(PTYPE_SESSIONGRANT, grant) &&
           server.Send(PTYPE_SERVERREPLY, ReplyPayload(blockSize, desktopWidth, desktopHeight)) &&
           RunEventsUntil([&client] { return client.IsConnected(); });
}

struct RectPlace {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// The payload of a PTYPE_RECTUPDATE; imageLength as the picture's unless given.
inline Bytes RectPayload(std::uint32_t index, std::uint8_t version, std::uint8_t baseVersion,
                         RectPlace place, const Bytes& picture, std::uint8_t format = kRectPng,
                         std::int64_t imageLength = -1) {
    const RectUpdateHeader header{
        index,
        version,
        baseVersion,
        format,
        0,
        place.x,
        place.y,
        place.width,
        place.height,
        static_cast<std::uint32_t>(imageLength < 0 ? static_cast<std::int64_t>(picture.size())
                                                   : imageLength)};
    Bytes payload(sizeof(header));
    WriteRecord(header, payload.data());
    payload.insert(payload.end(), picture.begin(), picture.end());
    return payload;
}

// A desktop the test paints: each pixel's colour from its place and the number of times its
// area was painted, so that a picture placed anywhere else, flipped or stale never matches.
class PaintedDesktop {
public:
    PaintedDesktop(int width, int height)
        : width_(width), height_(height), coats_(static_cast<std::size_t>(width) * height, 0) {}

    int Width() const { return width_; }
    int Height() const { return height_; }

    Pixel At(int x, int y) const {
        const int coat = coats_[static_cast<std::size_t>(y) * width_ + x];
        return Pixel{static_cast<std::uint8_t>(x * 5 + coat * 40),
                     static_cast<std::uint8_t>(y * 3 + x / 51),
                     static_cast<std::uint8_t>(y / 85 * 37 + coat * 91 + 1)};
    }
    // A new coat over the area.
    void Paint(RectPlace place) {
        for (int y = place.y; y < place.y + place.height; ++y) {
            for (int x = place.x; x < place.x + place.width; ++x) {
                ++coats_[static_cast<std::size_t>(y) * width_ + x];
            }
        }
    }
    // The area as an upright RGB PNG.
    Bytes Png(RectPlace place) const {
        TestImage image{place.width, place.height, 3, {}};
        for (int y = place.y; y < place.y + place.height; ++y) {
            for (int x = place.x; x < place.x + place.width; ++x) {
                const Pixel pixel = At(x, y);
                image.samples.insert(image.samples.end(), {pixel.red, pixel.green, pixel.blue});
            }
        }
        return EncodePng(image);
    }

private:
    int width_;
    int height_;
    std::vector<int> coats_;
};

// An upright palette PNG of width × height in the given colours, as a server sends areas of
// few colours: pixel (x, y) takes colour (x + y) modulo their count.
inline Bytes PalettePng(int width, int height, const std::vector<Pixel>& colours) {
    std::vector<png_color> palette;
    for (const Pixel& colour : colours) {
        palette.push_back(png_color{colour.red, colour.green, colour.blue});
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    return WritePng(
        width, height, PNG_COLOR_TYPE_PALETTE,
        [&](png_structp png, png_infop info) {
            png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        },
        [&](int y) {
            for (int x = 0; x < width; ++x) {
                row[static_cast<std::size_t>(x)] =
                    static_cast<std::uint8_t>((x + y) % colours.size());
            }
            return row.data();
        });
}

}  // namespace tavrix::client::test
