// The server's engine: the 5 ms tick that drives all periodic work (the data rate once a second,
// the listening socket, the frame step once every frame interval), and the rebuild of the
// capture state when serving starts or new settings are applied, and the status line that says
// whether it serves as set. A window observes it and asks it to apply settings; the engine runs
// as well without one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine_observer.h"
#include "server_settings.h"

namespace tavrix::platform {
class Timer;
}

namespace tavrix::server {

class CaptureSession;
class ClientConnection;
class StatusReport;

inline constexpr int kServerTickMs = 5;
inline constexpr int kDataRatePeriodMs = 1000;

class ServerEngine {
public:
    // observer is told of every tick, of the data rate and asked for its remark on the status;
    // nullptr for a server without a window.
    ServerEngine(ServerSettings& settings, CaptureSession& capture, ClientConnection& connection,
                 StatusReport& status, EngineObserver* observer = nullptr);
    ~ServerEngine();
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

    // Builds the capture state, starts the tick and reports "Listening."; false, reported, when
    // the desktop cannot be captured.
    bool StartServing();
    // Ends any client connection, takes the entered settings (clamped), listens anew and
    // rebuilds the capture state; starts serving if the desktop could not be captured before
    // but can now.
    void Apply(const ServerSettings& entered);
    bool Serving() const;

private:
    void StartTick();
    void ReportListening();
    void Tick();
    bool IsDue(std::uint32_t dueTime, std::uint32_t now) const;

    ServerSettings& settings_;
    CaptureSession& capture_;
    ClientConnection& connection_;
    StatusReport& status_;
    EngineObserver* observer_;
    std::string settingsProblem_;
    std::unique_ptr<platform::Timer> tick_;
    // Both times start due, whatever the clock reads when serving starts.
    bool tickStarted_ = false;
    std::uint32_t nextRateTime_ = 0;
    std::uint32_t nextFrameTime_ = 0;
};

}  // namespace tavrix::server
