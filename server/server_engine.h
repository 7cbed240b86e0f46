// The server's engine: the timers of its periodic work (the data rate once a second, the frame
// step when it has work or the desktop may have changed, and at least once a second while a
// client is signed in), the listening socket, the rebuild of the capture state when
// serving starts or new settings are applied, and the status line that says whether it serves
// as set. A window observes it and asks it to apply settings; the engine runs as well without
// one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client_connection.h"
#include "engine_observer.h"
#include "frame_waker.h"
#include "server_settings.h"
#include "timer.h"

namespace tavrix::server {

class CaptureSession;
class StatusReport;

inline constexpr int kDataRatePeriodMs = 1000;
// However quiet the change hints are, the view is looked at this often: some drawing (GL, video
// overlays) is never reported.
inline constexpr int kFullLookPeriodMs = 1000;

class ServerEngine final : public FrameWaker, public ListenWatcher {
public:
    // observer is told of the data rate and asked for its remark on the status; nullptr for a
    // server without a window. fullLookPeriodMs is how often the view is looked at whatever the
    // change hints say.
    ServerEngine(ServerSettings& settings, CaptureSession& capture, ClientConnection& connection,
                 StatusReport& status, EngineObserver* observer = nullptr,
                 int fullLookPeriodMs = kFullLookPeriodMs);
    ~ServerEngine() override;
    ServerEngine(const ServerEngine&) = delete;
    ServerEngine& operator=(const ServerEngine&) = delete;

    const ServerSettings& Settings() const { return settings_; }
    // The block size the capture state uses, which the settings may not allow.
    std::int32_t BlockSizeInUse() const;
    // A client has signed in, whom applying settings would drop.
    bool ClientSignedIn() const;

    // Why the stored settings could not be read: reported now, and kept in the status line while
    // the server listens, since the settings in use are not the stored ones.
    void KeepSettingsProblem(const std::string& problem);

    // How the port speaks TLS and whether it serves the web plain, asked again each time serving
    // starts or settings are applied (so that a new certificate counts on Apply); until given,
    // the connection speaks no TLS.
    void ChooseWebSecurityWith(std::function<WebSecurityChoice()> choose);

    // Builds the capture state, starts the timers, listens and reports "Listening."; false,
    // reported, when the desktop cannot be captured for now. One that can never be captured is
    // served all the same, so that the status line and each client that signs in say why.
    bool StartServing();
    // Ends any client connection, takes the entered settings (clamped), listens anew and
    // rebuilds the capture state; starts serving if the desktop could not be captured before
    // but can now.
    void Apply(const ServerSettings& entered);
    bool Serving() const;

    // Steps at once when a frame interval has passed since the last step, else when it has.
    void WakeFrameStep() override;
    // The port could not be had when the status was last reported, and now is listened on.
    void OnListening() override;

private:
    bool RestartCapture();
    void StartTimers();
    void ReportListening();
    void RenewWebSecurity();
    void ShowDataRate();
    void FrameStep();
    void ArmNextFrameStep();
    void ArmFrameStepAt(std::uint32_t due);

    ServerSettings& settings_;
    CaptureSession& capture_;
    ClientConnection& connection_;
    StatusReport& status_;
    EngineObserver* observer_;
    std::string settingsProblem_;
    std::function<WebSecurityChoice()> chooseWebSecurity_;
    // The certificate's fingerprint and what the owner should know of TLS, from the last choice.
    std::string fingerprint_;
    std::string webSecurityProblem_;
    const int fullLookPeriodMs_;
    bool serving_ = false;
    // A step has run since serving started; when it started, and when the last full look did.
    bool stepped_ = false;
    std::uint32_t lastStep_ = 0;
    std::uint32_t lastFullLook_ = 0;
    // Something woke the frame step since the last one started.
    bool woken_ = false;
    std::uint32_t frameDue_ = 0;
    platform::Timer rateTimer_{[this] { ShowDataRate(); }};
    platform::Timer frameTimer_{[this] { FrameStep(); }};
};

}  // namespace tavrix::server
