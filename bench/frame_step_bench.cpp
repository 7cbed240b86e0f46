// The frame step on an unchanged view: capture from memory, comparison with the previous frame
// and a scheduler pass that finds nothing due. The limit it is measured against is memcmp of the
// view's bytes, timed in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "capture_session.h"
#include "client_link.h"
#include "memory_capture.h"
#include "server_settings.h"

namespace tavrix::server {
namespace {

// A desktop of the view's size with a picture that is not flat.
void Paint(platform::MemoryCapture& desktop) {
    for (int y = 0; y < desktop.Height(); ++y) {
        for (int x = 0; x < desktop.Width(); ++x) {
            desktop.SetPixel(x, y,
                             platform::Colour{static_cast<std::uint8_t>(x * 3 + y),
                                              static_cast<std::uint8_t>(y * 5),
                                              static_cast<std::uint8_t>(x ^ y)});
        }
    }
}

// A signed-in client on a link that never backs up; what is sent is dropped.
class SilentLink : public ClientLink {
public:
    bool IsSignedIn() const override { return true; }
    void Send(const void*, std::uint32_t, std::int32_t) override {}
    std::size_t PendingSendBytes() const override { return 0; }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FrameStep(benchmark::State& state) {
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    ServerSettings settings{};
    settings.magic = SETTINGS_MAGIC;
    settings.blockSize = 96;
    settings.maxBlocksPerFrame = 4096;
    settings.resendInterval = 50;
    SilentLink link;
    CaptureSession capture(settings, &link);
    platform::MemoryCapture desktop{width, height};
    Paint(desktop);
    capture.SetCaptureSource(&desktop);
    CaptureState& captured = capture.State();
    captured.pendingView = ViewRequest{0, 0, width, height, 1, 0};
    captured.viewPending = true;
    capture.CaptureFrame();  // builds, takes the first frame and sends every block
    captured.sentVersion = captured.currentVersion;

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        capture.CaptureFrame();
    }
    const double frameSeconds = SecondsSince(start);

    // memcmp of the same bytes: the view copy against an equal buffer.
    const std::vector<std::uint8_t>& frame = captured.viewCopy;
    const std::vector<std::uint8_t> previous = frame;
    const auto memcmpStart = std::chrono::steady_clock::now();
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
        benchmark::DoNotOptimize(previous.data());
        int result = std::memcmp(frame.data(), previous.data(), frame.size());
        benchmark::DoNotOptimize(result);
    }
    const double memcmpSeconds = SecondsSince(memcmpStart);

    const auto iterations = static_cast<double>(state.iterations());
    state.counters["memcmp_us"] = memcmpSeconds / iterations * 1e6;
    state.counters["frame_us"] = frameSeconds / iterations * 1e6;
    state.counters["ratio_to_memcmp"] = frameSeconds / memcmpSeconds;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));

    capture.SetCaptureSource(nullptr);
}

BENCHMARK(BM_FrameStep)
    ->Args({320, 188})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrix::server
