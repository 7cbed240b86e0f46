// The messages that TavrixMobile and TavrixServer exchange over their one TCP connection.
//
// Every record below has the exact size and byte layout that travels on the wire: fields are
// little-endian and follow one another without gaps. The records are copied to and from the wire
// with memcpy, so the layout checks at the end of this file are what keeps both programs
// speaking the same protocol.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tavrix {

// Packet types. The client sends 0 to 5, the server sends 6 to 9; the server also accepts 9.
// The server sends 10 and 11 only in a fast session (PROTOCOL.md), to a client that asked.
inline constexpr std::uint32_t PTYPE_INITIALIZATION = 0;
inline constexpr std::uint32_t PTYPE_CLIENTSETTINGS = 1;
inline constexpr std::uint32_t PTYPE_REQUESTFULLSHOT = 2;
inline constexpr std::uint32_t PTYPE_MOUSEINPUT = 3;
inline constexpr std::uint32_t PTYPE_KEYINPUT = 4;
inline constexpr std::uint32_t PTYPE_VERIFYBLOCKS = 5;
inline constexpr std::uint32_t PTYPE_SERVERREPLY = 6;
inline constexpr std::uint32_t PTYPE_BLOCKUPDATE = 7;
inline constexpr std::uint32_t PTYPE_SCREENPREVIEW = 8;
inline constexpr std::uint32_t PTYPE_DROPMESSAGE = 9;
inline constexpr std::uint32_t PTYPE_SESSIONGRANT = 10;
inline constexpr std::uint32_t PTYPE_RECTUPDATE = 11;
// The page's sign-in over its WebSocket, which only our own page speaks (PROTOCOL.md): the server
// sends 12 and 14, the page 13.
inline constexpr std::uint32_t PTYPE_SIGNINCHALLENGE = 12;
inline constexpr std::uint32_t PTYPE_SIGNINANSWER = 13;
inline constexpr std::uint32_t PTYPE_DEVICEPAIRED = 14;
// What a fast session of version 2 adds, each only where the grant names it (PROTOCOL.md).
inline constexpr std::uint32_t PTYPE_WHEELINPUT = 15;
inline constexpr std::uint32_t PTYPE_KEYSYMINPUT = 16;
inline constexpr std::uint32_t PTYPE_CLIPBOARDTEXT = 17;

// The reserved field of the sign-in's ViewRequest asks for a fast session with this value.
inline constexpr std::uint16_t kFastSessionAsk = 0x7A01;
inline constexpr std::uint16_t kFastSessionVersion = 2;

// The features a grant names, one bit each: the server sets those its desktop can give.
inline constexpr std::uint16_t kGrantWheel = 1;        // PTYPE_WHEELINPUT
inline constexpr std::uint16_t kGrantKeysyms = 2;      // PTYPE_KEYSYMINPUT
inline constexpr std::uint16_t kGrantClipboard = 4;    // PTYPE_CLIPBOARDTEXT both ways
inline constexpr std::uint16_t kGrantPreviewSize = 8;  // PTYPE_REQUESTFULLSHOT carries a size

// The most clipboard text that crosses the wire, in UTF-8 bytes.
inline constexpr std::uint32_t kMaxClipboardText = 1U << 20;

inline constexpr int kDefaultPort = 21920;

// Drop texts are at most this many bytes before their terminating zero.
inline constexpr int kMaxDropTextLength = 255;

// The largest payload each side can legitimately receive. A longer announced length ends the
// connection with the report "Message too long (%i, %i)" (type, length) instead of an attempt
// to allocate it.
// What the server accepts: room for the largest clipboard text and its header.
inline constexpr std::int32_t kMaxPayloadFromClient = (1 << 20) + 64;
inline constexpr std::int32_t kMaxPayloadFromServer = 64 << 20;  // what the client accepts

struct MessageHeader {
    std::uint32_t type;
    std::int32_t length;  // payload bytes after the header; negative is invalid
};

struct ViewRequest {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
    std::uint16_t sequence;
    std::uint16_t reserved;
};

inline constexpr int kDigestSize = 16;

struct InitializationPayload {
    std::uint8_t digest[kDigestSize];
    ViewRequest view;
};

// The page's sign-in: a fresh challenge per WebSocket, and the answer that proves the password, a
// paired device's key or a pairing code.
inline constexpr int kChallengeSize = 32;
inline constexpr int kProofSize = 32;  // HMAC-SHA256
inline constexpr int kDeviceIdSize = 8;
inline constexpr int kPairingTokenSize = 16;
inline constexpr int kDeviceNameSize = 64;

struct SignInChallenge {
    std::uint8_t challenge[kChallengeSize];
};

