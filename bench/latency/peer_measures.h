// The measures taken of each remote desktop program pair side by side, on one desktop: how long
// a change takes to show in the viewer, what the server costs in processor time, and for
// TavrixMobile how long a move of its view takes to show. Every measure alternates between
// the peers, so that whatever else loads the machine meanwhile falls on both alike.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "browser_view.h"
#include "desktop_painter.h"
#include "x_session.h"

namespace tavrix::bench {

// One server and its viewer, the viewer's window looked at on its own screen.
struct Peer {
    std::string name;
    pid_t serverPid = -1;
    const demo::XSession* screen = nullptr;
    // Where the desktop's top-left pixel shows on the viewer's screen: the viewer shows the
    // desktop from (0, 0) at 1:1.
    int originX = 0;
    int originY = 0;
};

// A view pixel's expected colour, from its place in the view.
using ViewColours = std::function<std::uint32_t(int x, int y)>;

// True when every pixel of the rectangle of the view (view coordinates) shows as expected.
bool ViewShows(const Peer& peer, int x, int y, int width, int height, const ViewColours& expected);

class PeerMeasures {
public:
    // Every peer shows the desktop's rectangle (0, 0, viewWidth, viewHeight).
    PeerMeasures(DesktopPainter& painter, std::vector<Peer> peers, int viewWidth, int viewHeight);

    // Per peer, the milliseconds from painting a small square of a new colour at a random place
    // in the view to the viewer showing it, `changes` of them after a few to warm up. With a
    // browser, one more row: the same for its canvas, each of its changes after the peers'.
    // Nothing on a failure (see Error) or a stop.
    std::optional<std::vector<std::vector<double>>> SquareChanges(int changes, int edge,
                                                                  BrowserView* browser = nullptr);
    // The same for a new colour over the whole view.
    std::optional<std::vector<std::vector<double>>> WholeViewChanges(int changes);
    // Per peer, the server's processor time over `span` as a percentage of one processor, with
    // nothing changing on the desktop (changesPerSecond 0) or a small square changing that
    // often. Nothing for a peer whose server's record cannot be read.
    std::vector<std::optional<double>> ServerCpu(std::chrono::seconds span, int changesPerSecond);
    // The milliseconds from a direction key pressed in TavrixMobile's view, which has the
    // keyboard focus (Alt + Right, then Alt + Left, ...), to the view showing all of the desktop at
    // its new place. The desktop is covered with tiles of colours of their own for this, so that
    // every pixel of the moved view differs from the view before.
    std::optional<std::vector<double>> ViewMoves(const Peer& tavrix, demo::XSession& tavrixScreen,
                                                 int moves);

    const std::string& Error() const { return error_; }

private:
    // The milliseconds from change() (called just after the clock is read) until peer's view
    // shows `expected` over all of it; nothing (and Error set) when that takes too long.
    std::optional<double> TimeToShow(const Peer& peer, const std::function<void()>& change, int x,
                                     int y, int width, int height, const ViewColours& expected,
                                     const std::string& what);
    // The same for a square painted on the desktop and the browser client's canvas.
    std::optional<double> TimeToShowInBrowser(BrowserView& browser, int x, int y, int edge,
                                              std::uint32_t colour, const std::string& what);
    std::uint32_t NewColour() { return ChangeColour(colours_++); }
    static std::uint32_t ChangeColour(int i);

    DesktopPainter& painter_;
    std::vector<Peer> peers_;
    int viewWidth_;
    int viewHeight_;
    int colours_ = 0;
    std::mt19937 random_{20261215};
    std::string error_;
};

}  // namespace tavrix::bench
