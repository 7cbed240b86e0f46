// Decoding one block as the client receives it, PNG or JPEG, each made by the server's encoder
// from the same blocks the encoder benchmarks use. The limit is memcpy of the block's pixel bytes,
// as for the encoders, so that the two sides compare.
//
// Counters: bytes_per_second (of decoded pixels, 3 bytes each) and items_per_second (blocks);
// image_bytes, the length of the image decoded; x_memcpy, how many times longer a decode takes
// than copying the block's pixels, both in wall time of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "block_pictures.h"
#include "image_decoders.h"
#include "image_encoders.h"

namespace tavrix::client {
namespace {

using bench::BlockPicture;

constexpr std::int32_t kImageCapacity = 1 << 20;

using Decoder = bool (*)(const std::uint8_t*, std::int32_t, ImageLimit, DecodedImage&);

// Encodes the block with encode, then times decoding it as the remote frame does: into a new
// image each time.
template <typename Encode>
void RunDecoder(benchmark::State& state, Encode encode, Decoder decode) {
    const int size = static_cast<int>(state.range(0));
    const int content = static_cast<int>(state.range(1));
    const std::vector<std::uint8_t> pixels = BlockPicture(size, content);
    std::vector<std::uint8_t> image(kImageCapacity);
    const std::int32_t length = encode(pixels.data(), size, image.data());
    if (length <= 0) {
        state.SkipWithError("encode failed");
        return;
    }
    const ImageLimit limit{static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size)};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        DecodedImage decoded;
        if (!decode(image.data(), length, limit, decoded) ||
            decoded.width != static_cast<std::uint32_t>(size)) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(decoded.pixels.data());
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const auto iterations = static_cast<std::int64_t>(state.iterations());
    state.SetLabel(bench::ContentName(content));
    state.SetItemsProcessed(iterations);
    state.SetBytesProcessed(iterations * static_cast<std::int64_t>(pixels.size()));
    state.counters["image_bytes"] = static_cast<double>(length);
    state.counters["x_memcpy"] =
        elapsed.count() / static_cast<double>(iterations) / bench::MemcpySeconds(pixels);
}

void BM_DecodePng(benchmark::State& state) {
    RunDecoder(
        state,
        [](const std::uint8_t* pixels, int size, std::uint8_t* out) {
            return server::EncodePngToMemory(pixels, size, size, out, kImageCapacity);
        },
        DecodePngImage);
}

void BM_DecodeJpeg(benchmark::State& state) {
    const int quality = static_cast<int>(state.range(2));
    RunDecoder(
        state,
        [quality](const std::uint8_t* pixels, int size, std::uint8_t* out) {
            return server::EncodeJpegToMemory(out, kImageCapacity, quality, pixels, size, size, 3);
        },
        DecodeJpegImage);
}

BENCHMARK(BM_DecodePng)->ArgNames({"size", "content"})->ArgsProduct({{32, 96, 160}, {0, 1}});
BENCHMARK(BM_DecodeJpeg)
    ->ArgNames({"size", "content", "quality"})
    ->ArgsProduct({{32, 96, 160}, {0, 1}, {10, 75}});

}  // namespace
}  // namespace tavrix::client
