// Writes the seed corpora of the fuzz targets: valid message streams of both programs, block and
// preview images in both formats, and settings files as the programs save them. The seeds in
// fuzz/corpus were made by this program; run it again after a change of the wire format:
//   seed_corpus_writer fuzz/corpus

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client_config.h"
#include "image_encoders.h"
#include "password_digest.h"
#include "picture_encoding.h"
#include "server_settings.h"
#include "wire_protocol.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrix;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSplitSeed[4] = {0x2A, 0x17, 0x00, 0x91};

template <class Record>
Bytes RecordBytes(const Record& record) {
    Bytes bytes(sizeof(Record));
    WriteRecord(record, bytes.data());
    return bytes;
}

void Append(Bytes& to, const Bytes& more) {
    if (more.empty()) {
        return;
    }
    const std::size_t at = to.size();
    to.resize(at + more.size());
    std::memcpy(to.data() + at, more.data(), more.size());
}

Bytes Message(std::uint32_t type, const Bytes& payload) {
    Bytes bytes = RecordBytes(MessageHeader{type, static_cast<std::int32_t>(payload.size())});
    Append(bytes, payload);
    return bytes;
}

// A stream input: flags, the messages, the seed of the cuts.
Bytes StreamInput(std::uint8_t flags, const std::vector<Bytes>& messages) {
    Bytes bytes{flags};
    for (const Bytes& message : messages) {
        Append(bytes, message);
    }
    bytes.insert(bytes.end(), std::begin(kSplitSeed), std::end(kSplitSeed));
    return bytes;
}

// Blue-green-red pixels with edges in every direction.
Bytes Picture(int width, int height) {
    Bytes pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            pixel[0] = static_cast<std::uint8_t>(x * 8);
            pixel[1] = static_cast<std::uint8_t>(y * 8);
            pixel[2] = static_cast<std::uint8_t>((x / 4 + y / 4) % 2 * 255);
        }
    }
    return pixels;
}

Bytes Png(int width, int height) {
    const Bytes pixels = Picture(width, height);
    Bytes image(static_cast<std::size_t>(width) * height * 3 + 4096);
    const std::int32_t length = server::EncodePngToMemory(
        pixels.data(), width, height, image.data(), static_cast<std::int32_t>(image.size()));
    image.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return image;
}

Bytes Jpeg(int width, int height) {
    const Bytes pixels = Picture(width, height);
    Bytes image(static_cast<std::size_t>(width) * height * 3 + 4096);
    const std::int32_t length = server::EncodeJpegThatFits(
        image.data(), static_cast<std::int32_t>(image.size()), 75, pixels.data(), width, height);
    image.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return image;
}

Bytes BlockUpdate(std::uint16_t index, std::uint8_t version, const Bytes& image) {
    Bytes payload = RecordBytes(BlockUpdateHeader{
        index, version, 0, static_cast<std::uint16_t>(image.size()), std::uint16_t{1}});
    Append(payload, image);
    return Message(PTYPE_BLOCKUPDATE, payload);
}

Bytes RectUpdate(std::uint32_t index, std::uint8_t version, std::uint8_t baseVersion,
                 std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                 std::uint8_t format, const Bytes& image) {
    Bytes payload =
        RecordBytes(RectUpdateHeader{index, version, baseVersion, format, 0, x, y, width, height,
                                     static_cast<std::uint32_t>(image.size())});
    Append(payload, image);
    return Message(PTYPE_RECTUPDATE, payload);
}

Bytes ScreenPreview(const Bytes& image) {
    Bytes payload = RecordBytes(PreviewHeader{static_cast<std::uint32_t>(image.size())});
    Append(payload, image);
    return Message(PTYPE_SCREENPREVIEW, payload);
}

Bytes Initialization(const char* password, std::uint16_t reserved = 0) {
    InitializationPayload init{};
    const Digest digest = PasswordDigest(password);
    std::memcpy(init.digest, digest.data(), digest.size());
    init.view = ViewRequest{16, 8, 320, 188, 1, reserved};
    return Message(PTYPE_INITIALIZATION, RecordBytes(init));
}

