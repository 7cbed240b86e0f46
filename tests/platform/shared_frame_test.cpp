// The latest frame of a desktop stream: what the stream's buffer shows, cut and turned upright,
// and what changed by the frame's damage boxes and sequence numbers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shared_frame.h"

namespace tavrix::platform {
namespace {

constexpr int kWidth = 4;
constexpr int kHeight = 3;
// Rows padded beyond their pixels, as streams pad them.
constexpr int kStride = kWidth * 4 + 8;

// A buffer whose every pixel names its place: blue = x, green = y.
std::vector<std::uint8_t> NamedPixels() {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kStride) * kHeight, 0xEE);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* pixel = &buffer[static_cast<std::size_t>(y * kStride + x * 4)];
            pixel[0] = static_cast<std::uint8_t>(x);
            pixel[1] = static_cast<std::uint8_t>(y);
            pixel[2] = 0x40;
            pixel[3] = 0;
        }
    }
    return buffer;
}

IncomingFrame Incoming(const std::vector<std::uint8_t>& buffer, std::uint64_t sequence) {
    IncomingFrame frame;
    frame.pixels = buffer.data();
    frame.stride = kStride;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.hasSequence = true;
    frame.sequence = sequence;
    frame.damageKnown = true;
    frame.damage = {{0, 0, 1, 1}};
    return frame;
}

// Whether the next frame handed over, taken whole, changed in the rectangle.
bool ChangedIn(SharedFrame& shared, int x, int y, int width, int height) {
    int frameWidth = 0;
    int frameHeight = 0;
    Frame frame;
    return shared.Measure(frameWidth, frameHeight) &&
           shared.TakeFrame(0, 0, frameWidth, frameHeight, frame) &&
           frame.changes.Meets(x, y, width, height);
}

// The buffer places the grabbed frame shows, row by row: "x,y x,y / ...".
std::string Places(const SourceImage& image) {
    std::string places;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* pixel = image.pixels + y * image.bytesPerLine + x * 4;
            places += std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) +
                      (x + 1 < image.width ? " " : "");
        }
        places += y + 1 < image.height ? " / " : "";
    }
    return places;
}

TEST(SharedFrameTest, TheFrameShowsTheCroppedBufferUpright) {
    const std::vector<std::uint8_t> buffer = NamedPixels();
    struct Case {
        const char* what;
        IncomingFrame::Box crop;
        bool mirrored;
        bool upsideDown;
        std::string places;
    };
    const Case cases[] = {
        {"as it is", {}, false, false, "0,0 1,0 2,0 3,0 / 0,1 1,1 2,1 3,1 / 0,2 1,2 2,2 3,2"},
        {"cropped", {1, 1, 2, 2}, false, false, "1,1 2,1 / 1,2 2,2"},
        {"a crop beyond the buffer", {2, 1, 9, 9}, false, false, "2,1 3,1 / 2,2 3,2"},
        {"mirrored", {}, true, false, "3,0 2,0 1,0 0,0 / 3,1 2,1 1,1 0,1 / 3,2 2,2 1,2 0,2"},
        {"upside down", {}, false, true, "0,2 1,2 2,2 3,2 / 0,1 1,1 2,1 3,1 / 0,0 1,0 2,0 3,0"},
        {"turned half round, cropped", {0, 0, 2, 2}, true, true, "1,1 0,1 / 1,0 0,0"},
    };
    for (const Case& one : cases) {
        SharedFrame shared;
        IncomingFrame frame = Incoming(buffer, 1);
        frame.crop = one.crop;
        frame.mirrored = one.mirrored;
        frame.upsideDown = one.upsideDown;
        ASSERT_TRUE(shared.Take(frame)) << one.what;
        int width = 0;
        int height = 0;
        ASSERT_TRUE(shared.Measure(width, height)) << one.what;
        SourceImage image;
        ASSERT_TRUE(shared.Grab(0, 0, width, height, image)) << one.what;
        EXPECT_EQ(Places(image), one.places) << one.what;
        EXPECT_EQ(image.bytesPerLine, width * 4) << one.what;
        EXPECT_FALSE(shared.Grab(0, 0, width + 1, height, image)) << one.what;
    }
}

