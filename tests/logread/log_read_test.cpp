// Reading the log back: the line layout, damaged and foreign files, and runs recorded from the
// real procedures against the simulated interface and the reference server.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "log/log.h"
#include "logread/log_explain.h"
#include "logread/log_lines.h"
#include "protocol/log_texts.h"
#include "tests/logread/recorder.h"
#include "tests/support/test_support.h"

namespace zolt::logread {
namespace {

// The file-level report, plus each run report in the order ExplainLog hands them to its callback.
struct Explained {
    FileReport file;
    std::vector<RunReport> runs;
};

// Writes the text byte for byte to a temporary log.bin, reopens it for binary reading and explains
// it. Binary mode keeps CR LF intact on every platform.
Explained ExplainText(const std::string& text,
                      std::size_t lineLimit = LineReader::DefaultLineLimit) {
    testing::TempDir dir;
    const auto path = dir.path() / "log.bin";
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    f = std::fopen(path.string().c_str(), "rb");
    Explained out;
    out.file = ExplainLog(
        f, [&](const RunReport& run) { out.runs.push_back(run); }, lineLimit);
    std::fclose(f);
    return out;
}

// Drains a LineReader over a temporary file until Next returns false, then returns the problems it
// counted through the out parameter.
std::vector<LogLine> ReadAll(const std::string& text, ReadProblems& problems,
                             std::size_t lineLimit = LineReader::DefaultLineLimit) {
    std::FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    LineReader reader(f, lineLimit);
    std::vector<LogLine> lines;
    LogLine line;
    while (reader.Next(line)) {
        lines.push_back(line);
    }
    problems = reader.Problems();
    std::fclose(f);
    return lines;
}

// The elapsed column decides the kind: the dash form means First, a number means Seconds (a
// decimal comma is accepted too), and "--" means LongGap. An unreadable column still gives a line
// as long as timestamp and brackets are whole. The message is everything after the ']' that closes
// the column, even when it holds ']' or '|'.
TEST(LogLine, TakesTheLineHeadApart) {
    struct Case {
        const char* text;
        bool ok;
        Elapsed elapsed;
        double seconds;
        const char* message;
    };
    const Case cases[] = {
        {"[2024-03-07 09:05:02:047|    -   ]ZOLT Update 1.0.6 start", true, Elapsed::First, 0,
         "ZOLT Update 1.0.6 start"},
        {"[2024-03-07 09:05:09:512|7.464830]---------------------------  reset 1A", true,
         Elapsed::Seconds, 7.46483, "---------------------------  reset 1A"},
        {"[2024-03-07 09:05:21:512|   --   ]Recv start", true, Elapsed::LongGap, 0, "Recv start"},
        // Exactly ten seconds is still a number, nine characters wide.
        {"[2024-03-07 09:05:31:512|10.000000]Recv start", true, Elapsed::Seconds, 10, "Recv start"},
        // A decimal comma, as a locale may write it; an empty message.
        {"[2024-03-07 09:05:31:512|2,500000]", true, Elapsed::Seconds, 2.5, ""},
        {"[ 999-01-01 00:00:00:000|0.000001]a ] b | c", true, Elapsed::Seconds, 0.000001,
         "a ] b | c"},
        {"[2024-03-07 09:05:31:512|what?]x", true, Elapsed::Unreadable, 0, "x"},
        {"2024-03-07 09:05:31:512|0.1]x", false, Elapsed::Unreadable, 0, ""},
        {"[2024-13-07 09:05:31:512|0.1]x", false, Elapsed::Unreadable, 0, ""},
        {"[2024-03-07 24:05:31:512|0.1]x", false, Elapsed::Unreadable, 0, ""},
        {"[2024-03-07 09:05:31|0.1]x", false, Elapsed::Unreadable, 0, ""},
        {"[2024-03-07 09:05:31:512|0.1", false, Elapsed::Unreadable, 0, ""},
        {"[2024-03-07 09:05:31:512 0.1]x", false, Elapsed::Unreadable, 0, ""},
        {"", false, Elapsed::Unreadable, 0, ""},
    };
    for (const Case& c : cases) {
        LogLine line;
        // A missing '[', month 13, hour 24, a missing millisecond field, a missing ']' or a
        // missing '|' each reject the line.
        EXPECT_EQ(ParseLine(c.text, line), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(line.elapsed, c.elapsed) << c.text;
            EXPECT_NEAR(line.seconds, c.seconds, 1e-9) << c.text;
            EXPECT_EQ(line.message, c.message) << c.text;
        }
    }
    // The two timestamps straddle the leap day into March, and their difference is one
    // millisecond, so the count follows the real calendar.
    int64_t a = 0, b = 0;
    ASSERT_TRUE(ParseTimestamp("2024-02-29 23:59:59:999", a));
    ASSERT_TRUE(ParseTimestamp("2024-03-01 00:00:00:000", b));
    EXPECT_EQ(b - a, 1);
}

// Only two-digit pairs in either case, joined by single blanks, with no leading or trailing blank.
// The output starts holding {1, 2, 3} to show it is replaced on success and left empty on failure.
// ':', '@' and '`' sit just outside the digit and letter ranges.
TEST(HexBytes, ReadsOnlyPairsSeparatedBySingleBlanks) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"", true, {}},        {"0A", true, {0x0A}},  {"0a FF 00", true, {0x0A, 0xFF, 0x00}},
        {"0A 4", false, {}},   {"0A  04", false, {}}, {"0A-04", false, {}},
        {"0A 04 ", false, {}}, {" 0A 04", false, {}}, {"0G 04", false, {}},
        {"0A 0:", false, {}},  // ':' follows '9', '@' precedes 'A', '`' precedes 'a'
        {"@A 04", false, {}},  {"0A `4", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes{1, 2, 3};
        EXPECT_EQ(ParseHexBytes(c.text, bytes), c.ok) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
    std::vector<uint8_t> bytes;
    // The third argument caps how many bytes are kept, here the first two of four.
    EXPECT_TRUE(ParseHexBytes("01 02 03 04", bytes, 2));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2}));
    EXPECT_FALSE(ParseHexBytes("01 02 03 XX", bytes, 2));  // still read to the end
}

