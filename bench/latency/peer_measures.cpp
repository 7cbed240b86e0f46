#include "peer_measures.h"

#include <thread>
#include <utility>

#include "process_cpu.h"
#include "stop_signals.h"

namespace tavrix::bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The first changes meet caches and lazy set-up on both sides; they are made but not counted.
constexpr int kWarmUpChanges = 5;
constexpr auto kChangeTimeout = 5s;
constexpr auto kLookInterval = 1ms;
// Pauses before a small change spread over more than a frame interval and a screen tick, so
// that the changes do not fall at one phase of either side's timers.
constexpr int kMinPauseMs = 10;
constexpr int kMaxPauseMs = 60;
// Before a whole-view change, the other peer's copy of the last one has time to settle.
constexpr int kMinViewPauseMs = 300;
constexpr int kMaxViewPauseMs = 500;
// Quiet before the processor time is counted: what the measures before left still in flight.
constexpr auto kSettleTime = 2s;
constexpr int kCpuPatch = 8;
// A view move is 8 pixels; the tiles are as wide, so a moved view differs at every pixel.
constexpr int kMoveStep = 8;
constexpr int kTile = 8;

// A tile's colour: none repeats over the area a moved view covers, and none is red-based like
// the changes' colours.
std::uint32_t TileColour(int x, int y) {
    return (static_cast<std::uint32_t>(x / kTile) * 4u << 8) |
           (static_cast<std::uint32_t>(y / kTile) * 8u);
}

}  // namespace

bool ViewShows(const Peer& peer, int x, int y, int width, int height, const ViewColours& expected) {
    const demo::Picture picture =
        peer.screen->CaptureScreen(peer.originX + x, peer.originY + y, width, height);
    if (picture.width != width || picture.height != height) {
        return false;
    }
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            if (picture.At(column, row) != expected(x + column, y + row)) {
                return false;
            }
        }
    }
    return true;
}

PeerMeasures::PeerMeasures(DesktopPainter& painter, std::vector<Peer> peers, int viewWidth,
                           int viewHeight)
    : painter_(painter), peers_(std::move(peers)), viewWidth_(viewWidth), viewHeight_(viewHeight) {}

// The colour of change i: never the background and never an earlier change's (40503 is odd,
// so i * 40503 modulo 65536 repeats no value for fewer than 65536 changes). A view cannot
// show it before it has arrived.
std::uint32_t PeerMeasures::ChangeColour(int i) {
    return 0xFF0000 | ((static_cast<std::uint32_t>(i) * 40503u) & 0xFFFF);
}

std::optional<double> PeerMeasures::TimeToShow(const Peer& peer,
                                               const std::function<void()>& change, int x, int y,
                                               int width, int height, const ViewColours& expected,
                                               const std::string& what) {
    // Read before the change: the figure never leaves the change out.
    const auto changed = Clock::now();
    change();
    const bool shown = WaitUntil([&] { return ViewShows(peer, x, y, width, height, expected); },
                                 kChangeTimeout, kLookInterval);
    const std::chrono::duration<double, std::milli> took = Clock::now() - changed;
    if (!shown) {
        if (!StopRequested()) {
            error_ = what + " at (" + std::to_string(x) + ", " + std::to_string(y) +
                     ") did not reach " + peer.name + "'s view within " +
                     std::to_string(kChangeTimeout.count()) + " s";
        }
        return std::nullopt;
    }
    return took.count();
}

std::optional<double> PeerMeasures::TimeToShowInBrowser(BrowserView& browser, int x, int y,
                                                        int edge, std::uint32_t colour,
                                                        const std::string& what) {
    // The page looks before the change, so that it cannot miss it.
    if (!browser.Watch(x, y, edge, edge, colour, kChangeTimeout)) {
        if (!StopRequested()) {
            error_ = "the browser client did not start looking for " + what;
        }
        return std::nullopt;
    }
    const auto changed = Clock::now();
    painter_.Fill(x, y, edge, edge, colour);
    const std::optional<Clock::time_point> seen = browser.WaitSeen(kChangeTimeout);
    if (!seen) {
        if (!StopRequested()) {
            error_ = what + " at (" + std::to_string(x) + ", " + std::to_string(y) +
                     ") did not reach the browser client's canvas within " +
                     std::to_string(kChangeTimeout.count()) + " s";
        }
        return std::nullopt;
    }
    const std::chrono::duration<double, std::milli> took = *seen - changed;
    return took.count();
}

