// A timer whose expiry runs on the program's one thread, through the Qt event loop.
#pragma once

#include <functional>
#include <memory>

class QTimer;

namespace tavrix::platform {

class Timer {
public:
    explicit Timer(std::function<void()> onExpiry);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void StartOnce(int milliseconds);
    void StartRepeating(int milliseconds);
    void Stop();
    bool IsActive() const;

private:
    void Start(int milliseconds, bool singleShot);

    std::function<void()> onExpiry_;
    std::unique_ptr<QTimer> timer_;  // made on first start, so no Qt object exists before the app
};

}  // namespace tavrix::platform
