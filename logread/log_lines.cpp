/*
 * Turns a log file into parsed lines. LineReader pulls 64 KiB pieces with fread, NextPhysical cuts
 * them at line feeds and keeps at most the limit of each, and Next passes every physical line to
 * ParseLine. Next holds the last good line back in pending_ so that following lines without a line
 * head, but with only text bytes, can be joined to its message. ParseLine checks the
 * "[stamp|column]" head, turns the stamp into milliseconds through ParseTimestamp and
 * DaysFromCivil, and turns the column into an Elapsed kind. RunClock sums the gaps between lines,
 * and every kind of damage is counted in ReadProblems instead of being stored.
 */
#include "logread/log_lines.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zolt::logread {

namespace {

// The size of each fread. A reader holds this buffer plus at most one line of limit + 1 bytes and
// one pending line.
constexpr std::size_t ChunkSize = 64 * 1024;
// Both bounds are checked against the field lengths before any parsing. A '|' or ']' found far
// into a line therefore refuses the head rather than producing a huge stamp or column.
constexpr std::size_t MaxTimestamp = 40;  // a wider field is not a timestamp
constexpr std::size_t MaxColumn = 16;

// Each byte's value as a hexadecimal digit, or -1: one look-up per digit of a dump.
constexpr std::array<int8_t, 256> HexDigits = [] {
    std::array<int8_t, 256> table{};
    // Every byte that is not a hex digit maps to -1, so ParseHexBytes can test both digits of a
    // pair with a single OR of their values.
    table.fill(-1);
    for (int d = 0; d < 10; ++d) {
        table[static_cast<std::size_t>('0' + d)] = static_cast<int8_t>(d);
    }
    for (int d = 0; d < 6; ++d) {
        table[static_cast<std::size_t>('A' + d)] = static_cast<int8_t>(10 + d);
        table[static_cast<std::size_t>('a' + d)] = static_cast<int8_t>(10 + d);
    }
    return table;
}();

// Reads exactly `count` decimal digits starting at `from`. It is false when the text is too short
// or holds a non-digit; `value` may be partly written on failure. For example ("12:05", 3, 2)
// gives 5.
bool Digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
    if (from + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the year before, so the leap day falls at the end of
    // a March-based year. Traced for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
    // 4*146097+135080-719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Months are numbered from March as 0, and (153*index+2)/5 is the number of days before that
    // month in a March-based year.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "%f" of a value from 0 to about 10: digits, a point (or a comma), digits.
bool ParseSeconds(std::string_view text, double& seconds) {
    // Blanks around the number are dropped. Anything left that is longer than 12 characters is
    // refused.
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 12) {
        return false;
    }
    double whole = 0, fraction = 0, scale = 1;
    bool point = false, anyDigit = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            anyDigit = true;
            if (point) {
                scale /= 10;
                fraction += (c - '0') * scale;
            } else {
                whole = whole * 10 + (c - '0');
            }
        } else if ((c == '.' || c == ',') && !point) {
            point = true;
        } else {
            return false;
        }
    }
    seconds = whole + fraction;
    // A text holding only a point, such as ".", has no digit and is refused.
    return anyDigit;
}

// Text of a message continued on the next physical line: no control bytes but the tab.
bool LooksLikeText(std::string_view text) {
    // An empty line also passes, so a blank physical line after a good line joins its message as
    // an empty continuation.
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == '\t' || (b >= 0x20 && b != 0x7F);
    });
}

}  // namespace

bool ParseTimestamp(std::string_view text, int64_t& ms) {
    // The year is "%4d": blanks before a shorter year, more digits for a longer one.
    const std::size_t dash = text.find('-');
    // The dash ends the year field, which may hold up to 6 characters. A dash in first place means
    // there is no year.
    if (dash == std::string_view::npos || dash == 0 || dash > 6) {
        return false;
    }
    int64_t year = 0;
    bool digit = false;
    for (std::size_t i = 0; i < dash; ++i) {
        const char c = text[i];
        // Blanks are skipped only before the first digit; a blank after a digit refuses the stamp.
        if (c == ' ' && !digit) {
            continue;
        }
        if (c < '0' || c > '9') {
            return false;
        }
        digit = true;
        year = year * 10 + (c - '0');
    }
    // `rest` starts at the dash, so a well-formed "-MM-DD HH:MM:SS:mmm" is exactly 19 characters.
    const std::string_view rest = text.substr(dash);
    // "-MM-DD HH:MM:SS:mmm"
    if (!digit || rest.size() != 19 || rest[0] != '-' || rest[3] != '-' || rest[6] != ' ' ||
        rest[9] != ':' || rest[12] != ':' || rest[15] != ':') {
        return false;
    }
    int month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
    if (!Digits(rest, 1, 2, month) || !Digits(rest, 4, 2, day) || !Digits(rest, 7, 2, hour) ||
        !Digits(rest, 10, 2, minute) || !Digits(rest, 13, 2, second) ||
        !Digits(rest, 16, 3, milli)) {
        return false;
    }
    // The day is bounded by 31 only, whatever the month. The second may be 60, which allows a leap
    // second.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    const int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // For example, 1970-01-02 00:00:01:500 gives days=1, and 86,400,000 + 1,000 + 500 = 86,401,500
    // ms.
    ms = ((days * 24 + hour) * 60 + minute) * 60'000 + int64_t{second} * 1000 + milli;
    return true;
}

