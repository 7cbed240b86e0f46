// Decoding one upright picture as TavrixMobile draws it in a fast session: straight into a
// rectangle of its bottom-up frame, with one decoder kept across pictures. The pictures are the
// server's, of the blocks the encoder benchmarks use. BM_DecodePng and BM_DecodeJpeg in
// image_decoders_bench.cpp are the base protocol's path, the time to compare with.
//
// Counters: image_bytes, the picture's length.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "block_pictures.h"
#include "picture_decoding.h"
#include "picture_encoding.h"
#include "remote_frame.h"

namespace tavrix::client {
namespace {

// range(2): 0 PNG (palette or RGB, as the server chooses), else JPEG at that quality.
void BM_DecodeUprightPicture(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int content = static_cast<int>(state.range(1));
    const int quality = static_cast<int>(state.range(2));
    const std::vector<std::uint8_t> pixels = bench::BlockPicture(size, content);
    std::vector<std::uint8_t> picture(
        static_cast<std::size_t>(server::UprightPictureCapacity(size, size)));
    server::PictureEncoder encoder;
    const server::EncodedPicture encoded = encoder.EncodeUprightPicture(
        server::StoredRect{pixels.data(), static_cast<std::ptrdiff_t>(size) * 3, size, size},
        server::PictureMode{quality != 0, quality}, picture);
    if (encoded.status != server::PictureStatus::kWritten) {
        state.SkipWithError("encode failed");
        return;
    }
    picture.resize(static_cast<std::size_t>(encoded.length));

    // A frame of two blocks each way, the picture at its middle.
    RemoteFrame frame;
    frame.width = size * 2;
    frame.height = size * 2;
    frame.pixels.assign(static_cast<std::size_t>(frame.width) * frame.height * 3, 0);
    const PictureTarget target = *FrameRectangle(frame, size / 2, size / 2, size, size);
    PictureDecoder decoder;
    for (auto _ : state) {
        if (!decoder.DecodeUprightPicture(picture, encoded.format, target)) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(frame.pixels.data());
    }
    state.SetLabel(bench::ContentName(content));
    state.counters["image_bytes"] = static_cast<double>(picture.size());
}

BENCHMARK(BM_DecodeUprightPicture)
    ->ArgNames({"size", "content", "quality"})
    ->ArgsProduct({{32, 96, 160},
                   {bench::kDesktopContent, bench::kTextContent, bench::kPhotoContent,
                    bench::kNoiseContent},
                   {0, 10}});

}  // namespace
}  // namespace tavrix::client