void Write(const fs::path& file, const Bytes& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteServerSeeds(const fs::path& folder) {
    const Bytes view =
        Message(PTYPE_CLIENTSETTINGS, RecordBytes(ViewRequest{40, 20, 240, 268, 2, 0}));
    const Bytes versions(9 * 7, 1);
    const std::vector<Bytes> session = {
        view,
        Message(PTYPE_VERIFYBLOCKS, versions),
        Message(PTYPE_MOUSEINPUT, RecordBytes(MouseInput{100, 50, kLeftButton})),
        Message(PTYPE_MOUSEINPUT, RecordBytes(MouseInput{101, 51, 0})),
        Message(PTYPE_KEYINPUT, RecordBytes(KeyInput{0x41, kShiftModifier})),
        Message(PTYPE_REQUESTFULLSHOT, {}),
    };
    // The page's answers (no proof can match the challenge a run is sent) and a second one.
    const auto answer = [](SignInMethod method) {
        SignInAnswer record{};
        record.view = ViewRequest{0, 0, 320, 188, 1, 0};
        record.method = static_cast<std::uint32_t>(method);
        std::strcpy(record.deviceName, "Firefox on Android");
        return Message(PTYPE_SIGNINANSWER, RecordBytes(record));
    };
    // Flags: 1 signs in first, 2 runs frame steps, 4 asks for JPEG, 8 is the page's WebSocket,
    // 16 asks for a fast session, 32 has the desktop give it nothing beyond the preview's size.
    Write(folder / "signed_in_png", StreamInput(3, session));
    Write(folder / "signed_in_jpeg", StreamInput(7, session));
    Write(folder / "fast_session_png", StreamInput(19, session));
    Write(folder / "fast_session_jpeg", StreamInput(23, session));
    Write(folder / "sign_in", StreamInput(2, {Initialization("secret"), view}));
    // A fast session signed in within the stream, then signed in again without asking.
    Write(folder / "sign_in_fast_then_base",
          StreamInput(2, {Initialization("secret", kFastSessionAsk), view,
                          Message(PTYPE_VERIFYBLOCKS, versions), Initialization("secret"), view}));
    Write(folder / "wrong_password", StreamInput(0, {Initialization("guess")}));
    Write(folder / "page_signed_in", StreamInput(11, session));
    Write(folder / "page_answers", StreamInput(8, {answer(SignInMethod::DeviceKey)}));
    Write(folder / "page_pairs", StreamInput(8, {answer(SignInMethod::Pairing)}));
    Write(folder / "page_answers_twice", StreamInput(9, {answer(SignInMethod::Password), view}));
    // What a fast session's version 2 adds: wheel steps, keysyms, clipboard text both as text
    // and as a too-large header, and a preview of a size.
    const std::string text = "h\xC3\xA9llo";
    Bytes clipboard = RecordBytes(ClipboardHeader{static_cast<std::uint32_t>(text.size())});
    Append(clipboard, Bytes(text.begin(), text.end()));
    const std::vector<Bytes> extras = {
        Message(PTYPE_WHEELINPUT, RecordBytes(WheelInput{100, 50, 3, -1})),
        Message(PTYPE_KEYSYMINPUT, RecordBytes(KeysymInput{0x10020AC, kKeysymPress, {}})),
        Message(PTYPE_KEYSYMINPUT, RecordBytes(KeysymInput{0xE9, kKeysymPressAndRelease, {}})),
        Message(PTYPE_CLIPBOARDTEXT, clipboard),
        Message(PTYPE_CLIPBOARDTEXT, RecordBytes(ClipboardHeader{kMaxClipboardText + 1})),
        Message(PTYPE_REQUESTFULLSHOT, RecordBytes(PreviewRequest{160, 90})),
    };
    Write(folder / "fast_session_extras", StreamInput(19, extras));
    Write(folder / "page_fast_session_extras", StreamInput(27, extras));
    Write(folder / "fast_session_extras_not_granted", StreamInput(51, extras));
}

void WriteClientSeeds(const fs::path& folder) {
    const Bytes reply = Message(PTYPE_SERVERREPLY, RecordBytes(ServerReply{32, 640, 480, 0}));
    Bytes drop = {'B', 'y', 'e', '.', 0};
    // Flags: 1 the server replies first, 2 that reply announces JPEG, 4 verifications follow,
    // 8 a fast session is granted before that reply, 16 the view moves.
    Write(folder / "png_blocks",
          StreamInput(5, {BlockUpdate(0, 1, Png(32, 32)), BlockUpdate(21, 2, Png(32, 32)),
                          BlockUpdate(9, 1, Png(20, 12)), ScreenPreview(Png(64, 38))}));
    Write(folder / "jpeg_blocks",
          StreamInput(7, {BlockUpdate(0, 1, Jpeg(32, 32)), BlockUpdate(22, 3, Jpeg(32, 32)),
                          ScreenPreview(Jpeg(64, 38))}));
    // A fast session's grid of 640 × 480 in blocks of 32: 21 columns, the last one outside.
    Write(folder / "fast_rects",
          StreamInput(29, {RectUpdate(0, 1, 0, 0, 0, 32, 32, 0, Png(32, 32)),
                           RectUpdate(0, 2, 1, 3, 5, 7, 4, 0, Png(7, 4)),
                           RectUpdate(20 * 21 + 19, 1, 0, 608, 448, 32, 32, 1, Jpeg(32, 32)),
                           ScreenPreview(Png(64, 38))}));
    Write(folder / "reply_then_drop", StreamInput(0, {reply, BlockUpdate(1, 1, Png(32, 32)),
                                                      Message(PTYPE_DROPMESSAGE, drop)}));
}

// An upright PNG of stored pixels: a palette one when they have few colours.
Bytes UprightPng(const Bytes& pixels, int width, int height) {
    server::PictureEncoder encoder;
    Bytes image(static_cast<std::size_t>(server::UprightPictureCapacity(width, height)));
    const server::EncodedPicture encoded = encoder.EncodeUprightPicture(
        server::StoredRect{pixels.data(), width * 3, width, height}, server::PictureMode{}, image);
    image.resize(static_cast<std::size_t>(encoded.length));
    return image;
}

// Two colours in squares of 4: a palette of 1 bit.
Bytes Checkers(int width, int height) {
    Bytes pixels = Picture(width, height);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = pixels[i + 1] = pixels[i + 2];
    }
    return pixels;
}

