// One connection to an X display, looked at and driven from outside as a user would: what the
// screen shows, which windows are up, pointer clicks and key presses (through XTest).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "picture.h"

namespace tavrix::demo {

// A top-level window and where it lies on the screen.
struct WindowArea {
    unsigned long window = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class XSession {
public:
    explicit XSession(const std::string& displayName);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // False when the display cannot be opened or lacks XTest.
    bool Opened() const { return static_cast<bool>(connection_); }
    int ScreenWidth() const;
    int ScreenHeight() const;

    // The rectangle of the screen as it shows now, windows included.
    Picture CaptureScreen(int x, int y, int width, int height) const;
    Picture CaptureWindow(const WindowArea& area) const {
        return CaptureScreen(area.x, area.y, area.width, area.height);
    }
    // The viewable top-level windows with this title, bottom first.
    std::vector<WindowArea> WindowsTitled(const std::string& title) const;

    // Gives the window the keyboard focus.
    void Focus(const WindowArea& area);
    // Moves the pointer to the screen position and presses and releases a button there: the
    // left one unless given; 4 to 7 turn the wheel up, down, left and right.
    void Click(int x, int y, unsigned int button = 1);
    // Presses the keys (keysym names such as "Alt_L", "Right") in order and releases them in
    // reverse: a chord such as Alt + Right.
    void PressChord(const std::vector<std::string>& keysymNames);
    // Types printable ASCII text key by key, with Shift where the character needs it, waiting
    // `pause` after each key.
    void Type(const std::string& text, std::chrono::milliseconds pause);

private:
    void Key(unsigned long keysym, bool pressed);

    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tavrix::demo
