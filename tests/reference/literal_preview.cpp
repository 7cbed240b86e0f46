#include "literal_preview.h"

#include <cstddef>

namespace tavrix::reference {

void LiteralPreview(const std::uint8_t* surface, int stride, int desktopWidth, int desktopHeight,
                    int viewWidth, int viewHeight, std::uint8_t* out) {
    const float xScale = static_cast<float>(desktopWidth) / static_cast<float>(viewWidth);
    const float yScale = static_cast<float>(desktopHeight) / static_cast<float>(viewHeight);
    const float step = 0.4f;
    const float half = 0.5f;
    for (int i = 0; i < viewHeight; ++i) {
        for (int j = 0; j < viewWidth; ++j) {
            std::uint32_t sum0 = 0;
            std::uint32_t sum1 = 0;
            std::uint32_t sum2 = 0;
            std::uint32_t n = 0;
            const double x0 = j * static_cast<double>(xScale) - static_cast<double>(xScale) *
                                                                    static_cast<double>(half) *
                                                                    static_cast<double>(step);
            double y = i * static_cast<double>(yScale) - static_cast<double>(yScale) *
                                                             static_cast<double>(half) *
                                                             static_cast<double>(step);
            for (int ky = 0; ky < yScale; ++ky) {
                const int sy = static_cast<int>(y);
                double x = x0;
                for (int kx = 0; kx < xScale; ++kx) {
                    const int sx = static_cast<int>(x);
                    if (sx >= 0 && sx < desktopWidth && sy >= 0 && sy < desktopHeight) {
                        const std::uint8_t* pixel =
                            surface +
                            static_cast<std::size_t>(sy) * static_cast<std::size_t>(stride) +
                            static_cast<std::size_t>(sx) * 3;
                        sum0 += pixel[0];
                        sum1 += pixel[1];
                        sum2 += pixel[2];
                        ++n;
                    }
                    x = x + static_cast<double>(step);
                }
                y = y + static_cast<double>(step);
            }
            if (n >= 2) {
                sum0 /= n;
                sum1 /= n;
                sum2 /= n;
            }
            std::uint8_t* pixel =
                out + (static_cast<std::size_t>(i) * static_cast<std::size_t>(viewWidth) +
                       static_cast<std::size_t>(j)) *
                          3;
            pixel[0] = static_cast<std::uint8_t>(sum0);
            pixel[1] = static_cast<std::uint8_t>(sum1);
            pixel[2] = static_cast<std::uint8_t>(sum2);
        }
    }
}

std::vector<std::uint8_t> LiteralPreviewOf(
    const std::function<std::uint32_t(int x, int y)>& desktop, int desktopWidth, int desktopHeight,
    int viewWidth, int viewHeight) {
    const int stride = (desktopWidth * 3 + 3) & ~3;
    std::vector<std::uint8_t> surface(static_cast<std::size_t>(stride) * desktopHeight);
    for (int row = 0; row < desktopHeight; ++row) {
        std::uint8_t* line = &surface[static_cast<std::size_t>(row) * stride];
        for (int x = 0; x < desktopWidth; ++x) {
            const std::uint32_t rgb = desktop(x, desktopHeight - 1 - row);
            line[x * 3] = static_cast<std::uint8_t>(rgb);
            line[x * 3 + 1] = static_cast<std::uint8_t>(rgb >> 8);
            line[x * 3 + 2] = static_cast<std::uint8_t>(rgb >> 16);
        }
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(viewWidth) * viewHeight * 3);
    LiteralPreview(surface.data(), stride, desktopWidth, desktopHeight, viewWidth, viewHeight,
                   out.data());
    return out;
}

}  // namespace tavrix::reference
