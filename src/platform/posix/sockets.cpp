#include "platform/sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace telquist::platform {

void tuneKeepAlive(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return;
    const int fd = int(socketDescriptor);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
    // A router that restarts drops its connections without a word; with the system's own
    // times (two hours) or even a minute of idleness the call monitor stayed on such a dead
    // connection long after the router was back.
    int idle = 10;
    int interval = 5;
    int count = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

} // namespace telquist::platform
