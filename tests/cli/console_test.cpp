// The console's text: server text made safe, the progress line, and the failure reasons from
// real runs against the simulated interface and the reference server.
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/console_text.h"
#include "cli/console_window.h"
#include "doubles/fixed_system.h"
#include "doubles/recording_window.h"
#include "doubles/tones.h"
#include "frontend/failure_text.h"
#include "platform/tone.h"
#include "sim/interface/simulated_interface.h"
#include "sim/server/reference_server.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_support.h"

namespace zolt {
namespace {

// Each pair is the server's wide text and the UTF-8 the terminal gets. Line feed and tab pass
// through. Other control characters, including U+007F, the C1 character U+009B and an embedded
// NUL, become \x with two uppercase hex digits. A CR directly before an LF is dropped, so "\r\r\n"
// turns into "\x0D" followed by a line feed. A backslash already in the text is doubled, so it
// cannot be read as one of these escapes.
TEST(TerminalSafe, EscapesControlsButLineFeedAndTab) {
    const std::pair<WideText, std::string> cases[] = {
        {u"Chip ID: 5354\n\tok", "Chip ID: 5354\n\tok"},
        {u"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {u"Update failed.\rUpdate success", "Update failed.\\x0DUpdate success"},
        {u"line 1\r\nline 2\r\n\r\r\n", "line 1\nline 2\n\\x0D\n"},  // CR LF is a line end
        {WideText(u"a\u007fb\u009bc\u0000d", 7), "a\\x7Fb\\x9Bc\\x00d"},
        {u"caf\u00e9 \\x41", "caf\xC3\xA9 \\\\x41"},  // a backslash of its own stays readable
    };
    // The NUL case builds its WideText with an explicit length of 7 so the string does not stop at
    // the embedded zero.
    for (const auto& [text, safe] : cases) {
        EXPECT_EQ(TerminalSafe(text), safe);
    }
}

// A bar line must fit in columns - 1 characters, leaving the last column free, and it must still
// show the percent at every width tried.
TEST(ConsoleBar, NeverWiderThanTheTerminal) {
    const std::string status = "Updating, please wait ...";
    for (const int columns : {20, 21, 33, 40, 80, 120, 400}) {
        SCOPED_TRACE(columns);
        for (const int32_t percent : {0, 37, 100}) {
            const std::string line = ConsoleWindow::BarLine(columns, percent, status);
            EXPECT_LE(line.size(), static_cast<std::size_t>(columns - 1));
            EXPECT_NE(line.find(std::to_string(percent) + "%"), std::string::npos) << line;
        }
    }
    // At 120 columns there is room left for the status text after the bar and percent.
    EXPECT_NE(ConsoleWindow::BarLine(120, 50, status).find(status), std::string::npos);
    // Widths under 20 are treated as 20: asking for 10 columns still gives 20 - 1 = 19 characters.
    EXPECT_EQ(ConsoleWindow::BarLine(10, 0, status).size(), 19u);  // 20 columns at the least
}

// Reads the whole temporary file back from its start; the rewind is needed because the window's
// writes left the position at the end. Lines longer than the 512-byte buffer come back in pieces
// that are simply appended, so they stay whole.
std::string Captured(std::FILE* file) {
    std::rewind(file);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        out += buffer;
    }
    return out;
}

// A short update's calls, as the procedure makes them, ending in success.
void PlayRun(ConsoleWindow& window) {
    window.SetStatusText(u"Prepare for updating, please wait ...");
    window.SetStatusText(u"Updating..");
    // The progress rises and then drops back to 0 for the finishing stage, so the cases can check
    // that the last percent written is not what Finish shows.
    for (int32_t p : {0, 40, 80, 90}) {
        window.SetProgress(p);
    }
    window.SetStatusText(u"Finishing update, please wait...");
    window.SetProgress(0);
    window.SetStatusText(u"Update success");
    window.Finish(true);
}

// On a terminal (40 columns) the bar is redrawn on one line and ends with an erase-to-end-of-line
// escape and a single newline. Finish shows 100% even though the last progress was 0. With 0
// columns every call is its own line: four statuses plus five progress values give 9 newlines.
// Quiet keeps only the result line either way.
TEST(ConsoleWindow, OneLineOnATerminalPlainLinesOtherwiseOnlyTheResultWhenQuiet) {
    struct Case {
        ConsoleStyle style;
        std::string expectedEnd;
        int newlines;
    };
    const Case cases[] = {
        {{40, -1, false}, "[#############] 100% Update success\x1b[K\n", 1},
        {{0, -1, false},
         "Progress: 90%\nFinishing update, please wait...\nProgress: 0%\nUpdate success\n",
         9},
        {{0, -1, true}, "Update success\n", 1},
        {{40, -1, true}, "Update success\n", 1},
    };
    for (const auto& c : cases) {
        // The trace label is columns * 10 plus quiet, so the four cases read 400, 0, 1 and 401.
        SCOPED_TRACE(c.style.columns * 10 + c.style.quiet);
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ConsoleWindow window(file, c.style);
        PlayRun(window);
        const std::string out = Captured(file);
        std::fclose(file);
        // This check comes first because, if the output were shorter than the expected end, the
        // start given to substr would wrap around and substr would throw.
        ASSERT_GE(out.size(), c.expectedEnd.size()) << out;
        EXPECT_EQ(out.substr(out.size() - c.expectedEnd.size()), c.expectedEnd) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.newlines) << out;
    }
}

// The info text is written under a heading. Its escape sequences and the lone CR, which could
// otherwise rewrite the line, are escaped. Its own final line feed is kept, and one more newline
// closes the block.
TEST(ConsoleWindow, ServerTextReachesTheTerminalEscaped) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ConsoleWindow window(file, ConsoleStyle{80, -1, false});
    window.SetInfoText(u"Chip ID: 5354\x1b[2J\x1b]0;owned\x07\rUpdate success\n");
    const std::string out = Captured(file);
    std::fclose(file);
    EXPECT_EQ(out,
              "Device information:\nChip ID: 5354\\x1B[2J\\x1B]0;owned\\x07\\x0DUpdate "
              "success\n\n");
}

