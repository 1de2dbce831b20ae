// The texts of the diagnostic log, each held once: the program's writers write them and the log
// reader recognises them. Every text is ASCII, so the wide text a writer hands to WriteLog and the
// bytes the reader finds in the file are the same characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zolt {

template <std::size_t N>
struct LogText {
    char16_t wide[N] = {};
    char narrow[N] = {};

    constexpr LogText(const char (&text)[N]) {  // NOLINT: made from literals only
        for (std::size_t i = 0; i < N; ++i) {
            narrow[i] = text[i];
            wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
        }
    }
    constexpr std::u16string_view Wide() const { return {wide, N - 1}; }
    constexpr std::string_view Narrow() const { return {narrow, N - 1}; }
};

namespace log_text {

// The start line of a run: "ZOLT Update " version " start".
inline constexpr LogText StartPrefix{"ZOLT Update "};
inline constexpr LogText StartSuffix{" start"};

// The device link. A banner is followed by the reset code in hexadecimal ("1A", "2B", "00").
inline constexpr LogText ResetBanner{"---------------------------  reset "};
inline constexpr LogText Open1{"open 1."};
inline constexpr LogText Open2{"open 2."};
inline constexpr LogText OpenFailed{"open failed."};
inline constexpr LogText Fail00{"00 fail"};
inline constexpr LogText Fail00Second{"00 fail 2"};
// The first open of a run that gives a device whose serial number the driver knows; then it.
inline constexpr LogText InterfaceSerial{"Interface serial number: "};
// Followed by the bytes in hexadecimal.
inline constexpr LogText WriteDump{"Write :  "};
inline constexpr LogText ReadDump{"Read  :  "};
// What the libftdi1 driver says of an open that failed, then its code and text.
inline constexpr LogText DriverNote{"libftdi1: "};
inline constexpr LogText DriverOpenFailed{"libftdi1: open failed: "};

// One server transaction. The "... with error: " texts are followed by the code.
inline constexpr LogText StartupFailed{"WSAStartup failed with error: "};
inline constexpr LogText SocketFailed{"Socket failed with error: "};
inline constexpr LogText HostNotFound{"Host not found"};
inline constexpr LogText NoDataRecord{"No data record found"};
inline constexpr LogText LookupFailed{"Function failed with error: "};
inline constexpr LogText HostIp{"Host ip : "};  // then the address
inline constexpr LogText ConnectFailed{"Socket connect failed with error: "};
inline constexpr LogText SendFailed{"Socket send failed with error: "};
inline constexpr LogText ShutdownFailed{"Socket shutdown failed with error: "};
inline constexpr LogText RecvStart{"Recv start"};
inline constexpr LogText BytesReceived{"Bytes received: "};  // then the count
inline constexpr LogText TotalLength{"Total length: "};      // then the count
inline constexpr LogText ConnectionClosed{"Connection closed"};
inline constexpr LogText RecvFailed{"Recv failed with error: "};
// "Reply larger than " area " bytes, transaction failed"
inline constexpr LogText ReplyLargerThan{"Reply larger than "};
inline constexpr LogText TransactionTooLarge{" bytes, transaction failed"};

// The exchange. "re " is followed by the repeat's number; a format error's tag by its numbers,
// separated by a comma.
inline constexpr LogText Resume{"re "};
inline constexpr LogText FormatErrorPrefix{"=SRE"};  // every tag is "=SRE" three digits "="
inline constexpr std::size_t FormatErrorTagSize = 8;
inline constexpr LogText ReplyTooShort{"=SRE001="};
inline constexpr LogText ReplyLengthMismatch{"=SRE002="};
inline constexpr LogText RequestSizeMismatch{"=SRE003="};
inline constexpr LogText ReplyTooManyRecords{"=SRE004="};
inline constexpr LogText ReplyRecordTooLong{"=SRE005="};
inline constexpr LogText ReplyRecordsPastEnd{"=SRE006="};
inline constexpr LogText RequestTooManyRecords{"=SRE007="};
inline constexpr LogText RequestRecordTooLong{"=SRE008="};
inline constexpr LogText NoMemory{"No memory for the reply"};
// "Reply larger than " area " bytes over the repeats, exchange failed: " held "," got
inline constexpr LogText ExchangeTooLarge{" bytes over the repeats, exchange failed: "};

// Lines the program adds to the designed ones (docs/log.md).
inline constexpr LogText Interrupted{"Update interrupted: stopping "};  // then where
inline constexpr LogText NoMemoryForReplyList{"No memory for the reply list"};
inline constexpr LogText SimulatedSummary{"Simulated interface: "};

}  // namespace log_text

// "ZOLT Update " version " start".
inline std::u16string StartLineText(std::u16string_view version) {
    std::u16string line(log_text::StartPrefix.Wide());
    line += version;
    line += log_text::StartSuffix.Wide();
    return line;
}

}  // namespace zolt
