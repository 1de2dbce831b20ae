// The channel to the interface: finds it by its USB description, opens it at 115,200 baud 8N1,
// moves raw bytes both ways with every transfer logged in hexadecimal, and builds the framed
// commands and the three reset sequences on those transfers. One worker thread owns a channel.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "device/d2xx.h"
#include "platform/clock.h"
#include "protocol/device_commands.h"
#include "protocol/frame_assembler.h"

namespace zolt {

inline constexpr uint32_t DEVICE_COMMAND_FAILED = 7, DEVICE_NOT_FOUND = 8, DEVICE_READ_TIMEOUT = 9;
inline constexpr uint32_t ReceiveAreaSize = FrameAssembler::AreaSize;

// USB descriptions, tried in this order.
inline constexpr const char* DeviceDescriptions[] = {"ZOLT", "PRYN Interface 171213",
                                                     "PRYN Interface 171071"};
inline constexpr uint32_t DefaultBaudRate = 115200;
inline constexpr uint32_t OpenWindowMs = 10000;
inline constexpr uint32_t ReceiveWaitMs = 5500;
inline constexpr uint32_t CommandTimeoutMs = 20000;
inline constexpr uint32_t ResetShortReadMs = 1000;

// The latency the reset sequences leave the chip at, after 255 and 0.
inline constexpr uint8_t ResetFinalLatency = 127;

// Which interface a channel opens, and how it leaves the chip's latency timer.
struct ChannelChoice {
    // Empty: the first device with one of the three descriptions (the designed calls). Otherwise
    // only the device with this USB serial number is opened, in Open and in every reopen.
    std::string serial;
    // The last of the three latency values of the reset sequences.
    uint8_t finalLatency = ResetFinalLatency;
};

// Why the last device command failed, as the channel saw it: the command, the step of it that
// failed, that step's own status and, for a reply that came but did not pass, what came. The
// command itself still returns its designed status (7, or 8 for a failed reopen); the layers above
// add where they stood (the part, the block) and word the cause for the user.
enum class DeviceStep {
    None,    // nothing failed
    Reopen,  // the interface could not be opened again
    Send,    // a frame could not be written
    Reply,   // no whole frame came in time, or its payload length did not fit the frame
    Check,   // a frame came, but not the answer expected
};

struct DeviceCause {
    const char* command = "";  // "GetChipId", "GetDeviceInfo", "Reset1A", "Reset2B", "Reset00"
    DeviceStep step = DeviceStep::None;
    // The failed step's status: the driver's, DEVICE_NOT_FOUND, DEVICE_READ_TIMEOUT, or
    // DEVICE_COMMAND_FAILED for a frame that did not fit or an answer that did not pass.
    uint32_t status = 0;
    std::array<uint8_t, CommandReplyAreaSize> payload{};  // Check: what came, cut to the area
    uint32_t length = 0;                                  // Check: its payload length
};

class CCommunicationFT32 {
  public:
    CCommunicationFT32();  // ProcessDriver(), SystemClock()
    CCommunicationFT32(D2xxDriver& driver, Clock& clock, ChannelChoice choice = {});
    virtual ~CCommunicationFT32();  // does not close
    CCommunicationFT32(const CCommunicationFT32&) = delete;
    CCommunicationFT32& operator=(const CCommunicationFT32&) = delete;

    // 0, or DEVICE_NOT_FOUND after retrying for OpenWindowMs. The first open that gives a device
    // whose serial number the driver knows logs that number.
    uint32_t Open();
    // One attempt: 0 or DEVICE_NOT_FOUND.
    uint32_t TryOpen();
    void Close();

    // Sends the bytes as they are and logs them; the driver's status.
    uint32_t Write(const uint8_t* data, uint32_t size);
    // Waits up to ReceiveWaitMs for bytes and reads those waiting, at most ReceiveAreaSize; the
    // rest stays queued. 0 with receivedCount >= 1, DEVICE_READ_TIMEOUT, or the driver's status.
    uint32_t ReadOnce(uint8_t* destination, uint32_t& receivedCount);  // destination holds 5,000
    // Assembles one frame; its payload is copied to the destination, cut to `capacity`, and
    // payloadLength says how many bytes were copied. 0, DEVICE_COMMAND_FAILED when the payload
    // length does not fit the frame, or (no frame in time) the last ReadOnce failure.
    uint32_t ReadFrame(uint8_t* payloadDestination, uint32_t capacity, uint32_t& payloadLength,
                       uint32_t timeoutMs);
    uint32_t WriteFrame(const uint8_t* frame, uint32_t size);
    uint32_t GetChipId(uint8_t* chipIdentifier);  // fills ChipIdSize bytes
    uint32_t GetDeviceInfo(uint8_t* infoRecord);  // InfoRecordSize-byte record, fills bytes 0..53
    uint32_t Reset1A();
    uint32_t Reset2B();
    uint32_t Reset00();

    // Why the last command (GetChipId to Reset00) failed; its step is None when it succeeded.
    const DeviceCause& LastCause() const { return cause_; }

    bool IsOpen() const { return isOpen; }
    FT_HANDLE Handle() const { return handle; }

  private:
    // Sends a command's request and reads its reply into the reply area: true when a frame came
    // and the reply passes the command's rule.
    bool RunCommand(Command command);
    // Steps 1 to 5 shared by the reset sequences: open, banner, latency 255/0/127, 1 ms, close.
    void BeginReset(uint8_t code);
    // Steps 7 to 10 of reset 1A and 2B: the frame, a short read of what the part says as it
    // restarts, the frame again and its complete reply. 0 or DEVICE_COMMAND_FAILED.
    uint32_t ResetExchange(uint8_t code);
    // One frame read into the reply area as it stands: ReadFrame's status.
    uint32_t ReadReply(uint32_t timeoutMs);
    // Notes the failed step of the command under way and returns `result`, the command's own.
    uint32_t Fail(DeviceStep step, uint32_t status, uint32_t result = DEVICE_COMMAND_FAILED);

    uint32_t baudRate = DefaultBaudRate;
    bool isOpen = false;
    FT_HANDLE handle = nullptr;

    D2xxDriver* driver_;
    Clock* clock_;
    ChannelChoice choice_;
    std::string loggedSerial_;
    std::array<uint8_t, ReceiveAreaSize> receiveArea_{};  // ReadOnce's
    FrameAssembler assembly_;
    std::array<uint8_t, ReceiveAreaSize> pieceArea_{};
    std::array<uint8_t, CommandReplyAreaSize> replyArea_{};
    DeviceCause cause_;
};

}  // namespace zolt
