// tavrix_phone_bench: a phone's browser on a busy desktop, TavrixServer's page beside noVNC's.
//
// One 1920 x 1080 Xvfb desktop runs real programs (top and vmstat in xterms, xclock, a window
// moved every 3 s) and is served at once by TavrixServer (headless, at its defaults) and by
// x11vnc (at its defaults) behind websockify, which serves Debian's noVNC. Each page runs in a
// headless Chromium of its own at a phone's size (390 x 844 CSS pixels, three device pixels to
// each, touch). The Tavrix page shows the desktop's top-left corner at 1:1, noVNC all of it,
// scaled to fit. Measured for each page in one run:
//   - the time to sign in: the WebSocket's open to the first picture; and TavrixMobile's, its
//     Connect to the first picture in its view;
//   - over the span: small squares of new colours painted at random places and times on a
//     board of the benchmark's own that both pages show, until each page's canvas shows them;
//     the bytes the page received, its main thread's processor time, each server's;
//   - a new colour over the whole part each page shows, until the page shows all of it;
//   - for the Tavrix page, a move of its view by a two-finger drag, until it shows right.
// Prints one line a figure: its name, Tavrix's value, noVNC's and their ratio ("-" where one
// has none).
//
//   tavrix_phone_bench [--phone-seconds N]     the span, N from 5 to 600 s, default 60
//
// Exit status 0 when the run got through. Whatever was started is stopped at the end, on a
// failure and on SIGINT, SIGTERM or SIGHUP.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "client_window.h"
#include "latency_figures.h"
#include "phone_desktop.h"
#include "phone_pages.h"
#include "port_bytes.h"
#include "process_cpu.h"
#include "program_folders.h"
#include "server_settings.h"
#include "stop_signals.h"
#include "temp_folder.h"
#include "virtual_display.h"
#include "x_session.h"

namespace {

using namespace tavrix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDesktopWidth = 1920;
constexpr int kDesktopHeight = 1080;
constexpr int kHandheldWidth = 800;
constexpr int kHandheldHeight = 600;
constexpr std::uint32_t kRootColour = 0x556B2F;
constexpr std::uint32_t kBoardColour = 0x3A6EA5;
// Where the squares go: the desktop's top-left corner, which both pages show.
// The squares' board: a strip at the top of the part both pages show, so that the busy programs
// below it are in the phone's view too.
constexpr bench::DesktopRect kBoard{0, 0, 384, 160};
constexpr int kSquare = 8;
// Each square has a cell of its own, so that none is painted over another still being looked for.
constexpr int kCell = 16;
constexpr int kMinGapMs = 100;
constexpr int kMaxGapMs = 500;
constexpr auto kShownWithin = 2000ms;
constexpr auto kWatchEnd = 3000ms;
constexpr unsigned kSeed = 20261219;
constexpr int kWholeViewChanges = 10;
constexpr int kViewMoves = 10;
constexpr int kMoveCss = 48;
// A view, a whole view and the sampled pixels of both: every 16th, each channel within 24 of
// what it should be, as lossy encodings need.
constexpr int kSampleStep = 16;
constexpr int kTolerance = 24;
constexpr auto kWindowMoveEvery = 3s;
constexpr auto kStartTimeout = 30s;
// The timed sign-ins of each kind, and how long one of them may take with its tries.
constexpr int kSignIns = 5;
constexpr auto kSignInsTimeout = 100s;
constexpr auto kLookInterval = 20ms;
constexpr auto kSettle = 500ms;
constexpr int kMinSeconds = 5;
constexpr int kMaxSeconds = 600;
const char* const kNovncFolder = "/usr/share/novnc";

// The programs on the desktop; xclock's window is moved along kWindowPath.
const std::vector<std::vector<std::string>> kPrograms = {
    {"xterm", "-T", "top", "-geometry", "100x40+0+170", "-e", "top", "-d", "0.5"},
    {"xterm", "-T", "vmstat", "-geometry", "80x12+0+720", "-e", "vmstat", "1"},
    {"xclock", "-update", "1", "-geometry", "164x164+1300+80"},
};
const char* const kMovedTitle = "xclock";
// Clear of the board, so that the squares are never covered.
// One of its places lies inside the phone's view, over top's window.
const std::vector<std::pair<int, int>> kWindowPath = {{1300, 80},  {1700, 80}, {1700, 760},
                                                      {1300, 760}, {200, 400}, {700, 600}};

// Each channel within kTolerance, as the pages' poller compares.
bool Near(std::uint32_t shown, std::uint32_t wanted) {
    for (const int shift : {0, 8, 16}) {
        const int difference =
            static_cast<int>(shown >> shift & 0xFF) - static_cast<int>(wanted >> shift & 0xFF);
        if (difference > kTolerance || difference < -kTolerance) {
            return false;
        }
    }
    return true;
}

std::string Hex(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof(text), "%06x", rgb & 0xFFFFFF);
    return text;
}

