// tavrix_latency_bench: TavrixServer and TavrixMobile measured beside a VNC peer (x11vnc and
// TigerVNC's viewer), all real programs, both servers at their defaults, on one desktop.
//
// Both servers serve one Xvfb display; TavrixMobile shows its view on a second and the VNC
// viewer on a third, x11vnc limited to the same rectangle of the desktop as TavrixMobile's
// view, shown at 1:1. Each measure alternates between the two:
//   - a small square of a new colour painted at a random place in the view, until the viewer
//     window shows it (those pixels through XGetImage, about every millisecond);
//   - a new colour over the whole view, until the viewer shows all of it;
//   - each server's processor time over 20 s with nothing changing, then with a small square
//     changing 40 times a second;
//   - for TavrixMobile alone, a move of its view (Alt + Right, Alt + Left), until the view
//     shows the desktop at its new place; the VNC viewer shows its whole desktop and has no
//     view to move.
// The small squares also go, in the same turn, to the browser client in headless Chromium,
// signed in to a second TavrixServer on the same desktop with a view of TavrixMobile's size,
// until its canvas shows them (looked at from inside the page on every animation frame).
// Then TavrixServer alone, serving a headless sway (software rendering) through its wlroots back
// end to TavrixMobile: the same small squares, whole-view changes and processor time, painted by
// a window of the benchmark's own that covers sway's output.
// Prints one line a figure: its name, Tavrix's value, the VNC peer's ("-" when it has none);
// the sway row's figures are named sway_*.
//
//   tavrix_latency_bench [--changes N] [--sway-only]     N from 50 to 10000, default 100
//
// Exit status 0 when every change reached the views within 5 s. Whatever was started is
// stopped at the end, on a failure and on SIGINT, SIGTERM or SIGHUP.
#include <QColor>
#include <QCoreApplication>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "browser_view.h"
#include "child_process.h"
#include "client_window.h"
#include "latency_figures.h"
#include "peer_measures.h"
#include "program_folders.h"
#include "root_painter.h"
#include "server_settings.h"
#include "stop_signals.h"
#include "sway_session.h"
#include "temp_folder.h"
#include "virtual_display.h"
#include "wayland_painter.h"
#include "x_session.h"

namespace {

using namespace tavrix;
using namespace std::chrono_literals;

constexpr int kDesktopWidth = 1024;
constexpr int kDesktopHeight = 768;
constexpr int kHandheldWidth = 800;
constexpr int kHandheldHeight = 600;
constexpr std::uint32_t kBackground = 0x3A6EA5;
// Painted at the desktop's top-left corner to find where the VNC viewer shows it.
constexpr std::uint32_t kMarker = 0xF0E010;
constexpr int kMarkerEdge = 4;
constexpr int kPatch = 8;  // edge of the square painted for one change
constexpr int kWholeViewChanges = 20;
constexpr int kViewMoves = 20;
constexpr auto kCpuSpan = 20s;
constexpr int kBusyChangesPerSecond = 40;
constexpr int kMinChanges = 50;
constexpr int kMaxChanges = 10000;
constexpr auto kStartTimeout = 30s;
constexpr auto kWindowLookInterval = 20ms;

bool AllPixels(const demo::Picture& picture, std::uint32_t colour) {
    if (picture.Empty()) {
        return false;
    }
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (picture.At(x, y) != colour) {
                return false;
            }
        }
    }
    return true;
}

// The first pixel of the colour, line by line from the top; nothing when none shows.
std::optional<std::pair<int, int>> FindColour(const demo::Picture& picture, std::uint32_t colour) {
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (picture.At(x, y) == colour) {
                return std::make_pair(x, y);
            }
        }
    }
    return std::nullopt;
}

// One figure for both peers, "-" where a peer has none.
void PrintFigure(const char* name, std::optional<double> tavrix, std::optional<double> vnc,
                 int decimals = 1) {
    const auto text = [decimals](std::optional<double> value) {
        char buffer[32] = "-";
        if (value) {
            std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, *value);
        }
        return std::string(buffer);
    };
    std::printf("%s %s %s\n", name, text(tavrix).c_str(), text(vnc).c_str());
}

