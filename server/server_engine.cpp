#include "server_engine.h"

#include "capture_session.h"
#include "client_connection.h"
#include "image_encoders.h"
#include "status_report.h"
#include "tick_count.h"
#include "web_address.h"

namespace tavrix::server {

namespace {

constexpr int kMaxListenPort = 65535;

}  // namespace

ServerEngine::ServerEngine(ServerSettings& settings, CaptureSession& capture,
                           ClientConnection& connection, StatusReport& status,
                           EngineObserver* observer, int fullLookPeriodMs)
    : settings_(settings),
      capture_(capture),
      connection_(connection),
      status_(status),
      observer_(observer),
      fullLookPeriodMs_(fullLookPeriodMs) {
    capture_.SetFrameWaker(this);
    connection_.SetListenWatcher(this);
}

ServerEngine::~ServerEngine() {
    connection_.SetListenWatcher(nullptr);
    capture_.SetFrameWaker(nullptr);
}

void ServerEngine::OnListening() {
    if (serving_) {
        ReportListening();
    }
}

void ServerEngine::KeepSettingsProblem(const std::string& problem) {
    settingsProblem_ = problem;
    status_.ReportText(problem);
}

std::int32_t ServerEngine::BlockSizeInUse() const {
    return capture_.BlockSize();
}

bool ServerEngine::ClientSignedIn() const {
    return connection_.IsConnected();
}

void ServerEngine::ChooseWebSecurityWith(std::function<WebSecurityChoice()> choose) {
    chooseWebSecurity_ = std::move(choose);
}

void ServerEngine::RenewWebSecurity() {
    if (!chooseWebSecurity_) {
        return;
    }
    const WebSecurityChoice choice = chooseWebSecurity_();
    connection_.UseWebSecurity(choice.security);
    fingerprint_ = choice.fingerprint;
    webSecurityProblem_ = choice.problem;
    if (observer_ != nullptr) {
        observer_->OnCertificateFingerprint(fingerprint_);
    }
}

bool ServerEngine::StartServing() {
    // A desktop gone for good before serving began (a declined share, a rootless Xwayland) is
    // served all the same: the server listens, and each client that signs in is told why.
    if (!RestartCapture()) {
        status_.Report("Could not create a render context for desktop capture.");
        return false;
    }
    RenewWebSecurity();
    StartTimers();
    ReportListening();
    return true;
}

// True when the capture was built, or failed for good: a desktop that can never be captured
// is served all the same, with its reason in the status line and told to each client.
bool ServerEngine::RestartCapture() {
    return capture_.Restart() || !capture_.WhyDesktopGone().empty();
}

void ServerEngine::Apply(const ServerSettings& entered) {
    connection_.DisableNetwork();
    settings_ = entered;
    ClampServerSettings(settings_);
    RenewWebSecurity();
    connection_.EnableNetwork();
    const bool built = RestartCapture();
    if (built && !Serving()) {
        StartTimers();
    }
    if (Serving()) {
        connection_.ListenIfIdle(settings_.port);
        ReportListening();
    }
}

// "Listening." once the port is listened on, else why not; with what keeps the server from
// working as set: a block size that had to be changed, what the window adds, the settings that
// could not be read, no password and a desktop that went away; then where a phone's browser
// finds the server.
void ServerEngine::ReportListening() {
    const std::int32_t blockSizeInUse = BlockSizeInUse();
    std::string text = "Listening.";
    const bool listening = connection_.ListeningPort() > 0;
    if (settings_.port > kMaxListenPort) {
        text = "Port " + std::to_string(settings_.port) +
               " is invalid: choose a port from 1 to 65535 and press Apply.";
    } else if (!listening) {
        text = connection_.ListenProblem();
    }
    // Nothing built (a desktop gone for good) uses no block size.
    if (blockSizeInUse != 0 && blockSizeInUse != settings_.blockSize) {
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
    if (settings_.password[0] == '\0') {
        text +=
            " No password is set, so every client is turned away: set one in the server's "
            "window, or with TavrixServer --set-password.";
    }
    if (const std::string gone = capture_.WhyDesktopGone(); !gone.empty()) {
        text += " " + gone;
    }
    if (!webSecurityProblem_.empty()) {
        text += " " + webSecurityProblem_;
    }
    // A browser is sent only where the server listens.
    const std::vector<std::string> addresses =
        listening ? WebClientAddresses(settings_.port, connection_.ServesTls())
                  : std::vector<std::string>{};
    if (!addresses.empty()) {
        text += " " + WebClientRemark(addresses);
    }
    // What a browser's warning and TavrixMobile show of the certificate, to compare.
    if (!fingerprint_.empty()) {
        text += " Certificate SHA-256: " + fingerprint_;
    }
    status_.ReportText(text);
    if (observer_ != nullptr) {
        observer_->OnBrowserAddresses(addresses);
    }
}

bool ServerEngine::Serving() const {
    return serving_;
}

// The data rate and the frame step, with a full look, are both due at once, whatever the clock
// reads.
void ServerEngine::StartTimers() {
    serving_ = true;
    stepped_ = false;
    connection_.ListenIfIdle(settings_.port);
    rateTimer_.StartRepeating(kDataRatePeriodMs);
    ShowDataRate();
    ArmFrameStepAt(platform::GetTickCount());
}

void ServerEngine::ShowDataRate() {
    std::int64_t& sentBytes = connection_.SentByteCounter();
    if (observer_ != nullptr) {
        observer_->OnDataRate(sentBytes / 1024);
    }
    sentBytes = 0;
}

void ServerEngine::FrameStep() {
    const std::uint32_t now = platform::GetTickCount();
    const bool fullLook =
        !stepped_ || now - lastFullLook_ >= static_cast<std::uint32_t>(fullLookPeriodMs_);
    woken_ = false;
    capture_.CaptureFrame(fullLook ? FrameLook::Full : FrameLook::WhereChanged);
    stepped_ = true;
    lastStep_ = now;
    if (fullLook) {
        lastFullLook_ = now;
    }
    ArmNextFrameStep();
}

// One frame interval after this step while there is work, or the desktop cannot tell of its
// changes; else the next full look, unless a change wakes the step sooner. Nothing while no
// client is signed in.
void ServerEngine::ArmNextFrameStep() {
    frameTimer_.Stop();
    if (!connection_.IsConnected()) {
        return;
    }
    if (woken_ || !capture_.ChangesReported() || capture_.HasFrameWork()) {
        ArmFrameStepAt(lastStep_ + static_cast<std::uint32_t>(settings_.frameInterval));
    } else {
        ArmFrameStepAt(lastFullLook_ + static_cast<std::uint32_t>(fullLookPeriodMs_));
    }
}

void ServerEngine::WakeFrameStep() {
    if (!serving_) {
        return;
    }
    woken_ = true;
    const std::uint32_t due = stepped_
                                  ? lastStep_ + static_cast<std::uint32_t>(settings_.frameInterval)
                                  : platform::GetTickCount();
    if (!frameTimer_.IsActive() || platform::TickIsAfter(frameDue_, due)) {
        ArmFrameStepAt(due);
    }
}

void ServerEngine::ArmFrameStepAt(std::uint32_t due) {
    frameDue_ = due;
    frameTimer_.StartOnce(static_cast<int>(platform::TicksUntil(due, platform::GetTickCount())));
}

}  // namespace tavrix::server