// The n-th square's colour: never used before in a run, and far from the board's in red.
std::uint32_t SquareColour(int n) {
    const auto red = static_cast<std::uint32_t>(0x90 + n % 0x70);
    const auto green = static_cast<std::uint32_t>(n / 0x70 * 29 % 256);
    const auto blue = static_cast<std::uint32_t>(n * 31 % 256);
    return red << 16 | green << 8 | blue;
}

// The n-th whole-view colour: each differs from the one before by 0xA0 in a channel at least,
// is never all dark nor all light like the programs' black and white, and is never used twice.
std::uint32_t WholeViewColour(int n) {
    const int shade = n % 6 + 1;
    const auto channel = [&](int bit) {
        return static_cast<std::uint32_t>(((shade >> bit & 1) != 0 ? 0xC0 : 0x20) + n / 6 * 3);
    };
    return channel(2) << 16 | channel(1) << 8 | channel(0);
}

std::string Number(std::optional<double> value, int decimals) {
    char text[32] = "-";
    if (value) {
        std::snprintf(text, sizeof(text), "%.*f", decimals, *value);
    }
    return text;
}

// One figure: Tavrix's, noVNC's and the ratio Tavrix / noVNC, "-" where one is missing.
void PrintFigure(const std::string& name, std::optional<double> tavrix, std::optional<double> novnc,
                 int decimals = 1) {
    std::string ratio = "-";
    if (tavrix && novnc && *novnc > 0) {
        ratio = Number(*tavrix / *novnc, 2);
    }
    std::printf("%s %s %s %s\n", name.c_str(), Number(tavrix, decimals).c_str(),
                Number(novnc, decimals).c_str(), ratio.c_str());
    std::fflush(stdout);
}

std::optional<double> Median(const std::vector<double>& samples) {
    return samples.empty() ? std::nullopt
                           : std::optional<double>(bench::Summarize(samples).medianMs);
}

std::optional<double> Percentile95(const std::vector<double>& samples) {
    return samples.empty() ? std::nullopt : std::optional<double>(bench::Summarize(samples).p95Ms);
}

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// What one page did over the span, as phone_pages.mjs counted it.
struct PageSpan {
    double bytes = 0;
    double taskSeconds = 0;
    double wallSeconds = 0;
};

// One page's counts over a span, or over spans added together.
struct SpanFigures {
    std::vector<double> latencies;  // of the squares shown within kShownWithin, in ms
    double missed = 0;              // squares not shown within kShownWithin
    double seconds = 0;             // the span, by the benchmark's clock
    double pageSeconds = 0;         // the span, by the page's clock
    double payloadBytes = 0;        // of WebSocket frames, as the page counted them
    // That the server's port sent, as TCP counted it; none when ss showed no connection.
    std::optional<double> wireBytes;
    double pageTaskSeconds = 0;
    double serverCpuSeconds = 0;

    static SpanFigures Sum(const SpanFigures& a, const SpanFigures& b) {
        SpanFigures sum = a;
        sum.latencies.insert(sum.latencies.end(), b.latencies.begin(), b.latencies.end());
        sum.missed += b.missed;
        sum.seconds += b.seconds;
        sum.pageSeconds += b.pageSeconds;
        sum.payloadBytes += b.payloadBytes;
        sum.wireBytes = a.wireBytes && b.wireBytes
                            ? std::optional<double>(*a.wireBytes + *b.wireBytes)
                            : std::nullopt;
        sum.pageTaskSeconds += b.pageTaskSeconds;
        sum.serverCpuSeconds += b.serverCpuSeconds;
        return sum;
    }

    double Shown() const { return static_cast<double>(latencies.size()); }
    double KbytesPerMinute() const {
        return pageSeconds > 0 ? payloadBytes / 1000 / pageSeconds * 60 : 0;
    }
    std::optional<double> WireKbytesPerMinute() const {
        return wireBytes && seconds > 0 ? std::optional<double>(*wireBytes / 1000 / seconds * 60)
                                        : std::nullopt;
    }
    // What TCP carried for each byte of payload: what TLS adds, whatever the pictures were.
    std::optional<double> WirePerPayload() const {
        return wireBytes && payloadBytes > 0 ? std::optional<double>(*wireBytes / payloadBytes)
                                             : std::nullopt;
    }
    double PageCpuPercent() const {
        return pageSeconds > 0 ? 100 * pageTaskSeconds / pageSeconds : 0;
    }
    double ServerCpuPercent() const { return seconds > 0 ? 100 * serverCpuSeconds / seconds : 0; }
};

