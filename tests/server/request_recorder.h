// The client's requests as a test wants them: each callback a test sets is called, the others
// do nothing.
#pragma once

#include <functional>

#include "client_requests.h"

namespace tavrix::server {

struct RequestRecorder final : ClientRequests {
    std::function<void()> sendScreenPreview;
    std::function<void(const MouseInput&)> injectMouse;
    std::function<void(const KeyInput&)> injectKey;
    std::function<void()> onSignIn;
    std::function<void()> onConnectionEnd;

    void SendScreenPreview() override { Call(sendScreenPreview); }
    void InjectMouse(const MouseInput& input) override { Call(injectMouse, input); }
    void InjectKey(const KeyInput& input) override { Call(injectKey, input); }
    void OnSignIn() override { Call(onSignIn); }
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
