#include "portal_desktop.h"

#include <QMetaObject>

#include "log_categories.h"

namespace tavrix::platform {

namespace {

// Said when the first frame of the shared screen did not come in time; the wait is
// kFirstFrameTimeoutMs in the program.
constexpr const char* kNoFirstFrame =
    "The desktop portal shared a screen but sent no picture within 15 s.";

}  // namespace

PortalDesktop::PortalDesktop(QDBusConnection bus, std::filesystem::path tokenFile,
                             int dialogTimeoutMs, int firstFrameTimeoutMs)
    : session_(std::move(bus), std::move(tokenFile), dialogTimeoutMs),
      firstFrameTimeoutMs_(firstFrameTimeoutMs) {
    firstFrame_.setSingleShot(true);
    // A compositor that grants the screen but never draws into its stream: nothing will come.
    QObject::connect(&firstFrame_, &QTimer::timeout, this, [this] {
        qCDebug(lcPortal, "No first frame came from PipeWire node %u",
                static_cast<unsigned>(session_.SharedScreen().node));
        GiveUp(kNoFirstFrame);
    });
}

PortalDesktop::~PortalDesktop() {
    // The stream's thread ends before this object, which its queued calls name, and before the
    // members its callbacks touch; the session closes itself.
    stream_.reset();
}

std::string PortalDesktop::Probe() {
    return session_.Probe();
}

void PortalDesktop::Start(std::function<void(const std::string&)> onReport) {
    onReport_ = std::move(onReport);
    session_.Start([this](const std::string& problem) { OnShared(problem); });
}

void PortalDesktop::SetFrameListener(std::function<void()> onFrame) {
    onFrame_ = std::move(onFrame);
}

void PortalDesktop::SetReportListener(std::function<void(const std::string&)> onReport) {
    onReport_ = std::move(onReport);
}

void PortalDesktop::SetSettledListener(std::function<void(bool)> onSettled) {
    onSettled_ = std::move(onSettled);
}

void PortalDesktop::Settle(bool ready) {
    if (!settled_) {
        settled_ = true;
        if (onSettled_) {
            onSettled_(ready);
        }
    }
}

void PortalDesktop::OnShared(const std::string& problem) {
    if (!problem.empty()) {
        qCDebug(lcPortal, "The portal shares no screen: %s", problem.c_str());
        GiveUp(problem);
        return;
    }
    stream_ = std::make_unique<PipeWireStream>();
    stream_->SetListeners(
        [this] {
            if (!framesQueued_.exchange(true)) {
                QMetaObject::invokeMethod(
                    this, [this] { OnFrames(); }, Qt::QueuedConnection);
            }
        },
        [this](const std::string& what) {
            QMetaObject::invokeMethod(
                this, [this, what] { OnEnd(what); }, Qt::QueuedConnection);
        });
    const PortalSession::Screen& screen = session_.SharedScreen();
    if (const std::string failed = stream_->Open(session_.TakePipeWireFd(), screen.node);
        !failed.empty()) {
        GiveUp("The shared screen cannot be read (" + failed +
               "): nothing is captured. Restart TavrixServer to try again.");
        return;
    }
    qCDebug(lcPortal, "The portal shares PipeWire node %u; waiting for its first frame",
            static_cast<unsigned>(screen.node));
    firstFrame_.start(firstFrameTimeoutMs_);
    std::string report = "Serving the screen shared through the desktop portal";
    if (screen.width > 0 && screen.height > 0) {
        report += " (" + std::to_string(screen.width) + " x " + std::to_string(screen.height) + ")";
    }
    report += ".";
    if (!session_.OffersRemoteDesktop()) {
        report +=
            " The desktop portal offers no remote desktop: clients can watch but not drive it.";
    } else if (!session_.CanPoint() || !session_.CanType()) {
        report += " The portal did not let the client drive the ";
        report += !session_.CanPoint() && !session_.CanType() ? "pointer and keyboard"
                  : !session_.CanPoint()                      ? "pointer"
                                                              : "keyboard";
        report += ".";
    }
    onReport_(report);
}

void PortalDesktop::OnFrames() {
    framesQueued_ = false;
    if (!stream_) {
        return;
    }
    firstFrame_.stop();
    Settle(true);
    if (onFrame_) {
        onFrame_();
    }
}

void PortalDesktop::OnEnd(const std::string& what) {
    if (!stream_) {
        return;
    }
    qCDebug(lcPortal, "The shared screen's stream ended: %s", what.c_str());
    GiveUp("The shared screen is gone (" + what +
           "): nothing is captured. Restart TavrixServer to be asked again.");
}

// The desktop will not be served: said once, kept as the reason its clients are told, and
// nothing left open in PipeWire or the portal.
void PortalDesktop::GiveUp(const std::string& why) {
    firstFrame_.stop();
    stream_.reset();
    session_.Close();
    gone_ = why;
    if (onReport_) {
        onReport_(gone_);
    }
    Settle(false);
    if (onFrame_) {
        onFrame_();
    }
}

}  // namespace tavrix::platform
