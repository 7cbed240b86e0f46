#include "jpeg_memory_stream.h"

#include <gtest/gtest.h>
#include <jerror.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "memory_stream.h"

namespace tavrix {
namespace {

constexpr std::int32_t kManagerBuffer = 4096;
constexpr std::int32_t kGuardBytes = 64;
constexpr std::uint8_t kUntouched = 0xEE;

// Header markers the tests cut inside.
constexpr std::uint8_t kFrameMarker = 0xC0;  // baseline frame header
constexpr std::uint8_t kHuffmanMarker = 0xC4;
constexpr std::uint8_t kScanMarker = 0xDA;
constexpr std::uint8_t kQuantisationMarker = 0xDB;

// libjpeg's errors jump back to the helper that ran it, with the code kept; warnings are counted
// instead of printed.
struct TrappedErrors {
    jpeg_error_mgr manager;  // first, so that cinfo->err leads back to the whole record
    std::jmp_buf jump;
    int errorCode;
    int warnings;
    int prematureEndWarnings;
};

TrappedErrors& TrapOf(j_common_ptr cinfo) {
    return *reinterpret_cast<TrappedErrors*>(cinfo->err);
}

void JumpBack(j_common_ptr cinfo) {
    TrapOf(cinfo).errorCode = cinfo->err->msg_code;
    std::longjmp(TrapOf(cinfo).jump, 1);
}

void CountWarning(j_common_ptr cinfo, int level) {
    if (level >= 0) {
        return;  // trace messages
    }
    ++TrapOf(cinfo).warnings;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) {
        ++TrapOf(cinfo).prematureEndWarnings;
    }
}

jpeg_error_mgr* Trap(TrappedErrors& errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = &JumpBack;
    errors.manager.emit_message = &CountWarning;
    errors.errorCode = 0;
    errors.warnings = 0;
    errors.prematureEndWarnings = 0;
    return &errors.manager;
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // RGB, top row first
};

// Red rises to the right, green downwards and blue along the diagonal, so that swapped sides or
// channels show. Noise adds detail that compresses poorly, for images larger than the managers'
// buffer.
Picture TestPicture(int width, int height, int noise) {
    Picture picture{width, height,
                    std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    std::uint32_t seed = 12345;
    auto pixel = picture.pixels.begin();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (const int level :
                 {x * 255 / width, y * 255 / height, (x + y) * 127 / (width + height)}) {
                seed = seed * 1103515245 + 12345;
                const int jitter =
                    noise == 0 ? 0 : static_cast<int>(seed >> 16) % (2 * noise + 1) - noise;
                *pixel++ = static_cast<std::uint8_t>(std::clamp(level + jitter, 0, 255));
            }
        }
    }
    return picture;
}

struct CompressOutcome {
    int errorCode;       // the error that ended the compression, 0 when it finished
    JDIMENSION rowsFed;  // rows the compression had taken by then
};

// Creates a compression of picture at quality 95 through the stream destination with stream and
// handle, and starts it.
void StartCompress(jpeg_compress_struct& cinfo, const Picture& picture, MemoryStream& stream,
                   std::FILE* handle) {
    jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
    UseStreamDestination(&cinfo, stream, handle);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
}

