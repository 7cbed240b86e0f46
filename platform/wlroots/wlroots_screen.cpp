#include "wlroots_screen.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>

#include <wayland-client.h>

#include "wlr-screencopy-unstable-v1-client.h"
#include "wlroots_display.h"

namespace tavrix::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Versions this code speaks: outputs up to their scale event, copies up to buffer_done.
constexpr std::uint32_t kOutputVersion = 2;
constexpr std::uint32_t kCopyVersion = 3;

// The shared-memory formats a copy may come in, as the pixel conversion reads them: 32-bit
// values in the machine's (little-endian) order.
struct ShmFormat {
    std::uint32_t code;
    PixelFormat format;
};
constexpr std::array<ShmFormat, 4> kShmFormats = {{
    {WL_SHM_FORMAT_XRGB8888, PixelFormat{32, false, 0xFF0000, 0x00FF00, 0x0000FF}},
    {WL_SHM_FORMAT_ARGB8888, PixelFormat{32, false, 0xFF0000, 0x00FF00, 0x0000FF}},
    {WL_SHM_FORMAT_XBGR8888, PixelFormat{32, false, 0x0000FF, 0x00FF00, 0xFF0000}},
    {WL_SHM_FORMAT_ABGR8888, PixelFormat{32, false, 0x0000FF, 0x00FF00, 0xFF0000}},
}};

const ShmFormat* FindShmFormat(std::uint32_t code) {
    const auto found = std::find_if(kShmFormats.begin(), kShmFormats.end(),
                                    [code](const ShmFormat& known) { return known.code == code; });
    return found != kShmFormats.end() ? &*found : nullptr;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

// A wl_buffer over memory shared with the compositor.
struct ShmBuffer {
    wl_buffer* buffer = nullptr;
    void* memory = MAP_FAILED;
    std::size_t size = 0;
    std::uint32_t format = 0;
    int width = 0;
    int height = 0;
    int stride = 0;

    ~ShmBuffer() {
        if (buffer != nullptr) {
            wl_buffer_destroy(buffer);
        }
        if (memory != MAP_FAILED) {
            munmap(memory, size);
        }
    }
};

struct WlrootsScreen::State {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_output* output = nullptr;
    wl_shm* shm = nullptr;
    zwlr_screencopy_manager_v1* manager = nullptr;
    std::uint32_t copyVersion = 0;
    OutputMode mode;

    // The copy under way and what the compositor said of it.
    zwlr_screencopy_frame_v1* frame = nullptr;
    bool waitForChange = false;
    CopyState copy = CopyState::None;
    std::uint32_t offeredFormat = 0;
    int offeredWidth = 0;
    int offeredHeight = 0;
    int offeredStride = 0;
    bool offered = false;
    bool inverted = false;
    std::vector<Box> changes;
    std::unique_ptr<ShmBuffer> buffer;
    // The picture of an earlier copy, kept for readers, and whether it was copied inverted.
    std::unique_ptr<ShmBuffer> kept;
    bool keptInverted = false;

    // Asks for the copy into a buffer of the offered kind, made anew when the last one differs.
    void CopyIntoBuffer() {
        if (!offered || FindShmFormat(offeredFormat) == nullptr || offeredWidth < 1 ||
            offeredHeight < 1 || offeredStride < offeredWidth * 4) {
            copy = CopyState::Failed;
            return;
        }
        if (!buffer || buffer->format != offeredFormat || buffer->width != offeredWidth ||
            buffer->height != offeredHeight || buffer->stride != offeredStride) {
            buffer = MakeBuffer();
            if (!buffer) {
                copy = CopyState::Failed;
                return;
            }
        }
        if (waitForChange) {
            zwlr_screencopy_frame_v1_copy_with_damage(frame, buffer->buffer);
        } else {
            zwlr_screencopy_frame_v1_copy(frame, buffer->buffer);
        }
    }

    std::unique_ptr<ShmBuffer> MakeBuffer() const {
        auto made = std::make_unique<ShmBuffer>();
        made->format = offeredFormat;
        made->width = offeredWidth;
        made->height = offeredHeight;
        made->stride = offeredStride;
        made->size =
            static_cast<std::size_t>(offeredStride) * static_cast<std::size_t>(offeredHeight);
        const int fd = memfd_create("tavrix-screen-copy", MFD_CLOEXEC);
        if (fd < 0) {
            return nullptr;
        }
        if (ftruncate(fd, static_cast<off_t>(made->size)) != 0) {
            close(fd);
            return nullptr;
        }
        made->memory = mmap(nullptr, made->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (made->memory == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(made->size));
        made->buffer = wl_shm_pool_create_buffer(pool, 0, offeredWidth, offeredHeight,
                                                 offeredStride, offeredFormat);
        wl_shm_pool_destroy(pool);
        close(fd);
        return made;
    }
};

namespace {

using State = WlrootsScreen::State;

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto& state = *static_cast<State*>(data);
    BindGlobal(registry, name, interface, version, wl_output_interface, kOutputVersion,
               state.output);
    BindGlobal(registry, name, interface, version, wl_shm_interface, 1, state.shm);
    if (BindGlobal(registry, name, interface, version, zwlr_screencopy_manager_v1_interface,
                   kCopyVersion, state.manager)) {
        state.copyVersion = std::min(version, kCopyVersion);
    }
}

constexpr wl_registry_listener kRegistryListener = {OnGlobal, IgnoreGlobalRemove};

void OnBuffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
              std::uint32_t height, std::uint32_t stride) {
    auto& state = *static_cast<State*>(data);
    state.offered = true;
    state.offeredFormat = format;
    state.offeredWidth = static_cast<int>(width);
    state.offeredHeight = static_cast<int>(height);
    state.offeredStride = static_cast<int>(stride);
    // Before version 3 no buffer_done follows: the one buffer offered is the one to use.
    if (state.copyVersion < 3) {
        state.CopyIntoBuffer();
    }
}

void OnFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
    static_cast<State*>(data)->inverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}

void OnReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
    auto& state = *static_cast<State*>(data);
    // The changes came in the copy's own rows, which an inverted copy holds bottom line first.
    if (state.inverted) {
        for (WlrootsScreen::Box& box : state.changes) {
            box.y = state.offeredHeight - box.y - box.height;
        }
    }
    state.copy = WlrootsScreen::CopyState::Ready;
}

void OnFailed(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<State*>(data)->copy = WlrootsScreen::CopyState::Failed;
}

void OnDamage(void* data, zwlr_screencopy_frame_v1*, std::uint32_t x, std::uint32_t y,
              std::uint32_t width, std::uint32_t height) {
    static_cast<State*>(data)->changes.push_back(
        WlrootsScreen::Box{static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                           static_cast<int>(height)});
}

void OnDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}

void OnBufferDone(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<State*>(data)->CopyIntoBuffer();
}

constexpr zwlr_screencopy_frame_v1_listener kFrameListener = {
    OnBuffer, OnFlags, OnReady, OnFailed, OnDamage, OnDmabuf, OnBufferDone};

}  // namespace

WlrootsScreen::WlrootsScreen() : state_(std::make_unique<State>()) {}

WlrootsScreen::~WlrootsScreen() {
    State& state = *state_;
    EndCopy();
    state.buffer.reset();
    state.kept.reset();
    if (state.manager != nullptr) {
        zwlr_screencopy_manager_v1_destroy(state.manager);
    }
    if (state.shm != nullptr) {
        wl_shm_destroy(state.shm);
    }
    if (state.output != nullptr) {
        wl_output_destroy(state.output);
    }
    if (state.registry != nullptr) {
        wl_registry_destroy(state.registry);
    }
    if (state.display != nullptr) {
        wl_display_disconnect(state.display);
    }
}

std::string WlrootsScreen::Connect() {
    constexpr int kAnswerTimeoutMs = 5000;
    State& state = *state_;
    if (std::string problem = ConnectDisplay(state.display, state.registry, kRegistryListener,
                                             &state, kAnswerTimeoutMs);
        !problem.empty()) {
        return problem;
    }
    if (state.manager == nullptr) {
        return "the compositor offers no screen copy (zwlr_screencopy_manager_v1)";
    }
    if (state.output == nullptr || state.shm == nullptr) {
        return "the compositor offers no output or no shared memory";
    }
    WatchOutputMode(state.output, state.mode);
    if (!RoundtripDisplay(state.display, kAnswerTimeoutMs) || state.mode.width < 1 ||
        state.mode.height < 1) {
        return "the compositor names no mode for its output";
    }
    return {};
}

int WlrootsScreen::Socket() const {
    return wl_display_get_fd(state_->display);
}

std::uint32_t WlrootsScreen::CopyVersion() const {
    return state_->copyVersion;
}

int WlrootsScreen::Width() const {
    return state_->mode.width;
}

int WlrootsScreen::Height() const {
    return state_->mode.height;
}

bool WlrootsScreen::Pump(int timeoutMs) {
    return state_->display != nullptr && PumpDisplay(state_->display, timeoutMs);
}

std::string WlrootsScreen::Failure() const {
    return DisplayFailure(state_->display);
}

void WlrootsScreen::Flush() {
    wl_display_flush(state_->display);
}

void WlrootsScreen::StartCopy(bool waitForChange) {
    State& state = *state_;
    EndCopy();
    state.waitForChange = waitForChange;
    state.copy = CopyState::Waiting;
    state.frame = zwlr_screencopy_manager_v1_capture_output(state.manager, 0, state.output);
    zwlr_screencopy_frame_v1_add_listener(state.frame, &kFrameListener, &state);
}

WlrootsScreen::CopyState WlrootsScreen::Copy() const {
    return state_->copy;
}

bool WlrootsScreen::AwaitCopy(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (state_->copy == CopyState::Waiting && Clock::now() < deadline) {
        if (!Pump(RemainingMs(deadline))) {
            return false;
        }
    }
    return state_->copy == CopyState::Ready;
}

void WlrootsScreen::EndCopy() {
    State& state = *state_;
    if (state.frame != nullptr) {
        zwlr_screencopy_frame_v1_destroy(state.frame);
        state.frame = nullptr;
    }
    state.copy = CopyState::None;
    state.offered = false;
    state.inverted = false;
    state.changes.clear();
}

namespace {

WlrootsScreen::Picture PictureOf(const ShmBuffer& buffer, bool inverted) {
    return WlrootsScreen::Picture{static_cast<const std::uint8_t*>(buffer.memory),
                                  buffer.stride,
                                  buffer.width,
                                  buffer.height,
                                  inverted,
                                  FindShmFormat(buffer.format)->format};
}

}  // namespace

void WlrootsScreen::KeepCopy() {
    State& state = *state_;
    // The memory kept so far is where the next copy goes, when it fits.
    std::swap(state.buffer, state.kept);
    state.keptInverted = state.inverted;
}

bool WlrootsScreen::KeptCopy(Picture& picture) const {
    if (!state_->kept) {
        return false;
    }
    picture = PictureOf(*state_->kept, state_->keptInverted);
    return true;
}

void WlrootsScreen::ForgetKeptCopy() {
    state_->kept.reset();
}

const std::vector<WlrootsScreen::Box>& WlrootsScreen::Changes() const {
    return state_->changes;
}

}  // namespace tavrix::platform
