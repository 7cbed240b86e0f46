// libjpeg destination and source managers that write and read through the stream operations of
// memory_stream.h, so that a null handle compresses into or decompresses from the MemoryStream
// each manager carries.
//
// They behave as libjpeg's standard file managers do: output goes out in 4096-byte pieces and a
// short write is the library's file-write error; input comes in 4096-byte pieces, empty input is
// the library's empty-input error, and input that ends early gives the premature-end warning and
// an end-of-image marker in place of the missing data.
#pragma once

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>

#include <jpeglib.h>

#include "memory_stream.h"

namespace tavrix {

// Makes the compression write through StreamWrite, StreamFlush and StreamError with stream and
// handle; stream must outlive the compression. Call after creating the object and before
// jpeg_start_compress.
void UseStreamDestination(j_compress_ptr cinfo, MemoryStream& stream, std::FILE* handle);

// Makes the decompression read through StreamRead with stream and handle; stream must outlive
// the decompression. Call after creating the object and before jpeg_read_header.
void UseStreamSource(j_decompress_ptr cinfo, MemoryStream& stream, std::FILE* handle);

}  // namespace tavrix
