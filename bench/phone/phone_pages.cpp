#include "phone_pages.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "stop_signals.h"

namespace tavrix::bench {

namespace {

constexpr auto kPollSlice = std::chrono::milliseconds(100);
constexpr auto kEndTime = std::chrono::seconds(10);
constexpr auto kEndLook = std::chrono::milliseconds(10);

}  // namespace

PhonePages::PhonePages(const std::string& tlsUrl, const std::string& plainUrl,
                       const std::string& password, const std::string& novncUrl,
                       const DesktopRect& board, std::uint32_t boardRgb, int signIns,
                       const std::filesystem::path& folder) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return;
    }
    socket_ = ends[0];
    char colour[8];
    std::snprintf(colour, sizeof(colour), "%06x", boardRgb & 0xFFFFFF);
    const std::vector<std::string> arguments{TAVRIX_NODE_PROGRAM,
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
    driver_.emplace(arguments, std::vector<std::string>{"TMPDIR=" + folder.string()},
                    folder / "pages.log", ends[1]);
    close(ends[1]);
}

PhonePages::~PhonePages() {
    if (socket_ == -1) {
        return;
    }
    // The driver closes the browsers and ends when its socket closes; it is given the time for
    // that also on a stop, so that the browsers' own processes are all ended with it.
    close(socket_);
    const auto end = Clock::now() + kEndTime;
    while (driver_ && driver_->Running() && Clock::now() < end) {
        std::this_thread::sleep_for(kEndLook);
    }
}

bool PhonePages::Send(const std::string& command) {
    const std::string line = command + '\n';
    // MSG_NOSIGNAL: a driver that has ended is a failed command, not a SIGPIPE.
    return socket_ != -1 && send(socket_, line.data(), line.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(line.size());
}

void PhonePages::Pump(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (socket_ != -1 && !StopRequested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd watched{socket_, POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(std::clamp(left, {}, kPollSlice).count())) > 0) {
            char chunk[4096];
            const ssize_t got = read(socket_, chunk, sizeof(chunk));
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
        if (left.count() <= 0 || StopRequested() || (driver_ && !driver_->Running())) {
            return std::nullopt;
        }
        Pump(std::min(left, kPollSlice));
    }
}

}  // namespace tavrix::bench