void PrintLatencies(const char* name, const std::vector<double>& tavrix,
                    const std::vector<double>& vnc) {
    const bench::LatencyFigures ours = bench::Summarize(tavrix);
    const bench::LatencyFigures theirs = bench::Summarize(vnc);
    const std::string prefix = name;
    std::printf("%s_count %zu %zu\n", name, tavrix.size(), vnc.size());
    PrintFigure((prefix + "_median_ms").c_str(), ours.medianMs, theirs.medianMs);
    PrintFigure((prefix + "_p95_ms").c_str(), ours.p95Ms, theirs.p95Ms);
    PrintFigure((prefix + "_max_ms").c_str(), ours.maxMs, theirs.maxMs);
}

// A figure only Tavrix has: the VNC peer's column shows "-".
void PrintOwnLatencies(const char* name, const std::vector<double>& samples) {
    const bench::LatencyFigures figures = bench::Summarize(samples);
    const std::string prefix = name;
    std::printf("%s_count %zu -\n", name, samples.size());
    PrintFigure((prefix + "_median_ms").c_str(), figures.medianMs, std::nullopt);
    PrintFigure((prefix + "_p95_ms").c_str(), figures.p95Ms, std::nullopt);
    PrintFigure((prefix + "_max_ms").c_str(), figures.maxMs, std::nullopt);
}

// What the run has started, in the order it must be stopped in reverse: the displays outlive
// the programs and the connections to them, and the folder outlives everything.
class LatencyRun {
public:
    LatencyRun() : handheld_(kHandheldWidth, kHandheldHeight, work_.Path() / "xvfb-handheld.log") {}

    // Everything, or the sway row alone. TavrixMobile's screen serves both rows in turn.
    bool Run(int changes, bool swayOnly) {
        password_ = bench::RandomPassword();
        if (!handheld_.Started()) {
            return Fail("Xvfb did not start (scripts/install-deps installs it)");
        }
        screen_.emplace(handheld_.Name());
        if (!screen_->Opened()) {
            return Fail("cannot open the virtual displays (or they lack XTEST)");
        }
        if (!swayOnly && !RunBesideVnc(changes)) {
            return false;
        }
        StopBesideVnc();
        return RunOnSway(changes);
    }

private:
    bool RunBesideVnc(int changes) {
        desktop_.emplace(kDesktopWidth, kDesktopHeight, work_.Path() / "xvfb-desktop.log");
        vncScreen_.emplace(kHandheldWidth, kHandheldHeight, work_.Path() / "xvfb-vnc.log");
        if (!desktop_->Started() || !vncScreen_->Started()) {
            return Fail("Xvfb did not start (scripts/install-deps installs it)");
        }
        painter_.emplace(desktop_->Name());
        vncView_.emplace(vncScreen_->Name());
        if (!painter_->Opened() || !vncView_->Opened()) {
            return Fail("cannot open the virtual displays (or they lack XTEST)");
        }
        painter_->Fill(0, 0, kDesktopWidth, kDesktopHeight, kBackground);
        return StartServer("server", "client", {"DISPLAY=" + desktop_->Name()}) &&
               StartClient("client") && Connect() && StartVnc() && ConnectVnc() && StartBrowser() &&
               Measure(changes);
    }

    // The programs of the X11 row go before the sway row begins, so that they cost it nothing.
    void StopBesideVnc() {
        browser_.reset();
        webServer_.reset();
        vncViewer_.reset();
        vncServer_.reset();
        client_.reset();
        server_.reset();
    }

