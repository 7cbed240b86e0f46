#include "wlroots_display.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tavrix::platform {

namespace {

using Clock = std::chrono::steady_clock;

void OnGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                std::int32_t, const char*, const char*, std::int32_t) {}

void OnMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
            std::int32_t) {
    if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
        auto& mode = *static_cast<OutputMode*>(data);
        mode.width = width;
        mode.height = height;
    }
}

void OnDone(void*, wl_output*) {}
void OnScale(void*, wl_output*, std::int32_t) {}
void OnName(void*, wl_output*, const char*) {}
void OnDescription(void*, wl_output*, const char*) {}

constexpr wl_output_listener kOutputListener = {OnGeometry, OnMode, OnDone,
                                                OnScale,    OnName, OnDescription};

void OnCallbackDone(void* data, wl_callback*, std::uint32_t) {
    *static_cast<bool*>(data) = true;
}

constexpr wl_callback_listener kCallbackListener = {OnCallbackDone};

}  // namespace

bool PumpDisplay(wl_display* display, int timeoutMs) {
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) {
            return false;
        }
    }
    // A full socket leaves the rest queued for the next pump.
    wl_display_flush(display);
    pollfd waiting{wl_display_get_fd(display), POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) > 0) {
        if (wl_display_read_events(display) < 0) {
            return false;
        }
    } else {
        wl_display_cancel_read(display);
    }
    return wl_display_dispatch_pending(display) >= 0;
}

bool RoundtripDisplay(wl_display* display, int timeoutMs) {
    bool answered = false;
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &kCallbackListener, &answered);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool alive = true;
    while (!answered && alive && Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        alive = PumpDisplay(display, static_cast<int>(std::max<long>(left.count(), 0)));
    }
    wl_callback_destroy(callback);
    return answered;
}

std::string DisplayFailure(wl_display* display) {
    const int error = display != nullptr ? wl_display_get_error(display) : 0;
    return error != 0 ? std::strerror(error) : std::string();
}

void WatchOutputMode(wl_output* output, OutputMode& mode) {
    wl_output_add_listener(output, &kOutputListener, &mode);
}

std::string ConnectDisplay(wl_display*& display, wl_registry*& registry,
                           const wl_registry_listener& listener, void* data, int timeoutMs) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0') {
        return "WAYLAND_DISPLAY is not set";
    }
    display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return std::string("cannot connect to the Wayland display ") + name;
    }
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, data);
    if (!RoundtripDisplay(display, timeoutMs)) {
        return std::string("the Wayland display ") + name + " does not answer";
    }
    return {};
}

}  // namespace tavrix::platform
