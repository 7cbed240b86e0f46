#include "memory_stream.h"

#include <algorithm>
#include <cstring>

namespace tavrix {

namespace {

// Bytes a memory transfer of count may move: never negative, never past capacity, and none at
// all without a buffer or with a position already out of range.
std::int32_t TransferableBytes(const MemoryStream& stream, std::int32_t count) {
    if (stream.base == nullptr || count <= 0 || stream.position < 0 ||
        stream.position >= stream.capacity) {
        return 0;
    }
    return std::min(count, stream.capacity - stream.position);
}

// Item size and count as stdio takes them; a negative value moves nothing.
bool FileArguments(std::int32_t size, std::int32_t count) {
    return size > 0 && count > 0;
}

}  // namespace

std::int32_t StreamWrite(MemoryStream& stream, const void* data, std::int32_t size,
                         std::int32_t count, std::FILE* handle) {
    if (handle != nullptr) {
        if (!FileArguments(size, count)) {
            return 0;
        }
        return static_cast<std::int32_t>(std::fwrite(data, static_cast<std::size_t>(size),
                                                     static_cast<std::size_t>(count), handle));
    }
    const std::int32_t n = TransferableBytes(stream, count);
    if (n > 0) {
        std::memcpy(stream.base + stream.position, data, static_cast<std::size_t>(n));
        stream.position += n;
    }
    return n;
}

std::int32_t StreamRead(MemoryStream& stream, void* data, std::int32_t size, std::int32_t count,
                        std::FILE* handle) {
    if (handle != nullptr) {
        if (!FileArguments(size, count)) {
            return 0;
        }
        return static_cast<std::int32_t>(std::fread(data, static_cast<std::size_t>(size),
                                                    static_cast<std::size_t>(count), handle));
    }
    const std::int32_t n = TransferableBytes(stream, count);
    if (n > 0) {
        std::memcpy(data, stream.base + stream.position, static_cast<std::size_t>(n));
        stream.position += n;
    }
    return n;
}

void StreamFlush(std::FILE* handle) {
    if (handle != nullptr) {
        std::fflush(handle);
    }
}

int StreamError(std::FILE* handle) {
    return handle != nullptr ? std::ferror(handle) : 0;
}

}  // namespace tavrix
