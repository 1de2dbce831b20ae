// Replay: a run recorded from the real procedures is played back from its log alone and must end
// the same way, with the same writes and the same status texts; a program that leaves the
// recording is stopped with the place named.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "doubles/fixed_system.h"
#include "doubles/recording_window.h"
#include "doubles/tones.h"
#include "logread/log_explain.h"
#include "logread/replay_script.h"
#include "sim/replay/replay.h"
#include "tests/logread/recorder.h"
#include "tests/server/server_test_support.h"

namespace zolt {
namespace {

enum class Run { Update, DeviceInfo };

struct Played {
    std::string log;
    std::vector<std::string> statuses;
    std::string info;
};

// Collects each logged write line by finding "]Write :  ", where the bracket closes the line's
// prefix, and keeping the text up to the next CRLF. For example "...]Write :  03 00 2B\r\n" yields
// "Write :  03 00 2B". When no CRLF follows, the count passed to substr is huge, so the rest of
// the log is taken. Each search restarts one past the last match, so no match is counted twice.
std::vector<std::string> WritesIn(const std::string& log) {
    std::vector<std::string> writes;
    for (std::size_t at = log.find("]Write :  "); at != std::string::npos;
         at = log.find("]Write :  ", at + 1)) {
        writes.push_back(log.substr(at + 1, log.find("\r\n", at) - at - 1));
    }
    return writes;
}

// ExplainLog reads from a FILE*, so the log is written to a temporary file in binary mode, which
// keeps its CRLFs as they are. Exactly one run is expected. With none, an empty RunReport is
// returned so the field comparisons fail rather than the test crashing.
logread::RunReport OnlyRun(const std::string& log) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "log.bin").string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(log.data(), 1, log.size(), f);
    std::fclose(f);
    // The file is reopened for reading only after fclose has flushed the written bytes.
    f = std::fopen(path.c_str(), "rb");
    std::vector<logread::RunReport> runs;
    logread::ExplainLog(f, [&](const logread::RunReport& r) { runs.push_back(r); });
    std::fclose(f);
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? logread::RunReport{} : runs.front();
}

