/*
 * Plays a server in memory. Each OpenTcpSocket starts a new request buffer that Send appends to.
 * The first Receive on that connection hands the buffer to the answerer, then gives out the answer
 * piece by piece. Socket handles are ignored: every call acts on the latest connection.
 */
#include "doubles/scripted_sockets.h"

#include <algorithm>
#include <cstring>

namespace zolt::doubles {

SocketHandle ScriptedSockets::OpenTcpSocket() {
    sent_.emplace_back();
    answered_ = false;
    current_ = {};
    at_ = 0;
    return static_cast<SocketHandle>(sent_.size());
}

bool ScriptedSockets::ResolveHost(const std::string&, HostEntry& entry) {
    entry.addressFamily = AddressFamilyIpv4;
    entry.addresses = {0x7F000001};
    return true;
}

int32_t ScriptedSockets::Send(SocketHandle, const uint8_t* data, int32_t length) {
    if (length < 0 || sent_.empty()) {
        return SocketError;
    }
    sent_.back().insert(sent_.back().end(), data, data + length);
    return length;
}

int32_t ScriptedSockets::Receive(SocketHandle, uint8_t* buffer, int32_t capacity) {
    if (sent_.empty() || capacity <= 0) {
        return SocketError;
    }
    if (!answered_) {
        answered_ = true;
        // The index is one less than the count of buffers, so the first connection asks with 0.
        current_ = answer_(sent_.size() - 1, sent_.back());
        at_ = 0;
    }
    if (current_.data == nullptr || at_ >= current_.size) {
        return current_.fails ? SocketError : 0;
    }
    // A pieceSize of 0 is treated as 1. With pieceSize 4, 10 bytes left and capacity 2, the
    // receive gets 2 bytes.
    const std::size_t n = std::min({std::max<std::size_t>(current_.pieceSize, 1),
                                    current_.size - at_, static_cast<std::size_t>(capacity)});
    std::memcpy(buffer, current_.data + at_, n);
    at_ += n;
    return static_cast<int32_t>(n);
}

}  // namespace zolt::doubles
