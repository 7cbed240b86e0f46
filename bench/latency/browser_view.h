// The browser client in headless Chromium, signed in to a TavrixServer: browser_view.mjs drives
// it through puppeteer-core and reports, on a socket of the two, when its canvas shows a change.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "driver_link.h"

namespace tavrix::bench {

class BrowserView {
public:
    using Clock = std::chrono::steady_clock;

    // Opens url in a page whose view is width x height from the desktop's top-left corner and
    // signs in with password; the desktop there shows background. The browser keeps its
    // profile in folder, and the page's driver writes what it has to say to folder/browser.log.
    BrowserView(const std::string& url, const std::string& password, int width, int height,
                std::uint32_t background, const std::filesystem::path& folder);
    BrowserView(const BrowserView&) = delete;
    BrowserView& operator=(const BrowserView&) = delete;

    // Once the page shows the plain view: how closely its clock was matched to this process's,
    // in ms. Nothing when it did not get there in time (its log says why) or on a stop.
    std::optional<double> WaitReady(std::chrono::milliseconds timeout);
    // Has the page look for colour over the rectangle of its view; true once it looks.
    bool Watch(int x, int y, int width, int height, std::uint32_t colour,
               std::chrono::milliseconds timeout);
    // When the canvas showed the change last watched for, on this process's steady clock.
    std::optional<Clock::time_point> WaitSeen(std::chrono::milliseconds timeout);

private:
    // The next line the page's driver writes, without its newline; nothing when none comes in
    // time, the driver has ended or a stop is asked for.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // The answer's words after "word watch" (the watch's id), checked.
    std::optional<std::string> Answer(const std::string& word, std::chrono::milliseconds timeout);

    DriverLink driver_;
    std::string buffered_;
    int watches_ = 0;
};

}  // namespace tavrix::bench