// Plays the last run of `recorded` back through the replay driver and sockets.
Played Replay(const std::string& recorded, Run run, std::string& why) {
    // LoadReplayScript takes a path, so the recording is first written to a file of its own in the
    // temporary folder.
    testing::TempDir dir;
    const std::string path = (dir.path() / "recorded.bin").string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(recorded.data(), 1, recorded.size(), f);
    std::fclose(f);
    logread::ReplayScript script;
    std::string error;
    EXPECT_TRUE(logread::LoadReplayScript(path, 0, script, error)) << error;

    testing::ScopedTestLog log;
    VirtualClock clock;
    doubles::SilentTone tone;
    doubles::FixedSystem system;
    // The verdict is shared by the interface double and the sockets, and either can record where
    // the program left the script.
    sim::ReplayVerdict verdict;
    sim::ReplayInterface device(clock, script, verdict);
    sim::ReplaySockets sockets(script, verdict);
    doubles::RecordingWindow window;
    // Writes the same start line the Recorder writes, so both logs open alike before the procedure
    // runs.
    WriteLog(u"ZOLT Update " + WideText(VersionText) + u" start");
    // The endpoint names the replay host, and the replay sockets are handed to the procedures
    // alongside the interface double.
    const ProcedureContext context{
        device, clock, tone, system, ServerEndpoint{sim::ReplayServerHost, 4006, 2'000}, &sockets};
    if (run == Run::Update) {
        UpdateThread(window, context);
    } else {
        DeviceInfoThread(window, context);
    }
    // A run that stays on the script but stops early still fails. For example, with three unmade
    // writes, why becomes "3 writes of the recording were not made".
    why = verdict.Why();
    if (why.empty() && device.WritesLeft() > 0) {
        why = std::to_string(device.WritesLeft()) + " writes of the recording were not made";
    }
    // Returns the replayed log, the window's distinct status texts and its info text converted to
    // UTF-8.
    return Played{log.Contents(), window.DistinctStatuses(), ToUtf8(window.info)};
}

// Describes one scenario. It holds a trace name, the procedure to run, optional edits to the
// interface and server options, and refused, which makes the recorder dial a port with nothing
// listening.
struct Case {
    const char* name;
    Run run = Run::Update;
    std::function<void(sim::SimulatedInterfaceOptions&)> device = {};
    std::function<void(sim::ReferenceServerOptions&)> server = {};
    bool refused = false;
};

TEST(Replay, ARecordedRunEndsAsRecordedWithTheSameWrites) {
    const Case cases[] = {
        {"success"},
        {"block rejected", Run::Update,
         [](sim::SimulatedInterfaceOptions& d) {
             d.rejectBlock = sim::BlockRejection{Part::St, 2};
         }},
        {"j2534 block unanswered", Run::Update,
         [](sim::SimulatedInterfaceOptions& d) {
             d.faults = {{sim::Fault::Silent, sim::Request::Block, 7, {}}};
         }},
        {"answers in pieces, st identification failed", Run::Update,
         [](sim::SimulatedInterfaceOptions& d) {
             d.replyPieceSizes = {3, 1, 5};
             d.faults = {{sim::Fault::WrongResultByte, sim::Request::DeviceInfo, 1, {}}};
         }},
        {"unplugged during the first reset", Run::Update,
         [](sim::SimulatedInterfaceOptions& d) { d.unplugAtClose = 1; }},
        {"reply broken off and resumed",
         Run::Update,
         {},
         [](sim::ReferenceServerOptions& o) {
             o.breakOffAfter = 100;
             o.breakOffTransactions = 2;
         }},
        {"server refused", Run::Update, {}, {}, true},
        {"reply too short",
         Run::Update,
         {},
         [](sim::ReferenceServerOptions& o) { o.truncateTo = 12; }},
        {"record too long",
         Run::Update,
         {},
         [](sim::ReferenceServerOptions& o) { o.lengthAbove1100 = true; }},
        {"device info", Run::DeviceInfo},
        {"device absent", Run::Update,
         [](sim::SimulatedInterfaceOptions& d) { d.attached = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These are declared outside the inner block so they outlive the recorder. The recorder's
        // test log ends with the block, before Replay opens its own.
        std::string recorded;
        std::vector<std::string> statuses;
        {
            sim::SimulatedInterfaceOptions device;
            if (c.device) {
                c.device(device);
            }
            // Starts from the small firmware, so each case changes only what its lambda sets.
            sim::ReferenceServerOptions server = testing::Recorder::SmallFirmware();
            if (c.server) {
                c.server(server);
            }
            testing::Recorder recorder(
                device, server,
                c.refused ? std::optional<uint16_t>(testing::UnusedPort()) : std::nullopt);
            // The conditional is used only to pick which procedure runs.
            c.run == Run::Update ? recorder.Update() : recorder.DeviceInfo();
            recorded = recorder.Log();
            statuses = recorder.Window().DistinctStatuses();
        }
        std::string why;
        const Played played = Replay(recorded, c.run, why);
        // An empty why means the replay stayed on the recording and made every write.
        EXPECT_EQ(why, "");
        EXPECT_EQ(played.statuses, statuses);
        EXPECT_EQ(WritesIn(played.log), WritesIn(recorded));
        // The log explainer's reading of both logs must agree on the procedure, its outcome and
        // its reason.
        const logread::RunReport before = OnlyRun(recorded), after = OnlyRun(played.log);
        EXPECT_EQ(after.procedure, before.procedure);
        EXPECT_EQ(after.outcome, before.outcome);
        EXPECT_EQ(after.reason, before.reason);
        if (c.run == Run::DeviceInfo) {
            EXPECT_EQ(played.info, logread::StandInInfoText);
        }
    }
}

// Records a real update, then replays it as Device Info, so the program departs from the script at
// its first differing write.
TEST(Replay, StopsWhereTheProgramLeavesTheRecording) {
    std::string recorded;
    {
        testing::Recorder recorder;
        recorder.Update();
        recorded = recorder.Log();
    }
    std::string why;
    const Played played = Replay(recorded, Run::DeviceInfo, why);
    // Device Info sends reset 00 where the update wrote its first block.
    EXPECT_NE(why.find("write 5 differs from line "), std::string::npos) << why;
    EXPECT_NE(why.find("the program wrote 03 00 00, the log has C8 00"), std::string::npos) << why;
    // The departure stops Device Info, so the last status it shows is its failure text.
    EXPECT_EQ(played.statuses.back(), "Get device info failed.");
}

}  // namespace
}  // namespace zolt
