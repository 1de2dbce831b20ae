/*
 * Turns a run's outcome into the single line that explains it. FailureText first looks at the
 * outcome's result. For a Failed run it then looks at the failure kind and hands off to
 * ExchangeText (server exchanges, chosen by transport step and then socket error), BlockText
 * (block loops) or WithCause (commands, which appends what the interface did). The status helpers
 * put a number together with a short meaning. DeviceNotFoundAdvice asks the driver again at the
 * moment it is called.
 */
#include "frontend/failure_text.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "device/communication_ft32.h"
#include "protocol/byte_text.h"
#include "protocol/device_commands.h"

namespace zolt {

namespace {

std::string Where(const ServerEndpoint& server) {
    return server.host + ":" + std::to_string(server.port);
}

std::string Seconds(uint32_t ms) {
    // Rounds up to whole seconds: 1500 ms gives "2 s", 1 ms gives "1 s", 0 gives "0 s".
    return std::to_string((ms + 999) / 1000) + " s";
}

// Cases that match no specific text break out of the switch. The texts after it then go by the
// result alone: a record-format error, or the general one.
std::string ExchangeText(const ExchangeReport& x, const ServerEndpoint& server) {
    const std::string where = "the update server " + Where(server);
    const int32_t error = x.transport.error;
    switch (x.transport.step) {
        case TransportStep::Resolve:
            if (error == SocketErrors::HostNotFound) {
                // The "names no update server" text is only for a demonstration build whose host
                // is still the built-in one. A host given with --server that is not found gets the
                // general not-found text.
                if (DemonstrationBuild() && server.host == BuiltInServer().host) {
                    return "this build names no update server (" + server.host +
                           "): use --server HOST[:PORT]";
                }
                return "the update server's name " + server.host + " was not found (" +
                       SocketErrorText(error) + "): check the name, or use --server HOST[:PORT]";
            }
            return "the update server's name " + server.host + " could not be resolved (" +
                   SocketErrorText(error) + "): check the network and its name server";
        case TransportStep::Connect:
            if (error == SocketErrors::ConnectionRefused) {
                return where + " refused the connection (" + SocketErrorText(error) +
                       "): check that the server runs on port " + std::to_string(server.port);
            }
            return "could not connect to " + where + " (" + SocketErrorText(error) +
                   "): check the network and that no firewall blocks TCP port " +
                   std::to_string(server.port);
        case TransportStep::Send:
        case TransportStep::Shutdown:
            return "the connection to " + where + " broke while sending the request (" +
                   SocketErrorText(error) + "): try again";
        case TransportStep::Startup:
        case TransportStep::Socket:
            return "the system's sockets could not be used (" + SocketErrorText(error) + ")";
        case TransportStep::Oversize:
            return where + " sent a reply larger than " + WithCommas(ReplyAreaSize) +
                   " bytes: check the server";
        case TransportStep::Receive:
            // An incomplete reply is checked before the error code, and the message shows how many
            // transactions were tried.
            if (x.result == REPLY_INCOMPLETE) {
                return where + " broke off its reply " + std::to_string(x.transactions) +
                       " times (" + SocketErrorText(error) + "): try again later";
            }
            if (x.received == 0 && error == SocketErrors::TimedOut) {
                return where + " did not answer within " + Seconds(server.receiveTimeoutMs) +
                       ": check the server, or try again later";
            }
            // A receive failure that comes after some bytes arrived, without REPLY_INCOMPLETE,
            // falls through to the record-format check below.
            if (x.received == 0) {
                return where + " gave no reply (" + SocketErrorText(error) + "): try again";
            }
            break;
        case TransportStep::None:
            // Step None means the transport reported no failure. A format error with nothing
            // received after at least one transaction therefore means the server closed without
            // answering.
            if (x.result == RECORD_FORMAT_ERROR && x.received == 0 && x.transactions > 0) {
                return where + " closed the connection without a reply: check the server";
            }
            break;
    }
    if (x.result == RECORD_FORMAT_ERROR) {
        // With no transaction made, the request never left, so building it is what failed.
        if (x.transactions == 0) {
            return "the request to " + where + " could not be built: the log says why";
        }
        return where + " sent a reply that is not a valid record list (" +
               std::to_string(x.received) + " bytes): check the server; the log says why";
    }
    return "the exchange with " + where + " failed (result " + std::to_string(x.result) +
           "): the log says why";
}

// Where a block loop stopped: "block 2 of 24 of the st part".
std::string BlockWhere(const RunFailure& failure) {
    // The block index is zero-based and shown one-based: index 1 of count 24 reads "block 2 of
    // 24".
    return "block " + std::to_string(failure.block.index + 1) + " of " +
           std::to_string(failure.block.count) + " of the " + PartText(failure.part) + " part";
}

// Send, Reply, None and Reopen each return their own text. Only Check falls through to the
// "refused" text, which quotes the start of the interface's answer.
std::string BlockText(const RunFailure& failure) {
    const DeviceCause& cause = failure.device;
    const std::string block = BlockWhere(failure);
    switch (cause.step) {
        case DeviceStep::Send:
            // The write is not consulted by the loop, but it tells why no answer came.
            return "the interface was gone before " + block +
                   " (writing it failed: " + DeviceStatusText(cause.status) +
                   "): plug it in again, then run the update again";
        case DeviceStep::Reply:
        case DeviceStep::None:
        case DeviceStep::Reopen:
            return "the interface did not answer " + block + " within " +
                   Seconds(BlockAnswerTimeoutMs) + ": check the cable, then run the update again";
        case DeviceStep::Check:
            break;
    }
    // At most two answer bytes are shown, and " ..." marks that there were more. A length of 5
    // shows two bytes and then " ...". A length of 0 shows no bytes.
    const auto shown = std::min<uint32_t>(cause.length, 2);
    return "the interface refused " + block + " (answer " +
           HexText(std::span<const uint8_t>(cause.payload.data(), shown)) +
           (cause.length > 2 ? " ..." : "") +
           "): run the update again; if it is refused again, the firmware does not fit this "
           "interface";
}

// What the interface did when a command failed, for the end of a reason.
std::string CommandCauseText(const DeviceCause& cause) {
    // Returns an empty text for step None, so WithCause then adds nothing.
    switch (cause.step) {
        case DeviceStep::Reopen:
            return "it could not be opened again";
        case DeviceStep::Send:
            return "its request could not be written (" + DeviceStatusText(cause.status) + ")";
        case DeviceStep::Reply:
            if (cause.status == DEVICE_READ_TIMEOUT) {
                return "no whole answer came within " + Seconds(CommandTimeoutMs);
            }
            if (cause.status == DEVICE_COMMAND_FAILED) {
                return "its answer's payload length did not fit the frame";
            }
            return "reading the answer failed (" + DeviceStatusText(cause.status) + ")";
        case DeviceStep::Check: {
            // ReplyProblemText judges the answer against ChipId unless the failed command's name
            // is exactly "GetDeviceInfo".
            Command command = Command::ChipId;
            if (std::string_view(cause.command) == "GetDeviceInfo") {
                command = Command::DeviceInfo;
            }
            return "the answer was refused: " +
                   ReplyProblemText(command, cause.payload.data(),
                                    std::min<uint32_t>(cause.length, CommandReplyAreaSize));
        }
        case DeviceStep::None:
            break;
    }
    return {};
}

// The status the command itself returned: a failed reopen passes its own on, anything else is 7.
uint32_t CommandStatus(const DeviceCause& cause) {
    return cause.step == DeviceStep::Reopen ? cause.status : DEVICE_COMMAND_FAILED;
}

// `text`, then what the interface did, when there is something to say.
std::string WithCause(std::string text, const DeviceCause& cause) {
    if (const std::string more = CommandCauseText(cause); !more.empty()) {
        text += " (" + more + ")";
    }
    return text;
}

}  // namespace

std::string SocketErrorText(int32_t code) {
    // Gives the code and then the meaning from SocketErrorMeaning.
    return "Windows Sockets error " + std::to_string(code) + ", " + SocketErrorMeaning(code);
}

std::string DeviceStatusText(uint32_t status) {
    // Any status not listed keeps the default meaning, for example "device status 2, driver
    // status".
    const char* meaning = "driver status";
    switch (status) {
        case DEVICE_COMMAND_FAILED:
            meaning = "no valid answer to the command";
            break;
        case DEVICE_NOT_FOUND:
            meaning = "the interface is gone";
            break;
        case DEVICE_READ_TIMEOUT:
            meaning = "no answer in time";
            break;
        case FT_IO_ERROR:
            meaning = "USB input/output error";
            break;
        case FT_INVALID_HANDLE:
            meaning = "the interface was unplugged";
            break;
        default:
            break;
    }
    return "device status " + std::to_string(status) + ", " + meaning;
}

std::string DriverStatusText(uint32_t status) {
    // Codes missing from the list read "unknown status" after the number.
    const char* meaning = "unknown status";
    switch (status) {
        case FT_INVALID_HANDLE:
            meaning = "FT_INVALID_HANDLE: the handle is not open";
            break;
        case FT_DEVICE_NOT_FOUND:
            meaning = "FT_DEVICE_NOT_FOUND: no such device";
            break;
        case FT_DEVICE_NOT_OPENED:
            meaning = "FT_DEVICE_NOT_OPENED: the device could not be opened";
            break;
        case FT_IO_ERROR:
            meaning = "FT_IO_ERROR: USB input/output error";
            break;
        case FT_INSUFFICIENT_RESOURCES:
            meaning = "FT_INSUFFICIENT_RESOURCES: out of memory or handles";
            break;
        case FT_INVALID_PARAMETER:
            meaning = "FT_INVALID_PARAMETER: a bad parameter";
            break;
        case FT_NOT_SUPPORTED:
            meaning = "FT_NOT_SUPPORTED: the driver cannot do this";
            break;
        case FT_OTHER_ERROR:
            meaning = "FT_OTHER_ERROR: another driver error";
            break;
        default:
            break;
    }
    return "driver status " + std::to_string(status) + ", " + meaning;
}

// Success and DeviceNotFound give an empty text. StOnlyUpdated and Interrupted return their own
// lines. Only Failed goes on to the failure kind, and FailureKind::None ends at the general "the
// log says why" line.
std::string FailureText(const RunOutcome& outcome, RunKind kind, const ServerEndpoint& server) {
    const RunFailure& failure = outcome.failure;
    const std::string part = PartText(failure.part);
    switch (outcome.result) {
        case RunResult::Success:
        case RunResult::DeviceNotFound:
            return {};
        case RunResult::StOnlyUpdated:
            // Names the command whose identification failed and its status, says the j2534 part
            // was left alone, and adds the interface's cause when there is one.
            return WithCause(std::string("warning: only the st part was updated: its "
                                         "identification failed at ") +
                                 failure.device.command + " (" +
                                 DeviceStatusText(CommandStatus(failure.device)) +
                                 "), so the j2534 part was left as it was: run the update again",
                             failure.device);
        case RunResult::Interrupted: {
            // inFlight decides the wording. When a block was under way, the block is named.
            // Otherwise the text says the stop came before the part's blocks.
            const std::string where = failure.block.inFlight ? "after " + BlockWhere(failure)
                                                             : "before the " + part + " blocks";
            return "interrupted " + where +
                   ": the interface may hold incomplete firmware and need the update again";
        }
        case RunResult::Failed:
            break;
    }
    switch (failure.kind) {
        case FailureKind::Exchange:
            return ExchangeText(failure.exchange, server);
        case FailureKind::NoRecords:
            // An empty record list means one thing for a device-information run and another for an
            // update run, so each gets its own advice.
            if (kind == RunKind::DeviceInfo) {
                return "the update server " + Where(server) +
                       " sent no device information: check the server, or try again later";
            }
            return "the update server " + Where(server) + " has no firmware for the " + part +
                   " part of this interface: check that the interface is supported";
        case FailureKind::Block:
            return BlockText(failure);
        case FailureKind::Command:
            return WithCause("the " + part + " part did not answer " + failure.device.command +
                                 " (" + DeviceStatusText(CommandStatus(failure.device)) +
                                 "): unplug and replug the interface, then run the update again",
                             failure.device);
        case FailureKind::NoMemory:
            // The slot count is widened to 64 bits before the multiply, so the product is worked
            // out in int64_t.
            return "there was no memory for the reply list (" +
                   WithCommas(int64_t{RecordList::ReplySlots} * RecordList::ReplySlotCapacity) +
                   " bytes): close other programs, then try again";
        case FailureKind::None:
            break;
    }
    return "the run failed: the log says why";
}

// A missing library is reported first, without asking the driver. If ListDevices fails or counts
// zero devices, the advice is that none is attached.
std::string DeviceNotFoundAdvice(D2xxDriver& driver, bool driverLibraryMissing) {
    if (driverLibraryMissing) {
        return "FTD2XX.dll, the D2XX driver library, was not found; install the D2XX driver from "
               "the USB bridge maker's driver package, or run 'zolt-update-cli doctor'.";
    }
    uint32_t count = 0;
    if (driver.ListDevices(&count) == FT_OK && count > 0) {
        return "an FTDI device is attached but the interface could not be opened; run "
               "'zolt-update-cli doctor' to see why.";
    }
    return "no FTDI device is attached; connect the interface, or run 'zolt-update-cli doctor'.";
}

}  // namespace zolt
