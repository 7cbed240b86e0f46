// The desktop shared through the portal: the portal's session and, once the user shared a screen,
// the PipeWire stream of that screen. The portal capture and input work on it. The stream's
// thread reaches the event loop only through queued calls to this object.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "pipewire_stream.h"
#include "portal_session.h"

namespace tavrix::platform {

class PortalDesktop : public QObject {
public:
    // dialogTimeoutMs bounds the wait for the user's answer, firstFrameTimeoutMs the wait for
    // the shared screen's first frame after it.
    PortalDesktop(QDBusConnection bus, std::filesystem::path tokenFile,
                  int dialogTimeoutMs = PortalSession::kDialogTimeoutMs,
                  int firstFrameTimeoutMs = kFirstFrameTimeoutMs);
    // Ends the stream, then the session.
    ~PortalDesktop() override;
    PortalDesktop(const PortalDesktop&) = delete;
    PortalDesktop& operator=(const PortalDesktop&) = delete;

    static constexpr int kFirstFrameTimeoutMs = 15000;

    // Why the portal cannot serve this desktop, empty when it can.
    std::string Probe();

    // Asks the portal to share a screen. onReport runs on the event loop with a status line when
    // the sharing began, was declined or failed, when no first frame came in time, and when the
    // stream ended.
    void Start(std::function<void(const std::string&)> onReport);
    // Replaces the listener Start was given.
    void SetReportListener(std::function<void(const std::string&)> onReport);
    // onFrame runs on the event loop after new frames arrived (once for a burst) and when the
    // stream ended.
    void SetFrameListener(std::function<void()> onFrame);
    // onSettled runs once on the event loop when the desktop can be measured (true: the stream's
    // first frame came) or when it will not be (false: declined, failed, ended before or no first
    // frame in time).
    void SetSettledListener(std::function<void(bool)> onSettled);

    // The stream while frames may come; null before the sharing began and after it ended.
    PipeWireStream* Stream() { return stream_.get(); }
    PortalSession& Session() { return session_; }
    // The status line that said the desktop will not be served (the sharing declined or failed,
    // no first frame in time, the stream ended); empty while it is or may be.
    const std::string& WhyGone() const { return gone_; }

private:
    void OnShared(const std::string& problem);
    void OnFrames();
    void OnEnd(const std::string& what);
    void GiveUp(const std::string& why);
    void Settle(bool ready);

    PortalSession session_;
    // Only while frames may come: it goes when the stream ends.
    std::unique_ptr<PipeWireStream> stream_;
    std::function<void(const std::string&)> onReport_;
    std::function<void()> onFrame_;
    std::function<void(bool)> onSettled_;
    bool settled_ = false;
    std::string gone_;
    // Started when the stream opens: the first frame comes before it runs out, or not at all.
    QTimer firstFrame_;
    int firstFrameTimeoutMs_;
    // A queued call for the frames is on its way: a burst of frames makes one call.
    std::atomic<bool> framesQueued_{false};
};

}  // namespace tavrix::platform
