// The record lists as they travel between the program and the update server. Every integer is an
// unsigned 32-bit little-endian value, written byte by byte whatever the host's byte order.
//   request: total length | resume offset | N | N lengths | the N records back to back | 0x00
//   reply:   total length | M | M lengths | the M records back to back (anything after is ignored)
// The update server's own parser keeps its reading apart from this one on purpose: it checks the
// program's requests independently.
#pragma once

#include <cstdint>
#include <vector>

namespace zolt {

inline constexpr int32_t RequestHeaderSize = 12;
inline constexpr int32_t RequestResumeOffsetAt = 4;
inline constexpr int32_t ReplyHeaderSize = 8;
// The shortest reply accepted.
inline constexpr int32_t MinReplySize = 13;
// The reply area: the most bytes one transaction stores, and the most a reply collected over its
// repeats may hold.
inline constexpr int32_t ReplyAreaSize = 20'000'000;
// The most bytes one record of a reply may hold.
inline constexpr int32_t ReplyRecordCapacity = 1100;

// What an exchange returns beyond 0 (success) and -1 (any other transport failure).
inline constexpr int32_t RECORD_FORMAT_ERROR = 240, REPLY_INCOMPLETE = 10752,
                         HOST_NOT_FOUND_RESULT = 11001;
inline constexpr int32_t TRANSPORT_FAILURE = -1;

// Record 0 of every request the procedures send: the marker and the request code.
inline constexpr uint8_t RequestMarker = 0x0A;
inline constexpr uint8_t RequestStFirmware = 0x01;
inline constexpr uint8_t RequestJ2534Firmware = 0x02;
inline constexpr uint8_t RequestDeviceInfo = 0x04;

inline void PutLe32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    p[2] = static_cast<uint8_t>((value >> 16) & 0xFF);
    p[3] = static_cast<uint8_t>((value >> 24) & 0xFF);
}

inline uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t GetLe32Signed(const uint8_t* p) {
    return static_cast<int32_t>(GetLe32(p));
}

// A reply image around the records: what a server sends for them. The replay of a recorded run
// builds its replies with it.
std::vector<uint8_t> BuildReplyImage(const std::vector<std::vector<uint8_t>>& records);

}  // namespace zolt