// The two pages by their driver's names; index 0 is Tavrix's.
constexpr const char* kPageNames[] = {"tavrix", "novnc"};

class PhoneRun {
public:
    PhoneRun()
        : desktop_(kDesktopWidth, kDesktopHeight, work_.Path() / "xvfb-desktop.log"),
          handheld_(kHandheldWidth, kHandheldHeight, work_.Path() / "xvfb-handheld.log") {}

    bool Run(int seconds) {
        password_ = bench::RandomPassword();
        if (!desktop_.Started() || !handheld_.Started()) {
            return Fail("Xvfb did not start (scripts/install-deps installs it)");
        }
        painter_.emplace(desktop_.Name());
        screen_.emplace(handheld_.Name());
        if (!painter_->Opened() || !screen_->Opened()) {
            return Fail("cannot open the virtual displays (or they lack XTEST or 24-bit colour)");
        }
        painter_->SetRootColour(kRootColour);
        painter_->ShowBoard(kBoard, kBoardColour);
        return StartPrograms() && StartTavrixServer() && StartVnc() && TimeMobileSignIns() &&
               OpenPages() && MeasureSpans(seconds);
    }

private:
    bool StartPrograms() {
        for (std::size_t i = 0; i < kPrograms.size(); ++i) {
            programs_.emplace_back(std::make_unique<bench::ChildProcess>(
                kPrograms[i], std::vector<std::string>{"DISPLAY=" + desktop_.Name()},
                work_.Path() / ("program-" + std::to_string(i) + ".log")));
        }
        return bench::WaitUntil(
                   [&] {
                       return painter_->MoveWindow(kMovedTitle, kWindowPath[0].first,
                                                   kWindowPath[0].second);
                   },
                   kStartTimeout, kLookInterval) ||
               Fail("xclock did not open (scripts/install-deps installs x11-apps and xterm)");
    }

    bool StartTavrixServer() {
        const std::filesystem::path folder = work_.Path() / "server";
        const int port = bench::FreeTcpPort();
        const auto settings =
            port == 0 ? std::nullopt : bench::PrepareServerFolder(folder, port, password_);
        if (!settings) {
            return Fail("cannot prepare " + folder.string());
        }
        tavrixPort_ = port;
        server_.emplace(
            // Plain HTTP beside TLS on its one port, for the page's figures over both.
            std::vector<std::string>{(folder / "TavrixServer").string(), "--plain-web"},
            std::vector<std::string>{"DISPLAY=" + desktop_.Name(), "QT_QPA_PLATFORM=offscreen"},
            work_.Path() / "server.log");
        if (!WaitForLog(*server_, "server.log", "Listening.")) {
            return Fail("TavrixServer did not start listening");
        }
        std::cout << "tavrix_phone_bench: TavrixServer at block size " << settings->blockSize
                  << ", frame interval " << settings->frameInterval << " ms, "
                  << settings->maxBlocksPerFrame << " block(s) per frame, "
                  << (settings->useJpeg != 0 ? "JPEG" : "PNG") << ", a fresh settings folder"
                  << std::endl;
        return true;
    }

    // x11vnc at its defaults over the whole desktop, behind websockify, which serves noVNC.
    bool StartVnc() {
        const int vncPort = bench::FreeTcpPort();
        novncPort_ = bench::FreeTcpPort();
        if (vncPort == 0 || novncPort_ == 0 || vncPort == novncPort_) {
            return Fail("no free TCP ports for x11vnc and websockify");
        }
        vncServer_.emplace(std::vector<std::string>{"x11vnc", "-display", desktop_.Name(),
                                                    "-rfbport", std::to_string(vncPort),
                                                    "-localhost", "-nopw", "-shared", "-forever"},
                           std::vector<std::string>{}, work_.Path() / "x11vnc.log");
        if (!WaitForLog(*vncServer_, "x11vnc.log", "PORT=" + std::to_string(vncPort))) {
            return Fail(
                "x11vnc did not start listening (scripts/install-deps --bench installs it)");
        }
        websockify_.emplace(std::vector<std::string>{"websockify", "--web", kNovncFolder,
                                                     "127.0.0.1:" + std::to_string(novncPort_),
                                                     "127.0.0.1:" + std::to_string(vncPort)},
                            std::vector<std::string>{}, work_.Path() / "websockify.log");
        if (!std::filesystem::exists(std::filesystem::path(kNovncFolder) / "vnc.html") ||
            !WaitForLog(*websockify_, "websockify.log", "Listen on")) {
            return Fail(
                "websockify did not start serving noVNC (scripts/install-deps --bench installs "
                "websockify and novnc)");
        }
        std::cout << "tavrix_phone_bench: x11vnc -localhost -nopw -shared -forever, otherwise at "
                     "its defaults, behind websockify serving Debian's noVNC (vnc.html, "
                     "resize=scale)"
                  << std::endl;
        return true;
    }