TEST(SharedFrameTest, ARectangleComesWithItsFormat) {
    const std::vector<std::uint8_t> buffer = NamedPixels();
    SharedFrame shared;
    IncomingFrame frame = Incoming(buffer, 1);
    frame.format = PixelFormat{32, false, 0x0000FF, 0x00FF00, 0xFF0000};
    ASSERT_TRUE(shared.Take(frame));
    SourceImage image;
    ASSERT_TRUE(shared.Grab(2, 1, 2, 2, image));
    EXPECT_EQ(Places(image), "2,1 3,1 / 2,2 3,2");
    EXPECT_EQ(image.format, frame.format);
    for (const auto& [x, y, width, height] :
         {std::array{-1, 0, 1, 1}, std::array{0, 0, 0, 1}, std::array{3, 2, 2, 1}}) {
        EXPECT_FALSE(shared.Grab(x, y, width, height, image)) << x << "," << y;
    }
}

TEST(SharedFrameTest, DamageBoxesSayWhereAndEverythingMayChangeWhenTheyCannot) {
    const std::vector<std::uint8_t> buffer = NamedPixels();
    SharedFrame shared;
    // The first frame changes everything.
    ASSERT_TRUE(shared.Take(Incoming(buffer, 1)));
    EXPECT_TRUE(ChangedIn(shared, 3, 2, 1, 1));
    EXPECT_FALSE(ChangedIn(shared, 0, 0, kWidth, kHeight));
    struct Case {
        const char* what;
        void (*change)(IncomingFrame&);
        bool far;  // whether a change meets the corner far from the damage box at (0, 0)
    };
    const Case cases[] = {
        {"the next frame, damaged elsewhere", [](IncomingFrame&) {}, false},
        {"damaged at the corner",
         [](IncomingFrame& f) {
             f.damage = {{3, 2, 1, 1}};
         },
         true},
        {"a gap in the sequence", [](IncomingFrame& f) { f.sequence += 5; }, true},
        {"in sequence again", [](IncomingFrame&) {}, false},
        {"no damage boxes", [](IncomingFrame& f) { f.damageKnown = false; }, true},
        {"no sequence number", [](IncomingFrame& f) { f.hasSequence = false; }, true},
        {"numbered again", [](IncomingFrame&) {}, false},
        {"another format", [](IncomingFrame& f) { f.format.redMask = 0xFF; }, true},
        {"the format kept", [](IncomingFrame& f) { f.format.redMask = 0xFF; }, false},
        {"a new size", [](IncomingFrame& f) { f.height = 2; }, true},
        {"turned", [](IncomingFrame& f) { f.upsideDown = true; }, true},
    };
    std::uint64_t sequence = 1;
    for (const Case& one : cases) {
        IncomingFrame frame = Incoming(buffer, ++sequence);
        one.change(frame);
        sequence = frame.sequence;
        ASSERT_TRUE(shared.Take(frame)) << one.what;
        EXPECT_EQ(ChangedIn(shared, 3, 1, 1, 2), one.far) << one.what;
        // Asking forgets.
        EXPECT_FALSE(ChangedIn(shared, 0, 0, kWidth, kHeight)) << one.what;
    }
    // A frame gone by unread, and the stream's end.
    shared.LoseChanges();
    EXPECT_TRUE(ChangedIn(shared, 3, 1, 1, 1));
    shared.Forget();
    int width = 0;
    int height = 0;
    EXPECT_FALSE(shared.Measure(width, height));
    EXPECT_FALSE(ChangedIn(shared, 3, 1, 1, 1));
    // The frame after the end changes everything, whatever its boxes say.
    ASSERT_TRUE(shared.Take(Incoming(buffer, ++sequence)));
    EXPECT_TRUE(ChangedIn(shared, 3, 1, 1, 1));
}

