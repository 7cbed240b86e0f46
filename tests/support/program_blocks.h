// What a protocol client of the real TavrixServer receives, checked against the desktop picture:
// the sign-in, blocks read from the wire, the blocks of a view and every pixel of a block. The
// desktop is kDesktopWidth x kDesktopHeight, cut into blocks of kBlockSize.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "loopback.h"
#include "png_decode.h"
#include "x11_painter.h"

namespace tavrix::test::program {

constexpr int kDesktopWidth = 800;
constexpr int kDesktopHeight = 600;
constexpr int kBlockSize = 32;
constexpr int kCols = kDesktopWidth / kBlockSize + 1;
constexpr int kWaitMs = 20000;

struct View {
    int x, y, width, height;
};

struct Block {
    int index = 0;
    int version = 0;
    int sequence = 0;
    RgbImage image;
};

// Reads the next message, which must be a PTYPE_BLOCKUPDATE with a PNG image.
bool ReadBlock(RawPeer& peer, Block& block);

// The blocks whose area overlaps the view; grid rows count the view's stored rows (bottom line
// first) as desktop lines from the view's top.
std::set<int> BlocksOfView(const View& view);

// Where a block image first differs from the desktop picture; empty when every pixel matches.
std::string BlockMismatch(const Block& block, const View& view, const DesktopPicture& picture);

// Checks every pixel of a block image against the desktop picture.
void ExpectBlockShows(const Block& block, const View& view, const DesktopPicture& picture);

std::vector<std::uint8_t> Initialization(const std::string& password, const View& view,
                                         std::uint16_t sequence);

// The blocks that show some of the desktop rectangle inside the view.
std::set<int> BlocksUnder(const View& view, int x, int y, int width, int height);

// Connects once the server listens on port.
RawPeer ConnectWhenListening(int port);

// Signs in with the password "open sesame" and checks the server's reply: the grid of a
// kDesktopWidth x kDesktopHeight desktop in blocks of kBlockSize, PNG images.
RawPeer SignIn(int port, const View& view, std::uint16_t sequence);

// Reads blocks until every block in `wanted` has come; returns them by index.
std::map<int, Block> ReceiveBlocks(RawPeer& peer, const std::set<int>& wanted);

std::set<int> Keys(const std::map<int, Block>& blocks);

// Reads blocks into latest, by index, until the latest of every block of the view shows the
// picture; false when the blocks stop coming first. Blocks that came before may be in latest.
bool ReceivePicture(RawPeer& peer, const View& view, const DesktopPicture& picture,
                    std::map<int, Block>& latest);

// Asks for the preview of the whole desktop and checks it byte for byte against the box filter's
// picture of the desktop at the view's size, a PNG as the blocks are.
void ExpectPreviewShows(RawPeer& peer, const View& view, const DesktopPicture& picture);

}  // namespace tavrix::test::program