    // Headless sway with the benchmark's window over all of its output, served by a TavrixServer
    // of its own to a TavrixMobile of its own.
    bool RunOnSway(int changes) {
        if (!test::SwaySession::Installed()) {
            return Fail("sway is not installed (scripts/install-deps installs it)");
        }
        QImage background(kDesktopWidth, kDesktopHeight, QImage::Format_RGB32);
        background.fill(QColor::fromRgb(kBackground));
        sway_.emplace(background);
        if (!sway_->Started()) {
            // As root, sway runs as nobody in a folder under TMPDIR, which nobody must pass.
            return Fail(
                "headless sway did not start (run as root, it runs as nobody: TMPDIR "
                "must be open to nobody)");
        }
        swayPainter_ = std::make_unique<bench::WaylandPainter>(
            sway_->Socket(), kBackground, std::chrono::milliseconds(kStartTimeout));
        if (!swayPainter_->Opened()) {
            return Fail("the benchmark's window on sway: " + swayPainter_->Error());
        }
        if (swayPainter_->Width() != kDesktopWidth || swayPainter_->Height() != kDesktopHeight) {
            return Fail("the benchmark's window on sway is " +
                        std::to_string(swayPainter_->Width()) + " x " +
                        std::to_string(swayPainter_->Height()) + ", not as large as the output");
        }
        return StartServer("sway-server", "sway-client",
                           {"WAYLAND_DISPLAY=" + sway_->Socket(),
                            "XDG_RUNTIME_DIR=" + sway_->Folder().string()}) &&
               ServesWlroots() && PointerAside() && StartClient("sway-client") && Connect() &&
               MeasureOnSway(changes);
    }

    // sway draws the pointer of TavrixServer's virtual pointer into the output, and so into the
    // view: it goes to the desktop's far corner, outside the view.
    bool PointerAside() {
        return sway_->Command("seat seat0 cursor set " + std::to_string(kDesktopWidth - 1) + " " +
                              std::to_string(kDesktopHeight - 1)) ||
               Fail("sway did not move the pointer aside");
    }

    bool ServesWlroots() {
        const std::string log = bench::FileText(work_.Path() / "sway-server.log");
        return log.find("Serving the wlroots compositor") != std::string::npos ||
               Fail("TavrixServer did not take its wlroots back end on sway");
    }

    bool StartServer(const std::string& name, const std::string& clientName,
                     const std::vector<std::string>& desktop) {
        const auto settings = StartTavrixServer(name, server_, desktop);
        if (!settings) {
            return false;
        }
        std::cout << "tavrix_latency_bench: TavrixServer at block size " << settings->blockSize
                  << ", frame interval " << settings->frameInterval << " ms, "
                  << settings->maxBlocksPerFrame << " block(s) per frame, "
                  << (settings->useJpeg != 0 ? "JPEG" : "PNG") << '\n';
        return bench::PrepareClientFolder(work_.Path() / clientName, settings->port, password_) ||
               Fail("cannot prepare TavrixMobile's folder in " + work_.Path().string());
    }

    // A TavrixServer of its own, in the folder `name` at the defaults, serving the desktop the
    // environment entries name and logging to name.log; its settings once it listens.
    std::optional<server::ServerSettings> StartTavrixServer(
        const std::string& name, std::optional<bench::ChildProcess>& server,
        std::vector<std::string> desktop) {
        const std::filesystem::path folder = work_.Path() / name;
        const int port = bench::FreeTcpPort();
        const auto settings =
            port == 0 ? std::nullopt : bench::PrepareServerFolder(folder, port, password_);
        if (!settings) {
            Fail("cannot prepare " + folder.string());
            return std::nullopt;
        }
        desktop.push_back("QT_QPA_PLATFORM=offscreen");
        server.emplace(std::vector<std::string>{(folder / "TavrixServer").string()}, desktop,
                       work_.Path() / (name + ".log"));
        if (!WaitForLog(*server, name + ".log", "Listening.")) {
            Fail("TavrixServer (" + name + ") did not start listening");
            return std::nullopt;
        }
        return settings;
    }

    bool StartClient(const std::string& name) {
        client_.emplace(
            std::vector<std::string>{(work_.Path() / name / "TavrixMobile").string()},
            std::vector<std::string>{"DISPLAY=" + handheld_.Name(), "QT_QPA_PLATFORM=xcb"},
            work_.Path() / (name + ".log"));
        return client_->Started() || Fail("cannot start TavrixMobile");
    }