// Feeds the compression the next row of picture, if one is left; false when none was.
bool WriteNextRow(jpeg_compress_struct& cinfo, const Picture& picture) {
    if (cinfo.next_scanline >= cinfo.image_height) {
        return false;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 3;
    // libjpeg takes rows as writable but only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(picture.pixels.data() + cinfo.next_scanline * rowBytes);
    jpeg_write_scanlines(&cinfo, &row, 1);
    return true;
}

// Compresses picture through the stream destination with stream and handle, adding an
// application marker of markerBytes when asked.
CompressOutcome Compress(const Picture& picture, MemoryStream& stream, std::FILE* handle,
                         TrappedErrors& errors, unsigned markerBytes = 0) {
    jpeg_compress_struct cinfo{};
    cinfo.err = Trap(errors);
    if (setjmp(errors.jump) != 0) {
        const CompressOutcome outcome{errors.errorCode, cinfo.next_scanline};
        jpeg_destroy_compress(&cinfo);
        return outcome;
    }
    StartCompress(cinfo, picture, stream, handle);
    if (markerBytes > 0) {
        const std::vector<JOCTET> marker(markerBytes, 0x5A);
        jpeg_write_marker(&cinfo, JPEG_APP0 + 5, marker.data(), markerBytes);
    }
    while (WriteNextRow(cinfo, picture)) {
    }
    const CompressOutcome outcome{0, cinfo.next_scanline};
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return outcome;
}

// Creates a decompression through the stream source with stream and handle, reads the header and
// starts it; out gets the picture's size and room for its pixels.
void StartDecompress(jpeg_decompress_struct& cinfo, MemoryStream& stream, std::FILE* handle,
                     Picture& out) {
    jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof(cinfo));
    UseStreamSource(&cinfo, stream, handle);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.pixels.assign(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components *
                          cinfo.output_height,
                      0);
}

// Reads the next row into out, if one is left; false when none was.
bool ReadNextRow(jpeg_decompress_struct& cinfo, Picture& out) {
    if (cinfo.output_scanline >= cinfo.output_height) {
        return false;
    }
    const std::size_t rowBytes =
        static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components;
    JSAMPROW row = out.pixels.data() + cinfo.output_scanline * rowBytes;
    jpeg_read_scanlines(&cinfo, &row, 1);
    return true;
}

