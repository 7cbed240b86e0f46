// Upright pictures: what a block of each kind costs in bytes and time, for the choice of format,
// zlib level and row filter in server/picture_encoding.h. All on blocks of bench/block_pictures,
// taken as stored lines of blue, green, red, top-down.
//
// Counters: image_bytes, the picture's length; colours, the block's colour count (257: more
// than 256); and per benchmark its time. BM_PictureTodayPng is the base protocol's encoder
// (libpng's adaptive filters at zlib level 1) on the same blocks, the time to stay near.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#ifdef TAVRIX_BENCH_WEBP
#include <webp/encode.h>
#endif

#include "block_pictures.h"
#include "image_encoders.h"
#include "picture_encoding.h"

namespace tavrix::server {
namespace {

using bench::BlockPicture;

constexpr std::size_t kOutputCapacity = 1 << 20;

int ColourCount(const std::vector<std::uint8_t>& pixels, int size) {
    ColourTable table;
    table.Clear();
    for (int i = 0; i < size * size; ++i) {
        const std::uint8_t* pixel = pixels.data() + static_cast<std::size_t>(i) * 3;
        const std::uint32_t colour =
            pixel[0] | std::uint32_t{pixel[1]} << 8 | std::uint32_t{pixel[2]} << 16;
        if (table.IndexOf(colour) < 0) {
            return 257;
        }
    }
    return static_cast<int>(table.Colours().size());
}

// Runs encode (pixels, size, out) -> length on the block of the state's size and content.
template <typename Encode>
void RunPicture(benchmark::State& state, Encode encode) {
    const int size = static_cast<int>(state.range(0));
    const int content = static_cast<int>(state.range(1));
    const std::vector<std::uint8_t> pixels = BlockPicture(size, content);
    std::vector<std::uint8_t> out(kOutputCapacity);
    std::int64_t imageBytes = 0;
    for (auto _ : state) {
        const std::int64_t length = encode(pixels.data(), size, out);
        if (length <= 0) {
            state.SkipWithError("encode failed");
            return;
        }
        imageBytes += length;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(bench::ContentName(content));
    state.counters["image_bytes"] =
        benchmark::Counter(static_cast<double>(imageBytes), benchmark::Counter::kAvgIterations);
    state.counters["colours"] = ColourCount(pixels, size);
}

StoredRect BlockRect(const std::uint8_t* pixels, int size) {
    return StoredRect{pixels, static_cast<std::ptrdiff_t>(size) * 3, size, size};
}

void BM_PictureTodayPng(benchmark::State& state) {
    RunPicture(state, [](const std::uint8_t* pixels, int size, std::vector<std::uint8_t>& out) {
        return EncodePngToMemory(pixels, size, size, out.data(),
                                 static_cast<std::int32_t>(out.size()));
    });
}

// An RGB PNG whatever the colours, at zlib level range(2) with filter range(3) (PngFilter's
// order: none, sub, up, Paeth, adaptive).
void BM_PictureRgbPng(benchmark::State& state) {
    PictureEncoder encoder(
        PngOptions{static_cast<int>(state.range(2)), static_cast<PngFilter>(state.range(3))});
    RunPicture(state,
               [&encoder](const std::uint8_t* pixels, int size, std::vector<std::uint8_t>& out) {
                   return encoder.EncodeRgbPng(BlockRect(pixels, size), out).length;
               });
}

// What the server sends in PNG mode: a palette PNG where the block has at most 256 colours, at
// zlib level range(2), else an RGB PNG with the chosen filter at that level.
void BM_PictureUprightPng(benchmark::State& state) {
    PictureEncoder encoder(PngOptions{static_cast<int>(state.range(2)), kPicturePng.filter});
    RunPicture(
        state, [&encoder](const std::uint8_t* pixels, int size, std::vector<std::uint8_t>& out) {
            return encoder.EncodeUprightPicture(BlockRect(pixels, size), PictureMode{}, out).length;
        });
}

void BM_PictureUprightJpeg(benchmark::State& state) {
    const int quality = static_cast<int>(state.range(2));
    PictureEncoder encoder;
    RunPicture(state, [&encoder, quality](const std::uint8_t* pixels, int size,
                                          std::vector<std::uint8_t>& out) {
        return encoder
            .EncodeUprightPicture(BlockRect(pixels, size), PictureMode{true, quality}, out)
            .length;
    });
}

constexpr int kAllContents[] = {bench::kDesktopContent, bench::kTextContent, bench::kPhotoContent,
                                bench::kNoiseContent};

BENCHMARK(BM_PictureTodayPng)
    ->ArgNames({"size", "content"})
    ->ArgsProduct({{32, 96, 160}, {std::begin(kAllContents), std::end(kAllContents)}});
BENCHMARK(BM_PictureRgbPng)
    ->ArgNames({"size", "content", "level", "filter"})
    ->ArgsProduct({{96},
                   {bench::kDesktopContent, bench::kTextContent, bench::kPhotoContent},
                   {1, 2, 3, 4, 5, 6},
                   {0, 1, 2, 3, 4}})
    ->MinTime(0.1);
BENCHMARK(BM_PictureUprightPng)
    ->ArgNames({"size", "content", "level"})
    ->ArgsProduct({{32, 96, 160}, {std::begin(kAllContents), std::end(kAllContents)}, {1}});
BENCHMARK(BM_PictureUprightPng)
    ->ArgNames({"size", "content", "level"})
    ->ArgsProduct({{96}, {bench::kDesktopContent}, {2, 3, 6}});
BENCHMARK(BM_PictureUprightJpeg)
    ->ArgNames({"size", "content", "quality"})
    ->ArgsProduct({{96}, {std::begin(kAllContents), std::end(kAllContents)}, {10, 75}});

#ifdef TAVRIX_BENCH_WEBP
// WebP lossless at libwebp's preset range(2) (0 fastest to 9 smallest).
void BM_PictureWebpLossless(benchmark::State& state) {
    const int preset = static_cast<int>(state.range(2));
    RunPicture(state,
               [preset](const std::uint8_t* pixels, int size,
                        std::vector<std::uint8_t>& out) -> std::int64_t {
                   WebPConfig config;
                   WebPPicture picture;
                   if (WebPConfigInit(&config) == 0 ||
                       WebPConfigLosslessPreset(&config, preset) == 0 ||
                       WebPPictureInit(&picture) == 0) {
                       return 0;
                   }
                   config.exact = 1;
                   picture.use_argb = 1;
                   picture.width = size;
                   picture.height = size;
                   WebPMemoryWriter writer;
                   WebPMemoryWriterInit(&writer);
                   picture.writer = &WebPMemoryWrite;
                   picture.custom_ptr = &writer;
                   const bool encoded = WebPPictureImportBGR(&picture, pixels, size * 3) != 0 &&
                                        WebPEncode(&config, &picture) != 0;
                   const std::size_t length = encoded ? writer.size : 0;
                   if (encoded && length <= out.size()) {
                       std::copy(writer.mem, writer.mem + length, out.begin());
                   }
                   WebPPictureFree(&picture);
                   WebPMemoryWriterClear(&writer);
                   return static_cast<std::int64_t>(length);
               });
}

BENCHMARK(BM_PictureWebpLossless)
    ->ArgNames({"size", "content", "preset"})
    ->ArgsProduct({{96}, {std::begin(kAllContents), std::end(kAllContents)}, {0, 1, 3}});
#endif

}  // namespace
}  // namespace tavrix::server
