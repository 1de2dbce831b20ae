/*
 * Turns bytes into spaced upper-case hexadecimal with a cut-off, and integers into
 * locale-independent digit groups separated by commas.
 */
#include "protocol/byte_text.h"

namespace zolt {

std::string HexText(std::span<const uint8_t> bytes, std::size_t most) {
    static const char Digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < most; ++i) {
        if (i > 0) {
            out += ' ';
        }
        // The high nibble and then the low one, so byte 0x0A becomes "0A".
        out += Digits[bytes[i] >> 4];
        out += Digits[bytes[i] & 0x0F];
    }
    if (bytes.size() > most) {
        out += " ...";
    }
    return out;
}

std::string WithCommas(int64_t value) {
    // Digit by digit rather than by inserting separators, which GCC's release builds misread.
    const uint64_t magnitude =
        value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string text = value < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that starts a group of three counted from the right:
        // 1234567 has 7 digits, so commas fall before i=1 and i=4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

}  // namespace zolt
