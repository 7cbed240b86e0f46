#include "jpeg_memory_stream.h"

#include <jerror.h>

#include <cstddef>
#include <cstdint>

#include "memory_stream.h"

namespace tavrix {

namespace {

constexpr std::int32_t kBufferSize = 4096;

// libjpeg sees only the public record at the start; the rest is what the callbacks need.
struct StreamDestination {
    jpeg_destination_mgr pub;
    MemoryStream* stream;
    std::FILE* handle;
    JOCTET* buffer;
};

struct StreamSource {
    jpeg_source_mgr pub;
    MemoryStream* stream;
    std::FILE* handle;
    JOCTET* buffer;
    bool nothingReadYet;  // tells empty input apart from input that ends early
};

// libjpeg's error and warning macros use C casts; these are the same calls without them.
void Fail(j_common_ptr cinfo, J_MESSAGE_CODE code) {
    cinfo->err->msg_code = code;
    (*cinfo->err->error_exit)(cinfo);
}

void Warn(j_common_ptr cinfo, J_MESSAGE_CODE code) {
    cinfo->err->msg_code = code;
    (*cinfo->err->emit_message)(cinfo, -1);
}

j_common_ptr Common(j_compress_ptr cinfo) {
    return reinterpret_cast<j_common_ptr>(cinfo);
}
j_common_ptr Common(j_decompress_ptr cinfo) {
    return reinterpret_cast<j_common_ptr>(cinfo);
}

StreamDestination& DestinationOf(j_compress_ptr cinfo) {
    return *reinterpret_cast<StreamDestination*>(cinfo->dest);
}

StreamSource& SourceOf(j_decompress_ptr cinfo) {
    return *reinterpret_cast<StreamSource*>(cinfo->src);
}

void* AllocateSmall(j_common_ptr cinfo, int pool, std::size_t size) {
    return (*cinfo->mem->alloc_small)(cinfo, pool, size);
}

// Destination.

void ResetOutputBuffer(StreamDestination& destination) {
    destination.pub.next_output_byte = destination.buffer;
    destination.pub.free_in_buffer = kBufferSize;
}

void InitDestination(j_compress_ptr cinfo) {
    StreamDestination& destination = DestinationOf(cinfo);
    // In the image pool, so that finishing or abandoning the image frees it.
    destination.buffer =
        static_cast<JOCTET*>(AllocateSmall(Common(cinfo), JPOOL_IMAGE, kBufferSize));
    ResetOutputBuffer(destination);
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    StreamDestination& destination = DestinationOf(cinfo);
    if (StreamWrite(*destination.stream, destination.buffer, 1, kBufferSize, destination.handle) !=
        kBufferSize) {
        Fail(Common(cinfo), JERR_FILE_WRITE);
    }
    ResetOutputBuffer(destination);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    StreamDestination& destination = DestinationOf(cinfo);
    const auto left = static_cast<std::int32_t>(kBufferSize - destination.pub.free_in_buffer);
    if (left > 0 &&
        StreamWrite(*destination.stream, destination.buffer, 1, left, destination.handle) != left) {
        Fail(Common(cinfo), JERR_FILE_WRITE);
    }
    StreamFlush(destination.handle);
    if (StreamError(destination.handle) != 0) {
        Fail(Common(cinfo), JERR_FILE_WRITE);
    }
}

// Source.

void InitSource(j_decompress_ptr cinfo) {
    SourceOf(cinfo).nothingReadYet = true;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    StreamSource& source = SourceOf(cinfo);
    std::int32_t count = StreamRead(*source.stream, source.buffer, 1, kBufferSize, source.handle);
    if (count <= 0) {
        if (source.nothingReadYet) {
            Fail(Common(cinfo), JERR_INPUT_EMPTY);
        }
        // Ending the image here lets the decoder finish with what it has.
        Warn(Common(cinfo), JWRN_JPEG_EOF);
        source.buffer[0] = 0xFF;
        source.buffer[1] = JPEG_EOI;
        count = 2;
    }
    source.pub.next_input_byte = source.buffer;
    source.pub.bytes_in_buffer = static_cast<std::size_t>(count);
    source.nothingReadYet = false;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) {
        return;
    }
    jpeg_source_mgr& pub = SourceOf(cinfo).pub;
    auto left = static_cast<std::size_t>(count);
    while (left > pub.bytes_in_buffer) {
        left -= pub.bytes_in_buffer;
        FillInputBuffer(cinfo);
    }
    pub.next_input_byte += left;
    pub.bytes_in_buffer -= left;
}

void TermSource(j_decompress_ptr) {}

}  // namespace

void UseStreamDestination(j_compress_ptr cinfo, MemoryStream& stream, std::FILE* handle) {
    // Kept in the permanent pool so the object can compress several images; a manager of another
    // kind is replaced rather than reused.
    if (cinfo->dest == nullptr || cinfo->dest->init_destination != &InitDestination) {
        cinfo->dest = static_cast<jpeg_destination_mgr*>(
            AllocateSmall(Common(cinfo), JPOOL_PERMANENT, sizeof(StreamDestination)));
    }
    StreamDestination& destination = DestinationOf(cinfo);
    destination.pub.init_destination = &InitDestination;
    destination.pub.empty_output_buffer = &EmptyOutputBuffer;
    destination.pub.term_destination = &TermDestination;
    destination.stream = &stream;
    destination.handle = handle;
}

void UseStreamSource(j_decompress_ptr cinfo, MemoryStream& stream, std::FILE* handle) {
    // Manager and buffer in the permanent pool, so the object can decompress several images.
    if (cinfo->src == nullptr || cinfo->src->init_source != &InitSource) {
        cinfo->src = static_cast<jpeg_source_mgr*>(
            AllocateSmall(Common(cinfo), JPOOL_PERMANENT, sizeof(StreamSource)));
        SourceOf(cinfo).buffer =
            static_cast<JOCTET*>(AllocateSmall(Common(cinfo), JPOOL_PERMANENT, kBufferSize));
    }
    StreamSource& source = SourceOf(cinfo);
    source.pub.init_source = &InitSource;
    source.pub.fill_input_buffer = &FillInputBuffer;
    source.pub.skip_input_data = &SkipInputData;
    source.pub.resync_to_restart = &jpeg_resync_to_restart;
    source.pub.term_source = &TermSource;
    // Empty until the first fill.
    source.pub.bytes_in_buffer = 0;
    source.pub.next_input_byte = nullptr;
    source.stream = &stream;
    source.handle = handle;
}

}  // namespace tavrix
