#include "message_framer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "loopback.h"

namespace tavrix {
namespace {

using test::HeaderBytes;
using test::MessageBytes;

constexpr std::int32_t kMaxPayload = 1000;

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) & 0xFF);
    }
    return bytes;
}

struct Fed {
    ReceiveResult result;
    ReceivedMessage message;
};

// Feeds bytes as one piece of the stream at tick now; every result other than NothingToRead.
std::vector<Fed> Feed(MessageFramer& framer, const std::vector<std::uint8_t>& bytes,
                      std::uint32_t now = 0) {
    std::vector<Fed> results;
    std::span<const std::uint8_t> rest(bytes);
    do {
        ReceivedMessage message;
        const ReceiveResult result = framer.Take(rest, now, message);
        if (result != ReceiveResult::NothingToRead) {
            results.push_back({result, std::move(message)});
        }
    } while (!rest.empty());
    return results;
}

// Every message, cut in two at each of its byte boundaries, or fed one byte at a time, comes out
// whole, once, at its last byte, and leaves the framer with nothing held.
TEST(MessageFramer, MessageSplitAtEveryBoundaryComesOutWhole) {
    const std::vector<std::vector<std::uint8_t>> payloads = {
        {}, {65, 0, 1, 0}, Pattern(300, 7), Pattern(kMaxPayload, 5)};
    for (const auto& payload : payloads) {
        const auto bytes = MessageBytes(PTYPE_VERIFYBLOCKS, payload);
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << payload.size() << " bytes cut at " << cut);
            MessageFramer framer(kMaxPayload);
            const std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + cut);
            const std::vector<std::uint8_t> second(bytes.begin() + cut, bytes.end());
            const auto early = Feed(framer, first);
            const auto late = Feed(framer, second);
            const auto& whole = cut == bytes.size() ? early : late;
            EXPECT_TRUE((cut == bytes.size() ? late : early).empty());
            ASSERT_EQ(whole.size(), 1u);
            EXPECT_EQ(whole[0].result, ReceiveResult::Complete);
            EXPECT_EQ(whole[0].message.type, PTYPE_VERIFYBLOCKS);
            EXPECT_EQ(whole[0].message.length, static_cast<std::int32_t>(payload.size()));
            EXPECT_EQ(whole[0].message.payload, payload);
            EXPECT_TRUE(framer.Idle());
            EXPECT_FALSE(framer.Deadline());
        }
        MessageFramer framer(kMaxPayload);
        std::vector<Fed> results;
        for (const std::uint8_t byte : bytes) {
            for (Fed& fed : Feed(framer, {byte})) {
                results.push_back(std::move(fed));
            }
        }
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].message.payload, payload);
    }
}

// Messages back to back in one piece keep their framing and order; a negative length abandons
// only its header, a length past the limit is refused before anything is held for it.
TEST(MessageFramer, BackToBackMessagesAndTheLimits) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        ReceiveResult result;
        std::uint32_t type;
        std::int32_t length;
    };
    const Case cases[] = {
        {MessageBytes(PTYPE_REQUESTFULLSHOT, {}), ReceiveResult::Complete, PTYPE_REQUESTFULLSHOT,
         0},
        {HeaderBytes(PTYPE_MOUSEINPUT, -5), ReceiveResult::AbandonedHeader, PTYPE_MOUSEINPUT, -5},
        {MessageBytes(PTYPE_KEYINPUT, {13, 0, 0, 0}), ReceiveResult::Complete, PTYPE_KEYINPUT, 4},
        {HeaderBytes(PTYPE_VERIFYBLOCKS, kMaxPayload + 1), ReceiveResult::TooLong,
         PTYPE_VERIFYBLOCKS, kMaxPayload + 1},
        {HeaderBytes(PTYPE_VERIFYBLOCKS, 0x7FFFFFFF), ReceiveResult::TooLong, PTYPE_VERIFYBLOCKS,
         0x7FFFFFFF},
        {MessageBytes(PTYPE_VERIFYBLOCKS, Pattern(kMaxPayload, 1)), ReceiveResult::Complete,
         PTYPE_VERIFYBLOCKS, kMaxPayload},
    };
    std::vector<std::uint8_t> stream;
    for (const Case& row : cases) {
        stream.insert(stream.end(), row.bytes.begin(), row.bytes.end());
    }
    MessageFramer framer(kMaxPayload);
    const auto results = Feed(framer, stream);
    ASSERT_EQ(results.size(), std::size(cases));
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].result, cases[i].result);
        EXPECT_EQ(results[i].message.type, cases[i].type);
        EXPECT_EQ(results[i].message.length, cases[i].length);
        if (cases[i].result != ReceiveResult::Complete) {
            EXPECT_TRUE(results[i].message.payload.empty());
        }
    }
    EXPECT_EQ(results[5].message.payload, Pattern(kMaxPayload, 1));
    EXPECT_TRUE(framer.Idle());
}