// Runs an update against the simulated interface (virtual time) and a server, and says why it
// failed as the console does.
struct FailureRun {
    // The failure sentence the console would print for this run.
    std::string text;
    RunResult result;
};

// Each call builds a fresh clock, simulated interface and doubles, so the cases share no state.
// The update procedure runs to its end inside this call on virtual time.
FailureRun RunUpdate(sim::SimulatedInterfaceOptions device, ServerEndpoint server) {
    testing::ScopedTestLog log;
    VirtualClock clock;
    sim::SimulatedInterface interface(clock, std::move(device));
    doubles::FixedSystem system(u"PC1");
    doubles::RecordingTone tone;
    doubles::RecordingWindow window;
    const RunOutcome outcome =
        UpdateThread(window, ProcedureContext{interface, clock, tone, system, server});
    return {FailureText(outcome, RunKind::Update, server), outcome.result};
}

// Three reference servers cover a normal answer, no answer at all, and closing without a reply. A
// port with no listener covers a refused connection.
TEST(FailureText, SaysWhatTheRunSaw) {
    sim::ReferenceServer good;
    ASSERT_TRUE(good.Start());
    sim::ReferenceServerOptions silentOptions;
    silentOptions.silent = true;
    sim::ReferenceServer silent(silentOptions);
    ASSERT_TRUE(silent.Start());
    sim::ReferenceServerOptions closingOptions;
    closingOptions.closeWithoutAnswer = true;
    sim::ReferenceServer closing(closingOptions);
    ASSERT_TRUE(closing.Start());
    const uint16_t unused = testing::UnusedPort();

    sim::SimulatedInterfaceOptions unanswered;
    // This fault is paired with the expected text "did not answer block 17 of 24 of the st part".
    unanswered.faults.push_back({sim::Fault::Silent, sim::Request::Block, 17, {}});
    sim::SimulatedInterfaceOptions refused;
    // The rejection index 0 shows up in the text as block 1, so the message counts blocks from
    // one.
    refused.rejectBlock = sim::BlockRejection{Part::J2534, 0};
    sim::SimulatedInterfaceOptions noStChipId;
    // A silent chip identifier request is expected to leave the run at StOnlyUpdated rather than
    // Failed.
    noStChipId.faults.push_back({sim::Fault::Silent, sim::Request::ChipId, 1, {}});
    // Writes: 1A twice, chip identifier, information, then the blocks: the 6th is block 2.
    sim::SimulatedInterfaceOptions unplugged;
    unplugged.unplugBeforeTransfer = 6;
    sim::SimulatedInterfaceOptions wrongJ2534Code;
    // A wrong command code is expected to produce the j2534 GetChipId failure, quoting both the
    // code received and the code expected.
    wrongJ2534Code.faults.push_back({sim::Fault::WrongCommandCode, sim::Request::ChipId, 3, {}});

    struct Case {
        const char* name;
        sim::SimulatedInterfaceOptions device;
        ServerEndpoint server;
        RunResult result;
        std::string text;
    };
    // Each expected text is a fragment that the sentence must contain, so "block refused" checks
    // only up to "(answer".
    const Case cases[] = {
        {"refused",
         {},
         {"127.0.0.1", unused, 2'000},
         RunResult::Failed,
         "the update server 127.0.0.1:" + std::to_string(unused) +
             " refused the connection (Windows Sockets error 10061, connection refused)"},
        {"built-in name",
         {},
         BuiltInServer(),
         RunResult::Failed,
         "this build names no update server (" + BuiltInServer().host +
             "): use --server HOST[:PORT]"},
        {"silent",
         {},
         {"127.0.0.1", silent.Port(), 300},
         RunResult::Failed,
         "did not answer within 1 s"},
        {"closes",
         {},
         {"127.0.0.1", closing.Port(), 2'000},
         RunResult::Failed,
         "closed the connection without a reply"},
        {"block unanswered",
         unanswered,
         {"127.0.0.1", good.Port(), 2'000},
         RunResult::Failed,
         "the interface did not answer block 17 of 24 of the st part within 20 s"},
        {"block refused",
         refused,
         {"127.0.0.1", good.Port(), 2'000},
         RunResult::Failed,
         "the interface refused block 1 of 24 of the j2534 part (answer"},
        {"st only",
         noStChipId,
         {"127.0.0.1", good.Port(), 2'000},
         RunResult::StOnlyUpdated,
         "warning: only the st part was updated: its identification failed at GetChipId "
         "(device status 7, no valid answer to the command), so the j2534 part was left as it "
         "was: run the update again (no whole answer came within 20 s)"},
        // The write of the block fails; the answer it never gets is not the whole story.
        {"unplugged before a block",
         unplugged,
         {"127.0.0.1", good.Port(), 2'000},
         RunResult::Failed,
         "the interface was gone before block 2 of 24 of the st part (writing it failed: device "
         "status 4, USB input/output error): plug it in again, then run the update again"},
        // What came, in the words the log reader uses for the same answer.
        {"wrong command code",
         wrongJ2534Code,
         {"127.0.0.1", good.Port(), 2'000},
         RunResult::Failed,
         "the j2534 part did not answer GetChipId (device status 7, no valid answer to the "
         "command): unplug and replug the interface, then run the update again (the answer was "
         "refused: answer for command 2E instead of D1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FailureRun run = RunUpdate(c.device, c.server);
        EXPECT_EQ(run.result, c.result);
        EXPECT_NE(run.text.find(c.text), std::string::npos) << run.text;
    }
}

}  // namespace
}  // namespace zolt
