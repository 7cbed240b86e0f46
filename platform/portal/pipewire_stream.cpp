#include "pipewire_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <array>

#include "log_categories.h"

namespace tavrix::platform {

namespace {

constexpr int kBytesPerPixel = 4;
// Damage boxes a frame may carry; a frame whose every box is used may have had more.
constexpr int kDamageBoxes = 16;
constexpr int kMaxSide = 16384;

// The 32-bit formats the stream offers, in the order the compositor should prefer, with how each
// lies in memory: PipeWire names the bytes in memory order, a little-endian pixel value reverses
// them.
struct VideoFormat {
    spa_video_format video;
    PixelFormat pixels;
};
constexpr std::array kFormats = {
    VideoFormat{SPA_VIDEO_FORMAT_BGRx, PixelFormat{32, false, 0xFF0000, 0x00FF00, 0x0000FF}},
    VideoFormat{SPA_VIDEO_FORMAT_BGRA, PixelFormat{32, false, 0xFF0000, 0x00FF00, 0x0000FF}},
    VideoFormat{SPA_VIDEO_FORMAT_RGBx, PixelFormat{32, false, 0x0000FF, 0x00FF00, 0xFF0000}},
    VideoFormat{SPA_VIDEO_FORMAT_RGBA, PixelFormat{32, false, 0x0000FF, 0x00FF00, 0xFF0000}},
};

const PixelFormat* PixelsOf(std::uint32_t video) {
    for (const VideoFormat& format : kFormats) {
        if (format.video == video) {
            return &format.pixels;
        }
    }
    return nullptr;
}

}  // namespace

struct PipeWireStream::State {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_registry_events registryEvents{};
    // The screen's node, whose going away ends the stream.
    std::uint32_t node = 0;
    spa_hook streamListener{};
    pw_stream_events streamEvents{};
    std::function<void()> onFrame;
    std::function<void(std::string)> onEnd;
    bool ended = false;

    // The negotiated format; touched on the stream's thread only.
    const PixelFormat* format = nullptr;
    int formatWidth = 0;
    int formatHeight = 0;
    SharedFrame frame;

    void End(const std::string& what) {
        frame.Forget();
        if (!ended) {
            ended = true;
            if (onEnd) {
                onEnd(what);
            }
        }
    }

    // Rows of the buffer's picture lie this many bytes apart.
    int Stride(const spa_data& plane) const {
        return plane.chunk != nullptr && plane.chunk->stride > 0 ? plane.chunk->stride
                                                                 : formatWidth * kBytesPerPixel;
    }
    // Whether the buffer holds a whole picture in memory the stream's thread can read.
    bool Readable(const pw_buffer* queued) const;
    void AskForBuffers();
    void TakeFrame();
};

namespace {

using State = PipeWireStream::State;

void OnStateChanged(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* error) {
    auto& self = *static_cast<State*>(data);
    qCDebug(lcPortal, "The shared screen's stream is %s", pw_stream_state_as_string(state));
    if (state == PW_STREAM_STATE_ERROR) {
        self.End(std::string("the screen's stream failed: ") +
                 (error != nullptr ? error : "no reason given"));
    } else if (state == PW_STREAM_STATE_UNCONNECTED) {
        self.End("the screen's stream ended");
    }
}

void OnParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto& self = *static_cast<State*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) {
        return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0 || PixelsOf(info.format) == nullptr) {
        self.End("the screen's stream offers no format TavrixServer reads");
        return;
    }
    self.format = PixelsOf(info.format);
    self.formatWidth = static_cast<int>(info.size.width);
    self.formatHeight = static_cast<int>(info.size.height);
    qCDebug(lcPortal, "The shared screen's stream sends frames of %dx%d", self.formatWidth,
            self.formatHeight);
    self.AskForBuffers();
}

// The stream itself only pauses when its node goes: the registry says that it went.
void OnGlobalRemoved(void* data, std::uint32_t id) {
    auto& self = *static_cast<State*>(data);
    if (id == self.node) {
        self.End("the screen's stream ended");
    }
}

void OnProcess(void* data) {
    static_cast<State*>(data)->TakeFrame();
}

}  // namespace

