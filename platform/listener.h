// The server side of TCP, for the reference update server: a listening socket, accepting a
// connection, waiting until a socket is ready, and the two connection options the server plays
// its faults with. Sends, receives and closes go through Sockets (sockets.h), whose LastError()
// also tells why a call here failed.
//
// One implementation per system: listener_posix.cpp, listener_win.cpp.
#pragma once

#include <cstdint>

#include "platform/sockets.h"

namespace zolt {

// Listens on address:port (port 0: an ephemeral port) and stores the port taken in `boundPort`.
// The listening socket, or InvalidSocket with the Windows Sockets code of the failure in `error`.
// On POSIX systems a port left in TIME_WAIT is taken again at once; Windows keeps its default,
// under which another program cannot take the port over.
SocketHandle ListenTcp(Ipv4Address address, uint16_t port, uint16_t& boundPort, int32_t& error);

// The next connection waiting on `listener`, or InvalidSocket.
SocketHandle AcceptTcp(SocketHandle listener);

enum class Readiness { Readable, Writable };

// Waits up to `milliseconds` for `socket` to become readable (data, a close, or a connection to
// accept) or writable. True when it is; false on time-out or failure.
bool WaitReady(SocketHandle socket, Readiness readiness, int milliseconds);

// Sends small writes at once instead of gathering them. True when set.
bool SetNoDelay(SocketHandle socket);

// Makes the socket's Close reset the connection instead of closing it in order. True when set.
bool ResetOnClose(SocketHandle socket);

// The bytes sent on `socket` that the peer has not acknowledged yet. False where the system cannot
// tell (Windows Sockets has no such count).
bool UnacknowledgedBytes(SocketHandle socket, int& pending);

}  // namespace zolt
