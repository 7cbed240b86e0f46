// The client's requests as a test wants them: each callback a test sets is called, the others
// do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client_requests.h"

namespace tavrix::server {

struct RequestRecorder final : ClientRequests {
    std::function<void()> sendScreenPreview;
    std::function<void(const MouseInput&)> injectMouse;
    std::function<void(const KeyInput&)> injectKey;
    std::function<void(const WheelInput&)> injectWheel;
    std::function<void(const KeysymInput&)> injectKeysym;
    std::function<void(const std::string&)> offerClipboardText;
    std::function<void(std::uint16_t)> onSignIn;
    std::function<void()> onConnectionEnd;
    // What DesktopFeatures answers.
    std::uint16_t desktopFeatures = 0;

    void SendScreenPreview(std::optional<PreviewRequest> /*size*/) override {
        Call(sendScreenPreview);
    }
    void InjectMouse(const MouseInput& input) override { Call(injectMouse, input); }
    void InjectKey(const KeyInput& input) override { Call(injectKey, input); }
    void InjectWheel(const WheelInput& input) override { Call(injectWheel, input); }
    void InjectKeysym(const KeysymInput& input) override { Call(injectKeysym, input); }
    void OfferClipboardText(const std::string& text) override { Call(offerClipboardText, text); }
    std::uint16_t DesktopFeatures() const override { return desktopFeatures; }
    void OnSignIn(std::uint16_t granted, MessageChannel& /*channel*/) override {
        Call(onSignIn, granted);
    }
    void OnSendQueueDrained() override {}
    void OnConnectionEnd() override { Call(onConnectionEnd); }

private:
    template <class Callback, class... Arguments>
    static void Call(const Callback& callback, const Arguments&... arguments) {
        if (callback) {
            callback(arguments...);
        }
    }
};

}  // namespace tavrix::server
