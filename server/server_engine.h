// The server's engine: the 5 ms tick that drives all periodic work (the data rate once a second,
// the listening socket, the frame step once every frame interval), and the rebuild of the
// capture state when serving starts or new settings are applied. Windows observe it and ask it
// to apply settings; it knows none of them.
#pragma once

#include <cstdint>
#include <memory>

#include "engine_observer.h"
#include "server_settings.h"

namespace tavrix::platform {
class Timer;
}

namespace tavrix::server {

class CaptureSession;
class ClientConnection;

inline constexpr int kServerTickMs = 5;
inline constexpr int kDataRatePeriodMs = 1000;

class ServerEngine {
public:
    ServerEngine(ServerSettings& settings, CaptureSession& capture, ClientConnection& connection);
    ~ServerEngine();
    ServerEngine(const ServerEngine&) = delete;
    ServerEngine& operator=(const ServerEngine&) = delete;

    // Told of every tick and of the data rate; nullptr for none.
    void SetObserver(EngineObserver* observer);

    const ServerSettings& Settings() const { return settings_; }
    // The block size the capture state uses, which the settings may not allow.
    std::int32_t BlockSizeInUse() const;
    // A client has signed in, whom applying settings would drop.
    bool ClientSignedIn() const;

    // Builds the capture state and starts the tick; false when the desktop cannot be captured.
    bool StartServing();
    // Ends any client connection, takes the entered settings (clamped), listens anew and
    // rebuilds the capture state; starts serving if the desktop could not be captured before
    // but can now.
    void Apply(const ServerSettings& entered);
    bool Serving() const;

private:
    void StartTick();
    void Tick();
    bool IsDue(std::uint32_t dueTime, std::uint32_t now) const;

    ServerSettings& settings_;
    CaptureSession& capture_;
    ClientConnection& connection_;
    EngineObserver* observer_ = nullptr;
    std::unique_ptr<platform::Timer> tick_;
    // Both times start due, whatever the clock reads when serving starts.
    bool tickStarted_ = false;
    std::uint32_t nextRateTime_ = 0;
    std::uint32_t nextFrameTime_ = 0;
};

}  // namespace tavrix::server
