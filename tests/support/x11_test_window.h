// A window on an X display that a test gives the input focus and whose pointer and key events
// it collects, as an application on the desktop would receive them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tavrix::test {

struct WindowInput {
    enum class Kind { ButtonDown, ButtonUp, KeyDown, KeyUp };
    Kind kind = Kind::ButtonDown;
    int button = 0;  // X button number, for button events
    int x = 0;       // pointer position in the window
    int y = 0;
    std::string keysym;  // the keysym's name as XLookupString finds it, for key events
    std::string text;    // the text XLookupString gives, for key events
};

// The name Xlib gives a keysym, as WindowInput::keysym holds it; empty for none.
std::string KeysymName(unsigned long keysym);

class X11TestWindow {
public:
    // Maps a window over the rectangle, waits until it is shown and gives it the input focus.
    X11TestWindow(const std::string& displayName, int x, int y, int width, int height);
    ~X11TestWindow();
    X11TestWindow(const X11TestWindow&) = delete;
    X11TestWindow& operator=(const X11TestWindow&) = delete;

    bool Ready() const;

    // Waits at most timeoutMs until `count` events have arrived since the last call; returns
    // those that came.
    std::vector<WindowInput> WaitForInput(std::size_t count, int timeoutMs);
    // Collects what arrives within `milliseconds`, for checking that nothing does.
    std::vector<WindowInput> InputWithin(int milliseconds);

    // Where the pointer is on the display; false when it cannot be asked.
    bool PointerPosition(int& x, int& y);
    // The keycode of a keysym (by name) on the server's keyboard mapping now; 0 for none.
    int KeycodeOf(const std::string& keysymName);
    // The server's whole keyboard mapping now, every keysym of every keycode in order.
    std::vector<unsigned long> KeyboardMapping();
    // Locks or unlocks Num Lock, as its key would; false when the layout has no Num Lock.
    bool SetNumLock(bool on);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    std::vector<WindowInput> pending_;
};

}  // namespace tavrix::test
