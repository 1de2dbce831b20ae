// Sockets that play a server in memory: every connection collects the request sent on it, and at
// its first receive asks the caller what the server answers. No system call is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/sockets.h"

namespace zolt::doubles {

// What the server hands over on one connection: `size` bytes at `data` (kept by the caller until
// the connection's next one starts), in receives of at most `pieceSize` bytes. After them the
// server closes (a receive gets 0) or, with `fails`, the next receive times out.
struct ScriptedAnswer {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pieceSize = 1;
    bool fails = false;
};

class ScriptedSockets final : public Sockets {
  public:
    // Called once per connection with its index (0 for the first) and the bytes sent on it.
    using Answerer =
        std::function<ScriptedAnswer(std::size_t connection, const std::vector<uint8_t>& request)>;
    explicit ScriptedSockets(Answerer answer) : answer_(std::move(answer)) {}

    int32_t Startup() override { return 0; }
    void Cleanup() override {}
    SocketHandle OpenTcpSocket() override;
    // Every name resolves to 127.0.0.1 and every connect succeeds.
    bool ResolveHost(const std::string& name, HostEntry& entry) override;
    int32_t Connect(SocketHandle, Ipv4Address, uint16_t) override { return 0; }
    int32_t Send(SocketHandle socket, const uint8_t* data, int32_t length) override;
    int32_t ShutdownSend(SocketHandle) override { return 0; }
    int32_t SetReceiveTimeout(SocketHandle, uint32_t) override { return 0; }
    int32_t Receive(SocketHandle socket, uint8_t* buffer, int32_t capacity) override;
    int32_t Close(SocketHandle) override { return 0; }
    int32_t LastError() override { return SocketErrors::TimedOut; }

    // The bytes sent on each connection, in order.
    const std::vector<std::vector<uint8_t>>& Sent() const { return sent_; }

  private:
    Answerer answer_;
    std::vector<std::vector<uint8_t>> sent_;
    bool answered_ = false;
    ScriptedAnswer current_;
    std::size_t at_ = 0;
};

}  // namespace zolt::doubles