// Decompresses through the stream source with stream and handle into out. Returns the code of
// the error that ended it, 0 when it finished.
int Decompress(MemoryStream& stream, std::FILE* handle, TrappedErrors& errors, Picture& out) {
    jpeg_decompress_struct cinfo{};
    cinfo.err = Trap(errors);
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return errors.errorCode;
    }
    StartDecompress(cinfo, stream, handle, out);
    while (ReadNextRow(cinfo, out)) {
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

struct MemoryEncode {
    CompressOutcome outcome;
    std::int32_t length;               // the stream's position afterwards
    std::vector<std::uint8_t> buffer;  // the capacity, then guard bytes
};

MemoryEncode EncodeToMemory(const Picture& picture, std::int32_t capacity,
                            unsigned markerBytes = 0) {
    MemoryEncode encode{{}, 0, std::vector<std::uint8_t>(capacity + kGuardBytes, kUntouched)};
    MemoryStream stream{encode.buffer.data(), capacity, 0};
    TrappedErrors errors;
    encode.outcome = Compress(picture, stream, nullptr, errors, markerBytes);
    encode.length = stream.position;
    return encode;
}

// The whole encoded image, through a buffer far larger than it needs.
std::vector<std::uint8_t> EncodeWhole(const Picture& picture, unsigned markerBytes = 0) {
    MemoryEncode encode = EncodeToMemory(picture, 1 << 20, markerBytes);
    EXPECT_EQ(encode.outcome.errorCode, 0);
    encode.buffer.resize(static_cast<std::size_t>(encode.length));
    return encode.buffer;
}

struct MemoryDecode {
    int errorCode;
    int warnings;
    int prematureEndWarnings;
    Picture picture;
};

// Decodes the first length bytes of jpeg from a heap copy of exactly that size, so that a read
// past the stream's capacity is an AddressSanitizer report.
MemoryDecode DecodeFromMemory(const std::vector<std::uint8_t>& jpeg, std::size_t length) {
    std::vector<std::uint8_t> data(jpeg.begin(), jpeg.begin() + static_cast<long>(length));
    MemoryStream stream{data.data(), static_cast<std::int32_t>(length), 0};
    MemoryDecode decode{};
    TrappedErrors errors;
    decode.errorCode = Decompress(stream, nullptr, errors, decode.picture);
    decode.warnings = errors.warnings;
    decode.prematureEndWarnings = errors.prematureEndWarnings;
    return decode;
}

// Two codings under way at once, each through a stream of its own.
constexpr std::size_t kAtOnce = 2;

// Compresses the pictures at once, a row of each in turn, each into a buffer of its own. The
// images, or none when the library gave up.
std::array<std::vector<std::uint8_t>, kAtOnce> CompressAtOnce(
    const std::array<const Picture*, kAtOnce>& pictures) {
    std::array<jpeg_compress_struct, kAtOnce> cinfo{};
    std::array<std::vector<std::uint8_t>, kAtOnce> images;
    std::array<MemoryStream, kAtOnce> streams{};
    TrappedErrors errors;
    Trap(errors);
    if (setjmp(errors.jump) != 0) {
        ADD_FAILURE() << "library error " << errors.errorCode;
        for (jpeg_compress_struct& each : cinfo) {
            jpeg_destroy_compress(&each);
        }
        return {};
    }
    for (std::size_t i = 0; i < kAtOnce; ++i) {
        cinfo[i].err = &errors.manager;
        images[i].resize(1 << 20);
        streams[i] = MemoryStream{images[i].data(), static_cast<std::int32_t>(images[i].size()), 0};
        StartCompress(cinfo[i], *pictures[i], streams[i], nullptr);
    }
    for (bool fed = true; fed;) {
        fed = false;
        for (std::size_t i = 0; i < kAtOnce; ++i) {
            fed = WriteNextRow(cinfo[i], *pictures[i]) || fed;
        }
    }
    for (std::size_t i = 0; i < kAtOnce; ++i) {
        jpeg_finish_compress(&cinfo[i]);
        jpeg_destroy_compress(&cinfo[i]);
        images[i].resize(static_cast<std::size_t>(streams[i].position));
    }
    return images;
}

// Decompresses the images at once, a row of each in turn. The pictures, or none when the library
// gave up.
std::array<Picture, kAtOnce> DecompressAtOnce(
    std::array<std::vector<std::uint8_t>, kAtOnce> images) {
    std::array<jpeg_decompress_struct, kAtOnce> cinfo{};
    std::array<Picture, kAtOnce> pictures;
    std::array<MemoryStream, kAtOnce> streams{};
    TrappedErrors errors;
    Trap(errors);
    if (setjmp(errors.jump) != 0) {
        ADD_FAILURE() << "library error " << errors.errorCode;
        for (jpeg_decompress_struct& each : cinfo) {
            jpeg_destroy_decompress(&each);
        }
        return {};
    }
    for (std::size_t i = 0; i < kAtOnce; ++i) {
        cinfo[i].err = &errors.manager;
        streams[i] = MemoryStream{images[i].data(), static_cast<std::int32_t>(images[i].size()), 0};
        StartDecompress(cinfo[i], streams[i], nullptr, pictures[i]);
    }
    for (bool read = true; read;) {
        read = false;
        for (std::size_t i = 0; i < kAtOnce; ++i) {
            read = ReadNextRow(cinfo[i], pictures[i]) || read;
        }
    }
    for (jpeg_decompress_struct& each : cinfo) {
        jpeg_finish_decompress(&each);
        jpeg_destroy_decompress(&each);
    }
    return pictures;
}

int LargestDifference(const Picture& a, const Picture& b) {
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        largest = std::max(largest, std::abs(a.pixels[i] - b.pixels[i]));
    }
    return largest;
}

