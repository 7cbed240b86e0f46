// The phone run's desktop, driven over one X connection of the benchmark's own: its plain root,
// the board the small squares are painted on (a window of its own that no program covers), a
// cover that paints a whole view a new colour, the tiles a view move is checked against, and
// the programs' windows, found by name and moved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tavrix::bench {

struct DesktopRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The tile at column tx, row ty of the tile window, 0xRRGGBB; the pages' poller computes the same.
constexpr int kTileEdge = 16;
constexpr std::uint32_t TileColour(int tx, int ty) {
    const auto level = [](int step) { return static_cast<std::uint32_t>(step % 4 * 64 + 32); };
    return level(tx) << 16 | level(ty) << 8 | level(tx / 4 + ty / 4);
}

class PhoneDesktop {
public:
    // Opens the display; a true-colour screen of 24 bits or more, as Xvfb's, is needed.
    explicit PhoneDesktop(const std::string& displayName);
    ~PhoneDesktop();
    PhoneDesktop(const PhoneDesktop&) = delete;
    PhoneDesktop& operator=(const PhoneDesktop&) = delete;

    bool Opened() const { return static_cast<bool>(connection_); }

    // The root window's background, shown wherever no window is.
    void SetRootColour(std::uint32_t rgb);
    // Maps the board over area in the colour rgb, on top of every window there.
    void ShowBoard(const DesktopRect& area, std::uint32_t rgb);
    // Paints a rectangle of the board (desktop coordinates) and returns once the X server has.
    void PaintOnBoard(const DesktopRect& area, std::uint32_t rgb);
    // Maps the cover over area in the colour rgb, above everything, or changes its place and
    // colour; returns once the X server has painted it.
    void ShowCover(const DesktopRect& area, std::uint32_t rgb);
    // Shows the tiles of TileColour over area (its corner on a tile's), above everything.
    void ShowTiles(const DesktopRect& area);
    // Takes the cover and the tiles away; the windows under them paint themselves again.
    void HideCoverAndTiles();
    // Moves the top-level window of that title (WM_NAME); false when there is none.
    bool MoveWindow(const std::string& title, int x, int y);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tavrix::bench
