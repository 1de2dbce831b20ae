// The listening side over Windows Sockets 2.
#include <winsock2.h>

#include "platform/listener.h"

namespace zolt {

namespace {

// SOCKET is an unsigned pointer-sized value; the handle holds it unchanged and converts back
// without loss.
SOCKET Native(SocketHandle socket) {
    return static_cast<SOCKET>(socket);
}

// Windows setsockopt takes the option value as const char*, so the value's address is cast while
// its own size is kept.
template <typename T>
bool SetOption(SocketHandle socket, int level, int name, const T& value) {
    return ::setsockopt(Native(socket), level, name, reinterpret_cast<const char*>(&value),
                        sizeof value) == 0;
}

}  // namespace

SocketHandle ListenTcp(Ipv4Address address, uint16_t port, uint16_t& boundPort, int32_t& error) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = ::WSAGetLastError();
        return InvalidSocket;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = ::htons(port);
    at.sin_addr.s_addr = ::htonl(address);
    // Winsock's getsockname takes the length as an int, not a socklen_t.
    int size = sizeof at;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        // The Windows Sockets code is read before closesocket, which could replace it.
        error = ::WSAGetLastError();
        ::closesocket(s);
        return InvalidSocket;
    }
    boundPort = ::ntohs(at.sin_port);
    return static_cast<SocketHandle>(s);
}

SocketHandle AcceptTcp(SocketHandle listener) {
    const SOCKET s = ::accept(Native(listener), nullptr, nullptr);
    // accept's INVALID_SOCKET is mapped to the common InvalidSocket, so callers test one value on
    // every system.
    return s == INVALID_SOCKET ? InvalidSocket : static_cast<SocketHandle>(s);
}

bool WaitReady(SocketHandle socket, Readiness readiness, int milliseconds) {
    WSAPOLLFD p{Native(socket),
                static_cast<short>(readiness == Readiness::Readable ? POLLIN : POLLOUT), 0};
    // WSAPoll returns 0 on time-out and SOCKET_ERROR on failure; only a positive count means
    // ready.
    return ::WSAPoll(&p, 1, milliseconds) > 0;
}

bool SetNoDelay(SocketHandle socket) {
    // TCP_NODELAY is given as a BOOL, the int-sized value Winsock expects for this option.
    const BOOL on = TRUE;
    return SetOption(socket, IPPROTO_TCP, TCP_NODELAY, on);
}

bool ResetOnClose(SocketHandle socket) {
    // Linger on with a zero time: closesocket discards unsent data and resets the connection.
    const linger reset{1, 0};
    return SetOption(socket, SOL_SOCKET, SO_LINGER, reset);
}

bool UnacknowledgedBytes(SocketHandle, int& pending) {
    // Zeroed so a caller that ignores the false result still reads a defined count.
    pending = 0;
    return false;
}

}  // namespace zolt
