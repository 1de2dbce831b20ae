// The listening side over POSIX sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <cerrno>

#include "platform/listener.h"
#include "platform/sockets_posix.h"

namespace zolt {

namespace {

// The POSIX descriptor is stored in the handle unchanged, so converting back to int gives the same
// descriptor.
int Descriptor(SocketHandle socket) {
    return static_cast<int>(socket);
}

// Passes the value's own size, so int flags and the linger structure go through one helper; T must
// be the type the option expects.
template <typename T>
bool SetOption(SocketHandle socket, int level, int name, const T& value) {
    return ::setsockopt(Descriptor(socket), level, name, &value, sizeof value) == 0;
}

}  // namespace

SocketHandle ListenTcp(Ipv4Address address, uint16_t port, uint16_t& boundPort, int32_t& error) {
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process executes.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        error = SocketErrorFromErrno(errno);
        return InvalidSocket;
    }
    const SocketHandle socket = fd;
    // Lets bind take a port left in TIME_WAIT; a failure here is ignored and left to bind.
    SetOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(address);
    socklen_t size = sizeof at;
    // With port 0 the system picks the port during bind, and getsockname reads it back into `at`,
    // for example 0 in and 41234 out; the backlog allows 16 pending connections.
    if (::bind(Descriptor(socket), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(Descriptor(socket), 16) != 0 ||
        ::getsockname(Descriptor(socket), reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        // errno is read before close, which could change it.
        error = SocketErrorFromErrno(errno);
        ::close(fd);
        return InvalidSocket;
    }
    boundPort = ntohs(at.sin_port);
    return socket;
}

SocketHandle AcceptTcp(SocketHandle listener) {
    // accept4 sets close-on-exec on the new descriptor in the same call; the peer's address is not
    // asked for.
    const int fd = ::accept4(Descriptor(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? InvalidSocket : fd;
}

bool WaitReady(SocketHandle socket, Readiness readiness, int milliseconds) {
    pollfd p{Descriptor(socket),
             static_cast<short>(readiness == Readiness::Readable ? POLLIN : POLLOUT), 0};
    // poll returns 0 on time-out and -1 on failure; only a positive count means ready, and that
    // includes an error or hang-up reported for the socket.
    return ::poll(&p, 1, milliseconds) > 0;
}

bool SetNoDelay(SocketHandle socket) {
    return SetOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
}

bool ResetOnClose(SocketHandle socket) {
    // Linger on with a zero time: close discards unsent data and resets the connection.
    const linger reset{1, 0};
    return SetOption(socket, SOL_SOCKET, SO_LINGER, reset);
}

bool UnacknowledgedBytes(SocketHandle socket, int& pending) {
    // SIOCOUTQ comes from linux/sockios.h, so this count is Linux-only; it fails on a socket that
    // cannot answer it.
    return ::ioctl(Descriptor(socket), SIOCOUTQ, &pending) == 0;
}

}  // namespace zolt
