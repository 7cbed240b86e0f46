// Paints pictures straight onto the root window of an X display, as a stand-in for whatever a
// user's desktop shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tavrix::test {

// Colour of the desktop pixel (x, y) as 0xRRGGBB.
using DesktopPicture = std::function<std::uint32_t(int x, int y)>;

// Paints the rectangle with the picture and waits until the server has done it. False when the
// display cannot be opened.
bool PaintRoot(const std::string& displayName, int x, int y, int width, int height,
               const DesktopPicture& picture);

// A picture that tells every place apart: a different colour in each corner and gradients in
// between, so that a flipped or shifted copy never matches.
std::uint32_t AsymmetricPattern(int x, int y);

}  // namespace tavrix::test