bool ParseLine(std::string_view physical, LogLine& line) {
    if (physical.empty() || physical[0] != '[') {
        return false;
    }
    const std::size_t bar = physical.find('|', 1);
    // bar - 1 is the stamp's length, and close - bar - 1 below is the column's length.
    if (bar == std::string_view::npos || bar - 1 > MaxTimestamp) {
        return false;
    }
    const std::size_t close = physical.find(']', bar + 1);
    if (close == std::string_view::npos || close - bar - 1 > MaxColumn) {
        return false;
    }
    const std::string_view stamp = physical.substr(1, bar - 1);
    int64_t ms = 0;
    if (!ParseTimestamp(stamp, ms)) {
        return false;
    }
    line.timestamp.assign(stamp);
    line.timeValid = true;
    line.timeMs = ms;

    const std::string_view column = physical.substr(bar + 1, close - bar - 1);
    line.seconds = 0;
    // The two dash columns are compared exactly, all eight characters, before any attempt to read
    // a number.
    if (column == "    -   ") {
        line.elapsed = Elapsed::First;
    } else if (column == "   --   ") {
        line.elapsed = Elapsed::LongGap;
    } else if (ParseSeconds(column, line.seconds)) {
        line.elapsed = Elapsed::Seconds;
    } else {
        line.elapsed = Elapsed::Unreadable;
    }
    line.message.assign(physical.substr(close + 1));
    // This is the stored length. Next replaces it with a length worked out from the full physical
    // line.
    line.length = line.message.size();
    line.truncated = false;
    return true;
}

bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& bytes, std::size_t most) {
    bytes.clear();
    // "XX", then " XX" for each further byte: the length alone says how many bytes there are.
    if (text.empty()) {
        return true;
    }
    // n bytes take 3n - 1 characters. For example, "0A 04" is 5 characters, and (5 + 1) / 3 = 2
    // bytes.
    if ((text.size() + 1) % 3 != 0) {
        return false;
    }
    const std::size_t count = (text.size() + 1) / 3;
    // Only the first `most` bytes are stored, but every pair is still checked. Any bad pair or
    // separator clears the whole result.
    bytes.resize(std::min(count, most));
    uint8_t* out = bytes.data();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = 3 * k;
        const int high = HexDigits[static_cast<unsigned char>(text[i])];
        const int low = HexDigits[static_cast<unsigned char>(text[i + 1])];
        // A blank separator is required after every pair except the last.
        if ((high | low) < 0 || (k + 1 < count && text[i + 2] != ' ')) {
            bytes.clear();
            return false;
        }
        if (k < most) {
            out[k] = static_cast<uint8_t>(high * 16 + low);
        }
    }
    return true;
}

double RunClock::Advance(const LogLine& line) {
    double gap = 0;
    // The first line adds nothing. After that, a numeric elapsed column is used as the gap.
    // Otherwise the difference between the two timestamps is used, and a clock that goes back
    // counts as 0. For example, 13:05:02:047 followed by 13:05:03:547 under "   --   " gives 1.5.
    if (!first_) {
        if (line.elapsed == Elapsed::Seconds) {
            gap = line.seconds;
        } else if (line.timeValid && timeValid_) {
            gap = std::max<double>(0, static_cast<double>(line.timeMs - lastMs_) / 1000);
        }
    }
    first_ = false;
    now_ += gap;
    // lastMs_ changes only on a valid timestamp, so a line without one is bridged by the next
    // readable pair.
    if (line.timeValid) {
        lastMs_ = line.timeMs;
        timeValid_ = true;
    }
    return gap;
}

LineReader::LineReader(std::FILE* file, std::size_t lineLimit)
    : file_(file), limit_(std::max<std::size_t>(lineLimit, 64)), buffer_(new char[ChunkSize]) {}

