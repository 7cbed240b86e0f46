// tavrix_latency_bench: the time from a change on the desktop to the changed pixels in
// TavrixMobile's view, with both real programs, the server at its default settings.
//
// TavrixServer serves one Xvfb display; TavrixMobile shows its view on another and connects as
// its user would. Then, again and again, a small square of a new colour is painted at another
// place inside the view on the desktop, and the view window is looked at (those pixels, through
// XGetImage, about every millisecond) until it shows that colour. Prints the median, the 95th
// percentile and the extremes.
//
//   tavrix_latency_bench [--changes N]     N from 50 to 10000, default 100
//
// Exit status 0 when every change reached the view within 5 s. Whatever was started is
// stopped at the end, on a failure and on SIGINT, SIGTERM or SIGHUP.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "client_window.h"
#include "latency_figures.h"
#include "program_folders.h"
#include "root_painter.h"
#include "server_settings.h"
#include "stop_signals.h"
#include "temp_folder.h"
#include "virtual_display.h"
#include "x_session.h"

namespace {

using namespace tavrix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kDesktopWidth = 1024;
constexpr int kDesktopHeight = 768;
constexpr int kHandheldWidth = 800;
constexpr int kHandheldHeight = 600;
constexpr std::uint32_t kBackground = 0x3A6EA5;
constexpr int kPatch = 8;  // edge of the square painted for one change
// The first changes meet caches and lazy set-up on both sides; they are made but not counted.
constexpr int kWarmUpChanges = 5;
constexpr int kMinChanges = 50;
constexpr int kMaxChanges = 10000;
constexpr auto kStartTimeout = 30s;
constexpr auto kChangeTimeout = 5s;
constexpr auto kLookInterval = 1ms;
constexpr auto kWindowLookInterval = 20ms;
// Pauses between changes spread over more than a frame interval and a client tick, so that
// the changes do not fall at one phase of either timer.
constexpr int kMinPauseMs = 10;
constexpr int kMaxPauseMs = 60;

// The colour of change i: never the background and never an earlier change's (40503 is odd,
// so i * 40503 modulo 65536 repeats no value for fewer than 65536 changes). The view cannot
// show it before it has arrived.
std::uint32_t ChangeColour(int i) {
    return 0xFF0000 | ((static_cast<std::uint32_t>(i) * 40503u) & 0xFFFF);
}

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

std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string RandomPassword() {
    static constexpr char kLetters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
    std::string password;
    for (int i = 0; i < 16; ++i) {
        password += kLetters[pick(device)];
    }
    return password;
}

// What the run has started, in the order it must be stopped in reverse: the displays outlive
// the programs and the connections to them, and the folder outlives everything.
class LatencyRun {
public:
    LatencyRun()
        : desktop_(kDesktopWidth, kDesktopHeight, work_.Path() / "xvfb-desktop.log"),
          handheld_(kHandheldWidth, kHandheldHeight, work_.Path() / "xvfb-handheld.log") {}

    bool Run(int changes) {
        if (!desktop_.Started() || !handheld_.Started()) {
            return Fail("Xvfb did not start (scripts/install-deps installs it)");
        }
        painter_.emplace(desktop_.Name());
        screen_.emplace(handheld_.Name());
        if (!painter_->Opened() || !screen_->Opened()) {
            return Fail("cannot open the virtual displays (or they lack XTEST)");
        }
        painter_->Fill(0, 0, kDesktopWidth, kDesktopHeight, kBackground);
        return StartServer() && StartClient() && Connect() && Measure(changes);
    }

private:
    bool StartServer() {
        const std::filesystem::path folder = work_.Path() / "server";
        const int port = bench::FreeTcpPort();
        const std::string password = RandomPassword();
        const auto settings =
            port == 0 ? std::nullopt : bench::PrepareServerFolder(folder, port, password);
        if (!settings || !bench::PrepareClientFolder(work_.Path() / "client", port, password)) {
            return Fail("cannot prepare the programs' folders in " + work_.Path().string());
        }
        std::cout << "tavrix_latency_bench: server at block size " << settings->blockSize
                  << ", frame interval " << settings->frameInterval << " ms, "
                  << settings->maxBlocksPerFrame << " block(s) per frame, "
                  << (settings->useJpeg != 0 ? "JPEG" : "PNG") << '\n';
        server_.emplace(
            std::vector<std::string>{(folder / "TavrixServer").string()},
            std::vector<std::string>{"DISPLAY=" + desktop_.Name(), "QT_QPA_PLATFORM=offscreen"},
            work_.Path() / "server.log");
        return bench::WaitUntil(
                   [&] {
                       return FileText(work_.Path() / "server.log").find("Listening.") !=
                              std::string::npos;
                   },
                   kStartTimeout, kWindowLookInterval) ||
               Fail("TavrixServer did not start listening");
    }