std::optional<std::vector<std::vector<double>>> PeerMeasures::SquareChanges(int changes, int edge,
                                                                            BrowserView* browser) {
    std::uniform_int_distribution<int> placeX(0, viewWidth_ - edge);
    std::uniform_int_distribution<int> placeY(0, viewHeight_ - edge);
    std::uniform_int_distribution<int> pauseMs(kMinPauseMs, kMaxPauseMs);
    const std::size_t rows = peers_.size() + (browser != nullptr ? 1 : 0);
    std::vector<std::vector<double>> samples(rows);
    for (int i = 0; i < kWarmUpChanges + changes; ++i) {
        for (std::size_t p = 0; p < rows; ++p) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random_)));
            const int x = placeX(random_);
            const int y = placeY(random_);
            const std::uint32_t colour = NewColour();
            const std::string what = "change " + std::to_string(i);
            const std::optional<double> took =
                p == peers_.size()
                    ? TimeToShowInBrowser(*browser, x, y, edge, colour, what)
                    : TimeToShow(
                          peers_[p], [&] { painter_.Fill(x, y, edge, edge, colour); }, x, y, edge,
                          edge, [colour](int, int) { return colour; }, what);
            if (!took) {
                return std::nullopt;
            }
            if (i >= kWarmUpChanges) {
                samples[p].push_back(*took);
            }
        }
    }
    return samples;
}

std::optional<std::vector<std::vector<double>>> PeerMeasures::WholeViewChanges(int changes) {
    std::uniform_int_distribution<int> pauseMs(kMinViewPauseMs, kMaxViewPauseMs);
    std::vector<std::vector<double>> samples(peers_.size());
    for (int i = 0; i < 1 + changes; ++i) {
        for (std::size_t p = 0; p < peers_.size(); ++p) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random_)));
            const std::uint32_t colour = NewColour();
            const std::optional<double> took = TimeToShow(
                peers_[p], [&] { painter_.Fill(0, 0, viewWidth_, viewHeight_, colour); }, 0, 0,
                viewWidth_, viewHeight_, [colour](int, int) { return colour; },
                "whole-view change " + std::to_string(i));
            if (!took) {
                return std::nullopt;
            }
            if (i >= 1) {
                samples[p].push_back(*took);
            }
        }
    }
    return samples;
}

std::vector<std::optional<double>> PeerMeasures::ServerCpu(std::chrono::seconds span,
                                                           int changesPerSecond) {
    std::this_thread::sleep_for(kSettleTime);
    std::vector<std::optional<double>> before;
    for (const Peer& peer : peers_) {
        before.push_back(CpuSeconds(peer.serverPid));
    }
    const auto start = Clock::now();
    const auto end = start + span;
    if (changesPerSecond > 0) {
        const auto step = std::chrono::duration_cast<Clock::duration>(1s) / changesPerSecond;
        // A steady beat: a late change does not push the later ones back.
        for (auto next = start; next < end && !StopRequested(); next += step) {
            std::this_thread::sleep_until(next);
            painter_.Fill(viewWidth_ / 2, viewHeight_ / 2, kCpuPatch, kCpuPatch, NewColour());
        }
    }
    // The rest of the span; a stop cuts it short.
    WaitUntil([&] { return Clock::now() >= end; },
              std::chrono::duration_cast<std::chrono::milliseconds>(span), 10ms);
    const std::chrono::duration<double> measured = Clock::now() - start;
    std::vector<std::optional<double>> percents;
    for (std::size_t p = 0; p < peers_.size(); ++p) {
        const std::optional<double> after = CpuSeconds(peers_[p].serverPid);
        percents.push_back(before[p] && after ? std::optional<double>(100 * (*after - *before[p]) /
                                                                      measured.count())
                                              : std::nullopt);
    }
    return percents;
}

std::optional<std::vector<double>> PeerMeasures::ViewMoves(const Peer& tavrix,
                                                           demo::XSession& tavrixScreen,
                                                           int moves) {
    for (int y = 0; y < viewHeight_; y += kTile) {
        for (int x = 0; x < viewWidth_ + kMoveStep; x += kTile) {
            painter_.Fill(x, y, kTile, kTile, TileColour(x, y));
        }
    }
    const auto tilesFrom = [](int offset) {
        return [offset](int x, int y) { return TileColour(x + offset, y); };
    };
    if (!WaitUntil([&] { return ViewShows(tavrix, 0, 0, viewWidth_, viewHeight_, tilesFrom(0)); },
                   kChangeTimeout, kLookInterval)) {
        error_ = "the tiles did not reach " + tavrix.name + "'s view";
        return std::nullopt;
    }
    std::uniform_int_distribution<int> pauseMs(kMinViewPauseMs, kMaxViewPauseMs);
    std::vector<double> samples;
    for (int i = 0; i < 1 + moves; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random_)));
        const bool right = i % 2 == 0;
        const std::optional<double> took = TimeToShow(
            tavrix,
            [&] {
                tavrixScreen.PressChord({"Alt_L", right ? "Right" : "Left"});
            },
            0, 0, viewWidth_, viewHeight_, tilesFrom(right ? kMoveStep : 0),
            std::string("view move ") + (right ? "right " : "left ") + std::to_string(i));
        if (!took) {
            return std::nullopt;
        }
        if (i >= 1) {
            samples.push_back(*took);
        }
    }
    return samples;
}

}  // namespace tavrix::bench
