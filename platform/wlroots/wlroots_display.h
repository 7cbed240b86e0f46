// Bounded waits on a Wayland display, the binding of its globals and the mode of an output: what
// every wlroots connection of the server needs. Only the wlroots part includes this header.
#pragma once

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace tavrix::platform {

// Connects to the compositor named by WAYLAND_DISPLAY and reads the globals it offers into the
// registry's listener (data is its data) within timeoutMs. Returns why that failed, empty when
// it worked; display and registry are set as far as they were made, for the caller to free.
std::string ConnectDisplay(wl_display*& display, wl_registry*& registry,
                           const wl_registry_listener& listener, void* data, int timeoutMs);

// In a registry listener's global event (name, interface, version): binds object to the global
// when it is the first one of the wanted interface, in the lower of its version and the one
// spoken here. True when it bound.
template <class Object>
bool BindGlobal(wl_registry* registry, std::uint32_t name, const char* interface,
                std::uint32_t version, const wl_interface& wanted, std::uint32_t spoken,
                Object*& object) {
    if (object != nullptr || std::strcmp(interface, wanted.name) != 0) {
        return false;
    }
    object =
        static_cast<Object*>(wl_registry_bind(registry, name, &wanted, std::min(version, spoken)));
    return true;
}

// A registry listener's global_remove for connections that bind their globals once, at the
// start, and learn of a global's loss from the connection itself.
inline void IgnoreGlobalRemove(void*, wl_registry*, std::uint32_t) {}

// Sends what is queued, reads what arrives within timeoutMs (0: only what is there) and handles
// it. False once the connection has failed.
bool PumpDisplay(wl_display* display, int timeoutMs);

// Pumps until the compositor has answered everything asked so far; false when timeoutMs passed
// first or the connection failed.
bool RoundtripDisplay(wl_display* display, int timeoutMs);

// Why the connection failed ("Broken pipe" once the compositor closed its end); empty while it
// works.
std::string DisplayFailure(wl_display* display);

// The size of an output's current mode, kept up to date by WatchOutputMode; 0 x 0 until the
// compositor names it.
struct OutputMode {
    int width = 0;
    int height = 0;
};

// Follows the output's mode in mode, which must outlive the output.
void WatchOutputMode(wl_output* output, OutputMode& mode);

}  // namespace tavrix::platform
