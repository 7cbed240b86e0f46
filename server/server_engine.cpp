#include "server_engine.h"

#include "capture_session.h"
#include "client_connection.h"
#include "image_encoders.h"
#include "status_report.h"
#include "tick_count.h"
#include "timer.h"
#include "web_address.h"

namespace tavrix::server {

namespace {

constexpr int kMaxListenPort = 65535;

}  // namespace

ServerEngine::ServerEngine(ServerSettings& settings, CaptureSession& capture,
                           ClientConnection& connection, StatusReport& status,
                           EngineObserver* observer)
    : settings_(settings),
      capture_(capture),
      connection_(connection),
      status_(status),
      observer_(observer) {}

ServerEngine::~ServerEngine() = default;

void ServerEngine::KeepSettingsProblem(const std::string& problem) {
    settingsProblem_ = problem;
    status_.ReportText(problem);
}

std::int32_t ServerEngine::BlockSizeInUse() const {
    return capture_.State().blockSize;
}

bool ServerEngine::ClientSignedIn() const {
    return connection_.IsConnected();
}

bool ServerEngine::StartServing() {
    if (!capture_.RebuildCapture()) {
        status_.Report("Could not create a render context for desktop capture.");
        return false;
    }
    capture_.State().captureReady = false;
    capture_.State().frameNumber = -1;
    StartTick();
    ReportListening();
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
    if (Serving()) {
        ReportListening();
    }
}

// "Listening.", with what keeps the server from working as set: a port that cannot be
// listened on, a block size that had to be changed, and what the window adds; then where a
// phone's browser finds the server.
void ServerEngine::ReportListening() {
    const std::int32_t blockSizeInUse = BlockSizeInUse();
    std::string text = "Listening.";
    if (settings_.port > kMaxListenPort) {
        text = "Port " + std::to_string(settings_.port) +
               " is invalid: choose a port from 1 to 65535 and press Apply.";
    }
    if (blockSizeInUse != settings_.blockSize) {
        const bool pngLimit = settings_.useJpeg == 0 && settings_.blockSize > kMaxPngBlockSize &&
                              blockSizeInUse == kMaxPngBlockSize;
        text += " Block size " + std::to_string(blockSizeInUse) + " in use: " +
                (pngLimit ? "PNG blocks are at most 147 pixels."
                          : "the desktop needs no more than 65536 blocks.");
    }
    if (observer_ != nullptr) {
        if (const std::string remark = observer_->ListeningRemark(); !remark.empty()) {
            text += " " + remark;
        }
    }
    if (!settingsProblem_.empty()) {
        text += " " + settingsProblem_;
    }
    if (settings_.port <= kMaxListenPort) {
        text += " " + WebClientRemark(settings_.port);
    }
    status_.ReportText(text);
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