    bool StartClient() {
        client_.emplace(
            std::vector<std::string>{(work_.Path() / "client" / "TavrixMobile").string()},
            std::vector<std::string>{"DISPLAY=" + handheld_.Name(), "QT_QPA_PLATFORM=xcb"},
            work_.Path() / "client.log");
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

    bool Measure(int changes) {
        std::cout << "tavrix_latency_bench: view " << view_.width << " x " << view_.height << ", "
                  << kPatch << " x " << kPatch << " pixels a change, " << changes
                  << " changes counted after " << kWarmUpChanges << " to warm up\n";
        std::mt19937 random(20261215);
        std::uniform_int_distribution<int> placeX(0, view_.width - kPatch);
        std::uniform_int_distribution<int> placeY(0, view_.height - kPatch);
        std::uniform_int_distribution<int> pauseMs(kMinPauseMs, kMaxPauseMs);
        std::vector<double> samplesMs;
        for (int i = 0; i < kWarmUpChanges + changes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
            const int x = placeX(random);
            const int y = placeY(random);
            const std::uint32_t colour = ChangeColour(i);
            // Taken before the paint: the figure never leaves the paint out.
            const auto changed = Clock::now();
            painter_->Fill(x, y, kPatch, kPatch, colour);
            const bool shown = bench::WaitUntil(
                [&] {
                    return AllPixels(
                        screen_->CaptureScreen(view_.x + x, view_.y + y, kPatch, kPatch), colour);
                },
                kChangeTimeout, kLookInterval);
            const std::chrono::duration<double, std::milli> latency = Clock::now() - changed;
            if (bench::StopRequested()) {
                return false;
            }
            if (!shown) {
                return Fail("change " + std::to_string(i) + " at (" + std::to_string(x) + ", " +
                            std::to_string(y) + ") did not reach the view within " +
                            std::to_string(kChangeTimeout.count()) + " s");
            }
            if (i >= kWarmUpChanges) {
                samplesMs.push_back(latency.count());
            }
        }
        const bench::LatencyFigures figures = bench::Summarize(samplesMs);
        std::printf("changes %zu\nmedian_ms %.1f\np95_ms %.1f\nmin_ms %.1f\nmax_ms %.1f\n",
                    samplesMs.size(), figures.medianMs, figures.p95Ms, figures.minMs,
                    figures.maxMs);
        return true;
    }

    // Says what went wrong and what the programs said; nothing on a stop, which was asked for.
    bool Fail(const std::string& what) {
        if (bench::StopRequested()) {
            return false;
        }
        std::cerr << "tavrix_latency_bench: " << what << '\n';
        for (const char* log : {"server.log", "client.log"}) {
            const std::string text = FileText(work_.Path() / log);
            if (!text.empty()) {
                std::cerr << "--- " << log << ":\n" << text;
            }
        }
        return false;
    }

    test::TempFolder work_;
    bench::VirtualDisplay desktop_;
    bench::VirtualDisplay handheld_;
    std::optional<bench::RootPainter> painter_;
    std::optional<demo::XSession> screen_;
    std::optional<bench::ChildProcess> server_;
    std::optional<bench::ChildProcess> client_;
    demo::WindowArea view_;
};

std::optional<int> ChangesFromArguments(int argc, char** argv) {
    if (argc == 1) {
        return 100;
    }
    if (argc != 3 || std::string(argv[1]) != "--changes") {
        return std::nullopt;
    }
    std::istringstream text(argv[2]);
    int changes = 0;
    if (!(text >> changes) || !text.eof() || changes < kMinChanges || changes > kMaxChanges) {
        return std::nullopt;
    }
    return changes;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<int> changes = ChangesFromArguments(argc, argv);
    if (!changes) {
        std::cerr << "usage: tavrix_latency_bench [--changes N]   (N from " << kMinChanges << " to "
                  << kMaxChanges << ", default 100)\n";
        return 2;
    }
    bench::CatchStopSignals();
    int status = 0;
    {
        LatencyRun run;
        status = run.Run(*changes) ? 0 : 1;
    }
    bench::EndByStopSignal();
    return status;
}
