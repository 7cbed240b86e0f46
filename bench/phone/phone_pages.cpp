#include "phone_pages.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "stop_signals.h"

namespace tavrix::bench {

namespace {

constexpr auto kPollSlice = std::chrono::milliseconds(100);

std::vector<std::string> DriverArguments(const std::string& tlsUrl, const std::string& plainUrl,
                                         const std::string& password, const std::string& novncUrl,
                                         const DesktopRect& board, std::uint32_t boardRgb,
                                         int signIns) {
    char colour[8];
    std::snprintf(colour, sizeof(colour), "%06x", boardRgb & 0xFFFFFF);
    return {TAVRIX_NODE_PROGRAM,
            TAVRIX_PHONE_PAGES_SCRIPT,
            tlsUrl,
            plainUrl,
            password,
            novncUrl,
            std::to_string(board.x),
            std::to_string(board.y),
            std::to_string(board.width),
            std::to_string(board.height),
            colour,
            std::to_string(signIns)};
}

}  // namespace

PhonePages::PhonePages(const std::string& tlsUrl, const std::string& plainUrl,
                       const std::string& password, const std::string& novncUrl,
                       const DesktopRect& board, std::uint32_t boardRgb, int signIns,
                       const std::filesystem::path& folder)
    : driver_(DriverArguments(tlsUrl, plainUrl, password, novncUrl, board, boardRgb, signIns),
              folder, folder / "pages.log") {}

bool PhonePages::Send(const std::string& command) {
    return driver_.Send(command + '\n');
}

void PhonePages::Pump(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (driver_.Socket() != -1 && !StopRequested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd watched{driver_.Socket(), POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(std::clamp(left, {}, kPollSlice).count())) > 0) {
            char chunk[4096];
            const ssize_t got = read(driver_.Socket(), chunk, sizeof(chunk));
            if (got <= 0) {
                return;
            }
            partial_.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t newline; (newline = partial_.find('\n')) != std::string::npos;) {
                lines_.push_back(partial_.substr(0, newline));
                partial_.erase(0, newline + 1);
            }
        }
        if (Clock::now() >= end) {
            return;
        }
    }
}

std::optional<std::string> PhonePages::Take(const std::string& prefix) {
    const auto found = std::find_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
        return line.compare(0, prefix.size(), prefix) == 0;
    });
    if (found == lines_.end()) {
        return std::nullopt;
    }
    std::string line = *found;
    lines_.erase(found);
    return line;
}

std::optional<std::string> PhonePages::WaitFor(const std::string& prefix,
                                               std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        if (std::optional<std::string> line = Take(prefix)) {
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0 || StopRequested() || !driver_.Running()) {
            return std::nullopt;
        }
        Pump(std::min(left, kPollSlice));
    }
}

}  // namespace tavrix::bench
