// A QR code of a text (libqrencode) and the ways the server shows one: in a terminal, drawn with
// Unicode half blocks, two rows of modules to a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrix::server {

// The modules of a QR code, row by row from the top, without its quiet zone.
struct QrCode {
    int size = 0;  // modules per side
    std::vector<bool> dark;

    bool Dark(int x, int y) const {
        return x >= 0 && y >= 0 && x < size && y < size && dark[y * size + x];
    }
};

// Modules of the smallest code that holds text at the medium error correction level; empty
// (size 0) when the text is too long for any QR code.
QrCode EncodeQrCode(std::string_view text);

// Modules around the code that a reader needs light.
inline constexpr int kQrQuietZone = 4;

// The code as lines of text, its quiet zone included: a dark module is drawn, a light one is
// blank, each character covering two rows ('▀' the upper, '▄' the lower, '█' both). With
// colours, each line is black on white, so that a terminal of any colours shows dark on light.
std::string TerminalQrCode(const QrCode& code, bool colours);

}  // namespace tavrix::server