    // As a user would: Connect in the dialog, then the view, showing the desktop.
    bool Connect() {
        std::optional<demo::WindowArea> dialog;
        if (!bench::WaitUntil(
                [&] { return (dialog = demo::WaitForConnectDialog(*screen_, 0)).has_value(); },
                kStartTimeout, kWindowLookInterval)) {
            return Fail("TavrixMobile's connect dialog did not appear");
        }
        demo::PressConnect(*screen_, *dialog);
        std::optional<demo::WindowArea> view;
        if (!bench::WaitUntil(
                [&] { return (view = demo::WaitForViewWindow(*screen_, 0)).has_value(); },
                kStartTimeout, kWindowLookInterval)) {
            return Fail("TavrixMobile's view did not open");
        }
        view_ = *view;
        if (!bench::WaitUntil([&] { return AllPixels(screen_->CaptureWindow(view_), kBackground); },
                              kStartTimeout, kWindowLookInterval)) {
            return Fail("the view did not come to show the desktop");
        }
        return true;
    }

    // x11vnc at its defaults but for the rectangle TavrixMobile's view shows, on localhost
    // only and without a password; TigerVNC's viewer with no security, as it opens.
    bool StartVnc() {
        const int port = bench::FreeTcpPort();
        if (port == 0) {
            return Fail("no free TCP port for x11vnc");
        }
        const std::string clip =
            std::to_string(view_.width) + "x" + std::to_string(view_.height) + "+0+0";
        vncServer_.emplace(
            std::vector<std::string>{"x11vnc", "-display", desktop_->Name(), "-rfbport",
                                     std::to_string(port), "-localhost", "-nopw", "-clip", clip},
            std::vector<std::string>{}, work_.Path() / "x11vnc.log");
        if (!WaitForLog(*vncServer_, "x11vnc.log", "PORT=" + std::to_string(port))) {
            return Fail(
                "x11vnc did not start listening (scripts/install-deps --bench installs it)");
        }
        std::cout << "tavrix_latency_bench: x11vnc -clip " << clip
                  << ", xtigervncviewer SecurityTypes=None, both otherwise at their defaults\n";
        vncViewer_.emplace(std::vector<std::string>{"xtigervncviewer", "SecurityTypes=None",
                                                    "127.0.0.1::" + std::to_string(port)},
                           std::vector<std::string>{"DISPLAY=" + vncScreen_->Name()},
                           work_.Path() / "viewer.log");
        return vncViewer_->Started() || Fail("cannot start xtigervncviewer");
    }

    // Finds where the viewer shows the desktop's top-left corner by a marker painted there,
    // then waits for it to show the plain background over the whole view.
    bool ConnectVnc() {
        painter_->Fill(0, 0, kMarkerEdge, kMarkerEdge, kMarker);
        std::optional<std::pair<int, int>> corner;
        if (!bench::WaitUntil(
                [&] {
                    corner = FindColour(
                        vncView_->CaptureScreen(0, 0, kHandheldWidth, kHandheldHeight), kMarker);
                    return corner.has_value();
                },
                kStartTimeout, kWindowLookInterval)) {
            return Fail("the VNC viewer did not come to show the desktop");
        }
        vncOrigin_ = *corner;
        painter_->Fill(0, 0, kMarkerEdge, kMarkerEdge, kBackground);
        const auto background = [](int, int) { return kBackground; };
        return bench::WaitUntil(
                   [&] {
                       return bench::ViewShows(VncPeer(), 0, 0, view_.width, view_.height,
                                               background) &&
                              bench::ViewShows(TavrixPeer(), 0, 0, view_.width, view_.height,
                                               background);
                   },
                   kStartTimeout, kWindowLookInterval) ||
               Fail("the viewers do not show the same rectangle of the desktop at 1:1");
    }

