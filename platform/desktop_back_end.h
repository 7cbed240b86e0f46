// One whole desktop back end: the capture of its pictures, the hints of where it changed and the
// injection of input, each absent where the back end cannot give it, with whatever they share
// (a connection's loss, a portal's session) kept inside. Each back end's factory builds one; the
// desktop choice (desktop_choice.h) picks among them.
#pragma once

#include <functional>
#include <string>

#include "capture_source.h"
#include "change_hints.h"
#include "desktop_clipboard.h"
#include "input_injector.h"

namespace tavrix::platform {

// Who hears what a back end has to say once it serves. Every listener runs on the event loop.
struct DesktopListeners {
    // A status line said later (a Wayland compositor that went away, a shared screen that ended).
    std::function<void(const std::string&)> report;
    // Once, when the desktop can be measured (true) or when it will not be (false: the user
    // declined to share it, say).
    std::function<void(bool)> settled;
    // The desktop went away and took the program's footing with it (the X display): the program
    // ends as on a quit, with the line given.
    std::function<void(const std::string&)> ended;
};

class DesktopBackEnd {
public:
    virtual ~DesktopBackEnd() = default;

    virtual CaptureSource* Capture() = 0;
    // nullptr: no hints, so every frame step looks at the whole view, unless the capture streams
    // its frames with their changed areas.
    virtual ChangeHints* Hints() = 0;
    // nullptr: the client cannot drive the desktop.
    virtual InputInjector* Input() = 0;
    // nullptr: the desktop's clipboard cannot be reached; the back end's report says why.
    virtual DesktopClipboard* Clipboard() = 0;

    // Starts serving with these listeners, which must outlive the back end's use. A back end
    // ready at once calls settled(true) before this returns.
    virtual void Start(DesktopListeners listeners) = 0;
};

}  // namespace tavrix::platform