enum class SignInMethod : std::uint32_t {
    Password = 1,   // proof: HMAC-SHA256 of the challenge keyed by the password's digest
    DeviceKey = 2,  // proof: HMAC-SHA256 of the challenge keyed by the device's key
    Pairing = 3,    // proof: the new device's key; token: the pairing code
};

struct SignInAnswer {
    ViewRequest view;
    std::uint32_t method;  // a SignInMethod
    std::uint8_t proof[kProofSize];
    std::uint8_t deviceId[kDeviceIdSize];
    std::uint8_t token[kPairingTokenSize];
    char deviceName[kDeviceNameSize];  // UTF-8, zero-padded; pairing only
};

struct DevicePaired {
    std::uint8_t deviceId[kDeviceIdSize];
    char deviceName[kDeviceNameSize];  // UTF-8, zero-terminated
};

inline constexpr std::uint32_t kLeftButton = 1;
inline constexpr std::uint32_t kRightButton = 2;

struct MouseInput {
    std::int32_t x;
    std::int32_t y;
    std::uint32_t buttons;  // kLeftButton | kRightButton, state after the event
};

inline constexpr std::uint16_t kShiftModifier = 1;
inline constexpr std::uint16_t kControlModifier = 2;

struct KeyInput {
    std::uint16_t virtualKey;  // Windows virtual-key code; one press and release
    std::uint16_t modifiers;   // kShiftModifier | kControlModifier
};

// The wheel turned by whole steps with the pointer at (x, y): vertical above 0 scrolls down,
// horizontal above 0 scrolls right.
struct WheelInput {
    std::int32_t x;
    std::int32_t y;
    std::int16_t vertical;
    std::int16_t horizontal;
};

// What a KeysymInput does with its key.
inline constexpr std::uint8_t kKeysymPress = 1;
inline constexpr std::uint8_t kKeysymRelease = 2;
inline constexpr std::uint8_t kKeysymPressAndRelease = 3;

// A key given by its X keysym; a Unicode character travels as 0x01000000 + its code point, or as
// itself for Latin-1.
struct KeysymInput {
    std::uint32_t keysym;
    std::uint8_t action;  // kKeysymPress, kKeysymRelease or kKeysymPressAndRelease
    std::uint8_t reserved[3];
};

// Text from one side's clipboard, either way; textLength bytes of UTF-8 follow, or none when
// textLength is above kMaxClipboardText (the text was too large to send).
struct ClipboardHeader {
    std::uint32_t textLength;
};

// What a fast session's PTYPE_REQUESTFULLSHOT may carry: the size of the preview the client
// wants, within what the server allows.
struct PreviewRequest {
    std::uint16_t width;
    std::uint16_t height;
};

struct ServerReply {
    std::int32_t blockSize;
    std::int32_t desktopWidth;
    std::int32_t desktopHeight;
    std::int32_t useJpeg;
};

struct BlockUpdateHeader {
    std::uint16_t index;
    std::uint8_t version;
    std::uint8_t reserved;
    std::uint16_t imageLength;
    std::uint16_t sequence;
};

struct PreviewHeader {
    std::uint32_t imageLength;
};

// The server's answer to a fast session's ask, right before its PTYPE_SERVERREPLY.
struct SessionGrant {
    std::uint16_t version;   // kFastSessionVersion
    std::uint16_t features;  // kGrant... bits; 0 in version 1
    std::uint32_t reserved;
};

// The picture formats of a rectangle.
inline constexpr std::uint8_t kRectPng = 0;
inline constexpr std::uint8_t kRectJpeg = 1;

// One rectangle of one block of a fast session's desktop-anchored grid, in desktop
// coordinates; imageLength bytes of an upright picture follow.
struct RectUpdateHeader {
    std::uint32_t index;
    std::uint8_t version;      // of the block once the rectangle is drawn, 1 to 255
    std::uint8_t baseVersion;  // 0: the whole block; else the version it is drawn over
    std::uint8_t format;       // kRectPng or kRectJpeg
    std::uint8_t reserved;
    std::uint16_t x;
    std::uint16_t y;
    std::uint16_t width;
    std::uint16_t height;
    std::uint32_t imageLength;
};

// Copies a wire record out of received bytes. The caller has checked the length.
template <class Record>
Record ReadRecord(const std::uint8_t* bytes) {
    static_assert(std::is_trivially_copyable_v<Record>);
    Record record;
    std::memcpy(&record, bytes, sizeof(Record));
    return record;
}

// Copies a wire record into a buffer of at least sizeof(Record) bytes.
template <class Record>
void WriteRecord(const Record& record, std::uint8_t* bytes) {
    static_assert(std::is_trivially_copyable_v<Record>);
    std::memcpy(bytes, &record, sizeof(Record));
}

// The desktop divided into square blocks. One more column and one more row than the division
// gives are always counted, even when the division is exact.
struct BlockGrid {
    int cols = 0;
    int rows = 0;

