#include "wayland_painter.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "xdg-shell-client.h"

namespace tavrix::bench {

namespace {

using Clock = std::chrono::steady_clock;

struct Rect {
    int x;
    int y;
    int width;
    int height;
    std::uint32_t rgb;
};

// One shared-memory buffer and the fills it has missed while the compositor held it.
struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint32_t* pixels = nullptr;
    std::size_t bytes = 0;
    bool busy = false;
    std::vector<Rect> behind;
};

void FillPixels(std::uint32_t* pixels, int stride, const Rect& rect) {
    for (int row = rect.y; row < rect.y + rect.height; ++row) {
        std::uint32_t* line = pixels + static_cast<std::ptrdiff_t>(row) * stride + rect.x;
        std::fill(line, line + rect.width, rect.rgb);
    }
}

}  // namespace

struct WaylandPainter::Window {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* shellSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    // The size the compositor asked for last, and a configure not yet acknowledged.
    int askedWidth = 0;
    int askedHeight = 0;
    std::uint32_t serial = 0;
    bool configureDue = false;
    int width = 0;
    int height = 0;
    // What the window shows; a buffer taken anew starts as a copy of it.
    std::vector<std::uint32_t> picture;
    std::vector<std::unique_ptr<Buffer>> buffers;

    ~Window() {
        DropBuffers();
        if (toplevel != nullptr) {
            xdg_toplevel_destroy(toplevel);
        }
        if (shellSurface != nullptr) {
            xdg_surface_destroy(shellSurface);
        }
        if (surface != nullptr) {
            wl_surface_destroy(surface);
        }
        if (shell != nullptr) {
            xdg_wm_base_destroy(shell);
        }
        if (shm != nullptr) {
            wl_shm_destroy(shm);
        }
        if (compositor != nullptr) {
            wl_compositor_destroy(compositor);
        }
        if (registry != nullptr) {
            wl_registry_destroy(registry);
        }
        wl_display_disconnect(display);
    }

    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* window = static_cast<Window*>(data);
        if (std::strcmp(interface, wl_compositor_interface.name) == 0 && version >= 4) {
            window->compositor = static_cast<wl_compositor*>(
                wl_registry_bind(registry, name, &wl_compositor_interface, 4));
        } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
            window->shm =
                static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
            window->shell = static_cast<xdg_wm_base*>(
                wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        }
    }
    static void GlobalGone(void*, wl_registry*, std::uint32_t) {}
    static void Ping(void*, xdg_wm_base* shell, std::uint32_t serial) {
        xdg_wm_base_pong(shell, serial);
    }
    static void SurfaceConfigure(void* data, xdg_surface*, std::uint32_t serial) {
        auto* window = static_cast<Window*>(data);
        window->serial = serial;
        window->configureDue = true;
    }
    static void ToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width,
                                  std::int32_t height, wl_array*) {
        auto* window = static_cast<Window*>(data);
        window->askedWidth = width;
        window->askedHeight = height;
    }
    static void Close(void*, xdg_toplevel*) {}
    // Events of later versions than the one bound, never sent here but part of the listener.
    static void Bounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
    static void Capabilities(void*, xdg_toplevel*, wl_array*) {}
    static void Released(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }

    static constexpr wl_registry_listener kRegistry{.global = Global, .global_remove = GlobalGone};
    static constexpr xdg_wm_base_listener kShell{.ping = Ping};
    static constexpr xdg_surface_listener kSurface{.configure = SurfaceConfigure};
    static constexpr xdg_toplevel_listener kToplevel{.configure = ToplevelConfigure,
                                                     .close = Close,
                                                     .configure_bounds = Bounds,
                                                     .wm_capabilities = Capabilities};
    static constexpr wl_buffer_listener kBuffer{.release = Released};

    // Reads and handles the compositor's events until done() or the deadline; false on the
    // deadline or a broken connection.
    template <typename Done>
    bool DispatchUntil(Done done, Clock::time_point deadline) {
        while (!done()) {
            while (wl_display_prepare_read(display) != 0) {
                if (wl_display_dispatch_pending(display) < 0) {
                    return false;
                }
            }
            wl_display_flush(display);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{wl_display_get_fd(display), POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                wl_display_cancel_read(display);
                return done();
            }
            if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
                return false;
            }
        }
        return true;
    }

    void DropBuffers() {
        for (const auto& buffer : buffers) {
            if (buffer->buffer != nullptr) {
                wl_buffer_destroy(buffer->buffer);
            }
            munmap(buffer->pixels, buffer->bytes);
        }
        buffers.clear();
    }

    // The window at a new size, all in one colour.
    bool Resize(int newWidth, int newHeight, std::uint32_t rgb) {
        DropBuffers();
        width = newWidth;
        height = newHeight;
        picture.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), rgb);
        return Show({0, 0, width, height, rgb});
    }

    // A buffer the compositor does not hold, brought up to date with the picture.
    Buffer* FreeBuffer() {
        wl_display_dispatch_pending(display);
        for (const auto& buffer : buffers) {
            if (!buffer->busy) {
                for (const Rect& rect : buffer->behind) {
                    FillPixels(buffer->pixels, width, rect);
                }
                buffer->behind.clear();
                return buffer.get();
            }
        }
        return NewBuffer();
    }

    Buffer* NewBuffer() {
        auto buffer = std::make_unique<Buffer>();
        const int stride = width * 4;
        buffer->bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
        const int fd = memfd_create("tavrix-bench-painter", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(buffer->bytes)) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            return nullptr;
        }
        void* memory = mmap(nullptr, buffer->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        buffer->pixels = static_cast<std::uint32_t*>(memory);
        std::copy(picture.begin(), picture.end(), buffer->pixels);
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(buffer->bytes));
        buffer->buffer =
            wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);
        close(fd);
        wl_buffer_add_listener(buffer->buffer, &kBuffer, buffer.get());
        buffers.push_back(std::move(buffer));
        return buffers.back().get();
    }

    // Shows the rectangle's new pixels: one commit, then a round trip, after which the
    // compositor has the new buffer.
    bool Show(const Rect& rect) {
        FillPixels(picture.data(), width, rect);
        for (const auto& buffer : buffers) {
            buffer->behind.push_back(rect);
        }
        Buffer* buffer = FreeBuffer();
        if (buffer == nullptr) {
            return false;
        }
        if (configureDue) {
            xdg_surface_ack_configure(shellSurface, serial);
            configureDue = false;
        }
        wl_surface_attach(surface, buffer->buffer, 0, 0);
        wl_surface_damage_buffer(surface, rect.x, rect.y, rect.width, rect.height);
        wl_surface_commit(surface);
        buffer->busy = true;
        return wl_display_roundtrip(display) >= 0;
    }
};

