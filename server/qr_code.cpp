#include "qr_code.h"

#include <qrencode.h>

#include <memory>
#include <string>

namespace tavrix::server {

QrCode EncodeQrCode(std::string_view text) {
    const std::string zeroTerminated(text);
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> encoded(
        QRcode_encodeString(zeroTerminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!encoded) {
        return {};
    }
    QrCode code{encoded->width, {}};
    code.dark.reserve(static_cast<std::size_t>(code.size) * code.size);
    for (int i = 0; i < code.size * code.size; ++i) {
        // The lowest bit of each byte tells a dark module.
        code.dark.push_back((encoded->data[i] & 1) != 0);
    }
    return code;
}

std::string TerminalQrCode(const QrCode& code, bool colours) {
    // Indexed by (upper dark) * 2 + (lower dark).
    static constexpr const char* kCells[] = {" ", "\u2584", "\u2580", "\u2588"};
    const int first = -kQrQuietZone;
    const int end = code.size + kQrQuietZone;
    std::string lines;
    for (int y = first; y < end; y += 2) {
        if (colours) {
            lines += "\x1b[30;47m";
        }
        for (int x = first; x < end; ++x) {
            lines += kCells[(code.Dark(x, y) ? 2 : 0) + (code.Dark(x, y + 1) ? 1 : 0)];
        }
        if (colours) {
            lines += "\x1b[0m";
        }
        lines += '\n';
    }
    return lines;
}

}  // namespace tavrix::server
