// A private virtual X display for one test, so that tests which paint the desktop never see
// each other's pictures when they run in parallel.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace tavrix::test {

class XvfbDisplay {
public:
    // Starts Xvfb with one screen of the given size at depth 24 and waits until it accepts
    // clients. Started() tells whether that worked. extraArguments go to Xvfb as they stand
    // (for example "-extension", "MIT-SHM" to switch shared memory off).
    XvfbDisplay(int width, int height, const std::vector<std::string>& extraArguments = {});
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool Started() const { return !name_.empty(); }
    // The display name, for example ":5".
    const std::string& Name() const { return name_; }

    // Changes the screen's size through RandR, as a user's xrandr does, up to the size it was
    // started with. False when xrandr failed.
    bool Resize(int width, int height) const;
    // Loads a keyboard layout by name ("fr"), as setxkbmap does. False when that failed.
    bool SetKeyboardLayout(const std::string& layout) const;
    // Ends the display's X server now: every client's connection to it breaks.
    void Kill();

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace tavrix::test
