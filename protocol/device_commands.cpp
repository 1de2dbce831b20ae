/*
 * Checks a command's reply payload against the expected code and result byte, and turns a failed
 * check into readable text. It recognises request frames only by their exact bytes, and applies
 * each part's acceptance rule to a firmware block's answer. ReplyProblemText switches on
 * CheckCommandReply, so the text and the verdict come from the same rule.
 */
#include "protocol/device_commands.h"

#include <algorithm>
#include <span>

#include "protocol/byte_text.h"

namespace zolt {

ReplyCheck CheckCommandReply(Command command, const uint8_t* payload, uint32_t length) {
    const CommandBytes bytes = BytesOf(command);
    // The length is checked first, and each minPayload is at least 2 (10 or 50), so bytes 0 and 1
    // are read only when present.
    if (length < bytes.minPayload) {
        return ReplyCheck::TooShort;
    }
    if (payload[0] != bytes.code) {
        return ReplyCheck::WrongCode;
    }
    if (payload[1] != 0) {
        return ReplyCheck::ResultNotZero;
    }
    return ReplyCheck::Good;
}

std::string ReplyProblemText(Command command, const uint8_t* payload, uint32_t length) {
    const CommandBytes expected = BytesOf(command);
    const std::span<const uint8_t> bytes(payload, length);
    switch (CheckCommandReply(command, payload, length)) {
        case ReplyCheck::TooShort:
            return "a payload of " + std::to_string(length) + " bytes, " +
                   std::to_string(expected.minPayload) + " needed (" + HexText(bytes) + ")";
        // Reaching here means the length already met minPayload, so bytes.first(1), and below
        // subspan(1, 1) and first(2), lie within the payload.
        case ReplyCheck::WrongCode:
            return "answer for command " + HexText(bytes.first(1)) + " instead of " +
                   HexText(std::span<const uint8_t>(&expected.code, 1));
        case ReplyCheck::ResultNotZero:
            return "result byte " + HexText(bytes.subspan(1, 1)) + " (" + HexText(bytes.first(2)) +
                   ")";
        case ReplyCheck::Good:
            break;
    }
    return {};
}

bool IsCommandRequest(const uint8_t* bytes, std::size_t size, Command& command) {
    // Only a whole match counts: the size must equal the six request bytes, so a longer buffer
    // that begins with them is not taken.
    for (const Command candidate : {Command::ChipId, Command::DeviceInfo}) {
        const auto& request = BytesOf(candidate).request;
        if (size == request.size() && std::equal(request.begin(), request.end(), bytes)) {
            command = candidate;
            return true;
        }
    }
    return false;
}

bool AcceptStage1Answer(const uint8_t* answer, uint32_t length) {
    // For st, an answer whose code is A7 or A8 is accepted whatever its result byte, so A7 05
    // passes.
    return length >= 2 && (answer[1] == 0 || answer[0] == 0xA7 || answer[0] == 0xA8);
}

bool AcceptStage2Answer(const uint8_t* answer, uint32_t length) {
    return length == 2 && answer[1] == 0;
}

bool AcceptBlockAnswer(Part part, const uint8_t* answer, uint32_t length) {
    return part == Part::St ? AcceptStage1Answer(answer, length)
                            : AcceptStage2Answer(answer, length);
}

}  // namespace zolt
