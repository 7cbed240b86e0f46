#include "memory_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavrix {
namespace {

constexpr std::int32_t kCapacity = 100;
constexpr std::uint8_t kUntouched = 0xEE;

// Bytes 1, 2, 3, ... so that a copy from the wrong offset shows.
template <std::size_t N>
std::array<std::uint8_t, N> Counting() {
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    }
    return bytes;
}

struct TransferCase {
    const char* name;
    std::int32_t position;
    std::int32_t size;
    std::int32_t count;
    std::int32_t moved;
};

// Every transfer against a buffer of kCapacity bytes.
constexpr TransferCase kTransferCases[] = {
    {"fits", 0, 1, 10, 10},
    {"ends exactly at capacity", 90, 1, 10, 10},
    {"cut at capacity", 95, 1, 10, 5},
    {"at capacity", 100, 1, 10, 0},
    {"item size taken as one byte", 0, 4, 10, 10},
    {"zero count", 50, 1, 0, 0},
    {"negative count", 50, 1, -1, 0},
    {"position beyond capacity", 101, 1, 10, 0},
    {"negative position", -1, 1, 10, 0},
};

TEST(MemoryStreamTest, WriteStoresWhatFitsAndNothingBeyondCapacity) {
    const auto source = Counting<16>();
    for (const TransferCase& c : kTransferCases) {
        SCOPED_TRACE(c.name);
        // Guard bytes after the capacity catch a write past it.
        std::vector<std::uint8_t> buffer(kCapacity + 16, kUntouched);
        MemoryStream stream{buffer.data(), kCapacity, c.position};

        EXPECT_EQ(StreamWrite(stream, source.data(), c.size, c.count, nullptr), c.moved);

        EXPECT_EQ(stream.position, c.position + c.moved);
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(buffer.size()); ++i) {
            const bool written = i >= c.position && i < c.position + c.moved;
            ASSERT_EQ(buffer[i], written ? source[i - c.position] : kUntouched) << "byte " << i;
        }
        // A short write shows in its count only.
        EXPECT_EQ(StreamError(nullptr), 0);
    }
}

TEST(MemoryStreamTest, ReadCopiesWhatIsLeftAndNothingBeyondCapacity) {
    for (const TransferCase& c : kTransferCases) {
        SCOPED_TRACE(c.name);
        // Exactly kCapacity bytes on the heap, so that a read past them is an AddressSanitizer
        // report.
        std::vector<std::uint8_t> buffer(kCapacity);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            buffer[i] = static_cast<std::uint8_t>(i + 1);
        }
        MemoryStream stream{buffer.data(), kCapacity, c.position};
        std::array<std::uint8_t, 16> target{};
        target.fill(kUntouched);

        EXPECT_EQ(StreamRead(stream, target.data(), c.size, c.count, nullptr), c.moved);

        EXPECT_EQ(stream.position, c.position + c.moved);
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(target.size()); ++i) {
            ASSERT_EQ(target[i], i < c.moved ? buffer[c.position + i] : kUntouched) << "byte " << i;
        }
    }
}

TEST(MemoryStreamTest, SuccessiveReadsUseUpTheBufferThenGiveZero) {
    std::vector<std::uint8_t> buffer(kCapacity);
    MemoryStream stream{buffer.data(), kCapacity, 0};
    std::array<std::uint8_t, 40> target{};
    for (const std::int32_t expected : {40, 40, 20, 0, 0}) {
        EXPECT_EQ(StreamRead(stream, target.data(), 1, 40, nullptr), expected);
    }
    EXPECT_EQ(stream.position, kCapacity);
}

TEST(MemoryStreamTest, NoBufferMeansNothingToCopy) {
    // A capacity without a buffer must not lead to a copy through a null pointer.
    MemoryStream stream{nullptr, kCapacity, 0};
    std::array<std::uint8_t, 10> bytes{};
    EXPECT_EQ(StreamWrite(stream, bytes.data(), 1, 10, nullptr), 0);
    EXPECT_EQ(StreamRead(stream, bytes.data(), 1, 10, nullptr), 0);
    EXPECT_EQ(stream.position, 0);
}

TEST(MemoryStreamTest, RealHandleGoesToTheFileAndLeavesMemoryAlone) {
    std::array<std::uint8_t, 8> memory{};
    MemoryStream stream{memory.data(), static_cast<std::int32_t>(memory.size()), 0};
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::tmpfile(), &std::fclose);
    ASSERT_NE(file, nullptr);
    const auto written = Counting<6>();

    // For a file the size counts: three items of two bytes.
    EXPECT_EQ(StreamWrite(stream, written.data(), 2, 3, file.get()), 3);
    StreamFlush(file.get());
    struct stat status {};
    ASSERT_EQ(fstat(fileno(file.get()), &status), 0);
    EXPECT_EQ(status.st_size, 6) << "the flush did not reach the file";
    EXPECT_EQ(StreamError(file.get()), 0);

    std::rewind(file.get());
    std::array<std::uint8_t, 8> read{};
    EXPECT_EQ(StreamRead(stream, read.data(), 2, 4, file.get()), 3);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), read.begin()));
    EXPECT_EQ(StreamRead(stream, read.data(), 2, 4, file.get()), 0);

    EXPECT_EQ(stream.position, 0);
    EXPECT_EQ(memory, (std::array<std::uint8_t, 8>{}));
}

TEST(MemoryStreamTest, ErrorReportsTheFilesErrorIndicator) {
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> readOnly(std::fopen("/dev/null", "r"),
                                                                      &std::fclose);
    ASSERT_NE(readOnly, nullptr);
    MemoryStream stream;
    const std::uint8_t byte = 1;
    EXPECT_EQ(StreamWrite(stream, &byte, 1, 1, readOnly.get()), 0);
    EXPECT_NE(StreamError(readOnly.get()), 0);
}

}  // namespace
}  // namespace tavrix