void WriteImageSeeds(const fs::path& folder) {
    Write(folder / "block.png", Png(32, 32));
    Write(folder / "palette.png", UprightPng(Picture(12, 5), 12, 5));
    Write(folder / "checkers.png", UprightPng(Checkers(9, 6), 9, 6));
    Write(folder / "edge.png", Png(7, 3));
    Write(folder / "block.jpg", Jpeg(32, 32));
    Write(folder / "edge.jpg", Jpeg(9, 5));
}

void WriteSettingsSeeds(const fs::path& folder, const fs::path& scratch) {
    fs::create_directories(scratch);
    server::ServerSettings settings{};
    server::LoadServerSettings(scratch, settings);
    std::strcpy(settings.password, "secret");
    server::SaveServerSettings(scratch, settings);
    Write(folder / "svconfig.cfg", FileBytes(scratch / "svconfig.cfg"));

    client::ClientConfig config{};
    client::LoadClientConfig(scratch, config);
    std::strcpy(config.host, "desktop.example");
    std::strcpy(config.password, "secret");
    client::SaveClientConfig(scratch, config);
    Write(folder / "clconfig.cfg", FileBytes(scratch / "clconfig.cfg"));
    fs::remove_all(scratch);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    WriteServerSeeds(corpus / "server_receive_fuzzer");
    WriteClientSeeds(corpus / "client_receive_fuzzer");
    WriteImageSeeds(corpus / "image_decoders_fuzzer");
    WriteSettingsSeeds(corpus / "settings_loaders_fuzzer", corpus / ".scratch");
    return 0;
}