    // blockSize must be at least 1 and the desktop size at least 0.
    static constexpr BlockGrid For(int desktopWidth, int desktopHeight, int blockSize) {
        return BlockGrid{desktopWidth / blockSize + 1, desktopHeight / blockSize + 1};
    }
    constexpr std::int64_t Count() const { return std::int64_t{cols} * rows; }
    constexpr std::int64_t Index(int col, int row) const { return std::int64_t{row} * cols + col; }
};

// ---- Layout checks: the wire format is little-endian and these records are copied whole. ----
static_assert(std::endian::native == std::endian::little,
              "the wire records are copied as they lie in memory");

static_assert(sizeof(MessageHeader) == 8);
static_assert(offsetof(MessageHeader, type) == 0 && offsetof(MessageHeader, length) == 4);

static_assert(sizeof(ViewRequest) == 20);
static_assert(offsetof(ViewRequest, x) == 0 && offsetof(ViewRequest, y) == 4 &&
              offsetof(ViewRequest, width) == 8 && offsetof(ViewRequest, height) == 12 &&
              offsetof(ViewRequest, sequence) == 16 && offsetof(ViewRequest, reserved) == 18);

static_assert(sizeof(InitializationPayload) == 36);
static_assert(offsetof(InitializationPayload, digest) == 0 &&
              offsetof(InitializationPayload, view) == 16);

static_assert(sizeof(SignInChallenge) == 32);
static_assert(sizeof(SignInAnswer) == 144);
static_assert(offsetof(SignInAnswer, view) == 0 && offsetof(SignInAnswer, method) == 20 &&
              offsetof(SignInAnswer, proof) == 24 && offsetof(SignInAnswer, deviceId) == 56 &&
              offsetof(SignInAnswer, token) == 64 && offsetof(SignInAnswer, deviceName) == 80);
static_assert(sizeof(DevicePaired) == 72);
static_assert(offsetof(DevicePaired, deviceId) == 0 && offsetof(DevicePaired, deviceName) == 8);

static_assert(sizeof(MouseInput) == 12);
static_assert(offsetof(MouseInput, x) == 0 && offsetof(MouseInput, y) == 4 &&
              offsetof(MouseInput, buttons) == 8);

static_assert(sizeof(KeyInput) == 4);
static_assert(offsetof(KeyInput, virtualKey) == 0 && offsetof(KeyInput, modifiers) == 2);

static_assert(sizeof(WheelInput) == 12);
static_assert(offsetof(WheelInput, vertical) == 8 && offsetof(WheelInput, horizontal) == 10);
static_assert(sizeof(KeysymInput) == 8);
static_assert(offsetof(KeysymInput, keysym) == 0 && offsetof(KeysymInput, action) == 4);
static_assert(sizeof(ClipboardHeader) == 4);
static_assert(sizeof(PreviewRequest) == 4);

static_assert(sizeof(ServerReply) == 16);
static_assert(offsetof(ServerReply, blockSize) == 0 && offsetof(ServerReply, desktopWidth) == 4 &&
              offsetof(ServerReply, desktopHeight) == 8 && offsetof(ServerReply, useJpeg) == 12);

static_assert(sizeof(BlockUpdateHeader) == 8);
static_assert(offsetof(BlockUpdateHeader, index) == 0 &&
              offsetof(BlockUpdateHeader, version) == 2 &&
              offsetof(BlockUpdateHeader, reserved) == 3 &&
              offsetof(BlockUpdateHeader, imageLength) == 4 &&
              offsetof(BlockUpdateHeader, sequence) == 6);

static_assert(sizeof(PreviewHeader) == 4);

static_assert(sizeof(SessionGrant) == 8);
static_assert(offsetof(SessionGrant, version) == 0 && offsetof(SessionGrant, features) == 2 &&
              offsetof(SessionGrant, reserved) == 4);

static_assert(sizeof(RectUpdateHeader) == 20);
static_assert(offsetof(RectUpdateHeader, index) == 0 && offsetof(RectUpdateHeader, version) == 4 &&
              offsetof(RectUpdateHeader, baseVersion) == 5 &&
              offsetof(RectUpdateHeader, format) == 6 &&
              offsetof(RectUpdateHeader, reserved) == 7 && offsetof(RectUpdateHeader, x) == 8 &&
              offsetof(RectUpdateHeader, y) == 10 && offsetof(RectUpdateHeader, width) == 12 &&
              offsetof(RectUpdateHeader, height) == 14 &&
              offsetof(RectUpdateHeader, imageLength) == 16);

static_assert(BlockGrid::For(1024, 768, 96).cols == 11 && BlockGrid::For(1024, 768, 96).rows == 9);
static_assert(BlockGrid::For(1280, 1024, 160).Count() == 63);

}  // namespace tavrix
