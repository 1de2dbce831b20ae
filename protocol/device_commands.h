// The interface's commands as bytes: the two requests and what a good reply to each holds, the
// three reset frames, and the rules by which the answer to a firmware block is accepted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zolt {

// The interface's two programmable parts: the main controller ("st") and the pass-thru part
// ("j2534"). Reset 1A makes the st part answer, reset 2B the j2534 part.
enum class Part { St, J2534 };

constexpr const char* PartText(Part part) {
    return part == Part::St ? "st" : "j2534";
}
constexpr const char16_t* PartWideText(Part part) {
    return part == Part::St ? u"st" : u"j2534";
}

// The two requests, fixed frames (06 00 01 00, the command code, the check byte), and their
// replies: a frame whose payload begins with the command code and the result byte 0.
enum class Command { ChipId, DeviceInfo };

inline constexpr uint32_t ChipIdSize = 8;        // payload bytes 2 to 9 of the reply
inline constexpr uint32_t InfoRecordSize = 61;   // the record sent to the server
inline constexpr uint32_t InfoPayloadUsed = 50;  // payload bytes 0 to 49 go into the record
// Bytes of the info record the command writes: the 4 header bytes and the 50 payload bytes.
inline constexpr uint32_t InfoRecordFilled = 4 + InfoPayloadUsed;
// The info record's header: 59 (the bytes after this field) and 50 (the payload bytes), both
// little-endian.
inline constexpr uint8_t InfoRecordHeader[4] = {0x3B, 0x00, 0x32, 0x00};

inline constexpr std::size_t CommandRequestSize = 6;
// The area a command's reply is read into: its payload is cut to this.
inline constexpr uint32_t CommandReplyAreaSize = 65;

struct CommandBytes {
    std::array<uint8_t, CommandRequestSize> request;
    uint8_t code;         // payload byte 0 of the reply
    uint32_t minPayload;  // the fewest payload bytes a good reply has
};

constexpr CommandBytes BytesOf(Command command) {
    return command == Command::ChipId
               ? CommandBytes{{0x06, 0x00, 0x01, 0x00, 0xD1, 0xD6}, 0xD1, 2 + ChipIdSize}
               : CommandBytes{{0x06, 0x00, 0x01, 0x00, 0xBE, 0xB9}, 0xBE, InfoPayloadUsed};
}

// What a command's reply payload is, by the rule the channel applies.
enum class ReplyCheck { Good, TooShort, WrongCode, ResultNotZero };
ReplyCheck CheckCommandReply(Command command, const uint8_t* payload, uint32_t length);

// What is wrong with a command's reply payload of `length` bytes, in the words the program's
// reasons and the log reader share: "answer for command 2E instead of D1", "result byte 01
// (D1 01)", "a payload of 3 bytes, 10 needed (D1 00 53)"; empty for a good reply.
std::string ReplyProblemText(Command command, const uint8_t* payload, uint32_t length);

// The command whose request these bytes are, if any.
bool IsCommandRequest(const uint8_t* bytes, std::size_t size, Command& command);

// Reset frames: frame length 3 (03 00) and the reset code; no payload length, no check byte.
inline constexpr uint32_t ResetFrameSize = 3;
inline constexpr uint8_t Reset1ACode = 0x1A, Reset2BCode = 0x2B, Reset00Code = 0x00;

constexpr std::array<uint8_t, ResetFrameSize> ResetFrame(uint8_t code) {
    return {0x03, 0x00, code};
}
constexpr bool IsResetFrame(const uint8_t* bytes, std::size_t size) {
    return size == ResetFrameSize && bytes[0] == 0x03 && bytes[1] == 0x00;
}

// The answer to a firmware block, its payload as ReadFrame hands it over into an area of
// BlockAnswerAreaSize bytes.
inline constexpr uint32_t BlockAnswerAreaSize = 1000;
// st: at least 2 bytes, and the result byte (1) is 0 or the command code (0) is A7 or A8.
bool AcceptStage1Answer(const uint8_t* answer, uint32_t length);
// j2534: exactly 2 bytes, and the result byte is 0; the command code is not looked at.
bool AcceptStage2Answer(const uint8_t* answer, uint32_t length);
bool AcceptBlockAnswer(Part part, const uint8_t* answer, uint32_t length);

}  // namespace zolt
