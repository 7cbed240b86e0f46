// The two pages of the phone run, TavrixServer's and noVNC's, each in a headless Chromium at a
// phone's size: phone_pages.mjs drives them through puppeteer-core and reports, on a socket of
// the two, what their canvases show and what the browsers counted.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "driver_link.h"
#include "phone_desktop.h"

namespace tavrix::bench {

class PhonePages {
public:
    using Clock = std::chrono::steady_clock;

    // Times signIns sign-ins of the Tavrix page over tlsUrl and as many over plainUrl, then
    // opens both pages, the Tavrix page over tlsUrl; it signs in with password. The board, plain
    // in the colour boardRgb, is the first picture: it shows on a page once signed in. The
    // browsers keep their profiles in folder, and the driver writes what it has to say to
    // folder/pages.log.
    PhonePages(const std::string& tlsUrl, const std::string& plainUrl, const std::string& password,
               const std::string& novncUrl, const DesktopRect& board, std::uint32_t boardRgb,
               int signIns, const std::filesystem::path& folder);
    PhonePages(const PhonePages&) = delete;
    PhonePages& operator=(const PhonePages&) = delete;

    // Sends one command line (without its newline); false when the driver is gone.
    bool Send(const std::string& command);
    // Reads what the driver says for up to timeout, keeping every line.
    void Pump(std::chrono::milliseconds timeout);
    // The first line kept that starts with prefix, taken out; nothing when there is none.
    std::optional<std::string> Take(const std::string& prefix);
    // Take, reading until such a line comes, timeout passes, the driver ends or a stop is asked.
    std::optional<std::string> WaitFor(const std::string& prefix,
                                       std::chrono::milliseconds timeout);

private:
    DriverLink driver_;
    std::string partial_;
    std::deque<std::string> lines_;
};

}  // namespace tavrix::bench
