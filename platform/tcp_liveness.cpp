#include "tcp_liveness.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace tavrix::platform {

bool DetectDeadPeer(int socketHandle, int seconds) {
    // Probing starts after a third of the time and a few unanswered probes end the connection;
    // the user timeout covers the case where sent data stays unacknowledged.
    const int idle = std::max(1, seconds / 3);
    const int interval = std::max(1, seconds / 6);
    const int probes = 4;
    const int userTimeoutMs = seconds * 1000;
    const int on = 1;
    struct Option {
        int level;
        int name;
        const int* value;
    };
    const Option options[] = {
        {SOL_SOCKET, SO_KEEPALIVE, &on},
        {IPPROTO_TCP, TCP_KEEPIDLE, &idle},
        {IPPROTO_TCP, TCP_KEEPINTVL, &interval},
        {IPPROTO_TCP, TCP_KEEPCNT, &probes},
        {IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs},
    };
    bool allSet = true;
    for (const Option& option : options) {
        allSet =
            setsockopt(socketHandle, option.level, option.name, option.value, sizeof(int)) == 0 &&
            allSet;
    }
    return allSet;
}

}  // namespace tavrix::platform
