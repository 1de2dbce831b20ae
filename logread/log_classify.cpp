// Sorting the log's lines by the texts the program writes (protocol/log_texts.h).
#include <string>

#include "logread/explain_text.h"
#include "logread/log_events.h"
#include "protocol/frame_assembler.h"
#include "protocol/log_texts.h"
#include "protocol/record_wire.h"

namespace zolt::logread {

namespace {

// The most bytes of a dump kept: a frame as long as the program puts together, and some.
constexpr std::size_t MostDumpBytes = FrameAssembler::AreaSize + 1024;

// Accepts an optional leading minus and then digits only: no plus sign, blanks or trailing text,
// and at most 20 characters in all. v is refused another digit once it exceeds (INT64_MAX - 9) /
// 10, so it never overflows. On failure value is left unchanged.
bool ParseInt(std::string_view text, int64_t& value) {
    if (text.empty() || text.size() > 20) {
        return false;
    }
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '-') {
        negative = true;
        i = 1;
    }
    if (i == text.size()) {
        return false;
    }
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9' || v > (INT64_MAX - 9) / 10) {
            return false;
        }
        v = v * 10 + (text[i] - '0');
    }
    value = negative ? -v : v;
    return true;
}

// Matches only when everything after the prefix is one whole number, so a prefix followed by
// "10061" yields a=10061.
bool NumberAfter(std::string_view message, std::string_view prefix, int64_t& value) {
    return StartsWith(message, prefix) && ParseInt(message.substr(prefix.size()), value);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The bytes of a dump; a dump cut with its line (over-long, or the last line of a cut file)
// keeps its whole bytes.
bool ParseDump(const LogLine& line, std::string_view text, Event& e) {
    // The whole text is tried first; a dump that parses counts as cut only if its line was cut.
    if (ParseHexBytes(text, e.bytes, MostDumpBytes)) {
        e.bytesCut = line.truncated;
        return true;
    }
    // Otherwise only whole bytes are kept. Each byte takes two hex characters plus a blank, so
    // (size + 1) / 3 bytes are complete. A cut "0A 04 1" (7 characters) gives 2 bytes from its
    // first 5 characters.
    const std::size_t whole = (text.size() + 1) / 3;
    if (whole > 0 && ParseHexBytes(text.substr(0, whole * 3 - 1), e.bytes, MostDumpBytes)) {
        e.bytesCut = true;
        return true;
    }
    return false;
}

// "=SRE00n=" followed by one number or two separated by a comma.
void ReadFormatError(std::string_view m, Event& e) {
    e.kind = Kind::FormatError;
    // The tag is the first FormatErrorTagSize characters, with the numbers right after it. A
    // number that fails to parse leaves a or b at 0, and hasB false.
    e.text = std::string(m.substr(0, log_text::FormatErrorTagSize));
    const std::string_view numbers = m.substr(log_text::FormatErrorTagSize);
    const auto comma = numbers.find(',');
    if (comma == std::string_view::npos) {
        ParseInt(numbers, e.a);
    } else {
        ParseInt(numbers.substr(0, comma), e.a);
        e.hasB = ParseInt(numbers.substr(comma + 1), e.b);
    }
}

}  // namespace