// Offset of the header segment with the given marker.
std::size_t MarkerOffset(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
    std::size_t at = 2;  // after the start-of-image marker
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        if (jpeg[at + 1] == marker) {
            return at;
        }
        at += 2 + (static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    ADD_FAILURE() << "no marker " << static_cast<int>(marker);
    return 0;
}

// Where the compressed image data starts: just after the scan header.
std::size_t ImageDataOffset(const std::vector<std::uint8_t>& jpeg) {
    const std::size_t scan = MarkerOffset(jpeg, kScanMarker);
    return scan + 2 + (static_cast<std::size_t>(jpeg[scan + 2]) << 8 | jpeg[scan + 3]);
}

class JpegMemoryStreamTest : public testing::Test {
protected:
    // Not a multiple of the 16-pixel block in either direction.
    const Picture smooth_ = TestPicture(45, 29, 0);
    // Compresses to several times the managers' buffer.
    const Picture noisy_ = TestPicture(160, 96, 40);
};

TEST_F(JpegMemoryStreamTest, RoundTripGivesThePicture) {
    enum class Medium { kMemory, kFile };
    struct Case {
        const char* name;
        Medium medium;
        unsigned markerBytes;
    };
    const Case cases[] = {
        {"memory", Medium::kMemory, 0},
        {"file", Medium::kFile, 0},
        // The decoder skips the unknown marker, which needs several refills.
        {"memory, marker skipped", Medium::kMemory, 3 * kManagerBuffer + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDecode decode{};
        Picture& decoded = decode.picture;
        if (c.medium == Medium::kMemory) {
            const std::vector<std::uint8_t> jpeg = EncodeWhole(smooth_, c.markerBytes);
            decode = DecodeFromMemory(jpeg, jpeg.size());
        } else {
            const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::tmpfile(),
                                                                          &std::fclose);
            ASSERT_NE(file, nullptr);
            TrappedErrors errors;
            MemoryStream unused;
            ASSERT_EQ(Compress(smooth_, unused, file.get(), errors, c.markerBytes).errorCode, 0);
            std::rewind(file.get());
            decode.errorCode = Decompress(unused, file.get(), errors, decoded);
            decode.warnings = errors.warnings;
        }
        ASSERT_EQ(decode.errorCode, 0);
        EXPECT_EQ(decode.warnings, 0);
        ASSERT_EQ(decoded.width, smooth_.width);
        ASSERT_EQ(decoded.height, smooth_.height);
        EXPECT_LE(LargestDifference(decoded, smooth_), 8);
    }
}

// The stream keeps what fits: the whole image when the capacity is its exact size, otherwise the
// bytes up to the capacity followed by the library's write error, never a byte beyond. A full
// buffer that does not fit ends the compression at once, not at its end.
TEST_F(JpegMemoryStreamTest, CapacityEdges) {
    const std::vector<std::uint8_t> whole = EncodeWhole(noisy_);
    const auto length = static_cast<std::int32_t>(whole.size());
    ASSERT_GT(length, 2 * kManagerBuffer + 10) << "the picture no longer fills two buffers";
    struct Case {
        const char* name;
        std::int32_t capacity;
        int errorCode;
        bool allRowsFed;
    };
    const Case cases[] = {
        {"exactly the image", length, 0, true},
        {"one byte short, cut at the last write", length - 1, JERR_FILE_WRITE, true},
        {"cut while emptying a full buffer", kManagerBuffer + 10, JERR_FILE_WRITE, false},
        {"no room", 0, JERR_FILE_WRITE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MemoryEncode encode = EncodeToMemory(noisy_, c.capacity);
        EXPECT_EQ(encode.outcome.errorCode, c.errorCode);
        EXPECT_EQ(encode.outcome.rowsFed == static_cast<JDIMENSION>(noisy_.height), c.allRowsFed);
        EXPECT_EQ(encode.length, c.capacity);
        EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + c.capacity, encode.buffer.begin()));
        EXPECT_TRUE(std::all_of(encode.buffer.begin() + c.capacity, encode.buffer.end(),
                                [](std::uint8_t byte) { return byte == kUntouched; }));
        EXPECT_EQ(StreamError(nullptr), 0);
    }
}

// A small image stays in the file's stdio buffer until the final flush, so only the error check
// after that flush can see that the device is full.
TEST_F(JpegMemoryStreamTest, FileThatCannotTakeTheImageGivesTheWriteError) {
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> full(std::fopen("/dev/full", "w"),
                                                                  &std::fclose);
    if (full == nullptr) {
        GTEST_SKIP() << "no /dev/full";
    }
    ASSERT_LT(EncodeWhole(smooth_).size(), std::size_t{BUFSIZ});
    TrappedErrors errors;
    MemoryStream unused;
    EXPECT_EQ(Compress(smooth_, unused, full.get(), errors).errorCode, JERR_FILE_WRITE);
}