bool LineReader::FillBuffer() {
    // Once a read has returned nothing, eof_ stays set and fread is not called again.
    if (eof_ || file_ == nullptr) {
        return false;
    }
    const std::size_t n = std::fread(buffer_.get(), 1, ChunkSize, file_);
    if (n == 0) {
        eof_ = true;
        // A read of zero bytes means either end of file or an error; ferror tells the two apart.
        if (std::ferror(file_) != 0) {
            problems_.readError = true;
        }
        return false;
    }
    problems_.bytes += n;
    at_ = 0;
    end_ = n;
    return true;
}

bool LineReader::NextPhysical() {
    physical_.clear();
    physicalLength_ = 0;
    physicalEnded_ = false;
    bool any = false;
    for (;;) {
        if (at_ == end_ && !FillBuffer()) {
            break;
        }
        any = true;
        const char* start = buffer_.get() + at_;
        const void* lf = std::memchr(start, '\n', end_ - at_);
        const std::size_t take =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - start)
                          : end_ - at_;
        // physical_ holds at most limit + 1 bytes, and room never goes below 0. physicalLength_
        // still counts every byte, kept or not.
        const std::size_t room = limit_ + 1 - std::min(limit_ + 1, physical_.size());
        physical_.append(start, std::min(take, room));  // one byte over: the CR may follow
        physicalLength_ += take;
        at_ += take;
        if (lf != nullptr) {
            ++at_;
            physicalEnded_ = true;
            break;
        }
    }
    // `any` stays false only when no byte at all was left. A last line without a line feed is
    // still returned.
    if (!any) {
        return false;
    }
    // The CR is removed only when the whole line was kept and its last byte is a CR.
    if (physicalEnded_ && physicalLength_ > 0 && physicalLength_ <= physical_.size() &&
        physical_.back() == '\r') {
        physical_.pop_back();
        --physicalLength_;
    } else if (physicalEnded_ && physicalLength_ > physical_.size()) {
        --physicalLength_;  // the CR that the limit dropped
    }
    // The line is cut back to the limit only after the CR test, which needed the extra byte.
    if (physical_.size() > limit_) {
        physical_.resize(limit_);
    }
    ++problems_.physicalLines;
    // The comparison is strict, so among lines of equal greatest length the first one keeps the
    // record.
    if (physicalLength_ > problems_.longestLine) {
        problems_.longestLine = physicalLength_;
        problems_.longestLineNumber = problems_.physicalLines;
    }
    if (physicalLength_ > limit_) {
        ++problems_.truncatedLines;
    }
    if (!physicalEnded_) {
        problems_.cutAtEnd = true;
    }
    return true;
}

bool LineReader::Next(LogLine& line) {
    while (NextPhysical()) {
        LogLine parsed;
        if (ParseLine(physical_, parsed)) {
            parsed.number = problems_.physicalLines;
            // The head's length is what physical_ holds beyond the message, so `length` counts
            // every byte of the message, dropped ones included. For example, a physical line of
            // 100 bytes kept to 80, with a 30-byte head, stores 50 message bytes and has a length
            // of 70.
            parsed.length = physicalLength_ - (physical_.size() - parsed.message.size());
            parsed.truncated = physicalLength_ > physical_.size();
            ++problems_.goodLines;
            // Each line is returned one good line late. Only the next line head, or the end of the
            // file, shows that no more continuation lines can follow.
            if (havePending_) {
                line = std::move(pending_);
                pending_ = std::move(parsed);
                return true;
            }
            pending_ = std::move(parsed);
            havePending_ = true;
            continue;
        }
        // A message that held a line feed goes on here.
        if (havePending_ && LooksLikeText(physical_)) {
            pending_.message.push_back('\n');
            // The length grows by the joining line feed plus the continuation's full physical
            // length.
            pending_.length += 1 + physicalLength_;
            // room is what the message may still take before reaching the limit.
            const std::size_t room = limit_ - std::min(limit_, pending_.message.size());
            if (physical_.size() > room || physicalLength_ > physical_.size()) {
                pending_.truncated = true;
            }
            pending_.message.append(physical_, 0, std::min(room, physical_.size()));
            continue;
        }
        ++problems_.malformedLines;
        if (problems_.firstMalformedLine == 0) {
            problems_.firstMalformedLine = problems_.physicalLines;
        }
    }
    // At the end of the file, the held line is handed out.
    if (havePending_) {
        line = std::move(pending_);
        havePending_ = false;
        return true;
    }
    return false;
}

}  // namespace zolt::logread