Event Classify(const LogLine& line) {
    using namespace log_text;
    Event e;
    const std::string_view m = line.message;
    // A start line needs at least one character between prefix and suffix; that middle part goes
    // in text.
    const std::size_t startTexts = StartPrefix.Narrow().size() + StartSuffix.Narrow().size();
    if (StartsWith(m, StartPrefix.Narrow()) && m.size() > startTexts &&
        EndsWith(m, StartSuffix.Narrow())) {
        e.kind = Kind::Start;
        e.text = std::string(m.substr(StartPrefix.Narrow().size(), m.size() - startTexts));
        return e;
    }
    // Tests run in this order and the first match returns, so a line fitting several texts gets
    // the earliest kind.
    if (StartsWith(m, ResetBanner.Narrow())) {
        e.kind = Kind::Reset;
        e.text = std::string(m.substr(ResetBanner.Narrow().size()));
        return e;
    }
    if (StartsWith(m, WriteDump.Narrow())) {
        if (ParseDump(line, m.substr(WriteDump.Narrow().size()), e)) {
            e.kind = Kind::Write;
        }
        // A dump line whose hex does not parse returns as Other instead of going on to the later
        // tests.
        return e;
    }
    if (StartsWith(m, ReadDump.Narrow())) {
        if (ParseDump(line, m.substr(ReadDump.Narrow().size()), e)) {
            e.kind = Kind::Read;
        }
        return e;
    }
    struct Whole {
        std::string_view text;
        Kind kind;
    };
    // The static tables are built on the first call and reused afterwards.
    static const Whole wholeLines[] = {
        {Open1.Narrow(), Kind::Open1},
        {Open2.Narrow(), Kind::Open2},
        {OpenFailed.Narrow(), Kind::OpenFailed},
        {Fail00.Narrow(), Kind::Fail00},
        {Fail00Second.Narrow(), Kind::Fail00Second},
        {HostNotFound.Narrow(), Kind::HostNotFound},
        {NoDataRecord.Narrow(), Kind::NoData},
        {RecvStart.Narrow(), Kind::RecvStart},
        {ConnectionClosed.Narrow(), Kind::ConnectionClosed},
        {NoMemory.Narrow(), Kind::NoMemory},
    };
    for (const auto& w : wholeLines) {
        if (m == w.text) {
            e.kind = w.kind;
            return e;
        }
    }
    // The per-transaction limit line matches only exactly, with ReplyAreaSize written into it; the
    // same text with another number stays unmatched.
    static const std::string transactionTooLarge = std::string(ReplyLargerThan.Narrow()) +
                                                   std::to_string(ReplyAreaSize) +
                                                   std::string(TransactionTooLarge.Narrow());
    if (m == transactionTooLarge) {
        e.kind = Kind::TransactionTooLarge;
        return e;
    }
    if (StartsWith(m, HostIp.Narrow())) {
        e.kind = Kind::HostIp;
        e.text = std::string(m.substr(HostIp.Narrow().size()));
        return e;
    }
    struct Numbered {
        std::string_view prefix;
        Kind kind;
    };
    static const Numbered numbered[] = {
        {StartupFailed.Narrow(), Kind::StartupFailed},
        {SocketFailed.Narrow(), Kind::SocketFailed},
        {LookupFailed.Narrow(), Kind::LookupFailed},
        {ConnectFailed.Narrow(), Kind::ConnectFailed},
        {SendFailed.Narrow(), Kind::SendFailed},
        {ShutdownFailed.Narrow(), Kind::ShutdownFailed},
        {BytesReceived.Narrow(), Kind::BytesReceived},
        {TotalLength.Narrow(), Kind::TotalLength},
        {RecvFailed.Narrow(), Kind::RecvFailed},
        {Resume.Narrow(), Kind::Resume},
    };
    for (const auto& n : numbered) {
        if (NumberAfter(m, n.prefix, e.a)) {
            e.kind = n.kind;
            return e;
        }
    }
    // The tag's last character, at index FormatErrorTagSize - 1, must be '='.
    if (m.size() >= FormatErrorTagSize && StartsWith(m, FormatErrorPrefix.Narrow()) &&
        m[FormatErrorTagSize - 1] == '=') {
        ReadFormatError(m, e);
        return e;
    }
    if (StartsWith(m, InterfaceSerial.Narrow())) {
        e.kind = Kind::InterfaceSerial;
        e.text = std::string(m.substr(InterfaceSerial.Narrow().size()));
        return e;
    }
    if (StartsWith(m, DriverNote.Narrow())) {
        e.kind = Kind::DriverNote;
        // Driver notes keep the whole message, prefix included.
        e.text = std::string(m);
        return e;
    }
    // Needs only the prefix plus ExchangeTooLarge found anywhere in the line; any line that gets
    // this far and fails this test stays Other.
    if (StartsWith(m, ReplyLargerThan.Narrow()) &&
        m.find(ExchangeTooLarge.Narrow()) != std::string_view::npos) {
        e.kind = Kind::ExchangeTooLarge;
    }
    return e;
}

}  // namespace zolt::logread
