/*
 * Tests the process-wide diagnostic log. Each WriteLog call appends one CR LF-terminated line: a
 * bracketed head holding the local timestamp and the seconds since the previous line, then the
 * message encoded one byte per UTF-16 code unit. ScopedTestLog supplies controllable time (local
 * fields, counter frequency and counter) and a file whose raw bytes Contents returns, and
 * FileLines splits those bytes so each line can be checked. Further tests cover number and
 * hex-dump lines, sinks that take the bytes in place of the file, and LogCapture hearing every
 * message. They also cover the text helpers and, off Windows, where the log file is placed.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "doubles/fixed_system.h"
#include "platform/log_location.h"
#include "tests/support/test_support.h"

namespace zolt {
namespace {

using testing::ScopedTestLog;

// Splits the raw file into lines on CR LF; fails the test if a bare LF appears.
std::vector<std::string> FileLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto end = bytes.find("\r\n", start);
        // Every line must end in CR LF, so a tail without one (a bare LF or a cut last line) fails
        // the test, and that tail is left out of the result.
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated line: " << bytes.substr(start);
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        // Skips both bytes of the CR LF so the next line starts on its first character.
        start = end + 2;
    }
    return lines;
}

// The head is '[', a 23-character timestamp, '|', an 8-character elapsed column and ']'. The first
// line has no predecessor, so its column is the dash form. The gap of 7,464,830 ticks at 1,000,000
// ticks a second gives 7.464830.
TEST(DiagnosticLog, LinesMatchTheLayoutByteForByte) {
    ScopedTestLog log;
    // Fields run from year down to millisecond, so 47 here prints as "047".
    log.time().local = {2024, 3, 7, 9, 5, 2, 47};
    log.time().frequency = 1'000'000;
    log.time().counter = 5'000'000;
    WriteLog(u"ZOLT Update 1.0.6 start");
    log.time().counter += 7'464'830;
    log.time().local = {2024, 3, 7, 9, 5, 9, 512};
    WriteLog(u"---------------------------  reset 1A");

    EXPECT_EQ(log.Contents(),
              "[2024-03-07 09:05:02:047|    -   ]ZOLT Update 1.0.6 start\r\n"
              "[2024-03-07 09:05:09:512|7.464830]---------------------------  reset 1A\r\n");
}

// Index 24 is the '|' after the timestamp, which fills indexes 1 to 23. A gap up to exactly ten
// seconds prints with six decimals, even when nine characters wide; anything longer prints "   --
// ". A zero gap prints as 0.000000.
TEST(DiagnosticLog, ElapsedColumnForms) {
    struct Case {
        int64_t gapTicks;  // at 1,000,000 ticks a second
        const char* column;
    };
    const Case cases[] = {
        {2'500'000, "2.500000"},
        {10'000'000, "10.000000"},  // exactly ten seconds still shows a
                                    // number
        {10'000'001, "   --   "},
        {12'000'000, "   --   "},
        {0, "0.000000"},
    };
    for (const auto& c : cases) {
        ScopedTestLog log;
        // A fresh ScopedTestLog per case, so "first" is always the first line and has no elapsed
        // time.
        log.time().counter = 1'000;
        WriteLog(u"first");
        log.time().counter += c.gapTicks;
        WriteLog(u"second");
        const auto lines = FileLines(log.Contents());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].substr(24, 10), "|    -   ]");
        EXPECT_EQ(lines[1].substr(24), std::string("|") + c.column + "]second")
            << "gap " << c.gapTicks;
    }
}

// U+00E9 fits in one byte and is written as 0xE9, while U+4E2D does not and becomes '?'. A LF
// inside a message is written as CR LF. The view of length 10 keeps the NUL, yet the line stops
// there, so "hidden" never reaches the file.
TEST(DiagnosticLog, EncodesOneBytePerCodeUnit) {
    ScopedTestLog log;
    WriteLog(u"caf\u00e9 \u4e2d x");
    WriteLog(u"two\nlines");
    WriteLog(WideView(u"cut\0hidden", 10));
    const std::string bytes = log.Contents();
    EXPECT_NE(bytes.find("]caf\xE9 ? x\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("]two\r\nlines\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("]cut\r\n"), std::string::npos);
    EXPECT_EQ(bytes.find("hidden"), std::string::npos);
}

TEST(DiagnosticLog, ANumberLineIsTheTextAndTheNumber) {
    ScopedTestLog log;
    // The message starts at index 34: 1 + 23 + 1 + 8 + 1 head characters. The number is appended
    // right after the text, with no separator added.
    WriteLogNumber(u"Bytes received: ", 1460);
    // INT32_MIN has no positive counterpart, so this checks it is printed whole and not negated.
    WriteLogNumber(u"Total length: ", INT32_MIN);
    const WideText longText(300, u'x');  // longer than the stack area: still written whole
    WriteLogNumber(longText, -7);
    const auto lines = FileLines(log.Contents());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(34), "Bytes received: 1460");
    EXPECT_EQ(lines[1].substr(34), "Total length: -2147483648");
    EXPECT_EQ(lines[2].substr(34), std::string(300, 'x') + "-7");
}

// The test writes an earlier line itself first. The log must then begin with exactly those bytes,
// followed by the '[' of its own line, so an existing file is appended to, never replaced.
TEST(DiagnosticLog, AppendsToAnExistingFile) {
    ScopedTestLog log;
    {
        std::ofstream f(log.file(), std::ios::binary);
        ASSERT_TRUE(f);
        f << "earlier run\r\n";
    }
    WriteLog(u"new line");
    const std::string bytes = log.Contents();
    EXPECT_EQ(bytes.rfind("earlier run\r\n[", 0), 0u);
    EXPECT_NE(bytes.find("]new line\r\n"), std::string::npos);
}

TEST(DiagnosticLog, UnwritableDirectoryLosesTheLineButKeepsMeasuring) {
    ScopedTestLog log;
    log.time().counter = 1'000;
    // Points the log at a directory that does not exist, so opening the file fails.
    ProcessLog().SetDirectoryOverride((log.file().parent_path() / "missing").u16string());
    LogCapture capture;
    WriteLog(u"lost");  // no file, no error
    // Even a line the file never got is still heard by the capture.
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"lost"});

    ProcessLog().SetDirectoryOverride(log.file().parent_path().u16string());
    // The lost line still set the time the next gap is measured from, so 1,500,000 ticks later
    // "kept" shows 1.500000. It is also the file's only line.
    log.time().counter += 1'500'000;
    WriteLog(u"kept");
    const auto lines = FileLines(log.Contents());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(24), "|1.500000]kept");  // measured from the lost line
}

// Eight threads each write 200 lines of more than 300 characters. Every line must match the full
// head-and-message shape, so no two writes interleave. Exactly one line may carry the first-line
// column, because all threads share one previous-line time.
TEST(DiagnosticLog, ConcurrentWritersGiveWholeLines) {
    ScopedTestLog log;
    constexpr int Threads = 8;
    constexpr int PerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t] {
            const WideText message = u"thread " + IntToText(t) + u" " + WideText(300, u'x');
            for (int i = 0; i < PerThread; ++i) {
                WriteLog(message);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    const auto lines = FileLines(log.Contents());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(Threads * PerThread));
    // The elapsed column is matched as any eight characters, since the gaps between threads are
    // not controlled.
    const std::regex shape(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\|.{8}\]thread \d x{300})");
    int first = 0;
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        first += line.find("|    -   ]") != std::string::npos;
    }
    EXPECT_EQ(first, 1);
}

// Bytes print as uppercase pairs joined by one space. A zero or negative length gives an empty
// text.
TEST(LogText, BytesToHexAndIntToText) {
    const uint8_t bytes[] = {0x0A, 0x04, 0x00, 0xFF, 0xbe};
    EXPECT_EQ(BytesToHex(bytes, 2), u"0A 04");
    EXPECT_EQ(BytesToHex(bytes + 2, 1), u"00");
    EXPECT_EQ(BytesToHex(bytes, 5), u"0A 04 00 FF BE");
    EXPECT_EQ(BytesToHex(bytes, 0), u"");
    EXPECT_EQ(BytesToHex(bytes, -3), u"");

    const std::pair<int32_t, const char16_t*> ints[] = {
        {-5, u"-5"}, {0, u"0"}, {10752, u"10752"}, {INT32_MIN, u"-2147483648"}};
    for (const auto& [value, text] : ints) {
        EXPECT_EQ(IntToText(value), text);
    }
}

// 256 bytes give 256 pairs and 255 spaces, 767 characters in all, checked both as the wide text
// and after encoding with a prefix.
TEST(LogText, DumpsAndEncodesLongTransfersExactly) {
    // Every byte value once, as a firmware block dump would carry it.
    std::vector<uint8_t> bytes(256);
    std::string expected;
    for (int i = 0; i < 256; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
        char cell[4];
        std::snprintf(cell, sizeof cell, "%02X", i);
        expected += (i > 0 ? " " : "") + std::string(cell);
    }
    const WideText hex = BytesToHex(bytes.data(), 256);
    EXPECT_EQ(ToUtf8(hex), expected);
    EXPECT_EQ(EncodeLogText(u"Write :  " + hex), "Write :  " + expected);

    struct Case {
        WideText text;
        std::string bytes;
    };
    // U+00FF still fits a byte while U+0100 and U+FFFF become '?'. A NUL ends the text, dropping
    // "after" and its LF. 3000 wide characters pass through whole, with no length cap.
    const Case cases[] = {
        {u"", ""},
        {u"\n", "\r\n"},
        {u"\na\n\nb\n", "\r\na\r\n\r\nb\r\n"},
        {u"\u00ff\u0100\uffff ok", "\xFF?? ok"},
        {WideText(u"before\0after\n", 13), "before"},
        {WideText(3000, u'x') + u"\n" + WideText(3000, u'\u4e2d'),
         std::string(3000, 'x') + "\r\n" + std::string(3000, '?')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeLogText(c.text), c.bytes) << ToUtf8(c.text.substr(0, 20));
    }
}

// WriteLogDump must give the same file bytes and the same captured messages as WriteLog of the
// prefix joined to BytesToHex. The cases include a 1100-byte block, zero and negative lengths,
// null data, an empty prefix, and a prefix holding a NUL or a LF.
TEST(DiagnosticLog, DumpLineIsTheLineOfItsTextForm) {
    std::vector<uint8_t> block(1100);
    for (std::size_t i = 0; i < block.size(); ++i) {
        // Byte values vary along the block: i * 37 + 11, kept to its low eight bits.
        block[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    struct Case {
        WideText prefix;
        const uint8_t* data;
        int32_t length;
    };
    const Case cases[] = {
        {u"Write :  ", block.data(), 1100},
        {u"Read  :  ", block.data(), 7},
        {u"Write :  ", block.data(), 1},
        {u"Write :  ", block.data(), 0},
        {u"Write :  ", block.data(), -4},
        {u"Write :  ", nullptr, 5},
        {u"", block.data(), 3},
        {WideText(u"cut\0here: ", 11), block.data(), 3},  // the line ends at the NUL
        {u"two\nlines \u4e2d ", block.data(), 2},
    };
    for (const auto& c : cases) {
        const auto run = [&](bool dump) {
            ScopedTestLog log;
            LogCapture capture;
            // A line before the compared one, so the compared line is never the log's first.
            WriteLog(u"first");
            if (dump) {
                WriteLogDump(c.prefix, c.data, c.length);
            } else {
                WriteLog(c.prefix + BytesToHex(c.data, c.length));
            }
            return std::make_pair(log.Contents(), capture.Lines());
        };
        EXPECT_EQ(run(true), run(false)) << ToUtf8(c.prefix) << " " << c.length;
    }
}

// A sink gets exactly the bytes the file would; a discarding one leaves no file behind while the
// observer still hears every message, dumps and cut lines alike.
TEST(DiagnosticLog, SinkTakesTheFileBytesOrDiscardsThem) {
    // Collects each line handed to it, as the file would have received it.
    class Recording final : public LogSink {
      public:
        void Append(const std::string& line) override { bytes += line; }
        std::string bytes;
    };
    const uint8_t data[] = {0x06, 0x00, 0xD1};
    const auto write = [&] {
        WriteLog(u"first");
        WriteLogDump(u"Write :  ", data, 3);
        WriteLog(WideText(u"cut\0here", 8));
    };
    const auto run = [&](LogSink* sink) {
        ScopedTestLog log;
        LogCapture capture;
        // Set inside each run and cleared before the run ends, so the process-wide log never keeps
        // a sink past the run that installed it.
        ProcessLog().SetSink(sink);
        write();
        ProcessLog().SetSink(nullptr);
        return std::make_tuple(log.Contents(), capture.Lines());
    };
    const auto [file, fileMessages] = run(nullptr);
    ASSERT_FALSE(file.empty());

    Recording recording;
    const auto [recorded, recordedMessages] = run(&recording);
    // With a sink installed, nothing reaches the file; the recording holds exactly the bytes the
    // plain run wrote, including the dump and the line cut at the NUL.
    EXPECT_EQ(recorded, "");
    EXPECT_EQ(recording.bytes, file);
    EXPECT_EQ(recordedMessages, fileMessages);

    DiscardingLogSink discard;
    // A discarding sink leaves the file empty, yet the capture hears the same messages as the
    // plain run.
    const auto [left, heard] = run(&discard);
    EXPECT_EQ(left, "");
    EXPECT_EQ(heard, fileMessages);
}

// FormatTimestamp must match this printf pattern for any field values. For example, year 5 prints
// as "   5", year -1 as "  -1", year 10000 uses five digits, millisecond 1000 prints as "1000" and
// -47 as "-047".
TEST(LogText, TimestampLaidOutAsThePrintfPattern) {
    const auto printed = [](const LocalTime& t) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "%4d-%.2d-%.2d %.2d:%.2d:%.2d:%.3d", t.year, t.month,
                      t.day, t.hour, t.minute, t.second, t.millisecond);
        return WidenAscii(buffer);
    };
    const LocalTime cases[] = {
        {2024, 3, 7, 9, 5, 2, 47},
        {1999, 12, 31, 23, 59, 59, 999},
        {2000, 1, 1, 0, 0, 0, 0},
        {5, 1, 2, 3, 4, 5, 6},
        {0, 0, 0, 0, 0, 0, 0},
        {100, 10, 10, 10, 10, 10, 100},
        {9999, 99, 99, 99, 99, 99, 999},
        // Outside the usual ranges the pattern itself decides.
        {10000, 1, 1, 0, 0, 0, 0},
        {-1, 1, 1, 0, 0, 0, 0},
        {2024, 100, 1, 0, 0, 0, 1000},
        {2024, -3, 7, 9, 5, 2, -47},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(FormatTimestamp(t), printed(t)) << ToUtf8(printed(t));
    }
}

// With no argument FormatTimestamp uses the current time, 23 characters for an ordinary date.
TEST(LogText, TimestampAndPath) {
    EXPECT_EQ(FormatTimestamp(LocalTime{2024, 3, 7, 9, 5, 2, 47}), u"2024-03-07 09:05:02:047");
    EXPECT_EQ(FormatTimestamp().size(), 23u);
    const char16_t sep = PathSeparator;
    // LogPathBeside replaces the last path component with log.bin; a bare file name with no
    // separator gives just "log.bin".
    const WideText exe = WideText(u"") + sep + u"opt" + sep + u"zolt" + sep + u"zolt-update";
    EXPECT_EQ(LogPathBeside(exe), WideText(u"") + sep + u"opt" + sep + u"zolt" + sep + u"log.bin");
    EXPECT_EQ(LogPathBeside(u"zolt-update"), u"log.bin");
}

}  // namespace
}  // namespace zolt

// The state-directory fallback as Linux has it; the Windows one is tested in
// tests/platform/platform_win_test.cpp.
#ifndef _WIN32
namespace zolt {
namespace {

// A system folder must match a whole leading component, so /usrx and /optional do not count. A
// relative path or a folder such as /tmp or a home build tree is not a system folder.
TEST(LogLocation, SystemProgramFolders) {
    const std::pair<const char*, bool> cases[] = {
        {"/usr/bin/zolt-update", true},
        {"/usr/local/bin/zolt-update", true},
        {"/bin/zolt-update", true},
        {"/sbin/zolt-update", true},
        {"/lib/zolt/zolt-update", true},
        {"/lib64/zolt-update", true},
        {"/opt/zolt/zolt-update", true},
        {"/home/u/build/cli/zolt-update-cli", false},
        {"/usrx/bin/zolt-update", false},
        {"/optional/zolt-update", false},
        {"/tmp/zolt-1.0.6/zolt-update", false},
        {"zolt-update", false},
    };
    for (const auto& [path, system] : cases) {
        EXPECT_EQ(InSystemProgramFolder(FromUtf8(path)), system) << path;
    }
}

// Sets the two variables the state directory comes from for one scope.
class ScopedEnvironment {
  public:
    // Records each variable's previous value, or its absence, before setting it; a null value
    // unsets the variable.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    // Puts each variable back as it was, unsetting those that were absent before.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The log goes beside the executable when that folder is not a system folder and can be written.
// Otherwise it goes to $XDG_STATE_HOME/zolt-update/log.bin when that value is absolute, or to
// $HOME/.local/state/zolt-update/log.bin. An unusable but absolute state home is still chosen, as
// the unusable-state-home case shows.
TEST(DiagnosticLog, GoesBesideTheExecutableOrToTheUserStateDirectory) {
    testing::TempDir dir;
    const std::string home = (dir.path() / "home").string();
    const std::string state = (dir.path() / "state").string();
    const std::string portableExe = (dir.path() / "zolt-update").string();
    // An installed program that is not there: a line written beside it could not land anywhere.
    const std::string installedExe = "/opt/zolt-update-no-such-dir/zolt-update";
    const std::string unwritableExe = (dir.path() / "no-such-dir" / "zolt-update").string();
    struct Case {
        const char* name;
        std::string exe;
        const char* stateHome;
        std::string expected;  // empty: no place
    };
    const Case cases[] = {
        {"run from its own folder", portableExe, state.c_str(), (dir.path() / "log.bin").string()},
        {"installed", installedExe, state.c_str(), state + "/zolt-update/log.bin"},
        // Writable for the superuser, and still not the place (only asked, never written here).
        {"installed in /usr/bin", "/usr/bin/zolt-update", state.c_str(),
         state + "/zolt-update/log.bin"},
        {"installed, state home not absolute", installedExe, "relative/state",
         home + "/.local/state/zolt-update/log.bin"},
        {"installed, state home unset", installedExe, nullptr,
         home + "/.local/state/zolt-update/log.bin"},
        {"installed, state home unusable", installedExe, "/proc/no-such/state",
         "/proc/no-such/state/zolt-update/log.bin"},
        {"own folder not writable", unwritableExe, state.c_str(), state + "/zolt-update/log.bin"},
    };
    auto& log = ProcessLog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment env{{"XDG_STATE_HOME", c.stateHome}, {"HOME", home.c_str()}};
        // A system double that reports the executable path of the case.
        doubles::FixedSystem system(u"PC1", FromUtf8(c.exe));
        log.SetSystemInfo(system);
        // FilePath is resolved again after each SetSystemInfo, with the scoped environment in
        // force.
        EXPECT_EQ(ToUtf8(log.FilePath()), c.expected);
    }

    {
        ScopedEnvironment env{{"XDG_STATE_HOME", state.c_str()}, {"HOME", home.c_str()}};
        doubles::FixedSystem installed(u"PC1", FromUtf8(installedExe));
        log.SetSystemInfo(installed);
        WriteLog(u"kept in the state directory");
        EXPECT_NE(testing::ReadFile(state + "/zolt-update/log.bin")
                      .find("]kept in the state directory\r\n"),
                  std::string::npos);
    }
    {
        // No state home and a relative HOME leave no place at all: FilePath is empty, and the next
        // write is lost without an error.
        ScopedEnvironment env{{"XDG_STATE_HOME", nullptr}, {"HOME", "relative-home"}};
        doubles::FixedSystem installed(u"PC1", FromUtf8(installedExe));
        log.SetSystemInfo(installed);
        EXPECT_EQ(log.FilePath(), u"");
        WriteLog(u"lost without a fuss");
    }
    // Hands the real host back to the process-wide log so later tests find the normal location.
    log.SetSystemInfo(HostSystemInfo());
}

}  // namespace
}  // namespace zolt
#endif  // _WIN32
