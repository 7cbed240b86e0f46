#include "socket_queue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace tavrix::platform {

std::size_t KernelSendQueueBytes(int socketHandle) {
    if (socketHandle < 0) {
        return 0;
    }
    int queued = 0;
    if (ioctl(socketHandle, SIOCOUTQ, &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<std::size_t>(queued);
}

}  // namespace tavrix::platform
