#include "wlroots_input.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include "virtual-keyboard-unstable-v1-client.h"
#include "virtual_key_keysyms.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"
#include "wlroots_display.h"
#include "wlroots_keymap.h"
#include "wlroots_loss.h"
#include "wlroots_spare_keys.h"

namespace tavrix::platform {

namespace {

constexpr int kAnswerTimeoutMs = 5000;

}  // namespace

struct WlrootsInput::Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    wl_output* output = nullptr;
    OutputMode mode;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    std::array<std::uint32_t, 256> keyOf{};
    // The evdev key codes of the spare keys, and what each types.
    std::vector<std::uint32_t> spareKeys;
    WlrootsSpareKeys spare{0};
    // The modifiers the keys set: a virtual keyboard tells them to the compositor itself.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    // The evdev key codes held down, which a new keymap's state starts with.
    std::set<std::uint32_t> held;
    // The events' clock: milliseconds since the connection was made.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    ~Connection() {
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        // The virtual devices go with their objects; nothing stays behind in the compositor.
        if (keyboard != nullptr) {
            zwp_virtual_keyboard_v1_destroy(keyboard);
        }
        if (pointer != nullptr) {
            zwlr_virtual_pointer_v1_destroy(pointer);
        }
        if (pointers != nullptr) {
            zwlr_virtual_pointer_manager_v1_destroy(pointers);
        }
        if (keyboards != nullptr) {
            zwp_virtual_keyboard_manager_v1_destroy(keyboards);
        }
        if (seat != nullptr) {
            wl_seat_destroy(seat);
        }
        if (output != nullptr) {
            wl_output_destroy(output);
        }
        if (registry != nullptr) {
            wl_registry_destroy(registry);
        }
        if (display != nullptr) {
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }

    std::uint32_t Now() const {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
    }

    // Hands the compiled keymap to the compositor and follows the modifiers in it, the keys held
    // down still held. False when it could not be compiled or handed over.
    bool UseKeymap(const std::string& text) {
        xkb_keymap* compiled =
            context == nullptr || text.empty()
                ? nullptr
                : xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS);
        xkb_state* fresh = compiled == nullptr ? nullptr : xkb_state_new(compiled);
        if (fresh == nullptr || !UploadKeymap(text)) {
            xkb_state_unref(fresh);
            xkb_keymap_unref(compiled);
            return false;
        }
        xkb_state_unref(state);
        xkb_keymap_unref(keymap);
        keymap = compiled;
        state = fresh;
        for (const std::uint32_t key : held) {
            xkb_state_update_key(state, key + kEvdevOffset, XKB_KEY_DOWN);
        }
        // Clients start the new keymap with no modifiers, and the compositor tells them the
        // modifiers only when they change: with some in force, they change to none and back.
        if (xkb_state_serialize_mods(state, XKB_STATE_MODS_EFFECTIVE) != 0) {
            zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
        }
        SendModifiers();
        return true;
    }

    bool UploadKeymap(const std::string& text) {
        const int fd = memfd_create("tavrix-keymap", MFD_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        // The compositor reads the keymap as a C string, its final zero included.
        const std::size_t size = text.size() + 1;
        const bool written = write(fd, text.c_str(), size) == static_cast<ssize_t>(size) &&
                             lseek(fd, 0, SEEK_SET) == 0;
        if (written) {
            zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                           static_cast<std::uint32_t>(size));
        }
        close(fd);
        return written;
    }

    void SendModifiers() {
        zwp_virtual_keyboard_v1_modifiers(
            keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
    }

    // Presses or releases the key of the evdev code; a modifier key changes what the following
    // keys type, as on a real keyboard.
    void SendKey(std::uint32_t key, bool pressed) {
        zwp_virtual_keyboard_v1_key(
            keyboard, Now(), key,
            pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        if (pressed) {
            held.insert(key);
        } else {
            held.erase(key);
        }
        if (xkb_state_update_key(state, key + kEvdevOffset, pressed ? XKB_KEY_DOWN : XKB_KEY_UP) !=
            0) {
            SendModifiers();
        }
    }
};

namespace {

using Connection = WlrootsInput::Connection;

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    auto& connection = *static_cast<Connection*>(data);
    const auto bind = [&](const wl_interface& wanted, std::uint32_t spoken, auto*& object) {
        BindGlobal(registry, name, interface, version, wanted, spoken, object);
    };
    bind(wl_seat_interface, 1, connection.seat);
    bind(wl_output_interface, 1, connection.output);
    // Version 2 ties the pointer to an output, so that absolute positions are that output's.
    bind(zwlr_virtual_pointer_manager_v1_interface, 2, connection.pointers);
    bind(zwp_virtual_keyboard_manager_v1_interface, 1, connection.keyboards);
}

constexpr wl_registry_listener kRegistryListener = {OnGlobal, IgnoreGlobalRemove};

}  // namespace

WlrootsInput::WlrootsInput(WlrootsLoss& loss) : loss_(loss) {}
WlrootsInput::~WlrootsInput() = default;

Outcome WlrootsInput::Open() {
    return Outcome::OkOrForGood(Connect());
}

