#include "png_file.h"

#include <png.h>

#include <system_error>

namespace tavrix::demo {

bool WritePngFile(const std::filesystem::path& file, const Picture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    const std::filesystem::path partial = file.string() + ".part";
    const bool written = png_image_write_to_file(&image, partial.c_str(), 0, picture.rgb.data(),
                                                 picture.width * 3, nullptr) != 0;
    png_image_free(&image);
    std::error_code error;
    if (written) {
        std::filesystem::rename(partial, file, error);
    }
    if (!written || error) {
        std::filesystem::remove(partial, error);
        return false;
    }
    return true;
}

Picture ReadPngFile(const std::filesystem::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, file.c_str()) == 0) {
        return {};
    }
    image.format = PNG_FORMAT_RGB;
    Picture picture{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    return picture;
}

}  // namespace tavrix::demo
