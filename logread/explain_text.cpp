/*
 * Small text helpers shared by the explainer's reports: a prefix test, shortening for display,
 * fixed-point numbers that ignore the locale, printable runs of binary data, and Windows Sockets
 * codes in words. Each result depends only on the arguments.
 */
#include "logread/explain_text.h"

#include <cstdio>
#include <cstring>

namespace zolt::logread {

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string Shorten(const std::string& text, std::size_t most) {
    // Only the kept part is scanned for control characters. A 70-character text with most=60 gives
    // 60 characters followed by "...".
    std::string out = text.substr(0, most);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20) {
            c = ' ';
        }
    }
    return text.size() > most ? out + "..." : out;
}

std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string out = buffer;
    for (char& c : out) {
        // A locale with a decimal comma would make snprintf write "2,5"; the comma is turned back
        // into a point.
        if (c == ',') {
            c = '.';
        }
    }
    return out;
}

std::string Seconds(double s) {
    // Below 10 seconds three decimals, from 10 on one: 2.5 gives "2.500 s" and 12.5 gives "12.5
    // s".
    return Fixed(s, s < 10 ? 3 : 1) + " s";
}

std::string PrintableText(const std::vector<uint8_t>& data) {
    std::string out, word;
    for (const uint8_t b : data) {
        if (b >= 0x20 && b < 0x7F) {
            word += static_cast<char>(b);
            continue;
        }
        // Runs shorter than 3 printable bytes are dropped, so stray letters among binary bytes do
        // not show; kept runs are joined by one blank.
        if (word.size() >= 3) {
            out += (out.empty() ? "" : " ") + word;
        }
        word.clear();
    }
    if (word.size() >= 3) {
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

std::string SocketText(int64_t code) {
    return "Windows Sockets " + std::to_string(code);
}

std::string ReceiveFailure(int64_t code) {
    return SocketText(code) + (code == 10060   ? ", the receive timed out"
                               : code == 10054 ? ", the connection was reset"
                                               : "");
}

}  // namespace zolt::logread
