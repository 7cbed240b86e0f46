#include "picture.h"

#include <cstring>

namespace tavrix::demo {

Picture Picture::Crop(int x, int y, int cropWidth, int cropHeight) const {
    Picture part{cropWidth, cropHeight, {}};
    part.rgb.resize(static_cast<std::size_t>(cropWidth) * cropHeight * 3);
    for (int row = 0; row < cropHeight; ++row) {
        std::memcpy(&part.rgb[static_cast<std::size_t>(row) * cropWidth * 3],
                    &rgb[(static_cast<std::size_t>(y + row) * width + x) * 3],
                    static_cast<std::size_t>(cropWidth) * 3);
    }
    return part;
}

bool operator==(const Picture& a, const Picture& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

}  // namespace tavrix::demo