TEST_F(JpegMemoryStreamTest, EmptyInputIsAnError) {
    std::uint8_t byte = 0xFF;
    for (std::uint8_t* base : {&byte, static_cast<std::uint8_t*>(nullptr)}) {
        SCOPED_TRACE(base == nullptr ? "no buffer" : "zero length");
        MemoryStream stream{base, 0, 0};
        TrappedErrors errors;
        Picture decoded;
        EXPECT_EQ(Decompress(stream, nullptr, errors, decoded), JERR_INPUT_EMPTY);
    }
}

// Data that ends inside the compressed image still gives the whole picture: the source warns
// and ends the image there. What came before the cut decodes as it would from the whole data.
TEST_F(JpegMemoryStreamTest, DataCutInsideTheImageGivesTheWholePictureWithAWarning) {
    const std::vector<std::uint8_t> whole = EncodeWhole(noisy_);
    const MemoryDecode reference = DecodeFromMemory(whole, whole.size());
    ASSERT_EQ(reference.errorCode, 0);
    struct Case {
        const char* name;
        std::size_t length;
        int unchangedRows;  // top rows that must match the decode of the whole data
    };
    const Case cases[] = {
        {"just after the headers", ImageDataOffset(whole) + 10, 0},
        {"midway, after several refills", whole.size() / 2, 16},
        {"only the end marker missing", whole.size() - 2, noisy_.height},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MemoryDecode decode = DecodeFromMemory(whole, c.length);
        ASSERT_EQ(decode.errorCode, 0);
        EXPECT_GE(decode.prematureEndWarnings, 1);
        EXPECT_EQ(decode.picture.width, noisy_.width);
        EXPECT_EQ(decode.picture.height, noisy_.height);
        const std::size_t compared = static_cast<std::size_t>(c.unchangedRows) * noisy_.width * 3;
        EXPECT_TRUE(std::equal(reference.picture.pixels.begin(),
                               reference.picture.pixels.begin() + static_cast<long>(compared),
                               decode.picture.pixels.begin()));
    }
}

TEST_F(JpegMemoryStreamTest, DataCutInsideTheHeadersFails) {
    const std::vector<std::uint8_t> whole = EncodeWhole(smooth_);
    struct Case {
        const char* name;
        std::size_t length;
    };
    const Case cases[] = {
        {"inside the start marker", 1},
        {"after the start marker", 2},
        {"inside a quantisation table", MarkerOffset(whole, kQuantisationMarker) + 10},
        {"inside the frame header", MarkerOffset(whole, kFrameMarker) + 6},
        {"inside a Huffman table", MarkerOffset(whole, kHuffmanMarker) + 10},
        {"after the scan marker", MarkerOffset(whole, kScanMarker) + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(DecodeFromMemory(whole, c.length).errorCode, 0);
    }
}

// Each coding keeps to its own stream: pictures compressed at once, a row of each in turn, give
// the images they give one at a time, and those images decompressed at once give the pictures
// each gives alone. Every image fills the managers' buffer several times, so that their writes
// and reads interleave.
TEST_F(JpegMemoryStreamTest, CodingsUnderWayAtOnceKeepToTheirOwnStreams) {
    const Picture other = TestPicture(152, 104, 40);
    const std::array<std::vector<std::uint8_t>, kAtOnce> alone = {EncodeWhole(noisy_),
                                                                  EncodeWhole(other)};
    for (const std::vector<std::uint8_t>& image : alone) {
        ASSERT_GT(image.size(), std::size_t{2 * kManagerBuffer});
    }
    EXPECT_EQ(CompressAtOnce({&noisy_, &other}), alone);

    const std::array<Picture, kAtOnce> decoded = DecompressAtOnce(alone);
    for (std::size_t i = 0; i < kAtOnce; ++i) {
        SCOPED_TRACE(i);
        const MemoryDecode reference = DecodeFromMemory(alone[i], alone[i].size());
        ASSERT_EQ(reference.errorCode, 0);
        EXPECT_EQ(decoded[i].width, reference.picture.width);
        EXPECT_EQ(decoded[i].height, reference.picture.height);
        EXPECT_EQ(decoded[i].pixels, reference.picture.pixels);
    }
}

}  // namespace
}  // namespace tavrix