TEST(Json, EscapesWhatAStringCannotHoldAndReadsTheLogAsLatin1) {
    const std::pair<std::string, std::string> texts[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"x\ny", "\"x\\ny\""},
        {std::string("\0\x01\x1F\x7F", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // UTF-8 passes as it is
    };
    for (const auto& [text, json] : texts) {
        EXPECT_EQ(JsonText(text), json) << text;
    }
    EXPECT_EQ(JsonString("caf\xE9"), "\"caf\xC3\xA9\"");
    EXPECT_EQ(JsonString("\xFF\"\x01"), "\"\xC3\xBF\\\"\\u0001\"");
    EXPECT_EQ(JsonString("ascii \"only\""), JsonText("ascii \"only\""));
}

TEST(LineReader, JoinsMessagesThatHoldLineBreaksAndCountsDamage) {
    static const char raw[] =
        "[2024-03-07 09:05:02:047|    -   ]first\r\n"
        "[2024-03-07 09:05:02:048|0.001000]two\r\nlines\r\n"
        "\x01\x02garbage\x00\xff\r\n"
        "[2024-03-07 09:05:02:049|0.001000]last, cut";
    ReadProblems problems;
    const std::vector<LogLine> lines = ReadAll(std::string(raw, sizeof raw - 1), problems);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].message, "two\nlines");
    EXPECT_EQ(lines[2].message, "last, cut");
    EXPECT_EQ(lines[2].number, 5u);
    EXPECT_EQ(problems.malformedLines, 1u);
    EXPECT_EQ(problems.firstMalformedLine, 4u);
    EXPECT_TRUE(problems.cutAtEnd);
}

TEST(LineReader, KeepsOnlyTheStartOfAnOverLongLine) {
    const std::string head = "[2024-03-07 09:05:02:047|0.000100]Read  :  ";
    std::string text = head;
    // About 3.5 million " AB" pairs, a line of roughly ten megabytes.
    for (int i = 0; i < 10 * 1024 * 1024 / 3; ++i) {
        text += i == 0 ? "AB" : " AB";
    }
    text += "\r\n[2024-03-07 09:05:02:048|0.001000]Recv start\r\n";
    ReadProblems problems;
    const std::vector<LogLine> lines = ReadAll(text, problems, 4096);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].truncated);
    EXPECT_LE(lines[0].message.size(), 4096u);
    // head.size() - 9 is the 34-character line head without "Read  :  ", so length is the full
    // message size in bytes even though only its start was kept.
    EXPECT_EQ(lines[0].length, text.find("\r\n") - (head.size() - 9));
    EXPECT_EQ(lines[1].message, "Recv start");
    EXPECT_EQ(problems.truncatedLines, 1u);
    EXPECT_EQ(problems.longestLineNumber, 1u);
    EXPECT_FALSE(problems.cutAtEnd);
}

