// Hears of a socket's peer closing it, on a socket that someone else reads (a GUI toolkit's
// connection to its display): the data on it is left alone, only its end is noticed.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tavrix::platform {

class ClosedSocketWatch {
public:
    // onClosed runs once on the event loop when the peer closed fd or the connection broke.
    // A negative fd is watched by nobody.
    ClosedSocketWatch(int fd, std::function<void()> onClosed);
    ~ClosedSocketWatch();
    ClosedSocketWatch(const ClosedSocketWatch&) = delete;
    ClosedSocketWatch& operator=(const ClosedSocketWatch&) = delete;

    // Looks now: the peer closed the socket or the connection broke.
    bool Closed() const;

private:
    void Look();

    int fd_;
    std::function<void()> onClosed_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tavrix::platform
