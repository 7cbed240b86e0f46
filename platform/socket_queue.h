// What the kernel still holds of what was written to a connected socket: bytes the peer has
// not acknowledged yet and bytes not sent at all. Together with a program's own write buffer it
// is what waits for the peer, and how fast it falls is how fast the link drains.
#pragma once

#include <cstddef>

namespace tavrix::platform {

// Bytes in the kernel's send queue of a connected TCP socket; 0 when there is no socket or the
// kernel does not say.
std::size_t KernelSendQueueBytes(int socketHandle);

}  // namespace tavrix::platform