// A frame handed over is read where it lies, never torn by the frames that come meanwhile, and
// carries the changes of every frame taken in since the one before.
TEST(SharedFrameTest, AHandedOverFrameStaysWholeWhileLaterOnesArrive) {
    std::vector<std::uint8_t> buffer = NamedPixels();
    SharedFrame shared;
    ASSERT_TRUE(shared.Take(Incoming(buffer, 1)));
    Frame first;
    ASSERT_TRUE(shared.TakeFrame(0, 0, kWidth, kHeight, first));
    const std::string places = Places(first.image);
    // Two more frames, each painting a corner of its own and saying so.
    struct Paint {
        IncomingFrame::Box box;
        std::uint8_t red;
    };
    std::uint64_t sequence = 1;
    for (const Paint paint : {Paint{{0, 0, 1, 1}, 0x80}, Paint{{3, 2, 1, 1}, 0x90}}) {
        buffer[static_cast<std::size_t>(paint.box.y * kStride + paint.box.x * 4 + 2)] = paint.red;
        IncomingFrame frame = Incoming(buffer, ++sequence);
        frame.damage = {paint.box};
        ASSERT_TRUE(shared.Take(frame));
    }
    EXPECT_EQ(Places(first.image), places);
    EXPECT_EQ(first.image.pixels[2], 0x40);
    // A rectangle outside the frame hands over nothing; the latest frame then comes with both
    // corners, and nothing in between.
    Frame outside;
    EXPECT_FALSE(shared.TakeFrame(kWidth - 1, 0, 2, 1, outside));
    Frame latest;
    ASSERT_TRUE(shared.TakeFrame(0, 0, kWidth, kHeight, latest));
    EXPECT_EQ(latest.image.pixels[2], 0x80);
    EXPECT_EQ(latest.image.pixels[(kHeight - 1) * latest.image.bytesPerLine + 3 * 4 + 2], 0x90);
    EXPECT_TRUE(latest.changes.Meets(0, 0, 1, 1));
    EXPECT_TRUE(latest.changes.Meets(3, 2, 1, 1));
    EXPECT_FALSE(latest.changes.Meets(1, 0, 2, 3));
    // With nothing new, the same frame comes again with no change.
    Frame again;
    ASSERT_TRUE(shared.TakeFrame(0, 0, kWidth, kHeight, again));
    EXPECT_EQ(again.image.pixels, latest.image.pixels);
    EXPECT_TRUE(again.changes.Empty());
}

TEST(SharedFrameTest, DamageIsTakenRelativeToTheCrop) {
    const std::vector<std::uint8_t> buffer = NamedPixels();
    SharedFrame shared;
    IncomingFrame frame = Incoming(buffer, 1);
    frame.crop = {1, 1, 3, 2};
    ASSERT_TRUE(shared.Take(frame));
    ChangedIn(shared, 0, 0, kWidth, kHeight);
    // The buffer's (1, 1) is the frame's (0, 0).
    frame.sequence = 2;
    frame.damage = {{1, 1, 1, 1}};
    ASSERT_TRUE(shared.Take(frame));
    EXPECT_FALSE(ChangedIn(shared, 1, 1, 2, 1));
    frame.sequence = 3;
    ASSERT_TRUE(shared.Take(frame));
    EXPECT_TRUE(ChangedIn(shared, 0, 0, 1, 1));
}

TEST(SharedFrameTest, AFrameBeyondItsBufferIsNotTaken) {
    const std::vector<std::uint8_t> buffer = NamedPixels();
    SharedFrame shared;
    IncomingFrame narrow = Incoming(buffer, 1);
    narrow.stride = kWidth * 4 - 4;
    IncomingFrame empty = Incoming(buffer, 1);
    empty.pixels = nullptr;
    for (const IncomingFrame& frame : {narrow, empty}) {
        EXPECT_FALSE(shared.Take(frame));
    }
    int width = 0;
    int height = 0;
    EXPECT_FALSE(shared.Measure(width, height));
}

}  // namespace
}  // namespace tavrix::platform