    // A second TavrixServer for the browser client, which signs in to it as TavrixMobile has to
    // the first: one client at a time. The page's view is TavrixMobile's.
    bool StartBrowser() {
        const auto settings =
            StartTavrixServer("web-server", webServer_, {"DISPLAY=" + desktop_->Name()});
        if (!settings) {
            return false;
        }
        const std::string url = "https://127.0.0.1:" + std::to_string(settings->port) + "/";
        browser_.emplace(url, password_, view_.width, view_.height, kBackground, work_.Path());
        const std::optional<double> roundTripMs = browser_->WaitReady(kStartTimeout);
        if (!roundTripMs) {
            return Fail(
                "the browser client did not sign in and show the desktop "
                "(scripts/install-deps installs chromium and puppeteer-core)");
        }
        std::printf(
            "tavrix_latency_bench: browser client in headless Chromium, its clock matched "
            "to the benchmark's within %.2f ms\n",
            *roundTripMs / 2);
        return true;
    }

    bench::Peer TavrixPeer() const {
        return {"TavrixMobile", server_->Pid(), &*screen_, view_.x, view_.y};
    }
    bench::Peer VncPeer() const {
        return {"the VNC viewer", vncServer_->Pid(), &*vncView_, vncOrigin_.first,
                vncOrigin_.second};
    }

    bool Measure(int changes) {
        std::cout
            << "tavrix_latency_bench: view " << view_.width << " x " << view_.height << ", "
            << kPatch << " x " << kPatch << " pixels a change, " << changes
            << " changes each counted after 5 to warm up, Tavrix, VNC and the browser in turn\n";
        bench::PeerMeasures measures(*painter_, {TavrixPeer(), VncPeer()}, view_.width,
                                     view_.height);
        const auto squares = measures.SquareChanges(changes, kPatch, &*browser_);
        if (!squares) {
            return Fail(measures.Error());
        }
        PrintLatencies("change", (*squares)[0], (*squares)[1]);
        PrintOwnLatencies("browser_change", (*squares)[2]);
        const auto wholeViews = measures.WholeViewChanges(kWholeViewChanges);
        if (!wholeViews) {
            return Fail(measures.Error());
        }
        PrintLatencies("whole_view", (*wholeViews)[0], (*wholeViews)[1]);
        std::cout << "tavrix_latency_bench: server processor time over " << kCpuSpan.count()
                  << " s, idle and with " << kPatch << " x " << kPatch << " pixels changing "
                  << kBusyChangesPerSecond << " times a second" << std::endl;
        const auto idle = measures.ServerCpu(kCpuSpan, 0);
        PrintFigure("idle_cpu_percent", idle[0], idle[1], 2);
        const auto busy = measures.ServerCpu(kCpuSpan, kBusyChangesPerSecond);
        PrintFigure("busy_cpu_percent", busy[0], busy[1], 2);
        if (bench::StopRequested()) {
            return false;
        }
        screen_->Focus(view_);
        const auto moves = measures.ViewMoves(TavrixPeer(), *screen_, kViewMoves);
        if (!moves) {
            return Fail(measures.Error());
        }
        PrintOwnLatencies("view_move", *moves);
        return true;
    }

    // The sway row: TavrixMobile alone, the same measures as beside VNC.
    bool MeasureOnSway(int changes) {
        std::cout << "tavrix_latency_bench: sway row: headless sway " << SwayVersion()
                  << " (pixman renderer), painted by a window of the benchmark's own over its "
                     "output, TavrixServer's wlroots back end"
                  << std::endl;
        bench::PeerMeasures measures(*swayPainter_, {TavrixPeer()}, view_.width, view_.height);
        const auto squares = measures.SquareChanges(changes, kPatch);
        if (!squares) {
            return Fail(measures.Error());
        }
        PrintOwnLatencies("sway_change", (*squares)[0]);
        const auto wholeViews = measures.WholeViewChanges(kWholeViewChanges);
        if (!wholeViews) {
            return Fail(measures.Error());
        }
        PrintOwnLatencies("sway_whole_view", (*wholeViews)[0]);
        const auto idle = measures.ServerCpu(kCpuSpan, 0);
        PrintFigure("sway_idle_cpu_percent", idle[0], std::nullopt, 2);
        const auto busy = measures.ServerCpu(kCpuSpan, kBusyChangesPerSecond);
        PrintFigure("sway_busy_cpu_percent", busy[0], std::nullopt, 2);
        return !bench::StopRequested();
    }