    // TavrixMobile's sign-ins, each by a TavrixMobile started anew from the same folder: the
    // first pins the server's certificate in known-servers, the others check it, as a phone's
    // does from then on.
    bool TimeMobileSignIns() {
        if (!bench::PrepareClientFolder(work_.Path() / "client", tavrixPort_, password_)) {
            return Fail("cannot prepare TavrixMobile's folder in " + work_.Path().string());
        }
        for (int n = 0; n < kSignIns; ++n) {
            if (!TimeMobileSignIn()) {
                return false;
            }
            // The server is given the time to see the client gone before the next signs in.
            std::this_thread::sleep_for(kSettle);
        }
        return true;
    }

    // TavrixMobile on a screen of its own: its Connect pressed, until its view shows the board.
    // It then ends, as the server takes one client at a time and the next comes after it.
    bool TimeMobileSignIn() {
        bench::ChildProcess client(
            std::vector<std::string>{(work_.Path() / "client" / "TavrixMobile").string()},
            std::vector<std::string>{"DISPLAY=" + handheld_.Name(), "QT_QPA_PLATFORM=xcb"},
            work_.Path() / "client.log");
        std::optional<demo::WindowArea> dialog;
        if (!bench::WaitUntil(
                [&] { return (dialog = demo::WaitForConnectDialog(*screen_, 0)).has_value(); },
                kStartTimeout, kLookInterval)) {
            return Fail("TavrixMobile's connect dialog did not appear");
        }
        const Clock::time_point pressed = Clock::now();
        demo::PressConnect(*screen_, *dialog);
        const auto showsBoard = [&] {
            const std::optional<demo::WindowArea> view = demo::WaitForViewWindow(*screen_, 0);
            if (!view) {
                return false;
            }
            // The view starts at the desktop's corner, where the board is: the part of it that
            // the board covers.
            const demo::Picture picture = screen_->CaptureWindow(*view);
            const int height = std::min(picture.height, kBoard.y + kBoard.height);
            const int width = std::min(picture.width, kBoard.x + kBoard.width);
            for (int y = kBoard.y; y < height; ++y) {
                for (int x = kBoard.x; x < width; ++x) {
                    if (!Near(picture.At(x, y), kBoardColour)) {
                        return false;
                    }
                }
            }
            return !picture.Empty();
        };
        if (!bench::WaitUntil(showsBoard, kStartTimeout, 1ms)) {
            return Fail("TavrixMobile's view did not come to show the desktop");
        }
        mobileSignInMs_.push_back(MsBetween(pressed, Clock::now()));
        return true;
    }

    // The Tavrix page's timed sign-ins over TLS and plain, then both pages open.
    bool OpenPages() {
        const std::string address = "127.0.0.1:" + std::to_string(tavrixPort_) + "/";
        pages_.emplace(
            "https://" + address, "http://" + address, password_,
            "http://127.0.0.1:" + std::to_string(novncPort_) +
                "/vnc.html?autoconnect=true&resize=scale&reconnect=false&host=127.0.0.1&port=" +
                std::to_string(novncPort_),
            kBoard, kBoardColour, kSignIns, work_.Path());
        // From the navigation's start and from the WebSocket's creation, over TLS and plain.
        std::vector<double> fromLoad[2];
        std::vector<double> fromSocket[2];
        for (int n = 0; n < 2 * kSignIns; ++n) {
            const auto line = pages_->WaitFor("signin-time ", kSignInsTimeout);
            char scheme[8] = "";
            double load = 0;
            double socket = 0;
            if (!line ||
                std::sscanf(line->c_str(), "%*s %7s %lf %lf", scheme, &load, &socket) != 3) {
                return Fail("the Tavrix page did not get through its timed sign-ins");
            }
            const int plain = std::string(scheme) == "plain" ? 1 : 0;
            fromLoad[plain].push_back(load);
            fromSocket[plain].push_back(socket);
        }
        double signIn[2] = {};
        for (int page = 0; page < 2; ++page) {
            const auto line =
                pages_->WaitFor(std::string("signin ") + kPageNames[page], kStartTimeout);
            if (!line || std::sscanf(line->c_str(), "%*s %*s %lf", &signIn[page]) != 1) {
                return Fail("the pages did not both show the desktop");
            }
        }
        const auto ready = pages_->WaitFor("ready ", kStartTimeout);
        double roundTrips[2] = {};
        if (!ready || std::sscanf(ready->c_str(), "ready %d %d %lf %lf", &view_.width,
                                  &view_.height, &roundTrips[0], &roundTrips[1]) != 4) {
            return Fail("the pages did not get ready");
        }
        if (view_.width < kBoard.x + kBoard.width || view_.height < kBoard.y + kBoard.height) {
            return Fail("the Tavrix page shows " + std::to_string(view_.width) + " x " +
                        std::to_string(view_.height) +
                        " of the desktop, less than the board the squares go on");
        }
        std::printf(
            "tavrix_phone_bench: pages in headless Chromium at 390 x 844 CSS pixels, 3 device "
            "pixels each, touch; the Tavrix page's view %d x %d from the desktop's corner, "
            "noVNC's %d x %d scaled; clocks matched within %.2f and %.2f ms\n",
            view_.width, view_.height, kDesktopWidth, kDesktopHeight, roundTrips[0] / 2,
            roundTrips[1] / 2);
        PrintFigure("phone_signin_ms", signIn[0], signIn[1]);
        PrintFigure("phone_mobile_signin_ms", Median(mobileSignInMs_), std::nullopt);
        // Over TLS beside plain, TLS first.
        PrintFigure("phone_tls_signin_load_ms", Median(fromLoad[0]), Median(fromLoad[1]));
        PrintFigure("phone_tls_signin_socket_ms", Median(fromSocket[0]), Median(fromSocket[1]));
        return true;
    }

