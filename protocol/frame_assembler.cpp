/*
 * Keeps one incoming frame's bytes up to the area size while counting every byte. Completeness and
 * the payload length are read from the stored header.
 */
#include "protocol/frame_assembler.h"

#include <algorithm>
#include <cstring>

#include "protocol/device_frame.h"

namespace zolt {

void FrameAssembler::Add(const uint8_t* piece, uint32_t count) {
    // AreaSize - stored_ cannot underflow, because stored_ grows only by kept, which never exceeds
    // the remaining room.
    const uint32_t kept = std::min(count, AreaSize - stored_);
    if (kept > 0) {
        std::memcpy(area_.data() + stored_, piece, kept);
    }
    stored_ += kept;
    received_ += count;
}

uint32_t FrameAssembler::Expected() const {
    return stored_ >= 2 ? ReadLe16(area_.data()) : 0;
}

bool FrameAssembler::Complete() const {
    const uint32_t expected = Expected();
    return expected != 0 && expected == received_ && received_ == stored_;
}

bool FrameAssembler::PayloadLength(uint32_t& length) const {
    const uint32_t expected = Expected();
    length = 0;
    if (expected >= FrameOverhead) {
        length = ReadLe16(area_.data() + 2);
        // A payload length too big for the frame is refused: 10 in a 12-byte frame, which has room
        // for 7, fails.
        if (length > expected - FrameOverhead) {
            return false;
        }
    }
    return true;
}

}  // namespace zolt
