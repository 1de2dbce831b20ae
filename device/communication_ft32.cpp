/*
 * Gives the update procedures their channel to the interface through the D2xx driver. TryOpen and
 * Open find and configure a device. Write, ReadOnce and ReadFrame move bytes, with ReadFrame
 * feeding ReadOnce's pieces to a FrameAssembler until a whole frame is in. RunCommand and the
 * reset sequences are built on those transfers. Each public command first resets cause_ to its own
 * name, and each failing step records itself through Fail, so LastCause describes the most recent
 * command only.
 */
#include "device/communication_ft32.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "log/log.h"
#include "protocol/byte_text.h"
#include "protocol/log_texts.h"

namespace zolt {
namespace {

// BeginReset sets the latency timer to each of these values in turn, then to the choice's final
// latency: 255, 0, then 127 by default.
constexpr uint8_t LatencyStart[] = {255, 0};  // then the choice's final latency
constexpr uint32_t J2534StartupMs = 1000;     // after reset 2B, before the part is spoken to

// The log's dump takes an int32_t length, so sizes above INT32_MAX are clamped rather than wrapped
// to a negative count.
int32_t LogLength(uint32_t size) {
    return static_cast<int32_t>(std::min<uint32_t>(size, INT32_MAX));
}

}  // namespace

// The default ChannelChoice has an empty serial, so the descriptions are tried, and leaves the
// latency at ResetFinalLatency.
CCommunicationFT32::CCommunicationFT32() : CCommunicationFT32(ProcessDriver(), SystemClock()) {}

CCommunicationFT32::CCommunicationFT32(D2xxDriver& driver, Clock& clock, ChannelChoice choice)
    : driver_(&driver), clock_(&clock), choice_(std::move(choice)) {}

CCommunicationFT32::~CCommunicationFT32() = default;

// When the driver lists no device, no open is attempted. A chosen serial is the only thing tried;
// otherwise the descriptions are tried in order and the first that opens wins. The statuses of the
// baud-rate and 8N1 calls are not checked.
uint32_t CCommunicationFT32::TryOpen() {
    uint32_t count = 0;
    if (driver_->ListDevices(&count) != FT_OK || count == 0) {
        return DEVICE_NOT_FOUND;
    }
    FT_HANDLE candidate = nullptr;
    bool opened = false;
    if (!choice_.serial.empty()) {
        opened = driver_->OpenBySerial(choice_.serial.c_str(), &candidate) == FT_OK;
    } else {
        for (const char* description : DeviceDescriptions) {
            if (driver_->OpenEx(description, &candidate) == FT_OK) {
                opened = true;
                break;
            }
        }
    }
    if (!opened) {
        return DEVICE_NOT_FOUND;
    }
    // Another handle while one is held: the device went away and came back, and the held handle
    // is stale. Close it, or nothing ever would.
    if (isOpen && candidate != handle) {
        driver_->Close(handle);
    }
    handle = candidate;
    driver_->SetBaudRate(handle, baudRate);
    driver_->SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    isOpen = true;
    return 0;
}

// Retries follow each other without a pause until OpenWindowMs has passed since the first attempt
// returned. The serial is logged only when it differs from the last one logged, so a reopen of the
// same device adds no log line.
uint32_t CCommunicationFT32::Open() {
    uint32_t status = TryOpen();
    const uint32_t start = clock_->TickCount();
    while (status != 0 && TicksSince(clock_->TickCount(), start) < OpenWindowMs) {
        status = TryOpen();
    }
    if (status == 0) {
        if (std::string serial = driver_->SerialOf(handle);
            !serial.empty() && serial != loggedSerial_) {
            WriteLog(WideText(log_text::InterfaceSerial.Wide()) + WidenAscii(serial));
            loggedSerial_ = std::move(serial);
        }
    }
    return status;
}

// Closing an already closed channel does nothing; the old handle value stays in `handle` until the
// next open replaces it.
void CCommunicationFT32::Close() {
    if (!isOpen) {
        return;
    }
    driver_->Close(handle);
    isOpen = false;
}

// The bytes are logged whatever happens, including when the handle is closed or the parameters are
// refused. The written count is not compared with `size`, so only the driver's status tells of a
// failure.
uint32_t CCommunicationFT32::Write(const uint8_t* data, uint32_t size) {
    FT_STATUS status = FT_INVALID_HANDLE;
    if (data == nullptr && size > 0) {
        status = FT_INVALID_PARAMETER;
    } else if (isOpen) {  // a closed handle never reaches the driver
        uint32_t written = 0;
        status = driver_->Write(handle, data, size, &written);
    }
    WriteLogDump(log_text::WriteDump.Wide(), data, LogLength(size));
    return status;
}

// The driver's status is polled in a tight loop with no sleep. A failed GetStatus counts as
// nothing waiting, so the loop ends in DEVICE_READ_TIMEOUT rather than in the driver's error.
uint32_t CCommunicationFT32::ReadOnce(uint8_t* destination, uint32_t& receivedCount) {
    if (destination == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    if (!isOpen) {
        return FT_INVALID_HANDLE;
    }
    const uint32_t start = clock_->TickCount();
    for (;;) {
        uint32_t waiting = 0;
        uint32_t transmitQueue = 0;
        uint32_t events = 0;
        if (driver_->GetStatus(handle, &waiting, &transmitQueue, &events) != FT_OK) {
            waiting = 0;
        }
        if (waiting > 0) {
            const uint32_t asked = std::min(waiting, ReceiveAreaSize);
            uint32_t returned = 0;
            const FT_STATUS status = driver_->Read(handle, receiveArea_.data(), asked, &returned);
            if (status != FT_OK) {
                return status;
            }
            // The driver's count is clamped to the amount asked for, so the copy can never overrun
            // the receive area or the destination.
            returned = std::min(returned, asked);
            if (returned > 0) {
                WriteLogDump(log_text::ReadDump.Wide(), receiveArea_.data(), LogLength(returned));
                std::memcpy(destination, receiveArea_.data(), returned);
                receivedCount = returned;
                return 0;
            }
            // The driver reported bytes but returned none: keep waiting.
        }
        if (TicksSince(clock_->TickCount(), start) >= ReceiveWaitMs) {
            return DEVICE_READ_TIMEOUT;
        }
    }
}

// With a null destination the capacity becomes 0, so the frame is still read and consumed but
// nothing is copied. The time-out counts from the last piece received, not from the start. Each
// ReadOnce can itself wait up to ReceiveWaitMs, so a shorter timeoutMs is only noticed after that
// wait ends.
uint32_t CCommunicationFT32::ReadFrame(uint8_t* payloadDestination, uint32_t capacity,
                                       uint32_t& payloadLength, uint32_t timeoutMs) {
    if (payloadDestination == nullptr) {
        capacity = 0;
    }
    assembly_.Reset();
    uint32_t lastActivity = clock_->TickCount();
    for (;;) {
        uint32_t count = 0;
        const uint32_t status = ReadOnce(pieceArea_.data(), count);
        if (status == 0 && count > 0) {
            assembly_.Add(pieceArea_.data(), count);
            lastActivity = clock_->TickCount();
        }
        if (assembly_.Complete()) {
            break;
        }
        if (TicksSince(clock_->TickCount(), lastActivity) >= timeoutMs) {
            // A piece arrived but no frame completed: still a time-out.
            return status == 0 ? DEVICE_READ_TIMEOUT : status;
        }
    }
    uint32_t length = 0;
    if (!assembly_.PayloadLength(length)) {
        return DEVICE_COMMAND_FAILED;
    }
    // A payload longer than the capacity is cut: for example, length 60 with capacity 40 copies
    // 40, and payloadLength reports 40.
    const uint32_t copied = std::min(length, capacity);
    if (copied > 0) {
        std::memcpy(payloadDestination, assembly_.Payload(), copied);
    }
    payloadLength = copied;
    return 0;
}

uint32_t CCommunicationFT32::WriteFrame(const uint8_t* frame, uint32_t size) {
    return Write(frame, size);
}

uint32_t CCommunicationFT32::Fail(DeviceStep step, uint32_t status, uint32_t result) {
    cause_.step = step;
    cause_.status = status;
    return result;
}

// The reply area is zeroed before each read, so bytes from an earlier reply cannot satisfy the
// check. Only a failed check keeps a copy of the reply in the cause.
bool CCommunicationFT32::RunCommand(Command command) {
    const CommandBytes bytes = BytesOf(command);
    if (const uint32_t sent = Write(bytes.request.data(), CommandRequestSize); sent != 0) {
        Fail(DeviceStep::Send, sent);
        return false;
    }
    replyArea_.fill(0);
    uint32_t length = 0;
    if (const uint32_t read =
            ReadFrame(replyArea_.data(), CommandReplyAreaSize, length, CommandTimeoutMs);
        read != 0) {
        Fail(DeviceStep::Reply, read);
        return false;
    }
    if (CheckCommandReply(command, replyArea_.data(), length) != ReplyCheck::Good) {
        Fail(DeviceStep::Check, DEVICE_COMMAND_FAILED);
        cause_.payload = replyArea_;
        cause_.length = length;
        return false;
    }
    return true;
}

// The identifier is taken from byte 2 of the reply onward, past the first two payload bytes.
uint32_t CCommunicationFT32::GetChipId(uint8_t* chipIdentifier) {
    cause_ = {"GetChipId"};
    if (chipIdentifier == nullptr || !RunCommand(Command::ChipId)) {
        return DEVICE_COMMAND_FAILED;
    }
    std::memcpy(chipIdentifier, replyArea_.data() + 2, ChipIdSize);
    return 0;
}

// The record is the fixed header followed by the first InfoPayloadUsed bytes of the reply.
uint32_t CCommunicationFT32::GetDeviceInfo(uint8_t* infoRecord) {
    cause_ = {"GetDeviceInfo"};
    if (infoRecord == nullptr || !RunCommand(Command::DeviceInfo)) {
        return DEVICE_COMMAND_FAILED;
    }
    std::memcpy(infoRecord, InfoRecordHeader, sizeof InfoRecordHeader);
    std::memcpy(infoRecord + sizeof InfoRecordHeader, replyArea_.data(), InfoPayloadUsed);
    return 0;
}

// The result of Open is ignored here. The latency is set only when a handle is held, and the
// channel is always closed at the end, so every caller must open it again.
void CCommunicationFT32::BeginReset(uint8_t code) {
    Open();  // usually open already: the driver hands back the same handle
    WriteLog(WideText(log_text::ResetBanner.Wide()) + WidenAscii(HexText({&code, 1})));
    if (isOpen) {
        for (uint8_t latency : LatencyStart) {
            driver_->SetLatencyTimer(handle, latency);
        }
        driver_->SetLatencyTimer(handle, choice_.finalLatency);
    }
    clock_->Sleep(1);
    Close();
}

uint32_t CCommunicationFT32::ReadReply(uint32_t timeoutMs) {
    uint32_t length = 0;
    return ReadFrame(replyArea_.data(), CommandReplyAreaSize, length, timeoutMs);
}

// The first write and the short read are best effort: their statuses are dropped. Only the second
// write and its full reply decide the result, and Fail records which of the two failed.
uint32_t CCommunicationFT32::ResetExchange(uint8_t code) {
    const auto frame = ResetFrame(code);
    Write(frame.data(), ResetFrameSize);
    ReadReply(ResetShortReadMs);  // whatever the part says as it restarts; not cleared first
    if (const uint32_t sent = Write(frame.data(), ResetFrameSize); sent != 0) {
        return Fail(DeviceStep::Send, sent);
    }
    replyArea_.fill(0);
    if (const uint32_t read = ReadReply(CommandTimeoutMs); read != 0) {
        return Fail(DeviceStep::Reply, read);
    }
    return 0;
}

// A failed reopen returns the open's own status, DEVICE_NOT_FOUND, rather than
// DEVICE_COMMAND_FAILED.
uint32_t CCommunicationFT32::Reset1A() {
    cause_ = {"Reset1A"};
    BeginReset(Reset1ACode);
    WriteLog(log_text::Open1.Wide());
    const uint32_t opened = Open();
    WriteLog(log_text::Open2.Wide());
    if (opened != 0) {
        WriteLog(log_text::OpenFailed.Wide());
        return Fail(DeviceStep::Reopen, opened, opened);
    }
    return ResetExchange(Reset1ACode);
}

// The reopen's result is not checked. If it failed, ResetExchange's write returns
// FT_INVALID_HANDLE and the cause records a Send failure. The 1,000 ms wait runs only after a
// successful exchange.
uint32_t CCommunicationFT32::Reset2B() {
    cause_ = {"Reset2B"};
    BeginReset(Reset2BCode);
    Open();
    if (ResetExchange(Reset2BCode) != 0) {
        return DEVICE_COMMAND_FAILED;
    }
    clock_->Sleep(J2534StartupMs);
    return 0;
}

// The frame is sent twice, back to back, and a single reply is read. Only a success closes the
// channel; after a failure the handle stays open.
uint32_t CCommunicationFT32::Reset00() {
    static constexpr auto Frame = ResetFrame(Reset00Code);
    cause_ = {"Reset00"};
    BeginReset(Reset00Code);
    Open();
    for (int send = 0; send < 2; ++send) {
        if (const uint32_t sent = Write(Frame.data(), ResetFrameSize); sent != 0) {
            WriteLog(log_text::Fail00.Wide());
            return Fail(DeviceStep::Send, sent);
        }
    }
    replyArea_.fill(0);
    if (const uint32_t read = ReadReply(CommandTimeoutMs); read != 0) {
        WriteLog(log_text::Fail00Second.Wide());
        return Fail(DeviceStep::Reply, read);
    }
    Close();
    return 0;
}

}  // namespace zolt
