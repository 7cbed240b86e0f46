#include "server_engine.h"

#include "capture_session.h"
#include "client_connection.h"
#include "tick_count.h"
#include "timer.h"

namespace tavrix::server {

ServerEngine::ServerEngine(ServerSettings& settings, CaptureSession& capture,
                           ClientConnection& connection)
    : settings_(settings), capture_(capture), connection_(connection) {}

ServerEngine::~ServerEngine() = default;

void ServerEngine::SetObserver(EngineObserver* observer) {
    observer_ = observer;
}

std::int32_t ServerEngine::BlockSizeInUse() const {
    return capture_.State().blockSize;
}

bool ServerEngine::ClientSignedIn() const {
    return connection_.IsConnected();
}

bool ServerEngine::StartServing() {
    if (!capture_.RebuildCapture()) {
        return false;
    }
    capture_.State().captureReady = false;
    capture_.State().frameNumber = -1;
    StartTick();
    return true;
}

void ServerEngine::Apply(const ServerSettings& entered) {
    connection_.DisableNetwork();
    settings_ = entered;
    ClampServerSettings(settings_);
    connection_.EnableNetwork();
    const bool built = capture_.RebuildCapture();
    capture_.State().captureReady = false;
    capture_.State().frameNumber = -1;
    if (built && !Serving()) {
        StartTick();
    }
}

bool ServerEngine::Serving() const {
    return tick_ && tick_->IsActive();
}

void ServerEngine::StartTick() {
    tick_ = std::make_unique<platform::Timer>([this] { Tick(); });
    tick_->StartRepeating(kServerTickMs);
}

bool ServerEngine::IsDue(std::uint32_t dueTime, std::uint32_t now) const {
    return !tickStarted_ || platform::TickIsAfter(now, dueTime);
}

void ServerEngine::Tick() {
    if (observer_ != nullptr) {
        observer_->OnTick();
    }

    const std::uint32_t now = platform::GetTickCount();
    if (IsDue(nextRateTime_, now)) {
        std::int64_t& sentBytes = connection_.SentByteCounter();
        if (observer_ != nullptr) {
            observer_->OnDataRate(sentBytes / 1024);
        }
        sentBytes = 0;
        nextRateTime_ = now + kDataRatePeriodMs;
    }

    connection_.ListenIfIdle(settings_.port);

    if (IsDue(nextFrameTime_, now)) {
        capture_.CaptureFrame();
        nextFrameTime_ = now + static_cast<std::uint32_t>(settings_.frameInterval);
    }
    tickStarted_ = true;
}

}  // namespace tavrix::server
