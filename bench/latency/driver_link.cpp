#include "driver_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tavrix::bench {

namespace {

constexpr auto kEndTime = std::chrono::seconds(10);
constexpr auto kEndLook = std::chrono::milliseconds(10);

}  // namespace

DriverLink::DriverLink(const std::vector<std::string>& arguments,
                       const std::filesystem::path& folder, const std::filesystem::path& logFile) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return;
    }
    socket_ = ends[0];
    driver_.emplace(arguments, std::vector<std::string>{"TMPDIR=" + folder.string()}, logFile,
                    ends[1]);
    close(ends[1]);
}

DriverLink::~DriverLink() {
    if (socket_ == -1) {
        return;
    }
    close(socket_);
    const auto end = std::chrono::steady_clock::now() + kEndTime;
    while (Running() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(kEndLook);
    }
}

bool DriverLink::Send(const std::string& text) {
    // MSG_NOSIGNAL: a driver that has ended is a failed send, not a SIGPIPE.
    return socket_ != -1 && send(socket_, text.data(), text.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(text.size());
}

}  // namespace tavrix::bench
