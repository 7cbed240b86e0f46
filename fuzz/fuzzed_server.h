// The server's objects that a fuzz target drives over loopback: a desktop in memory, the
// settings, the capture session and the connection manager, with accepted requests carried out
// nowhere, since the receive path alone is under test.
#pragma once

#include "capture_session.h"
#include "client_connection.h"
#include "client_requests.h"
#include "memory_capture.h"
#include "server_settings.h"
#include "status_report.h"

namespace tavrix::fuzz {

class IgnoredRequests final : public server::ClientRequests {
public:
    void SendScreenPreview(std::optional<PreviewRequest>) override {}
    void InjectMouse(const MouseInput&) override {}
    void InjectKey(const KeyInput&) override {}
    void InjectWheel(const WheelInput&) override {}
    void InjectKeysym(const KeysymInput&) override {}
    void OfferClipboardText(const std::string&) override {}
    std::uint16_t DesktopFeatures() const override { return features; }
    void OnSignIn(std::uint16_t, server::MessageChannel&) override {}
    void OnSendQueueDrained() override {}
    void OnConnectionEnd() override {}

    // What the grant names beside the preview's size: by default every feature, so that every
    // message of a fast session reaches its handler.
    std::uint16_t features = kGrantWheel | kGrantKeysyms | kGrantClipboard;
};

// Built once the application exists (the connection needs its event loop), and kept for the
// whole run: libFuzzer calls its entry point with nothing of ours.
struct FuzzedServer {
    FuzzedServer(int desktopWidth, int desktopHeight) : desktop(desktopWidth, desktopHeight) {}

    platform::MemoryCapture desktop;
    server::ServerSettings settings{};
    server::CaptureSession capture{settings, &desktop};
    server::StatusReport status;
    IgnoredRequests requests;
    server::ClientConnection connection{settings, status, capture, requests};
};

}  // namespace tavrix::fuzz
