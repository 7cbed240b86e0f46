// tavrix-test-surface: a Wayland client for the portal tests. It shows a picture full screen, so
// that the desktop shows known pixels, and logs the pointer buttons and keys it receives.
//
//   tavrix-test-surface PICTURE WIDTH HEIGHT
//
// PICTURE holds WIDTH x HEIGHT pixels of 4 bytes (blue, green, red, unused), top line first.
// Standard output gets "shown" once the picture is on the screen, "focus in" and "focus out" as
// the keyboard comes and goes, "button CODE pressed|released
// at X Y", "key KEYSYM-NAME pressed|released", and for the wheel "axis AXIS discrete STEPS" and
// "axis AXIS value VALUE" (AXIS 0 vertical, 1 horizontal). A line "fill X Y WIDTH HEIGHT RRGGBB" on
// standard input paints a rectangle, damaging only it.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "xdg-shell-client.h"

namespace {

struct Client {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* window = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    bool configured = false;
    bool shown = false;
    double pointerX = 0;
    double pointerY = 0;
    xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    xkb_state* keys = nullptr;
};

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

void OnPing(void*, xdg_wm_base* shell, std::uint32_t serial) {
    xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener kShellListener = {OnPing};

void OnPointerEnter(void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface*,
                    wl_fixed_t x, wl_fixed_t y) {
    auto& client = *static_cast<Client*>(data);
    client.pointerX = wl_fixed_to_double(x);
    client.pointerY = wl_fixed_to_double(y);
    // No cursor over the picture.
    wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
}
void OnPointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
void OnPointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
    auto& client = *static_cast<Client*>(data);
    client.pointerX = wl_fixed_to_double(x);
    client.pointerY = wl_fixed_to_double(y);
}
void OnPointerButton(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                     std::uint32_t state) {
    const auto& client = *static_cast<Client*>(data);
    std::ostringstream line;
    line << "button " << button << (state != 0 ? " pressed" : " released") << " at "
         << static_cast<int>(client.pointerX) << " " << static_cast<int>(client.pointerY);
    Say(line.str());
}
void OnPointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
    std::ostringstream line;
    line << "axis " << axis << " value " << wl_fixed_to_double(value);
    Say(line.str());
}
void OnPointerFrame(void*, wl_pointer*) {}
void OnPointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void OnPointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void OnPointerAxisDiscrete(void*, wl_pointer*, std::uint32_t axis, std::int32_t steps) {
    Say("axis " + std::to_string(axis) + " discrete " + std::to_string(steps));
}
const wl_pointer_listener kPointerListener = {
    OnPointerEnter, OnPointerLeave, OnPointerMotion, OnPointerButton, OnPointerAxis, OnPointerFrame,
    OnPointerAxisSource, OnPointerAxisStop, OnPointerAxisDiscrete,
    // Newer than the seat's version bound here.
    nullptr};

void OnKeymap(void* data, wl_keyboard*, std::uint32_t, int fd, std::uint32_t size) {
    auto& client = *static_cast<Client*>(data);
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED) {
        return;
    }
    xkb_state_unref(client.keys);
    xkb_keymap_unref(client.keymap);
    client.keymap =
        xkb_keymap_new_from_string(client.xkb, static_cast<const char*>(text),
                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    client.keys = client.keymap != nullptr ? xkb_state_new(client.keymap) : nullptr;
}
void OnKeyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
    Say("focus in");
}
void OnKeyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {
    Say("focus out");
}
void OnKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
           std::uint32_t state) {
    const auto& client = *static_cast<Client*>(data);
    if (client.keys == nullptr) {
        return;
    }
    // xkb key codes are evdev codes plus 8.
    const xkb_keysym_t keysym = xkb_state_key_get_one_sym(client.keys, key + 8);
    char name[64] = {};
    xkb_keysym_get_name(keysym, name, sizeof(name));
    Say(std::string("key ") + name + (state != 0 ? " pressed" : " released"));
}
void OnModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                 std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    const auto& client = *static_cast<Client*>(data);
    if (client.keys != nullptr) {
        xkb_state_update_mask(client.keys, depressed, latched, locked, 0, 0, group);
    }
}
void OnRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboardListener = {OnKeymap, OnKeyboardEnter, OnKeyboardLeave,
                                                OnKey,    OnModifiers,     OnRepeat};

void OnCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto& client = *static_cast<Client*>(data);
    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) != 0 && client.pointer == nullptr) {
        client.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(client.pointer, &kPointerListener, &client);
    }
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && client.keyboard == nullptr) {
        client.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(client.keyboard, &kKeyboardListener, &client);
    }
}
void OnSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t) {
    auto& client = *static_cast<Client*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        client.compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        client.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        client.shell =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(client.shell, &kShellListener, &client);
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && client.seat == nullptr) {
        client.seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
        wl_seat_add_listener(client.seat, &kSeatListener, &client);
    }
}
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void OnShown(void* data, wl_callback* callback, std::uint32_t) {
    auto& client = *static_cast<Client*>(data);
    wl_callback_destroy(callback);
    if (!client.shown) {
        client.shown = true;
        Say("shown");
    }
}
const wl_callback_listener kShownListener = {OnShown};

