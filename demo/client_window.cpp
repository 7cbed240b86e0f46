#include "client_window.h"

#include <chrono>
#include <thread>

namespace tavrix::demo {

namespace {

constexpr const char* kClientTitle = "Tavrix Mobile";
constexpr auto kLookInterval = std::chrono::milliseconds(20);

bool IsViewSized(const WindowArea& area) {
    return (area.width == 320 && area.height == 188) || (area.width == 240 && area.height == 268);
}

// Waits for the topmost client window that is (or is not) the view.
std::optional<WindowArea> WaitForClientWindow(const XSession& session, bool view, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::vector<WindowArea> windows = session.WindowsTitled(kClientTitle);
        for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
            if (IsViewSized(*window) == view) {
                return *window;
            }
        }
        if (std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kLookInterval);
    }
}

}  // namespace

std::optional<WindowArea> WaitForConnectDialog(const XSession& session, int timeoutMs) {
    return WaitForClientWindow(session, false, timeoutMs);
}

std::optional<WindowArea> WaitForViewWindow(const XSession& session, int timeoutMs) {
    return WaitForClientWindow(session, true, timeoutMs);
}

Picture WaitForView(const XSession& session, const WindowArea& view,
                    const std::function<bool(const Picture&)>& shows, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Picture picture = session.CaptureWindow(view);
        if (shows(picture) || std::chrono::steady_clock::now() >= end) {
            return picture;
        }
        std::this_thread::sleep_for(kLookInterval);
    }
}

void PressConnect(XSession& session, const WindowArea& dialog) {
    session.Focus(dialog);
    session.PressChord({"Return"});
}

void PressInView(XSession& session, const std::vector<std::string>& keysymNames) {
    session.PressChord(keysymNames);
    std::this_thread::sleep_for(kKeyPause);
}

}  // namespace tavrix::demo