// A start line opens a run. The first run holds nothing after its start line, so it reads as
// device not found with the ten-second wording. The second run's driver line is quoted in its
// reason.
TEST(ExplainLog, ARunOfOnlyAStartLineFoundNoDevice) {
    const Explained e = ExplainText(
        "[2026-12-11 14:11:47:406|    -   ]ZOLT Update 1.0.6 start\r\n"
        "[2026-12-11 14:11:57:406|    -   ]ZOLT Update 1.0.6 start\r\n"
        "[2026-12-11 14:11:57:410|0.004000]libftdi1: open failed: -3 device not found\r\n");
    ASSERT_EQ(e.runs.size(), 2u);
    EXPECT_EQ(SummaryLine(e.runs[0]),
              "#1  2026-12-11 14:11  Update or Device Info  failed: device not found: nothing was "
              "logged after the start line (no interface opened within 10 s, or no procedure was "
              "started)");
    EXPECT_EQ(e.runs[1].outcome, Outcome::DeviceNotFound);
    EXPECT_NE(e.runs[1].reason.find("the driver said \"libftdi1: open failed: -3"),
              std::string::npos)
        << e.runs[1].reason;
}

// A rehearsal's line marks every run of its session, and only those; a rehearsal that found no
// device still found none.
TEST(ExplainLog, ARehearsalsLineMarksTheRunsOfItsSession) {
    testing::Recorder recorder;
    // The simulated-rehearsal line comes before both recorded runs, so both carry its mark.
    WriteLog(WideText(log_text::RehearsalSimulated.Wide()));
    recorder.DeviceInfo();
    recorder.Update();
    const std::string session = recorder.Log();
    // Appended after the recording: a start line followed by a replay line, which forms a run with
    // no device, and then a plain start line.
    const Explained e = ExplainText(
        session + "[2026-12-11 14:11:57:406|    -   ]ZOLT Update 1.0.6 start\r\n" +
        "[2026-12-11 14:11:57:406|0.000100]" + std::string(log_text::RehearsalReplay.Narrow()) +
        "\r\n" + "[2026-12-11 14:11:58:406|    -   ]ZOLT Update 1.0.6 start\r\n");
    ASSERT_EQ(e.runs.size(), 4u);
    EXPECT_EQ(e.runs[0].rehearsal, "simulated");
    EXPECT_EQ(e.runs[1].rehearsal, "simulated");  // the session's second press
    EXPECT_EQ(e.runs[1].outcome, Outcome::Succeeded);
    EXPECT_NE(SummaryLine(e.runs[1]).find("  Update (simulated)  succeeded: both parts"),
              std::string::npos)
        << SummaryLine(e.runs[1]);
    EXPECT_EQ(e.runs[2].rehearsal, "replay");
    EXPECT_EQ(e.runs[2].outcome, Outcome::DeviceNotFound);
    EXPECT_EQ(e.runs[3].rehearsal, "");  // a real run after them carries no mark
    EXPECT_EQ(DetailText(e.runs[0]).find("Run 1: Device Info (simulated), succeeded"), 0u);
    EXPECT_TRUE(e.runs[0].notes.empty());
}

// 200,000 bytes from i * 7919, kept to eight bits, give a file that is flagged as not a log and
// yields no runs. An empty file is neither flagged nor remarked on.
TEST(ExplainLog, ForeignAndEmptyFilesGiveAClearRemark) {
    std::string binary;
    for (int i = 0; i < 200'000; ++i) {
        binary.push_back(static_cast<char>((i * 7919) & 0xFF));
    }
    const Explained foreign = ExplainText(binary);
    EXPECT_TRUE(foreign.file.notALog);
    EXPECT_TRUE(foreign.runs.empty());
    ASSERT_FALSE(FileRemarks(foreign.file).empty());
    EXPECT_NE(FileRemarks(foreign.file).front().find("not a log of this program"),
              std::string::npos);

    const Explained empty = ExplainText("");
    EXPECT_FALSE(empty.file.notALog);
    EXPECT_TRUE(empty.runs.empty());
    EXPECT_TRUE(FileRemarks(empty.file).empty());
}

