#include "desktop_choice.h"

#include <functional>
#include <vector>

#include "log_categories.h"
#include "outcome.h"
#if TAVRIX_WITH_WLROOTS
#include "wlroots_back_end.h"
#endif
#if TAVRIX_WITH_PORTAL
#include "portal_back_end.h"
#endif
#if TAVRIX_WITH_X11
#include "x11_back_end.h"
#endif

namespace tavrix::platform {

namespace {

using Opener = std::function<Outcome(std::unique_ptr<DesktopBackEnd>&)>;

// The back ends in the order they are tried; one this build lacks says so in its place.
std::vector<Opener> BackEndsInOrder([[maybe_unused]] const std::filesystem::path& settingsFolder) {
    std::vector<Opener> openers;
#if TAVRIX_WITH_WLROOTS
    openers.emplace_back(OpenWlrootsBackEnd);
#else
    openers.emplace_back([](std::unique_ptr<DesktopBackEnd>&) {
        return Outcome::ForGood(
            "Not serving a wlroots compositor: this build has no Wayland support.");
    });
#endif
#if TAVRIX_WITH_PORTAL
    openers.emplace_back([settingsFolder](std::unique_ptr<DesktopBackEnd>& backEnd) {
        return OpenPortalBackEnd(settingsFolder, backEnd);
    });
#else
    openers.emplace_back([](std::unique_ptr<DesktopBackEnd>&) {
        return Outcome::ForGood(
            "Not serving through the desktop portal: this build has no PipeWire support.");
    });
#endif
#if TAVRIX_WITH_X11
    openers.emplace_back(OpenX11BackEnd);
#else
    openers.emplace_back([](std::unique_ptr<DesktopBackEnd>&) {
        return Outcome::ForGood("Not serving an X display: this build has no X11 support.");
    });
#endif
    return openers;
}

}  // namespace

DesktopChoice ChooseDesktop(const std::filesystem::path& settingsFolder) {
    DesktopChoice choice;
    for (const Opener& open : BackEndsInOrder(settingsFolder)) {
        const Outcome opened = open(choice.backEnd);
        qCDebug(lcCapture, "Back end tried: %s", opened.reason.c_str());
        choice.report += (choice.report.empty() ? "" : " ") + opened.reason;
        if (choice.backEnd) {
            break;
        }
    }
    return choice;
}

}  // namespace tavrix::platform
