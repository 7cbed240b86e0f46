#include "timer.h"

#include <QTimer>

namespace tavrix::platform {

Timer::Timer(std::function<void()> onExpiry) : onExpiry_(std::move(onExpiry)) {}

Timer::~Timer() = default;

void Timer::StartOnce(int milliseconds) {
    Start(milliseconds, true);
}

void Timer::StartRepeating(int milliseconds) {
    Start(milliseconds, false);
}

void Timer::Start(int milliseconds, bool singleShot) {
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        // Precise timers never fire early, which deadline checks rely on.
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { onExpiry_(); });
    }
    timer_->setSingleShot(singleShot);
    timer_->start(milliseconds);
}

void Timer::Stop() {
    if (timer_) {
        timer_->stop();
    }
}

bool Timer::IsActive() const {
    return timer_ && timer_->isActive();
}

}  // namespace tavrix::platform