// The rest of a short header, or of a short payload, is due kReceiveDeadlineMs after the piece
// that left it short, across the wrap of the clock too; the payload's time starts with it.
TEST(MessageFramer, RestOfAStartedMessageIsDueWithinTheDeadline) {
    const auto bytes = MessageBytes(PTYPE_VERIFYBLOCKS, Pattern(400, 3));
    struct Case {
        const char* what;
        std::size_t firstPiece;
        std::uint32_t start;
    };
    const Case cases[] = {
        {"header", 5, 1000},
        {"payload", 8 + 100, 1000},
        {"header across the wrap", 3, 0xFFFFFFFFu - 1000u},
        {"payload across the wrap", 8 + 1, 0xFFFFFFFFu - 1000u},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + row.firstPiece);
        const std::vector<std::uint8_t> rest(bytes.begin() + row.firstPiece, bytes.end());
        ReceivedMessage message;

        MessageFramer late(kMaxPayload);
        EXPECT_TRUE(Feed(late, first, row.start).empty());
        ASSERT_TRUE(late.Deadline());
        EXPECT_EQ(*late.Deadline(), row.start + kReceiveDeadlineMs);
        EXPECT_EQ(late.Advance(0, row.start + kReceiveDeadlineMs, message),
                  ReceiveResult::NothingToRead);
        EXPECT_EQ(late.Advance(0, row.start + kReceiveDeadlineMs + 1, message),
                  ReceiveResult::TimedOut);
        EXPECT_TRUE(late.Idle());

        MessageFramer inTime(kMaxPayload);
        EXPECT_TRUE(Feed(inTime, first, row.start).empty());
        const auto results = Feed(inTime, rest, row.start + kReceiveDeadlineMs);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].result, ReceiveResult::Complete);
        EXPECT_EQ(results[0].message.payload, Pattern(400, 3));
    }
    // Nothing held: no deadline runs.
    MessageFramer idle(kMaxPayload);
    ReceivedMessage message;
    EXPECT_EQ(idle.Advance(0, 0, message), ReceiveResult::NothingToRead);
    EXPECT_EQ(idle.Advance(0, 1000000, message), ReceiveResult::NothingToRead);
    EXPECT_FALSE(idle.Deadline());
}

TEST(MessageFramer, EncodedMessagesAreHeaderThenPayload) {
    const QByteArray text = EncodeMessage("Invalid password.", PTYPE_DROPMESSAGE, -1);
    ASSERT_EQ(text.size(), 8 + 18);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    EXPECT_EQ(ReadRecord<MessageHeader>(bytes).type, PTYPE_DROPMESSAGE);
    EXPECT_EQ(ReadRecord<MessageHeader>(bytes).length, 18);
    EXPECT_EQ(std::memcmp(bytes + 8, "Invalid password.", 18), 0);

    const std::uint8_t key[4] = {65, 0, 1, 0};
    const QByteArray record = EncodeMessage(key, PTYPE_KEYINPUT, sizeof(key));
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin(), record.end()),
              MessageBytes(PTYPE_KEYINPUT, {65, 0, 1, 0}));
    EXPECT_EQ(EncodeMessage(nullptr, PTYPE_REQUESTFULLSHOT, 0).size(), 8);
    EXPECT_TRUE(EncodeMessage(key, PTYPE_KEYINPUT, -2).isEmpty());
}

}  // namespace
}  // namespace tavrix
