// The frame step on an unchanged view: a grab from the desktop in memory (32-bit pixels, as X
// hands them out), its comparison with the previous grab and a scheduler pass that finds nothing
// to send. The limits it is measured against are memcmp of the view's bytes, timed in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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
    std::size_t QueuedBytes() const override { return 0; }
    void DropClient(const std::string&) override {}
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds for `iterations` memcmp of `bytes` against an equal copy.
double MemcmpSeconds(const std::vector<std::uint8_t>& bytes, benchmark::IterationCount iterations) {
    const std::vector<std::uint8_t> previous = bytes;
    const auto start = std::chrono::steady_clock::now();
    for (benchmark::IterationCount i = 0; i < iterations; ++i) {
        benchmark::DoNotOptimize(previous.data());
        int result = std::memcmp(bytes.data(), previous.data(), bytes.size());
        benchmark::DoNotOptimize(result);
    }
    return SecondsSince(start);
}

// The view's pixels as the desktop hands them out, rows packed.
std::vector<std::uint8_t> GrabbedBytes(platform::MemoryCapture& desktop) {
    platform::SourceImage image;
    desktop.Grab(0, 0, desktop.Width(), desktop.Height(), image);
    const auto rowBytes = static_cast<std::size_t>(image.width) * 4;
    std::vector<std::uint8_t> bytes(rowBytes * static_cast<std::size_t>(image.height));
    for (int line = 0; line < image.height; ++line) {
        std::memcpy(bytes.data() + static_cast<std::size_t>(line) * rowBytes,
                    image.pixels + static_cast<std::ptrdiff_t>(line) * image.bytesPerLine,
                    rowBytes);
    }
    return bytes;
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
    platform::MemoryCapture desktop{width, height};
    Paint(desktop);
    CaptureSession capture(settings, &desktop, nullptr, &link);
    capture.RequestView(ViewRequest{0, 0, width, height, 1, 0});
    capture.CaptureFrame();  // builds, takes the first frame and sends every block it shows

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        capture.CaptureFrame();
    }
    const double frameSeconds = SecondsSince(start);

    // memcmp of the same view's bytes, twice: as the stored 24-bit view copy (what the step
    // compared before it compared grabs) and as the 32-bit grab it compares now.
    const std::vector<std::uint8_t>& frame = capture.ViewCopy();
    const double memcmpSeconds = MemcmpSeconds(frame, state.iterations());
    const double grabSeconds = MemcmpSeconds(GrabbedBytes(desktop), state.iterations());

    const auto iterations = static_cast<double>(state.iterations());
    state.counters["memcmp_us"] = memcmpSeconds / iterations * 1e6;
    state.counters["memcmp_grab_us"] = grabSeconds / iterations * 1e6;
    state.counters["frame_us"] = frameSeconds / iterations * 1e6;
    state.counters["ratio_to_memcmp"] = frameSeconds / memcmpSeconds;
    state.counters["ratio_to_memcmp_grab"] = frameSeconds / grabSeconds;
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}

BENCHMARK(BM_FrameStep)
    ->Args({320, 188})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrix::server
