// Synthetic pointer and key input on a wlroots compositor named by WAYLAND_DISPLAY: a virtual
// pointer (zwlr_virtual_pointer_v1) and a virtual keyboard (zwp_virtual_keyboard_v1) whose
// keymap, compiled with libxkbcommon, gives every keysym the server types a key of its own: a
// keysym it lacks takes a spare key, and the keymap is compiled and handed over anew.
// A connection that fails is the compositor's loss.
#pragma once

#include <memory>
#include <string>

#include "input_injector.h"
#include "outcome.h"

namespace tavrix::platform {

class WlrootsLoss;

class WlrootsInput : public InputInjector {
public:
    // The loss is shared with the capture and the change watch on the same compositor, and outlives
    // the input.
    explicit WlrootsInput(WlrootsLoss& loss);
    ~WlrootsInput() override;
    WlrootsInput(const WlrootsInput&) = delete;
    WlrootsInput& operator=(const WlrootsInput&) = delete;

    // Connects to the compositor, creates the pointer and the keyboard and uploads the keymap.
    // Returns why the compositor cannot be driven, empty when it can.
    Outcome Open();

    // Absolute positions on the compositor's first output (on the whole layout where the
    // compositor cannot tie a pointer to an output).
    void MovePointer(int x, int y) override;
    void Button(PointerButton button, bool pressed) override;
    void Key(std::uint8_t virtualKey, bool pressed) override;
    void Wheel(int vertical, int horizontal) override;
    void Keysym(std::uint32_t keysym, bool pressed) override;

    // Named here for the protocol's listeners, which live beside it in the .cpp file.
    struct Connection;

private:
    // Open's work: why it failed, empty when it worked.
    std::string Connect();
    void Send();

    WlrootsLoss& loss_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tavrix::platform
