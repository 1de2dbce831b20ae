/*
 * Gathers the pieces of one device answer into a frame assembler, counting the pieces taken and
 * the time of the last one. Pieces that arrive after the frame is complete are ignored. Payload
 * hands back the payload of a complete frame, or a text naming why the answer cannot be used.
 * Reset clears the frame and both counters before a new answer.
 */
#include "logread/answer_assembly.h"

#include <algorithm>

#include "logread/explain_text.h"
#include "protocol/device_frame.h"

namespace zolt::logread {

void AnswerAssembly::Reset() {
    frame_.Reset();
    pieces_ = 0;
    lastPiece_ = 0;
}

void AnswerAssembly::Add(const std::vector<uint8_t>& piece, double at) {
    if (frame_.Complete()) {
        return;  // what follows a whole answer is not part of it
    }
    // Only pieces taken into the frame are counted, so a zero count means no piece arrived before
    // completion.
    ++pieces_;
    lastPiece_ = at;
    frame_.Add(piece.data(), static_cast<uint32_t>(piece.size()));
}

std::string AnswerAssembly::IncompleteProblem() const {
    const uint32_t expected = frame_.Expected();
    const uint64_t total = frame_.Received();
    if (pieces_ == 0) {
        return "no answer";
    }
    if (total < 2) {
        return "an answer of 1 byte that never completed (" + Hex(frame_.Bytes()) + ")";
    }
    if (expected < 2) {
        return "an answer whose frame length reads " + std::to_string(expected) +
               ", which never completes (" + Hex(frame_.Bytes()) + ")";
    }
    if (expected > FrameAssembler::AreaSize) {
        return "an answer of " + WithCommas(expected) + " bytes, longer than the " +
               WithCommas(FrameAssembler::AreaSize) + " the program puts together";
    }
    // For example, 30 bytes received for a 20-byte frame gives "10 bytes more than the frame's 20
    // (…)".
    if (total > expected) {
        return std::to_string(total - expected) + " bytes more than the frame's " +
               std::to_string(expected) + " (" + Hex(frame_.Bytes(), 24) + ")";
    }
    return "an incomplete answer (" + std::to_string(total) + " of " + std::to_string(expected) +
           " bytes)";
}

bool AnswerAssembly::Payload(std::vector<uint8_t>& payload, std::size_t capacity,
                             std::string& problem) const {
    // Cleared first, so a false return always leaves the payload empty.
    payload.clear();
    if (!frame_.Complete()) {
        problem = IncompleteProblem();
        return false;
    }
    uint32_t length = 0;
    if (!frame_.PayloadLength(length)) {
        problem = "an answer whose payload length (" + std::to_string(length) +
                  ") does not fit its " + std::to_string(frame_.Expected()) + "-byte frame";
        return false;
    }
    // A payload longer than the capacity is cut without a problem: a length of 300 with a capacity
    // of 256 copies 256 bytes and still returns true.
    const std::size_t copied = std::min<std::size_t>(length, capacity);
    payload.assign(frame_.Payload(), frame_.Payload() + copied);
    return true;
}

}  // namespace zolt::logread