// Buffers in memory the stream's thread can read (no DMA-BUF), with the frame's sequence number,
// its damage boxes, its crop and its transform.
void PipeWireStream::State::AskForBuffers() {
    std::array<std::uint8_t, 1024> memory{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory.data(), memory.size());
    std::array<const spa_pod*, 5> params{};
    const int stride = formatWidth * kBytesPerPixel;
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * formatHeight), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    const auto meta = [&](spa_meta_type type, int size) {
        return static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(type), SPA_PARAM_META_size, SPA_POD_Int(size)));
    };
    params[1] = meta(SPA_META_Header, sizeof(spa_meta_header));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(static_cast<int>(sizeof(spa_meta_region)) * kDamageBoxes,
                                 static_cast<int>(sizeof(spa_meta_region)),
                                 static_cast<int>(sizeof(spa_meta_region)) * kDamageBoxes)));
    params[3] = meta(SPA_META_VideoCrop, sizeof(spa_meta_region));
    params[4] = meta(SPA_META_VideoTransform, sizeof(spa_meta_videotransform));
    pw_stream_update_params(stream, params.data(), params.size());
}

bool PipeWireStream::State::Readable(const pw_buffer* queued) const {
    const spa_data& plane = queued->buffer->datas[0];
    // The whole picture must lie inside the buffer's memory.
    return format != nullptr && (plane.type == SPA_DATA_MemPtr || plane.type == SPA_DATA_MemFd) &&
           plane.data != nullptr && plane.chunk != nullptr && plane.chunk->size > 0 &&
           formatHeight > 0 &&
           static_cast<std::size_t>(plane.chunk->offset) +
                   static_cast<std::size_t>(Stride(plane)) *
                       static_cast<std::size_t>(formatHeight - 1) +
                   static_cast<std::size_t>(formatWidth) * kBytesPerPixel <=
               plane.maxsize;
}

