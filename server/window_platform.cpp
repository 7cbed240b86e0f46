#include "window_platform.h"

#include <cstdlib>
#include <string>

#include "window_system.h"

namespace tavrix::server {

bool ChooseWindowPlatform(const ServerOptions& options) {
    if (options.headless) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return false;
    }
    const char* named = std::getenv("QT_QPA_PLATFORM");
    if (!options.qtPlatform.empty() || (named != nullptr && named[0] != '\0')) {
        return false;
    }
    // Qt tries the platforms of the list in turn: the ones that answered a moment ago first, and
    // no window when they fail after all.
    std::string platforms;
    if (platform::WaylandDisplayAnswers()) {
        platforms += "wayland;";
    }
    if (platform::XDisplayOpens(options.xDisplay)) {
        platforms += "xcb;";
    }
    platforms += "offscreen";
    setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);
    return true;
}

}  // namespace tavrix::server
