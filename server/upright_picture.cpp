#include "upright_picture.h"

#include "image_encoders.h"
#include "wire_protocol.h"

namespace tavrix::server {

UprightPicture EncodeUprightPicture(const std::uint8_t* rgb, int width, int height, bool useJpeg,
                                    int jpegQuality, std::uint8_t* out, std::int32_t capacity) {
    // Both encoders write the bytes in the order given: red lands in the first channel.
    if (useJpeg) {
        return {EncodeJpegThatFits(out, capacity, jpegQuality, rgb, width, height),
                kRectJpeg};
    }
    return {EncodePngToMemory(rgb, width, height, out, capacity), kRectPng};
}

}  // namespace tavrix::server
