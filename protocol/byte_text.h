// Bytes and numbers as the program's reasons and the log reader write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zolt {

// "0A 04": at most `most` bytes, then " ..." when there are more.
std::string HexText(std::span<const uint8_t> bytes, std::size_t most = 16);

// 20000000 as "20,000,000", whatever the locale says.
std::string WithCommas(int64_t value);

}  // namespace zolt