// Shows the buffer, damaged in the given rectangle, and says "shown" once it is on the screen.
void Present(Client& client, int x, int y, int width, int height) {
    wl_surface_attach(client.surface, client.buffer, 0, 0);
    wl_surface_damage_buffer(client.surface, x, y, width, height);
    wl_callback_add_listener(wl_surface_frame(client.surface), &kShownListener, &client);
    wl_surface_commit(client.surface);
}

void OnWindowConfigure(void* data, xdg_surface* window, std::uint32_t serial) {
    auto& client = *static_cast<Client*>(data);
    xdg_surface_ack_configure(window, serial);
    if (!client.configured) {
        client.configured = true;
        Present(client, 0, 0, client.width, client.height);
    }
}
const xdg_surface_listener kWindowListener = {OnWindowConfigure};

void OnToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void OnToplevelClose(void*, xdg_toplevel*) {}
// The events after these are newer than the shell's version bound here.
const xdg_toplevel_listener kToplevelListener = {OnToplevelConfigure, OnToplevelClose, nullptr,
                                                 nullptr};

bool MakeBuffer(Client& client, const std::string& picture) {
    const std::size_t size =
        static_cast<std::size_t>(client.width) * static_cast<std::size_t>(client.height) * 4;
    std::ifstream file(picture, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() != size) {
        return false;
    }
    const int fd = memfd_create("tavrix-test-surface", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        return false;
    }
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        return false;
    }
    client.pixels = static_cast<std::uint8_t*>(memory);
    std::memcpy(client.pixels, bytes.data(), size);
    wl_shm_pool* pool = wl_shm_create_pool(client.shm, fd, static_cast<std::int32_t>(size));
    client.buffer = wl_shm_pool_create_buffer(pool, 0, client.width, client.height,
                                              client.width * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return true;
}

void Fill(Client& client, const std::string& command) {
    std::istringstream words(command);
    std::string verb;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string colour;
    words >> verb >> x >> y >> width >> height >> colour;
    if (verb != "fill" || x < 0 || y < 0 || width < 1 || height < 1 || x + width > client.width ||
        y + height > client.height) {
        return;
    }
    const auto rgb = static_cast<std::uint32_t>(std::stoul(colour, nullptr, 16));
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) {
            std::uint8_t* pixel =
                client.pixels + (static_cast<std::size_t>(row) * client.width + column) * 4;
            pixel[0] = rgb & 0xFF;
            pixel[1] = (rgb >> 8) & 0xFF;
            pixel[2] = (rgb >> 16) & 0xFF;
            pixel[3] = 0xFF;
        }
    }
    Present(client, x, y, width, height);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tavrix-test-surface PICTURE WIDTH HEIGHT\n";
        return 2;
    }
    Client client;
    client.width = std::atoi(argv[2]);
    client.height = std::atoi(argv[3]);
    client.display = wl_display_connect(nullptr);
    if (client.display == nullptr) {
        std::cerr << "tavrix-test-surface: no Wayland display\n";
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(client.display);
    wl_registry_add_listener(registry, &kRegistryListener, &client);
    wl_display_roundtrip(client.display);
    if (client.compositor == nullptr || client.shm == nullptr || client.shell == nullptr ||
        !MakeBuffer(client, argv[1])) {
        std::cerr << "tavrix-test-surface: the compositor or the picture is missing\n";
        return 1;
    }
    client.surface = wl_compositor_create_surface(client.compositor);
    client.window = xdg_wm_base_get_xdg_surface(client.shell, client.surface);
    xdg_surface_add_listener(client.window, &kWindowListener, &client);
    client.toplevel = xdg_surface_get_toplevel(client.window);
    xdg_toplevel_add_listener(client.toplevel, &kToplevelListener, &client);
    xdg_toplevel_set_app_id(client.toplevel, "tavrix-test-surface");
    xdg_toplevel_set_fullscreen(client.toplevel, nullptr);
    wl_surface_commit(client.surface);
    std::string pending;
    while (wl_display_flush(client.display) >= 0) {
        pollfd watched[2] = {{wl_display_get_fd(client.display), POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            break;
        }
        if ((watched[0].revents & POLLIN) != 0 && wl_display_dispatch(client.display) < 0) {
            break;
        }
        if ((watched[0].revents & (POLLERR | POLLHUP)) != 0) {
            break;
        }
        if ((watched[1].revents & (POLLIN | POLLHUP)) != 0) {
            char chunk[256];
            const ssize_t got = read(0, chunk, sizeof(chunk));
            if (got <= 0) {
                break;
            }
            pending.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                Fill(client, pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
    }
    wl_display_disconnect(client.display);
    return 0;
}
