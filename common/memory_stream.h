// A byte buffer that stands in for a file, so that libjpeg can compress into and decompress from
// message buffers without an image ever touching the disk.
//
// The stream operations take the file handle last: a real handle goes to the C stdio function of
// the same job, a null handle selects the MemoryStream they are given. Each image being coded
// has a stream of its own, so any number of them can be under way at once.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tavrix {

// Set base and capacity with position 0 before the image is coded; afterwards position is what
// was read or, for an encode, the image's length.
struct MemoryStream {
    std::uint8_t* base = nullptr;  // null: nothing to read from or write to
    std::int32_t capacity = 0;     // bytes that may be read from or written to base
    std::int32_t position = 0;     // bytes consumed or produced so far
};

// With a handle: fwrite. Without: copies count bytes (size is taken as 1) into stream, fewer
// when it has less room, and returns the number copied.
std::int32_t StreamWrite(MemoryStream& stream, const void* data, std::int32_t size,
                         std::int32_t count, std::FILE* handle);

// With a handle: fread. Without: copies count bytes (size is taken as 1) out of stream, fewer
// when it has less left, and returns the number copied; 0 once the buffer is used up.
std::int32_t StreamRead(MemoryStream& stream, void* data, std::int32_t size, std::int32_t count,
                        std::FILE* handle);

// With a handle: fflush. Without: nothing.
void StreamFlush(std::FILE* handle);

// With a handle: ferror. Without: always 0 (a short memory write shows in its count).
int StreamError(std::FILE* handle);

}  // namespace tavrix
