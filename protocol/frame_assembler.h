// One device frame put together from the pieces that arrive after a request, as the channel's
// ReadFrame does it and as the log reader replays it. The frame length is read from the first two
// bytes; the frame is complete when exactly that many bytes have come. Bytes past the frame
// length keep it from completing, and so does a frame longer than the area: bytes past the area
// are counted but not kept. Nothing here waits or reads: the caller hands over each piece.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zolt {

class FrameAssembler {
  public:
    // The most bytes a frame is put together from.
    static constexpr uint32_t AreaSize = 5000;

    // Forgets the frame begun; the next piece starts a new one.
    void Reset() {
        stored_ = 0;
        received_ = 0;
    }
    // Adds one piece (any number of bytes), keeping what fits in the area.
    void Add(const uint8_t* piece, uint32_t count);

    // The frame length field, 0 while fewer than 2 bytes came.
    uint32_t Expected() const;
    bool Complete() const;
    uint64_t Received() const { return received_; }  // every byte added, kept or not
    std::span<const uint8_t> Bytes() const { return {area_.data(), stored_}; }

    // The payload of a complete frame: false when its payload length does not fit the frame.
    // Frames of 2 to 4 bytes carry no payload (length 0).
    bool PayloadLength(uint32_t& length) const;
    const uint8_t* Payload() const { return area_.data() + 4; }

  private:
    std::array<uint8_t, AreaSize> area_{};
    uint32_t stored_ = 0;
    uint64_t received_ = 0;
};

}  // namespace zolt