WaylandPainter::WaylandPainter(const std::string& socket, std::uint32_t rgb,
                               std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    wl_display* display = wl_display_connect(socket.c_str());
    if (display == nullptr) {
        error_ = "cannot connect to the compositor at " + socket;
        return;
    }
    window_ = std::make_unique<Window>();
    Window& window = *window_;
    window.display = display;
    window.registry = wl_display_get_registry(display);
    wl_registry_add_listener(window.registry, &Window::kRegistry, &window);
    wl_display_roundtrip(display);
    if (window.compositor == nullptr || window.shm == nullptr || window.shell == nullptr) {
        error_ = "the compositor offers no wl_compositor 4, wl_shm or xdg_wm_base";
        return;
    }
    xdg_wm_base_add_listener(window.shell, &Window::kShell, &window);
    window.surface = wl_compositor_create_surface(window.compositor);
    window.shellSurface = xdg_wm_base_get_xdg_surface(window.shell, window.surface);
    xdg_surface_add_listener(window.shellSurface, &Window::kSurface, &window);
    window.toplevel = xdg_surface_get_toplevel(window.shellSurface);
    xdg_toplevel_add_listener(window.toplevel, &Window::kToplevel, &window);
    xdg_toplevel_set_app_id(window.toplevel, "tavrix-bench-painter");
    xdg_toplevel_set_title(window.toplevel, "Tavrix benchmark");
    wl_surface_commit(window.surface);
    // A tiling compositor may ask for no size before the window is shown (mapped): a pixel is
    // shown then, and the size it asks for next taken (maybe during that show's round trip).
    do {
        if (!window.DispatchUntil([&] { return window.configureDue; }, deadline)) {
            error_ = "the compositor did not give the window a size";
            return;
        }
        if (!window.Resize(std::max(window.askedWidth, 1), std::max(window.askedHeight, 1), rgb)) {
            error_ = "cannot show the window";
            return;
        }
    } while (window.width != window.askedWidth || window.height != window.askedHeight);
}

WaylandPainter::~WaylandPainter() = default;

int WaylandPainter::Width() const {
    return window_ ? window_->width : 0;
}
int WaylandPainter::Height() const {
    return window_ ? window_->height : 0;
}

void WaylandPainter::Fill(int x, int y, int width, int height, std::uint32_t rgb) {
    if (!Opened()) {
        return;
    }
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + width, window_->width);
    const int bottom = std::min(y + height, window_->height);
    if (right > left && bottom > top) {
        window_->Show({left, top, right - left, bottom - top, rgb});
    }
}

}  // namespace tavrix::bench
