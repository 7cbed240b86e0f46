#include "jpeg_decode.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>

namespace tavrix::test {

namespace {

// Errors jump back; warnings are counted.
struct TrappedErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int warnings;
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<TrappedErrors*>(cinfo->err)->jump, 1);
}

void CountWarning(j_common_ptr cinfo, int level) {
    if (level < 0) {
        ++reinterpret_cast<TrappedErrors*>(cinfo->err)->warnings;
    }
}

}  // namespace

bool DecodeJpeg(const std::uint8_t* data, std::size_t size, JpegPicture& picture) {
    TrappedErrors errors{};
    jpeg_decompress_struct cinfo{};
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = &JumpBack;
    errors.manager.emit_message = &CountWarning;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    picture.width = static_cast<int>(cinfo.output_width);
    picture.height = static_cast<int>(cinfo.output_height);
    picture.components = cinfo.output_components;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * picture.components;
    picture.bytes.assign(stride * cinfo.output_height, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = picture.bytes.data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    picture.warnings = errors.warnings;
    return true;
}

}  // namespace tavrix::test
