// The wording the explainer's steps share: bytes in hexadecimal, numbers with thousands
// separators, seconds, and the Windows Sockets codes in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/byte_text.h"

namespace zolt::logread {

bool StartsWith(std::string_view text, std::string_view prefix);

// "0A 04", at most `most` bytes, then " ..." when there are more.
inline std::string Hex(std::span<const uint8_t> bytes, std::size_t most = 16) {
    return HexText(bytes, most);
}
inline std::string Hex(const std::vector<uint8_t>& bytes, std::size_t most = 16) {
    return Hex(std::span<const uint8_t>(bytes), most);
}

// The first `most` characters, control characters as blanks, "..." when cut.
std::string Shorten(const std::string& text, std::size_t most = 60);
// A number with `decimals` places and a decimal point, whatever the locale says.
std::string Fixed(double value, int decimals);
std::string Seconds(double s);  // "2.500 s", "12.5 s"
using zolt::WithCommas;
// The printable stretches (3 characters or more) of the information data, for reading by eye.
std::string PrintableText(const std::vector<uint8_t>& data);

// The Windows Sockets codes of a name that does not resolve and of one without an address record:
// the log writes only a line for each, and the reader puts the code back.
inline constexpr int64_t HostNotFoundCode = 11001, NoDataCode = 11004;

std::string SocketText(int64_t code);      // "Windows Sockets 10061"
std::string ReceiveFailure(int64_t code);  // with what 10060 and 10054 mean

}  // namespace zolt::logread
