#include "closed_socket_watch.h"

#include <poll.h>
#include <sys/socket.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <utility>

namespace tavrix::platform {

namespace {

// Data waiting for its own reader is looked past for this long, so that the watch never spins
// while the reader has not taken it yet.
constexpr int kPauseMs = 20;

}  // namespace

ClosedSocketWatch::ClosedSocketWatch(int fd, std::function<void()> onClosed)
    : fd_(fd), onClosed_(std::move(onClosed)) {
    if (fd_ < 0) {
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Look(); });
}

ClosedSocketWatch::~ClosedSocketWatch() = default;

bool ClosedSocketWatch::Closed() const {
    if (fd_ < 0) {
        return false;
    }
    // The peer's end shows even while data it sent before still waits for its reader.
    pollfd look{fd_, POLLRDHUP, 0};
    if (poll(&look, 1, 0) > 0 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        return true;
    }
    char byte = 0;
    const ssize_t peeked = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void ClosedSocketWatch::Look() {
    notifier_->setEnabled(false);
    if (Closed()) {
        if (onClosed_) {
            onClosed_();
        }
        return;
    }
    QTimer::singleShot(kPauseMs, notifier_.get(), [this] { notifier_->setEnabled(true); });
}

}  // namespace tavrix::platform