    double ServerCpu(int side) const {
        const pid_t first = side == 0 ? server_->Pid() : vncServer_->Pid();
        double seconds = bench::GroupCpuSeconds(first).value_or(0);
        if (side == 1) {
            seconds += bench::GroupCpuSeconds(websockify_->Pid()).value_or(0);
        }
        return seconds;
    }

    // The span of small changes in four parts, the Tavrix page over wss://, ws://, ws:// and
    // wss:// in turn, so that a change in the machine's load over the run falls on both alike;
    // the whole views and view moves come after the first part, on the page over wss://. noVNC's
    // page looks for the squares in every part, so that the machine is as busy in each.
    bool MeasureSpans(int seconds) {
        const auto part = std::chrono::milliseconds(seconds * 1000 / 4);
        std::cout << "tavrix_phone_bench: " << seconds << " s of " << kSquare << " x " << kSquare
                  << " squares in four parts of " << part.count() / 1000.0
                  << " s, the Tavrix page over wss://, ws://, ws://, wss://, " << kMinGapMs
                  << " to " << kMaxGapMs << " ms apart on a board of the benchmark's own ("
                  << kBoard.width << " x " << kBoard.height
                  << " at the corner), xclock moved every " << kWindowMoveEvery.count() << " s"
                  << std::endl;
        SpanFigures parts[4][2];
        if (!MeasureSpan(part, parts[0]) || !MeasureWholeViews() || !MeasureViewMoves() ||
            !Reopen("plain") || !MeasureSpan(part, parts[1]) || !MeasureSpan(part, parts[2]) ||
            !Reopen("tls") || !MeasureSpan(part, parts[3])) {
            return false;
        }
        const SpanFigures tavrix = SpanFigures::Sum(parts[0][0], parts[3][0]);
        const SpanFigures novnc = SpanFigures::Sum(parts[0][1], parts[3][1]);
        const SpanFigures plain = SpanFigures::Sum(parts[1][0], parts[2][0]);
        PrintSpan("phone_", tavrix, novnc);
        PrintSpan("phone_tls_", tavrix, plain);
        PrintFigure("phone_tls_wire_per_payload", tavrix.WirePerPayload(), plain.WirePerPayload(),
                    3);
        return true;
    }

    void PrintSpan(const std::string& prefix, const SpanFigures& first, const SpanFigures& second) {
        PrintFigure(prefix + "change_median_ms", Median(first.latencies), Median(second.latencies));
        PrintFigure(prefix + "change_p95_ms", Percentile95(first.latencies),
                    Percentile95(second.latencies));
        PrintFigure(prefix + "change_count", first.Shown(), second.Shown(), 0);
        PrintFigure(prefix + "change_missed", first.missed, second.missed, 0);
        PrintFigure(prefix + "kbytes_per_minute", first.KbytesPerMinute(),
                    second.KbytesPerMinute());
        PrintFigure(prefix + "wire_kbytes_per_minute", first.WireKbytesPerMinute(),
                    second.WireKbytesPerMinute());
        PrintFigure(prefix + "page_cpu_percent", first.PageCpuPercent(), second.PageCpuPercent(),
                    2);
        PrintFigure(prefix + "server_cpu_percent", first.ServerCpuPercent(),
                    second.ServerCpuPercent(), 2);
    }

