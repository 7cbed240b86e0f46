// What the server does on the client's requests for a preview and for input, and what it must
// hear of a connection's start and end. The connection is given one at construction, so every
// request it accepts has somewhere to go.
#pragma once

#include "wire_protocol.h"

namespace tavrix::server {

class ClientRequests {
public:
    virtual ~ClientRequests() = default;
    virtual void SendScreenPreview() = 0;
    virtual void InjectMouse(const MouseInput& input) = 0;
    virtual void InjectKey(const KeyInput& input) = 0;
    // A client signed in.
    virtual void OnSignIn() = 0;
    // A client connection ended, whichever side ended it and whether or not it had signed in.
    virtual void OnConnectionEnd() = 0;
};

}  // namespace tavrix::server