std::string WlrootsInput::Connect() {
    connection_.reset();
    auto connection = std::make_unique<Connection>();
    if (std::string problem = ConnectDisplay(connection->display, connection->registry,
                                             kRegistryListener, connection.get(), kAnswerTimeoutMs);
        !problem.empty()) {
        return problem;
    }
    if (connection->pointers == nullptr || connection->keyboards == nullptr) {
        return "the compositor offers no virtual pointer (zwlr_virtual_pointer_manager_v1) or "
               "no virtual keyboard (zwp_virtual_keyboard_manager_v1)";
    }
    if (connection->seat == nullptr || connection->output == nullptr) {
        return "the compositor offers no seat or no output";
    }
    WatchOutputMode(connection->output, connection->mode);
    const WlrootsKeymap keymap = BuildWlrootsKeymap();
    if (keymap.text.empty()) {
        return "the keymap could not be compiled";
    }
    connection->keyOf = keymap.keyOf;
    connection->spareKeys = keymap.spareKeys;
    connection->spare = WlrootsSpareKeys(keymap.spareKeys.size());
    connection->pointer = zwlr_virtual_pointer_manager_v1_get_version(connection->pointers) >= 2
                              ? zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(
                                    connection->pointers, connection->seat, connection->output)
                              : zwlr_virtual_pointer_manager_v1_create_virtual_pointer(
                                    connection->pointers, connection->seat);
    connection->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
        connection->keyboards, connection->seat);
    if (!connection->UseKeymap(keymap.text)) {
        return "the keymap could not be handed to the compositor";
    }
    if (!RoundtripDisplay(connection->display, kAnswerTimeoutMs) || connection->mode.width < 1 ||
        connection->mode.height < 1) {
        return "the compositor refused the virtual pointer or keyboard";
    }
    connection_ = std::move(connection);
    return {};
}

// Sends the requests and takes in what the compositor sent meanwhile (a new mode).
void WlrootsInput::Send() {
    if (!PumpDisplay(connection_->display, 0)) {
        loss_.Lose("input", DisplayFailure(connection_->display));
    }
}

void WlrootsInput::MovePointer(int x, int y) {
    if (!connection_) {
        return;
    }
    Connection& connection = *connection_;
    const int width = connection.mode.width;
    const int height = connection.mode.height;
    zwlr_virtual_pointer_v1_motion_absolute(
        connection.pointer, connection.Now(),
        static_cast<std::uint32_t>(std::clamp(x, 0, width - 1)),
        static_cast<std::uint32_t>(std::clamp(y, 0, height - 1)), static_cast<std::uint32_t>(width),
        static_cast<std::uint32_t>(height));
    zwlr_virtual_pointer_v1_frame(connection.pointer);
    Send();
}

void WlrootsInput::Button(PointerButton button, bool pressed) {
    if (!connection_) {
        return;
    }
    Connection& connection = *connection_;
    zwlr_virtual_pointer_v1_button(
        connection.pointer, connection.Now(), button == PointerButton::Left ? BTN_LEFT : BTN_RIGHT,
        pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(connection.pointer);
    Send();
}

void WlrootsInput::Wheel(int vertical, int horizontal) {
    if (!connection_) {
        return;
    }
    Connection& connection = *connection_;
    // One step of a wheel is ten units of scroll distance, as a real mouse's wheel reports.
    constexpr int kUnitsPerStep = 10;
    struct Axis {
        int steps;
        std::uint32_t axis;
    };
    const std::uint32_t time = connection.Now();
    zwlr_virtual_pointer_v1_axis_source(connection.pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    for (const Axis& axis : {Axis{vertical, WL_POINTER_AXIS_VERTICAL_SCROLL},
                             Axis{horizontal, WL_POINTER_AXIS_HORIZONTAL_SCROLL}}) {
        if (axis.steps != 0) {
            zwlr_virtual_pointer_v1_axis_discrete(connection.pointer, time, axis.axis,
                                                  wl_fixed_from_int(axis.steps * kUnitsPerStep),
                                                  axis.steps);
        }
    }
    zwlr_virtual_pointer_v1_frame(connection.pointer);
    Send();
}

// A keysym of a virtual key is typed by that key, so that the modifiers held act on it as on the
// key itself; any other is typed by a spare key, the keymap built anew and handed over first
// where the spare key typed another keysym or none.
void WlrootsInput::Keysym(std::uint32_t keysym, bool pressed) {
    if (!connection_) {
        return;
    }
    for (int virtualKey = 0; virtualKey < 256; ++virtualKey) {
        if (KeysymForVirtualKey(static_cast<std::uint8_t>(virtualKey)) == keysym) {
            Key(static_cast<std::uint8_t>(virtualKey), pressed);
            return;
        }
    }
    Connection& connection = *connection_;
    // A key that was never pressed, or whose keysym has since gone to another, needs no release.
    std::optional<std::size_t> spare = connection.spare.Find(keysym);
    if (pressed) {
        bool changed = false;
        spare = connection.spare.Give(keysym, changed);
        if (spare && changed &&
            !connection.UseKeymap(BuildWlrootsKeymap(connection.spare.Keysyms()).text)) {
            connection.spare.Forget(*spare);
            spare.reset();
        }
    }
    if (!spare) {
        return;
    }
    connection.spare.SetHeld(*spare, pressed);
    connection.SendKey(connection.spareKeys[*spare], pressed);
    Send();
}

void WlrootsInput::Key(std::uint8_t virtualKey, bool pressed) {
    if (!connection_ || connection_->keyOf[virtualKey] == 0) {
        return;
    }
    connection_->SendKey(connection_->keyOf[virtualKey], pressed);
    Send();
}

}  // namespace tavrix::platform
