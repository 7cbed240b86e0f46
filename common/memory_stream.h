// A byte buffer that stands in for a file, so that libjpeg can compress into and decompress from
// message buffers without an image ever touching the disk.
//
// The four stream operations take the file handle last: a real handle goes to the C stdio
// function of the same job, a null handle selects the process-wide MemoryStream.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tavrix {

// Before a memory operation set base, capacity and position = 0; afterwards read position (an
// encode's length) and reset the stream.
struct MemoryStream {
    std::uint8_t* base = nullptr;  // null when no memory operation is under way
    std::int32_t capacity = 0;     // bytes that may be read from or written to base
    std::int32_t position = 0;     // bytes consumed or produced so far
};

// The one stream of the process. Unlocked: only one memory encode or decode runs at a time, on
// the user-interface thread.
MemoryStream& TheMemoryStream();

// Back to no buffer, capacity 0, position 0.
void ResetMemoryStream();

// With a handle: fwrite. Without: copies count bytes (size is taken as 1), fewer when the
// buffer has less room, and returns the number copied.
std::int32_t StreamWrite(const void* data, std::int32_t size, std::int32_t count,
                         std::FILE* handle);

// With a handle: fread. Without: copies count bytes (size is taken as 1), fewer when the buffer
// has less left, and returns the number copied; 0 once the buffer is used up.
std::int32_t StreamRead(void* data, std::int32_t size, std::int32_t count, std::FILE* handle);

// With a handle: fflush. Without: nothing.
void StreamFlush(std::FILE* handle);

// With a handle: ferror. Without: always 0 (a short memory write shows in its count).
int StreamError(std::FILE* handle);

}  // namespace tavrix
