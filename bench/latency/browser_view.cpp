#include "browser_view.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "stop_signals.h"

namespace tavrix::bench {

namespace {

constexpr auto kPollSlice = std::chrono::milliseconds(100);

std::string Hex(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof(text), "%06x", rgb & 0xFFFFFF);
    return text;
}

}  // namespace

BrowserView::BrowserView(const std::string& url, const std::string& password, int width, int height,
                         std::uint32_t background, const std::filesystem::path& folder)
    : driver_(
          std::vector<std::string>{TAVRIX_NODE_PROGRAM, TAVRIX_BROWSER_VIEW_SCRIPT, url, password,
                                   std::to_string(width), std::to_string(height), Hex(background)},
          folder, folder / "browser.log") {}

std::optional<std::string> BrowserView::ReadLine(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (driver_.Socket() != -1 && !StopRequested()) {
        const std::size_t newline = buffered_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        if (Clock::now() >= end) {
            return std::nullopt;
        }
        pollfd watched{driver_.Socket(), POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(kPollSlice.count())) <= 0) {
            continue;
        }
        char chunk[256];
        const ssize_t got = read(driver_.Socket(), chunk, sizeof(chunk));
        if (got <= 0) {
            return std::nullopt;
        }
        buffered_.append(chunk, static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

std::optional<std::string> BrowserView::Answer(const std::string& word,
                                               std::chrono::milliseconds timeout) {
    const std::string prefix = word + " " + std::to_string(watches_) + " ";
    const std::optional<std::string> line = ReadLine(timeout);
    if (!line || (*line + " ").compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    return line->substr(std::min(prefix.size(), line->size()));
}

std::optional<double> BrowserView::WaitReady(std::chrono::milliseconds timeout) {
    const std::optional<std::string> line = ReadLine(timeout);
    double roundTripMs = 0;
    if (!line || std::sscanf(line->c_str(), "ready %lf", &roundTripMs) != 1) {
        return std::nullopt;
    }
    return roundTripMs;
}

bool BrowserView::Watch(int x, int y, int width, int height, std::uint32_t colour,
                        std::chrono::milliseconds timeout) {
    ++watches_;
    std::ostringstream command;
    command << "watch " << watches_ << ' ' << x << ' ' << y << ' ' << width << ' ' << height << ' '
            << Hex(colour) << '\n';
    return driver_.Send(command.str()) && Answer("armed", timeout).has_value();
}

std::optional<BrowserView::Clock::time_point> BrowserView::WaitSeen(
    std::chrono::milliseconds timeout) {
    const std::optional<std::string> nanoseconds = Answer("seen", timeout);
    long long seen = 0;
    if (!nanoseconds || std::sscanf(nanoseconds->c_str(), "%lld", &seen) != 1) {
        return std::nullopt;
    }
    // The driver reads CLOCK_MONOTONIC, the clock steady_clock counts from on Linux.
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(seen)));
}

}  // namespace tavrix::bench