    // "1.7", as sway --version says it; "?" when it does not.
    static std::string SwayVersion() {
        std::string version = "?";
        if (FILE* pipe = popen("sway --version 2>/dev/null", "r")) {
            char line[128] = {};
            if (std::fgets(line, sizeof(line), pipe) != nullptr) {
                std::istringstream words(line);
                std::string word;
                while (words >> word) {
                    version = word;
                }
            }
            pclose(pipe);
        }
        return version;
    }

    // True once the program has written text to its log; false at once when it has ended
    // (not installed, say) rather than after the whole start timeout.
    bool WaitForLog(bench::ChildProcess& program, const std::string& log, const std::string& text) {
        const auto written = [&] {
            return bench::FileText(work_.Path() / log).find(text) != std::string::npos;
        };
        return bench::WaitUntil([&] { return written() || !program.Running(); }, kStartTimeout,
                                kWindowLookInterval) &&
               written();
    }

    // Says what went wrong and what the programs said; nothing on a stop, which was asked for.
    bool Fail(const std::string& what) {
        if (bench::StopRequested()) {
            return false;
        }
        std::cerr << "tavrix_latency_bench: " << what << '\n';
        for (const char* log :
             {"server.log", "client.log", "x11vnc.log", "viewer.log", "web-server.log",
              "browser.log", "sway-server.log", "sway-client.log"}) {
            const std::string text = bench::FileText(work_.Path() / log);
            if (!text.empty()) {
                std::cerr << "--- " << log << ":\n" << text;
            }
        }
        if (sway_) {
            std::cerr << "--- sway:\n" << sway_->Log();
        }
        return false;
    }

    test::TempFolder work_;
    bench::VirtualDisplay handheld_;
    std::optional<bench::VirtualDisplay> desktop_;
    std::optional<bench::VirtualDisplay> vncScreen_;
    std::optional<bench::RootPainter> painter_;
    std::optional<demo::XSession> screen_;
    std::optional<demo::XSession> vncView_;
    // The compositor outlives the programs served from it and the benchmark's window on it.
    std::optional<test::SwaySession> sway_;
    std::unique_ptr<bench::WaylandPainter> swayPainter_;
    std::optional<bench::ChildProcess> server_;
    std::optional<bench::ChildProcess> client_;
    std::optional<bench::ChildProcess> vncServer_;
    std::optional<bench::ChildProcess> vncViewer_;
    std::optional<bench::ChildProcess> webServer_;
    std::optional<bench::BrowserView> browser_;
    std::string password_;
    demo::WindowArea view_;
    std::pair<int, int> vncOrigin_;
};

struct Arguments {
    int changes = 100;
    bool swayOnly = false;
};

std::optional<Arguments> ParseArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--sway-only") {
            arguments.swayOnly = true;
        } else if (argument == "--changes" && i + 1 < argc) {
            std::istringstream text(argv[++i]);
            if (!(text >> arguments.changes) || !text.eof() || arguments.changes < kMinChanges ||
                arguments.changes > kMaxChanges) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> arguments = ParseArguments(argc, argv);
    if (!arguments) {
        std::cerr << "usage: tavrix_latency_bench [--changes N] [--sway-only]   (N from "
                  << kMinChanges << " to " << kMaxChanges << ", default 100)\n";
        return 2;
    }
    // The sway session runs its commands through QProcess.
    QCoreApplication application(argc, argv);
    bench::CatchStopSignals();
    int status = 0;
    {
        LatencyRun run;
        status = run.Run(arguments->changes, arguments->swayOnly) ? 0 : 1;
    }
    bench::EndByStopSignal();
    return status;
}