// Takes the newest queued picture (older ones are dropped, their changes kept) into the latest
// frame, with its sequence number, crop, turn and damage boxes.
void PipeWireStream::State::TakeFrame() {
    pw_buffer* newest = nullptr;
    while (pw_buffer* queued = pw_stream_dequeue_buffer(stream)) {
        if (!Readable(queued)) {
            // A buffer with no picture (a cursor move alone, say) changes nothing, and an older
            // picture still counts.
            pw_stream_queue_buffer(stream, queued);
            continue;
        }
        if (newest != nullptr) {
            // A frame skipped is a frame whose damage is not read.
            frame.LoseChanges();
            pw_stream_queue_buffer(stream, newest);
        }
        newest = queued;
    }
    if (newest == nullptr) {
        return;
    }
    const spa_buffer* buffer = newest->buffer;
    const spa_data& plane = buffer->datas[0];
    IncomingFrame incoming;
    incoming.width = formatWidth;
    incoming.height = formatHeight;
    incoming.stride = Stride(plane);
    incoming.pixels = static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset;
    incoming.format = *format;
    if (const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        incoming.hasSequence = true;
        incoming.sequence = header->seq;
    }
    if (const auto* crop = static_cast<const spa_meta_region*>(
            spa_buffer_find_meta_data(buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
        crop != nullptr && spa_meta_region_is_valid(crop)) {
        incoming.crop = {crop->region.position.x, crop->region.position.y,
                         static_cast<int>(crop->region.size.width),
                         static_cast<int>(crop->region.size.height)};
    }
    if (const auto* transform =
            static_cast<const spa_meta_videotransform*>(spa_buffer_find_meta_data(
                buffer, SPA_META_VideoTransform, sizeof(spa_meta_videotransform)))) {
        // Turns by a quarter would swap the sides: a compositor sharing a monitor sends none.
        const std::uint32_t turn = transform->transform;
        incoming.mirrored =
            turn == SPA_META_TRANSFORMATION_180 || turn == SPA_META_TRANSFORMATION_Flipped;
        incoming.upsideDown =
            turn == SPA_META_TRANSFORMATION_180 || turn == SPA_META_TRANSFORMATION_Flipped180;
    }
    if (const spa_meta* damage = spa_buffer_find_meta(buffer, SPA_META_VideoDamage)) {
        const spa_meta_region* region = nullptr;
        spa_meta_for_each(region, damage) {
            if (!spa_meta_region_is_valid(region)) {
                break;
            }
            incoming.damage.push_back({region->region.position.x, region->region.position.y,
                                       static_cast<int>(region->region.size.width),
                                       static_cast<int>(region->region.size.height)});
        }
        // Every box used: the compositor may have had more to say.
        incoming.damageKnown = !incoming.damage.empty() &&
                               incoming.damage.size() < damage->size / sizeof(spa_meta_region);
    }
    const bool taken = frame.Take(incoming);
    qCDebug(lcPortal, "Frame %llu of the shared screen taken in, %s",
            static_cast<unsigned long long>(incoming.sequence),
            incoming.damageKnown ? "with its damage boxes" : "without damage boxes");
    pw_stream_queue_buffer(stream, newest);
    if (taken && onFrame) {
        onFrame();
    }
}

PipeWireStream::PipeWireStream() : state_(std::make_unique<State>()) {}

PipeWireStream::~PipeWireStream() {
    State& state = *state_;
    if (state.loop == nullptr) {
        return;
    }
    pw_thread_loop_stop(state.loop);
    if (state.stream != nullptr) {
        pw_stream_destroy(state.stream);
    }
    if (state.registry != nullptr) {
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(state.registry));
    }
    if (state.core != nullptr) {
        pw_core_disconnect(state.core);
    }
    if (state.context != nullptr) {
        pw_context_destroy(state.context);
    }
    pw_thread_loop_destroy(state.loop);
    pw_deinit();
}

void PipeWireStream::SetListeners(std::function<void()> onFrame,
                                  std::function<void(std::string)> onEnd) {
    state_->onFrame = std::move(onFrame);
    state_->onEnd = std::move(onEnd);
}

std::string PipeWireStream::Open(int fd, std::uint32_t node) {
    State& state = *state_;
    if (state.loop != nullptr) {
        close(fd);
        return "the stream is open already";
    }
    pw_init(nullptr, nullptr);
    state.loop = pw_thread_loop_new("tavrix-screen", nullptr);
    if (state.loop == nullptr) {
        close(fd);
        pw_deinit();
        return "PipeWire cannot start its thread";
    }
    state.context = pw_context_new(pw_thread_loop_get_loop(state.loop), nullptr, 0);
    if (state.context == nullptr) {
        close(fd);
        return "PipeWire cannot make a context";
    }
    if (pw_thread_loop_start(state.loop) < 0) {
        close(fd);
        return "PipeWire cannot start its thread";
    }
    pw_thread_loop_lock(state.loop);
    std::string problem;
    // Takes the fd over, also when it fails.
    state.core = pw_context_connect_fd(state.context, fd, nullptr, 0);
    if (state.core == nullptr) {
        problem = "PipeWire refuses the portal's connection";
    } else {
        // A lost connection shows as the stream's state, the screen's end in the registry.
        state.node = node;
        state.registry = pw_core_get_registry(state.core, PW_VERSION_REGISTRY, 0);
        if (state.registry != nullptr) {
            state.registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
            state.registryEvents.global_remove = OnGlobalRemoved;
            // The registry is a proxy; this is what pw_registry_add_listener does.
            pw_proxy_add_object_listener(reinterpret_cast<pw_proxy*>(state.registry),
                                         &state.registryListener, &state.registryEvents, &state);
        }
        state.stream =
            pw_stream_new(state.core, "tavrix-screen",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    }
    if (state.core != nullptr && state.stream == nullptr) {
        problem = "PipeWire cannot make a stream";
    }
    if (problem.empty()) {
        state.streamEvents.version = PW_VERSION_STREAM_EVENTS;
        state.streamEvents.state_changed = OnStateChanged;
        state.streamEvents.param_changed = OnParamChanged;
        state.streamEvents.process = OnProcess;
        pw_stream_add_listener(state.stream, &state.streamListener, &state.streamEvents, &state);
        std::array<std::uint8_t, 1024> memory{};
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory.data(), memory.size());
        spa_rectangle size{640, 480};
        spa_rectangle least{1, 1};
        spa_rectangle most{kMaxSide, kMaxSide};
        spa_fraction rate{0, 1};
        spa_fraction slowest{0, 1};
        spa_fraction fastest{1000, 1};
        const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, kFormats[0].video, kFormats[0].video, kFormats[1].video,
                                   kFormats[2].video, kFormats[3].video),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &least, &most),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
        const int connected = pw_stream_connect(
            state.stream, PW_DIRECTION_INPUT, node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
            &format, 1);
        if (connected < 0) {
            problem = "PipeWire cannot connect to the screen's stream";
        }
    }
    pw_thread_loop_unlock(state.loop);
    return problem;
}

SharedFrame& PipeWireStream::Frame() {
    return state_->frame;
}

}  // namespace tavrix::platform
