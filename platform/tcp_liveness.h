// Finding out that a peer has vanished without closing (a handheld that left the network): the
// kernel probes an idle connection and gives up on unacknowledged data, so the socket reports
// its close within about the given time instead of hours later.
#pragma once

namespace tavrix::platform {

// Sets keepalive probes and a user timeout on a connected socket; false when the kernel
// refuses one of them.
bool DetectDeadPeer(int socketHandle, int seconds);

}  // namespace tavrix::platform
