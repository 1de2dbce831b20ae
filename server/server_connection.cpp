/*
 * Runs one transaction with the update server over the Sockets it was given, and picks the name
 * and address it uses. Transact starts the socket layer and opens a TCP socket. It then resolves
 * the host, refusing names under .invalid as not found without asking the resolver, and connects
 * to the last IPv4 address found. It sends the whole request, shuts the sending side, and receives
 * into the caller's area until the server closes, a receive fails or the area overflows. Once the
 * socket is open, every return closes it and cleans up the layer through finish. The step and
 * error code of a failure are kept in failure.
 */
#include "server/server_connection.h"

#include <algorithm>
#include <utility>

#include "log/log.h"
#include "platform/wide_text.h"
#include "protocol/log_texts.h"

namespace zolt {

bool IsReservedInvalidName(std::string_view host) {
    // Trailing dots are dropped first, so "a.invalid." and "a.invalid.." match like "a.invalid".
    while (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);  // a fully qualified name ends in a dot
    }
    constexpr std::string_view Domain = "invalid";
    if (host.size() < Domain.size()) {
        return false;
    }
    const std::string_view tail = host.substr(host.size() - Domain.size());
    for (std::size_t i = 0; i < Domain.size(); ++i) {
        const char c = tail[i];
        // Lowercases ASCII letters only, so "X.INVALID" matches.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != Domain[i]) {
            return false;
        }
    }
    // The match must be a whole label: "invalid" and "x.invalid" match, but "notinvalid" does not.
    return host.size() == Domain.size() || host[host.size() - Domain.size() - 1] == '.';
}

std::string ChosenAddressText(const HostEntry& entry) {
    std::string text;
    // Any other address family, or no address at all, gives an empty text.
    if (entry.addressFamily == AddressFamilyIpv4) {
        // Every address is converted in order; the last one is used.
        for (const Ipv4Address address : entry.addresses) {
            text = Ipv4ToText(address);
        }
    }
    return text;
}

ServerConnection::ServerConnection(ServerEndpoint endpoint)
    : ServerConnection(std::move(endpoint), SystemSockets()) {}

ServerConnection::ServerConnection(ServerEndpoint endpoint, Sockets& sockets, int32_t areaSize)
    : endpoint_(std::move(endpoint)), sockets_(&sockets), areaSize_(std::max(areaSize, 0)) {}

int32_t ServerConnection::Transact(const uint8_t* request, int32_t length, uint8_t* reply) {
    Sockets& net = *sockets_;
    // Cleared on each call, so it describes only this transaction.
    failure = TransportFailure{};
    const auto failed = [&](TransportStep step, int32_t error) {
        failure = TransportFailure{step, error};
        return error;
    };

    const int32_t started = net.Startup();
    if (started != 0) {
        failed(TransportStep::Startup, started);
        WriteLogNumber(log_text::StartupFailed.Wide(), started);
        return TRANSPORT_FAILURE;
    }

    const SocketHandle socket = net.OpenTcpSocket();
    if (socket == InvalidSocket) {
        WriteLogNumber(log_text::SocketFailed.Wide(),
                       failed(TransportStep::Socket, net.LastError()));
        // There is no socket to close here, only the layer to clean up.
        net.Cleanup();
        return TRANSPORT_FAILURE;
    }
    const auto finish = [&](int32_t result) {
        net.Close(socket);
        net.Cleanup();
        return result;
    };

    std::string addressText;
    HostEntry host;
    const bool reserved = IsReservedInvalidName(endpoint_.host);
    if (reserved || !net.ResolveHost(endpoint_.host, host)) {
        // A reserved name never reaches the resolver and is treated as HostNotFound.
        const int32_t error = reserved ? SocketErrors::HostNotFound : net.LastError();
        if (error != 0) {
            failed(TransportStep::Resolve, error);
        }
        if (error == SocketErrors::HostNotFound) {
            WriteLog(log_text::HostNotFound.Wide());
            return finish(HOST_NOT_FOUND_RESULT);
        }
        if (error == SocketErrors::NoData) {
            WriteLog(log_text::NoDataRecord.Wide());
            return finish(TRANSPORT_FAILURE);
        }
        if (error != 0) {
            WriteLogNumber(log_text::LookupFailed.Wide(), error);
            return finish(TRANSPORT_FAILURE);
        }
        // No entry and no error: go on with an empty address.
    } else {
        addressText = ChosenAddressText(host);
    }
    WriteLog(WideText(log_text::HostIp.Wide()) + WidenAscii(addressText));

    if (net.Connect(socket, TextToIpv4(addressText), endpoint_.port) == SocketError) {
        WriteLogNumber(log_text::ConnectFailed.Wide(),
                       failed(TransportStep::Connect, net.LastError()));
        return finish(TRANSPORT_FAILURE);
    }

    // A send call may take only part of the request: go on until all of it is sent.
    int32_t sent = 0;
    do {
        const int32_t n = net.Send(socket, request + sent, length - sent);
        // A zero-byte send with bytes still left counts as a failure, so the loop cannot spin.
        // With length 0, one send of 0 bytes is made and accepted.
        if (n == SocketError || (n == 0 && length > sent)) {
            WriteLogNumber(log_text::SendFailed.Wide(),
                           failed(TransportStep::Send, net.LastError()));
            return finish(TRANSPORT_FAILURE);
        }
        sent += n;
    } while (sent < length);

    // Closing the sending side marks the end of the request for the server.
    if (net.ShutdownSend(socket) == SocketError) {
        WriteLogNumber(log_text::ShutdownFailed.Wide(),
                       failed(TransportStep::Shutdown, net.LastError()));
        return finish(TRANSPORT_FAILURE);
    }

    net.SetReceiveTimeout(socket, endpoint_.receiveTimeoutMs);  // the result does not matter

    int32_t result = 0;
    WriteLog(log_text::RecvStart.Wide());
    received = 0;
    for (;;) {
        int32_t n = 0;
        if (received < areaSize_) {
            // Each call asks for at most ReceiveChunkSize bytes, and never for bytes past the end
            // of the area.
            const int32_t room = std::min(ReceiveChunkSize, areaSize_ - received);
            n = net.Receive(socket, reply + received, room);
        } else {
            // The area is full: one more byte means the server sends more than it may.
            uint8_t probe = 0;
            // A close (0) or a failure after a full area ends the loop as usual.
            n = net.Receive(socket, &probe, 1);
            if (n > 0) {
                WriteLog(WideText(log_text::ReplyLargerThan.Wide()) + IntToText(areaSize_) +
                         WideText(log_text::TransactionTooLarge.Wide()));
                failed(TransportStep::Oversize, 0);
                result = TRANSPORT_FAILURE;
                break;
            }
        }
        if (n > 0) {
            WriteLogNumber(log_text::BytesReceived.Wide(), n);
            received += n;
            WriteLogNumber(log_text::TotalLength.Wide(), received);
            continue;
        }
        if (n == 0) {
            WriteLog(log_text::ConnectionClosed.Wide());
        } else {
            WriteLogNumber(log_text::RecvFailed.Wide(),
                           failed(TransportStep::Receive, net.LastError()));
            // A failure before any byte came, a time-out included, still returns 0, with failure
            // noting the receive.
            if (received > 0) {
                result = REPLY_INCOMPLETE;
            }
        }
        WriteLogNumber(log_text::TotalLength.Wide(), received);
        break;
    }
    return finish(result);
}

}  // namespace zolt