TEST(ExplainLog, SplitsOneSessionIntoItsProcedures) {
    sim::SimulatedInterfaceOptions device;
    // The first update writes five st blocks and then three of the next part, and succeeds; the
    // second update fails on a rejected st block.
    device.rejectBlock = sim::BlockRejection{Part::St, 9};  // the fourth update's block 2
    testing::Recorder recorder(std::move(device));
    recorder.DeviceInfo();
    recorder.Update();
    recorder.DeviceInfo();
    recorder.Update();
    const Explained e = ExplainText(recorder.Log());
    ASSERT_EQ(e.runs.size(), 4u);
    EXPECT_TRUE(e.runs[0].startLine);
    EXPECT_EQ(e.runs[0].procedure, Procedure::DeviceInfo);
    EXPECT_EQ(e.runs[1].procedure, Procedure::Update);
    EXPECT_EQ(e.runs[1].outcome, Outcome::Succeeded);
    ASSERT_EQ(e.runs[1].blockLoops.size(), 2u);
    EXPECT_EQ(e.runs[1].blockLoops[0].written, 5);
    EXPECT_EQ(e.runs[1].blockLoops[1].written, 3);
    EXPECT_EQ(e.runs[2].procedure, Procedure::DeviceInfo);
    EXPECT_EQ(e.runs[3].outcome, Outcome::Failed);
    EXPECT_NE(e.runs[3].reason.find("rejected block 5 of 5 of the st part (answer B1 02)"),
              std::string::npos)
        << e.runs[3].reason;
    EXPECT_TRUE(FileRemarks(e.file).empty());

    // The detail and the JSON carry the same story.
    const std::string detail = DetailText(e.runs[1]);
    // The detail for the successful update names its reset step, the firmware text and the st
    // block tally.
    EXPECT_NE(detail.find("reset 2B"), std::string::npos) << detail;
    EXPECT_NE(detail.find("\"ZOLT j2534 firmware"), std::string::npos) << detail;
    EXPECT_NE(detail.find("st blocks           5 of 5 written, 5 accepted"), std::string::npos)
        << detail;
    const std::string json = RunJson(e.runs[3]);
    EXPECT_NE(json.find("\"outcome\":\"failed\""), std::string::npos) << json;
    // The JSON for the failed run gives its outcome and the full rejected answer bytes.
    EXPECT_NE(json.find("\"rejected_answer\":\"07 00 02 00 B1 02 B6\""), std::string::npos) << json;
}

// The serial number of the interface opened is read from its line and shown.
TEST(ExplainLog, ShowsTheSerialNumberOfTheInterfaceOpened) {
    sim::SimulatedInterfaceOptions device;
    // The serial the simulated interface reports is read back from its line in the log.
    device.serial = "ZS000042";
    testing::Recorder recorder(std::move(device));
    recorder.DeviceInfo();
    const Explained e = ExplainText(recorder.Log());
    ASSERT_EQ(e.runs.size(), 1u);
    EXPECT_EQ(e.runs[0].interfaceSerial, "ZS000042");
    EXPECT_TRUE(e.runs[0].notes.empty()) << e.runs[0].notes.front();
    const std::string detail = DetailText(e.runs[0]);
    EXPECT_NE(detail.find("after the start, serial number ZS000042"), std::string::npos) << detail;
    EXPECT_NE(RunJson(e.runs[0]).find("\"interface_serial\":\"ZS000042\""), std::string::npos);
}

TEST(ExplainLog, ALogCutInsideALineEndsItsRunUnfinished) {
    testing::Recorder recorder;
    recorder.Update();
    const std::string whole = recorder.Log();
    // Inside the dump of the st part's third block.
    std::size_t at = 0;
    // Each search starts one past the last hit, so the third pass finds the third st block's write
    // line, and the cut falls 40 bytes into it.
    for (int block = 0; block < 3; ++block) {
        at = whole.find("Write :  C8 00", at + 1);
        ASSERT_NE(at, std::string::npos);
    }
    const Explained e = ExplainText(whole.substr(0, at + 40));
    ASSERT_EQ(e.runs.size(), 1u);
    EXPECT_EQ(e.runs[0].outcome, Outcome::Unfinished);
    EXPECT_NE(e.runs[0].reason.find("stops after block 3 of the st part"), std::string::npos)
        << e.runs[0].reason;
    EXPECT_TRUE(e.file.read.cutAtEnd);
    const std::vector<std::string> remarks = FileRemarks(e.file);
    ASSERT_EQ(remarks.size(), 1u);
    EXPECT_NE(remarks[0].find("ends in the middle of a line"), std::string::npos);

    // Garbage in the middle is skipped; the runs around it still read.
    const std::size_t middle = whole.find("\r\n", whole.size() / 2) + 2;
    std::string damaged =
        whole.substr(0, middle) + std::string("\x00\x01\x02\xfe\r\n", 6) + whole.substr(middle);
    const Explained d = ExplainText(damaged);
    ASSERT_EQ(d.runs.size(), 1u);
    EXPECT_EQ(d.runs[0].outcome, Outcome::Succeeded);
    EXPECT_EQ(d.file.read.malformedLines, 1u);
}

}  // namespace
}  // namespace zolt::logread