    // The Tavrix page closed and opened anew over scheme, "tls" or "plain"; it must show the
    // same view as before.
    bool Reopen(const std::string& scheme) {
        const demo::WindowArea before = view_;
        // The board plain again, without the squares of the span before: the first picture.
        painter_->PaintOnBoard(kBoard, kBoardColour);
        const auto reopened = pages_->Send("reopen " + scheme)
                                  ? pages_->WaitFor("reopened ", kStartTimeout)
                                  : std::nullopt;
        if (!reopened ||
            std::sscanf(reopened->c_str(), "reopened %d %d", &view_.width, &view_.height) != 2) {
            return Fail("the Tavrix page did not show the desktop again over " + scheme);
        }
        if (view_.width != before.width || view_.height != before.height) {
            return Fail("the Tavrix page shows a view of another size over " + scheme);
        }
        return true;
    }

    // The squares over the span, with the pages' bytes and processor time and the servers',
    // into figures, one for each page.
    bool MeasureSpan(std::chrono::milliseconds length, SpanFigures (&figures)[2]) {
        // Each span starts from the same place on xclock's path, so that both see the same moves.
        painter_->MoveWindow(kMovedTitle, kWindowPath[0].first, kWindowPath[0].second);
        pages_->Pump(std::chrono::duration_cast<std::chrono::milliseconds>(kSettle));
        std::mt19937 random(kSeed);
        std::vector<std::pair<int, int>> cells;
        std::uniform_int_distribution<int> gap(kMinGapMs, kMaxGapMs);
        std::uniform_int_distribution<int> offset(0, kCell - kSquare);
        std::map<int, Clock::time_point> painted;
        double cpuBefore[2] = {ServerCpu(0), ServerCpu(1)};
        const int ports[2] = {tavrixPort_, novncPort_};
        std::optional<bench::ConnectionBytes> sentBefore[2];
        for (int page = 0; page < 2; ++page) {
            sentBefore[page] = bench::BytesSentFromPort(ports[page]);
        }
        if (!pages_->Send("span start")) {
            return Fail("the pages' driver has ended");
        }
        const Clock::time_point start = Clock::now();
        const Clock::time_point end = start + length;
        Clock::time_point nextPaint = start;
        Clock::time_point nextMove = start + kWindowMoveEvery;
        std::size_t pathStep = 0;
        // The squares' numbers, and so their colours and watches, go on from the part before:
        // a square never looks like one the canvas may still show.
        for (int& n = squaresPainted_; Clock::now() < end && !bench::StopRequested();) {
            const Clock::time_point now = Clock::now();
            if (now >= nextMove) {
                pathStep = (pathStep + 1) % kWindowPath.size();
                painter_->MoveWindow(kMovedTitle, kWindowPath[pathStep].first,
                                     kWindowPath[pathStep].second);
                nextMove += kWindowMoveEvery;
            }
            if (now >= nextPaint) {
                if (cells.empty()) {
                    cells = FreshBoard(random);
                }
                const auto [cx, cy] = cells.back();
                cells.pop_back();
                const bench::DesktopRect square{cx + offset(random), cy + offset(random), kSquare,
                                                kSquare};
                const std::uint32_t colour = SquareColour(n);
                if (!Watch(n, "both", square, 1, Hex(colour))) {
                    return Fail("the pages did not take a watch");
                }
                painted[n] = Clock::now();
                painter_->PaintOnBoard(square, colour);
                ++n;
                nextPaint = Clock::now() + std::chrono::milliseconds(gap(random));
            }
            pages_->Pump(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(Clock::now(), std::min(nextPaint, nextMove)) - Clock::now()));
        }
        if (!pages_->Send("span stop")) {
            return Fail("the pages' driver has ended");
        }
        const double cpuAfter[2] = {ServerCpu(0), ServerCpu(1)};
        std::optional<bench::ConnectionBytes> sentAfter[2];
        for (int page = 0; page < 2; ++page) {
            sentAfter[page] = bench::BytesSentFromPort(ports[page]);
        }
        const double spanSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        PageSpan spans[2];
        for (int page = 0; page < 2; ++page) {
            const auto line =
                pages_->WaitFor(std::string("span ") + kPageNames[page], kStartTimeout);
            if (!line || std::sscanf(line->c_str(), "%*s %*s %lf %lf %lf", &spans[page].bytes,
                                     &spans[page].taskSeconds, &spans[page].wallSeconds) != 3) {
                return Fail("the pages did not say what they counted");
            }
        }
        // The squares painted last are given their time too.
        pages_->Pump(kWatchEnd);
        std::vector<double> latencies[2];
        for (int page = 0; page < 2; ++page) {
            const std::string prefix = std::string("seen ") + kPageNames[page] + ' ';
            while (const auto line = pages_->Take(prefix)) {
                int id = 0;
                long long nanoseconds = 0;
                if (std::sscanf(line->c_str(), "%*s %*s %d %lld", &id, &nanoseconds) != 2 ||
                    painted.count(id) == 0) {
                    continue;
                }
                const double ms = MsBetween(
                    painted[id], Clock::time_point(std::chrono::nanoseconds(nanoseconds)));
                if (ms <= std::chrono::duration<double, std::milli>(kShownWithin).count()) {
                    latencies[page].push_back(ms);
                }
            }
        }
        for (int page = 0; page < 2; ++page) {
            SpanFigures& figure = figures[page];
            figure.missed = static_cast<double>(painted.size() - latencies[page].size());
            figure.latencies = std::move(latencies[page]);
            figure.seconds = spanSeconds;
            figure.pageSeconds = spans[page].wallSeconds;
            figure.payloadBytes = spans[page].bytes;
            figure.pageTaskSeconds = spans[page].taskSeconds;
            figure.serverCpuSeconds = cpuAfter[page] - cpuBefore[page];
            if (sentBefore[page] && sentAfter[page] && !sentAfter[page]->empty()) {
                figure.wireBytes = bench::BytesSentBetween(*sentBefore[page], *sentAfter[page]);
            }
        }
        pages_->Take("stopped");
        return !bench::StopRequested();
    }

    // The board's cells in a random order, the board plain again.
    std::vector<std::pair<int, int>> FreshBoard(std::mt19937& random) {
        painter_->PaintOnBoard(kBoard, kBoardColour);
        std::vector<std::pair<int, int>> cells;
        for (int y = kBoard.y; y + kCell <= kBoard.y + kBoard.height; y += kCell) {
            for (int x = kBoard.x; x + kCell <= kBoard.x + kBoard.width; x += kCell) {
                cells.emplace_back(x, y);
            }
        }
        std::shuffle(cells.begin(), cells.end(), random);
        return cells;
    }

    bool Watch(int id, const std::string& pages, const bench::DesktopRect& area, int step,
               const std::string& look) {
        std::ostringstream command;
        command << "watch " << id << ' ' << pages << ' ' << area.x << ' ' << area.y << ' '
                << area.width << ' ' << area.height << ' ' << step << ' ' << kTolerance << ' '
                << look;
        return pages_->Send(command.str()) &&
               pages_->WaitFor("armed " + std::to_string(id), kStartTimeout).has_value();
    }

    // When the page said its canvas showed watch id, or nothing when it did not within the
    // watch's time.
    std::optional<Clock::time_point> Sighting(int page, int id) {
        const std::string seen =
            std::string("seen ") + kPageNames[page] + ' ' + std::to_string(id) + ' ';
        const std::string missed =
            std::string("missed ") + kPageNames[page] + ' ' + std::to_string(id);
        const Clock::time_point end = Clock::now() + kWatchEnd + 1s;
        while (Clock::now() < end && !bench::StopRequested()) {
            if (const auto line = pages_->Take(seen)) {
                return Clock::time_point(
                    std::chrono::nanoseconds(std::stoll(line->substr(seen.size()))));
            }
            if (pages_->Take(missed)) {
                return std::nullopt;
            }
            pages_->Pump(10ms);
        }
        return std::nullopt;
    }

    // A new colour over the whole part each page shows, in turn, until every sampled pixel of
    // it shows that colour.
    bool MeasureWholeViews() {
        const bench::DesktopRect wholeViews[2] = {{0, 0, view_.width, view_.height},
                                                  {0, 0, kDesktopWidth, kDesktopHeight}};
        int id = 100000;
        for (int n = 0; n < 2 * kWholeViewChanges && !bench::StopRequested(); ++n, ++id) {
            const int page = n % 2;
            const std::uint32_t colour = WholeViewColour(n);
            if (!Watch(id, kPageNames[page], wholeViews[page], kSampleStep, Hex(colour))) {
                return Fail("the pages did not take a watch");
            }
            const Clock::time_point painted = Clock::now();
            painter_->ShowCover(wholeViews[page], colour);
            const auto seen = Sighting(page, id);
            if (!seen) {
                return Fail(std::string("the ") + kPageNames[page] +
                            " page did not show a whole-view change within " +
                            std::to_string(kWatchEnd.count()) + " ms");
            }
            wholeViewMs_[page].push_back(MsBetween(painted, *seen));
            painter_->HideCoverAndTiles();
            pages_->Pump(std::chrono::duration_cast<std::chrono::milliseconds>(kSettle));
        }
        PrintFigure("phone_whole_view_median_ms", Median(wholeViewMs_[0]), Median(wholeViewMs_[1]));
        PrintFigure("phone_whole_view_p95_ms", Percentile95(wholeViewMs_[0]),
                    Percentile95(wholeViewMs_[1]));
        PrintFigure("phone_whole_view_count", static_cast<double>(wholeViewMs_[0].size()),
                    static_cast<double>(wholeViewMs_[1].size()), 0);
        return !bench::StopRequested();
    }

    // The Tavrix page's view dragged 48 pixels right and back by two fingers over tiles, until
    // it shows them at the new place; one move to warm up. Set beside noVNC's whole-view change,
    // as noVNC shows all of the desktop and has no view to move.
    bool MeasureViewMoves() {
        const auto roundUp = [](int length) {
            return (length + bench::kTileEdge - 1) / bench::kTileEdge * bench::kTileEdge;
        };
        painter_->ShowTiles({0, 0, roundUp(view_.width + kMoveCss), roundUp(view_.height)});
        const bench::DesktopRect view{0, 0, view_.width, view_.height};
        int id = 200000;
        if (!Watch(id, "tavrix", view, kSampleStep, "tiles:0:0") || !Sighting(0, id)) {
            return Fail("the Tavrix page did not come to show the tiles");
        }
        std::vector<double> moves;
        for (int n = 0; n <= kViewMoves && !bench::StopRequested(); ++n) {
            ++id;
            const bool right = n % 2 == 0;
            std::ostringstream command;
            command << "move " << id << ' ' << (right ? -kMoveCss : kMoveCss) << ' '
                    << (right ? kMoveCss : 0) << " 0";
            const auto line =
                pages_->Send(command.str())
                    ? pages_->WaitFor("moved " + std::to_string(id) + ' ', kStartTimeout)
                    : std::nullopt;
            double ms = 0;
            if (!line || std::sscanf(line->c_str(), "%*s %*s %lf", &ms) != 1) {
                return Fail("the Tavrix page's view did not move and show the tiles right");
            }
            if (n > 0) {
                moves.push_back(ms);
            }
            pages_->Pump(std::chrono::duration_cast<std::chrono::milliseconds>(kSettle));
        }
        painter_->HideCoverAndTiles();
        PrintFigure("phone_view_move_median_ms", Median(moves), Median(wholeViewMs_[1]));
        PrintFigure("phone_view_move_p95_ms", Percentile95(moves), Percentile95(wholeViewMs_[1]));
        PrintFigure("phone_view_move_count", static_cast<double>(moves.size()), std::nullopt, 0);
        return !bench::StopRequested();
    }

    // True once the program has written text to its log; false at once when it has ended
    // (not installed, say) rather than after the whole start timeout.
    bool WaitForLog(bench::ChildProcess& program, const std::string& log, const std::string& text) {
        const auto written = [&] {
            return bench::FileText(work_.Path() / log).find(text) != std::string::npos;
        };
        return bench::WaitUntil([&] { return written() || !program.Running(); }, kStartTimeout,
                                kLookInterval) &&
               written();
    }

    // Says what went wrong and what the programs said; nothing on a stop, which was asked for.
    bool Fail(const std::string& what) {
        if (bench::StopRequested()) {
            return false;
        }
        std::cerr << "tavrix_phone_bench: " << what << '\n';
        for (const char* log : {"server.log", "client.log", "x11vnc.log", "websockify.log",
                                "pages.log", "program-0.log", "program-1.log", "program-2.log"}) {
            const std::string text = bench::FileText(work_.Path() / log);
            if (!text.empty()) {
                std::cerr << "--- " << log << ":\n" << text;
            }
        }
        return false;
    }

    test::TempFolder work_;
    bench::VirtualDisplay desktop_;
    bench::VirtualDisplay handheld_;
    std::optional<bench::PhoneDesktop> painter_;
    std::optional<demo::XSession> screen_;
    std::vector<std::unique_ptr<bench::ChildProcess>> programs_;
    std::optional<bench::ChildProcess> server_;
    std::optional<bench::ChildProcess> vncServer_;
    std::optional<bench::ChildProcess> websockify_;
    std::optional<bench::PhonePages> pages_;
    std::string password_;
    int tavrixPort_ = 0;
    int novncPort_ = 0;
    std::vector<double> mobileSignInMs_;
    demo::WindowArea view_;
    std::vector<double> wholeViewMs_[2];
    int squaresPainted_ = 0;
};

std::optional<int> ParseSeconds(int argc, char** argv) {
    int seconds = 60;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument != "--phone-seconds" || i + 1 == argc) {
            return std::nullopt;
        }
        std::istringstream text(argv[++i]);
        if (!(text >> seconds) || !text.eof() || seconds < kMinSeconds || seconds > kMaxSeconds) {
            return std::nullopt;
        }
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<int> seconds = ParseSeconds(argc, argv);
    if (!seconds) {
        std::cerr << "usage: tavrix_phone_bench [--phone-seconds N]   (N from " << kMinSeconds
                  << " to " << kMaxSeconds << ", default 60)\n";
        return 2;
    }
    bench::CatchStopSignals();
    int status = 0;
    {
        PhoneRun run;
        status = run.Run(*seconds) ? 0 : 1;
    }
    bench::EndByStopSignal();
    return status;
}
