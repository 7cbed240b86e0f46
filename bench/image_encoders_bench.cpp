// Encoding one block as PNG or JPEG, beside memcpy of the same pixel bytes as the limit.
//
// Counters: bytes_per_second and items_per_second (blocks) of the encoder; image_bytes, the
// average encoded length; x_memcpy, how many times longer an encode takes than copying its
// pixels, both in wall time of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "block_pictures.h"
#include "image_encoders.h"

namespace tavrix::server {
namespace {

using bench::BlockPicture;

constexpr std::int32_t kOutputCapacity = 1 << 20;

template <typename Encode>
void RunEncoder(benchmark::State& state, Encode encode) {
    const int size = static_cast<int>(state.range(0));
    const int content = static_cast<int>(state.range(1));
    const std::vector<std::uint8_t> pixels = BlockPicture(size, content);
    std::vector<std::uint8_t> out(kOutputCapacity);
    std::int64_t imageBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::int32_t length = encode(pixels.data(), size, out.data());
        if (length <= 0) {
            state.SkipWithError("encode failed");
            return;
        }
        imageBytes += length;
        benchmark::DoNotOptimize(out.data());
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const auto iterations = static_cast<std::int64_t>(state.iterations());
    state.SetLabel(bench::ContentName(content));
    state.SetItemsProcessed(iterations);
    state.SetBytesProcessed(iterations * static_cast<std::int64_t>(pixels.size()));
    state.counters["image_bytes"] =
        benchmark::Counter(static_cast<double>(imageBytes), benchmark::Counter::kAvgIterations);
    state.counters["x_memcpy"] =
        elapsed.count() / static_cast<double>(iterations) / bench::MemcpySeconds(pixels);
}

void BM_EncodePng(benchmark::State& state) {
    RunEncoder(state, [](const std::uint8_t* pixels, int size, std::uint8_t* out) {
        return EncodePngToMemory(pixels, size, size, out, kOutputCapacity);
    });
}

void BM_EncodeJpeg(benchmark::State& state) {
    const int quality = static_cast<int>(state.range(2));
    RunEncoder(state, [quality](const std::uint8_t* pixels, int size, std::uint8_t* out) {
        return EncodeJpegToMemory(out, kOutputCapacity, quality, pixels, size, size, 3);
    });
}

void BM_MemcpyBlock(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t> pixels = BlockPicture(size, bench::kNoiseContent);
    std::vector<std::uint8_t> copy(pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), pixels.data(), pixels.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    const auto iterations = static_cast<std::int64_t>(state.iterations());
    state.SetItemsProcessed(iterations);
    state.SetBytesProcessed(iterations * static_cast<std::int64_t>(pixels.size()));
}

BENCHMARK(BM_EncodePng)->ArgNames({"size", "content"})->ArgsProduct({{32, 96, 160}, {0, 1}});
BENCHMARK(BM_EncodeJpeg)
    ->ArgNames({"size", "content", "quality"})
    ->ArgsProduct({{32, 96, 160}, {0, 1}, {10, 75}});
BENCHMARK(BM_MemcpyBlock)->ArgName("size")->Arg(32)->Arg(96)->Arg(160);

}  // namespace
}  // namespace tavrix::server
