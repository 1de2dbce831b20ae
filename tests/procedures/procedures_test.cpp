// The two procedures against the simulated interface (in virtual time) and the reference update
// server (over loopback), checked by the window operations they make.
#include "procedures/procedures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <optional>

#include "device/communication_ft32.h"
#include "doubles/fixed_system.h"
#include "doubles/recording_window.h"
#include "doubles/tones.h"
#include "log/log.h"
#include "sim/interface/simulated_interface.h"
#include "sim/server/reference_server.h"
#include "tests/support/test_support.h"

namespace zolt {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds the identification record the procedures are expected to send for a part. It is a
// zero-filled buffer of InfoRecordSize bytes with a fixed 6-byte header, followed at offset 6 by
// the first 48 bytes of the simulated part's info.
Bytes InfoRecordOf(const sim::PartIdentity& id) {
    Bytes record(InfoRecordSize, 0);
    const uint8_t header[] = {0x3B, 0x00, 0x32, 0x00, 0xBE, 0x00};
    std::copy(std::begin(header), std::end(header), record.begin());
    std::copy(id.info.begin(), id.info.begin() + 48, record.begin() + 6);
    return record;
}

// The chip identifier record is the part's whole chipId, byte for byte, with no header.
Bytes ChipIdOf(const sim::PartIdentity& id) {
    return Bytes(id.chipId.begin(), id.chipId.end());
}

// Every request ends with these two records, as the expectations below show. They are the computer
// name from FixedSystem and the version, each in UTF-16 little-endian with no terminator, so "PC1"
// takes six bytes.
const Bytes ComputerNameRecord = {'P', 0, 'C', 0, '1', 0};
const Bytes VersionRecord = {'1', 0, '.', 0, '0', 0, '.', 0, '6', 0};

// One run: a simulated interface, a reference server and a recording window.
struct Rig {
    // Members are built in declaration order, so clock exists before device takes a reference to
    // it. The server has to be started here because Context reads its port.
    explicit Rig(sim::SimulatedInterfaceOptions deviceOptions = {},
                 sim::ReferenceServerOptions serverOptions = {})
        : device(clock, std::move(deviceOptions)), server(std::move(serverOptions)) {
        EXPECT_TRUE(server.Start());
    }

    // Bundles the rig's doubles for one procedure run. The server is reached over loopback on the
    // port it chose, with a 2,000 ms receive time-out.
    ProcedureContext Context() {
        return ProcedureContext{device, clock, tone, system,
                                ServerEndpoint{"127.0.0.1", server.Port(), 2'000}};
    }
    // Runs the procedure to its end on the test's thread and returns its outcome, so the
    // assertions that follow see the finished run.
    RunOutcome Update() { return UpdateThread(window, Context()); }
    void DeviceInfo() { DeviceInfoThread(window, Context()); }

    // Parses every request the server received, in arrival order, into its records. A request that
    // fails to parse fails the test, but its records are still appended so that indexes stay
    // aligned with requests.
    std::vector<std::vector<Bytes>> RequestRecords() const {
        std::vector<std::vector<Bytes>> out;
        for (const auto& raw : server.Requests()) {
            const auto parsed = sim::ParseRequest(raw);
            EXPECT_TRUE(parsed.ok) << parsed.error;
            out.push_back(parsed.records);
        }
        return out;
    }
    int Count(const std::vector<std::string>& lines, const std::string& line) const {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    testing::ScopedTestLog log;
    LogCapture capture;
    // The simulated interface and the procedures' waits use this clock. Pauses such as the one
    // after a failure therefore show up in clock.Now() and not as real time.
    VirtualClock clock;
    doubles::RecordingTone tone;
    // Its name u"PC1" is what ComputerNameRecord encodes.
    doubles::FixedSystem system{u"PC1", u"/nowhere/zolt-update"};
    sim::SimulatedInterface device;
    sim::ReferenceServer server;
    // Records each window call as an op string such as "disable" or "status:<text>". It also keeps
    // the statuses, positions, progress and info that the procedures set.
    doubles::RecordingWindow window;
};

// Gives the reference server demo firmware for both parts with the given block counts and block
// size. A count of 0 makes that part's reply carry no blocks.
sim::ReferenceServerOptions Firmware(int stBlocks, int j2534Blocks, int blockSize = 64) {
    sim::ReferenceServerOptions options;
    options.stFirmware = sim::DemoFirmware(sim::RequestStFirmware, stBlocks, blockSize);
    options.j2534Firmware = sim::DemoFirmware(sim::RequestJ2534Firmware, j2534Blocks, blockSize);
    return options;
}

// The window's actions must be disabled exactly once at the very start and enabled exactly once at
// the very end, whichever path the run took.
void ExpectBracketedByEnable(const doubles::RecordingWindow& window) {
    ASSERT_FALSE(window.ops.empty());
    EXPECT_EQ(window.ops.front(), "disable");
    EXPECT_EQ(window.ops.back(), "enable");
    EXPECT_EQ(std::count(window.ops.begin(), window.ops.end(), "disable"), 1);
    EXPECT_EQ(std::count(window.ops.begin(), window.ops.end(), "enable"), 1);
}

// Log line written by each reset 00 sequence. Counting it tells how many closing resets a run
// made, for example two for a full two-stage update.
const std::string Banner00 = "---------------------------  reset 00";

TEST(UpdateProcedure, WholeTwoStageUpdateWritesEveryBlockToItsPart) {
    // There are 24 St blocks and 12 J2534 blocks of 1,100 bytes each. Each part must receive
    // exactly the blocks the server served for it, in order.
    Rig rig({}, Firmware(24, 12, 1100));
    rig.Update();

    EXPECT_EQ(rig.window.DistinctStatuses(),
              (std::vector<std::string>{"Prepare for updating, please wait ...", "Updating..",
                                        "Prepare update", "Updating..",
                                        "Finishing update, please wait...", "Update success"}));
    EXPECT_EQ(rig.device.ReceivedBlocks(Part::St),
              sim::DemoFirmware(sim::RequestStFirmware, 24, 1100));
    EXPECT_EQ(rig.device.ReceivedBlocks(Part::J2534),
              sim::DemoFirmware(sim::RequestJ2534Firmware, 12, 1100));
    EXPECT_EQ(rig.window.progress, 0);  // emptied, not filled
    EXPECT_EQ(rig.window.positions.back(), 0);
    // J2534 block k of n moves the bar to 80 + 20·k/n, so the highest value comes with k = 11 of
    // 12: 80 + 220/12 = 80 + 18 = 98. The value 100 is never set.
    EXPECT_EQ(*std::max_element(rig.window.positions.begin(), rig.window.positions.end()),
              80 + (20 * 11) / 12);
    // A successful run plays two beeps, each at 600 Hz for 200 ms.
    ASSERT_EQ(rig.tone.played.size(), 2u);
    for (const auto& beep : rig.tone.played) {
        EXPECT_EQ(beep.frequencyHz, 600u);
        EXPECT_EQ(beep.durationMs, 200u);
    }
    // The device handle must be closed when the run ends, whichever way it ends.
    EXPECT_FALSE(rig.device.HandleOpen());
    ExpectBracketedByEnable(rig.window);
    EXPECT_EQ(rig.Count(rig.capture.Lines(), Banner00), 2);
}

TEST(UpdateProcedure, RequestRecordsOfEachStage) {
    Rig rig({}, Firmware(2, 2));
    // Stage 1 sends request code 0x0A,0x01 with the St identification. Stage 2 sends 0x0A,0x02
    // with both parts' identification, St first.
    rig.Update();
    const auto st = sim::DemoIdentity(Part::St);
    const auto j = sim::DemoIdentity(Part::J2534);
    const auto requests = rig.RequestRecords();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        requests[0],
        (std::vector<Bytes>{
            {0x0A, 0x01}, ChipIdOf(st), InfoRecordOf(st), ComputerNameRecord, VersionRecord}));
    EXPECT_EQ(requests[1], (std::vector<Bytes>{{0x0A, 0x02},
                                               ChipIdOf(st),
                                               InfoRecordOf(st),
                                               ChipIdOf(j),
                                               InfoRecordOf(j),
                                               ComputerNameRecord,
                                               VersionRecord}));
}

TEST(UpdateProcedure, ProgressPositionsUseIntegerDivision) {
    struct Case {
        int blocks;
        std::vector<int32_t> positions;  // every SetProgress of the run
    };
    // St block k of n (k ≥ 1) sets the bar to 80·k/n, and J2534 block k (k ≥ 0) sets it to 80 +
    // 20·k/n; the bar then empties. With 3+3 blocks this gives 80/3 = 26 and 160/3 = 53, then 80,
    // 86 and 93. With 1+1 blocks only 80 is set.
    const Case cases[] = {
        {1, {0, 80, 0}},
        {3, {0, 26, 53, 80, 86, 93, 0}},
    };
    for (const auto& c : cases) {
        Rig rig({}, Firmware(c.blocks, c.blocks));
        rig.Update();
        EXPECT_EQ(rig.window.positions, c.positions) << c.blocks << " blocks";
        EXPECT_EQ(rig.window.statuses.back(), "Update success");
    }
}

TEST(UpdateProcedure, StatusRefreshesAtMostOnceASecondFromTheThirdBlock) {
    sim::SimulatedInterfaceOptions slow;
    slow.timing = sim::Timing::LineRate;  // a 1,100-byte block and its answer take about 96 ms
    Rig rig(slow, Firmware(30, 30, 1100));
    rig.Update();
    const auto& s = rig.window.statuses;
    // A refresh writes this text, at most once per second and starting with the third block. The
    // count therefore follows the stage's length in virtual time.
    const auto refreshes = std::count(s.begin(), s.end(), "Updating, please wait ...");
    // 30 blocks of about 96 ms: about 2.9 s in stage 1, so two or three refreshes.
    EXPECT_GE(refreshes, 2);
    EXPECT_LE(refreshes, 3);
    EXPECT_EQ(s.back(), "Update success");
}

TEST(UpdateProcedure, RejectedBlockStopsTheStageAndCountsDown) {
    sim::SimulatedInterfaceOptions device;
    // The St part refuses block index 2, the third block sent.
    device.rejectBlock = sim::BlockRejection{Part::St, 2};
    Rig rig(device, Firmware(5, 5));
    rig.Update();

    EXPECT_EQ(rig.device.ReceivedBlocks(Part::St).size(), 3u);  // nothing after block 2
    EXPECT_TRUE(rig.device.ReceivedBlocks(Part::J2534).empty());
    // Blocks 1 and 2 set 80·1/5 = 16 and 80·2/5 = 32. After the refusal the bar counts down one
    // step at a time from 32, repeating 32 first, down to 0.
    std::vector<int32_t> expected = {0, 16, 32};
    for (int k = 32; k >= 0; --k) {
        expected.push_back(k);
    }
    EXPECT_EQ(rig.window.positions, expected);
    EXPECT_EQ(rig.window.DistinctStatuses(),
              (std::vector<std::string>{"Prepare for updating, please wait ...", "Updating..",
                                        "Update failed."}));
    // Only the failed stage's closing reset runs, only one exchange is made, and no beep plays.
    EXPECT_EQ(rig.Count(rig.capture.Lines(), Banner00), 1);
    EXPECT_EQ(rig.server.Requests().size(), 1u);
    EXPECT_TRUE(rig.tone.played.empty());
    EXPECT_FALSE(rig.device.HandleOpen());
    ExpectBracketedByEnable(rig.window);
}

TEST(UpdateProcedure, NoBlocksFromTheServer) {
    struct Case {
        int stBlocks;
        int j2534Blocks;
        std::vector<std::string> statuses;
        std::vector<int32_t> positions;
        int reset00;
    };
    // With no St blocks the run stops in stage 1, showing "(01)" with one closing reset. With no
    // J2534 blocks stage 1 completes, stage 2 fails with "(02)", and its own closing reset makes
    // two. The bar stops at 53 there because 80 only comes with the first J2534 block, and the
    // count-down starts by repeating 53.
    const Case cases[] = {
        {0,
         3,
         {"Prepare for updating, please wait ...", "Update fail (01) ", "Update failed."},
         {0},
         1},
        {3,
         0,
         {"Prepare for updating, please wait ...", "Updating..", "Prepare update",
          "Update fail (02)", "Finishing update, please wait...", "Update failed."},
         {0, 26, 53, 53, 52},  // checked as a prefix: the count-down runs on to 0
         2},
    };
    for (const auto& c : cases) {
        Rig rig({}, Firmware(c.stBlocks, c.j2534Blocks));
        const uint32_t start = rig.clock.Now();
        rig.Update();
        EXPECT_EQ(rig.window.DistinctStatuses(), c.statuses);
        // Positions are compared as a prefix because the length of the count-down depends on the
        // value it starts from.
        ASSERT_GE(rig.window.positions.size(), c.positions.size());
        EXPECT_TRUE(
            std::equal(c.positions.begin(), c.positions.end(), rig.window.positions.begin()));
        EXPECT_EQ(rig.window.positions.back(), 0);
        EXPECT_EQ(rig.Count(rig.capture.Lines(), Banner00), c.reset00);
        EXPECT_GE(rig.clock.Now() - start, 1'500u);  // the pause after "Update fail"
        EXPECT_FALSE(rig.device.HandleOpen());
    }
}

TEST(UpdateProcedure, FailedStIdentificationStillUpdatesStageOneOnly) {
    sim::SimulatedInterfaceOptions device;
    // The first ChipId answer carries a wrong result byte, so the St part is left unidentified.
    device.faults.push_back({sim::Fault::WrongResultByte, sim::Request::ChipId, 1, {}});
    Rig rig(device, Firmware(3, 3));
    rig.Update();

    EXPECT_EQ(rig.window.statuses.back(), "Update success");
    EXPECT_EQ(rig.tone.played.size(), 2u);
    const auto requests = rig.RequestRecords();
    ASSERT_EQ(requests.size(), 1u);  // stage 2 did not run
    // Without the St chip id, the stage-1 request carries neither identification record and stage
    // 2 is skipped. The run still reports success and plays both beeps.
    EXPECT_EQ(requests[0], (std::vector<Bytes>{{0x0A, 0x01}, ComputerNameRecord, VersionRecord}));
    EXPECT_EQ(rig.device.ReceivedBlocks(Part::St).size(), 3u);
    EXPECT_TRUE(rig.device.ReceivedBlocks(Part::J2534).empty());
}

TEST(UpdateProcedure, StageTwoIdentificationFailuresEndAtOnce) {
    // Reset sequences send their frame twice; 1A, 00 and 1A again come before 2B.
    const std::pair<const char*, std::vector<sim::FaultRule>> cases[] = {
        {"reset 2B",
         {{sim::Fault::Silent, sim::Request::Reset, 7, {}},
          {sim::Fault::Silent, sim::Request::Reset, 8, {}}}},
        {"j2534 chip id", {{sim::Fault::WrongResultByte, sim::Request::ChipId, 3, {}}}},
        {"j2534 info", {{sim::Fault::WrongCommandCode, sim::Request::DeviceInfo, 3, {}}}},
    };
    // Each case breaks one stage-2 step. The two 2B reset frames are reset requests 7 and 8. Stage
    // 2 reads the St part again before the J2534 part, so the J2534 ChipId and DeviceInfo requests
    // are the third of each kind.
    for (const auto& [name, faults] : cases) {
        sim::SimulatedInterfaceOptions device;
        device.faults = faults;
        Rig rig(device, Firmware(3, 3));
        rig.Update();
        SCOPED_TRACE(name);
        const auto statuses = rig.window.DistinctStatuses();
        EXPECT_EQ(statuses.back(), "Update failed.");
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "Prepare update"), 0);
        EXPECT_EQ(rig.server.Requests().size(), 1u);             // no second exchange
        EXPECT_EQ(rig.Count(rig.capture.Lines(), Banner00), 1);  // no final reset
        // The count-down starts from the last stage-1 position.
        const auto& p = rig.window.positions;
        ASSERT_GE(p.size(), 4u);
        // The positions are 0, 26 and 53 from stage 1, then 53 again as the first value of the
        // count-down. 80 never appears because no J2534 block ran.
        EXPECT_EQ(p[2], 53);
        EXPECT_EQ(p[3], 53);
        EXPECT_EQ(p.back(), 0);
        EXPECT_FALSE(rig.device.HandleOpen());
        ExpectBracketedByEnable(rig.window);
    }
}

TEST(Procedures, DeviceNotFound) {
    const std::pair<const char*, std::function<void(Rig&)>> runs[] = {
        {"Prepare for updating, please wait ...", [](Rig& r) { r.Update(); }},
        {"Get device info...", [](Rig& r) { r.DeviceInfo(); }},
    };
    for (const auto& [first, run] : runs) {
        sim::SimulatedInterfaceOptions absent;
        absent.attached = false;
        Rig rig(absent);
        const uint32_t start = rig.clock.Now();
        run(rig);
        // This is the whole window trace: disable, the procedure's first status, the not-found
        // status, then enable; nothing else is shown.
        EXPECT_EQ(rig.window.ops,
                  (std::vector<std::string>{"disable", std::string("status:") + first,
                                            "status:Device not found", "enable"}));
        // The procedure waits at least OpenWindowMs of virtual time for the interface before
        // reporting that it is missing.
        EXPECT_GE(rig.clock.Now() - start, OpenWindowMs);
        EXPECT_TRUE(rig.server.Requests().empty());
    }
}

TEST(DeviceInfoProcedure, ShowsTheServersTextAndSendsTheIdentification) {
    Rig rig;
    rig.DeviceInfo();
    const auto st = sim::DemoIdentity(Part::St);
    EXPECT_EQ(rig.window.ops.front(), "disable");
    EXPECT_EQ(rig.window.ops[1], "status:Get device info...");
    // The status is cleared to an empty text near the end of the run, two window calls before
    // enable.
    EXPECT_EQ(rig.window.ops[rig.window.ops.size() - 3], "status:");
    EXPECT_EQ(rig.window.ops.back(), "enable");
    // The info box holds the text of the reference server's reply.
    EXPECT_NE(ToUtf8(rig.window.info).find("ZOLT st firmware 2.4.1"), std::string::npos)
        << ToUtf8(rig.window.info);
    EXPECT_TRUE(rig.window.positions.empty());  // never touches the bar
    const auto requests = rig.RequestRecords();
    ASSERT_EQ(requests.size(), 1u);
    // Device info uses request code 0x0A,0x04 with the St identification only.
    EXPECT_EQ(
        requests[0],
        (std::vector<Bytes>{
            {0x0A, 0x04}, ChipIdOf(st), InfoRecordOf(st), ComputerNameRecord, VersionRecord}));
    EXPECT_EQ(rig.Count(rig.capture.Lines(), Banner00), 1);
    EXPECT_FALSE(rig.device.HandleOpen());
}

TEST(DeviceInfoProcedure, IdentificationFailuresShortenTheRequest) {
    const auto st = sim::DemoIdentity(Part::St);
    struct Case {
        const char* name;
        std::vector<sim::FaultRule> faults;
        std::vector<Bytes> records;
    };
    // Silencing both 1A reset frames leaves the part unidentified, and so does a bad chip id
    // answer. A short DeviceInfo answer drops only the info record. In every case the request is
    // still sent and the closing reset still runs.
    const Case cases[] = {
        {"reset 1A",
         {{sim::Fault::Silent, sim::Request::Reset, 1, {}},
          {sim::Fault::Silent, sim::Request::Reset, 2, {}}},
         {{0x0A, 0x04}, ComputerNameRecord, VersionRecord}},
        {"chip id",
         {{sim::Fault::WrongResultByte, sim::Request::ChipId, 1, {}}},
         {{0x0A, 0x04}, ComputerNameRecord, VersionRecord}},
        {"device info",
         {{sim::Fault::ShortPayload, sim::Request::DeviceInfo, 1, {}}},
         {{0x0A, 0x04}, ChipIdOf(st), ComputerNameRecord, VersionRecord}},
    };
    for (const auto& c : cases) {
        sim::SimulatedInterfaceOptions device;
        device.faults = c.faults;
        Rig rig(device);
        rig.DeviceInfo();
        SCOPED_TRACE(c.name);
        const auto requests = rig.RequestRecords();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], c.records);
        EXPECT_EQ(rig.Count(rig.capture.Lines(), Banner00), 1);  // still reset
        EXPECT_EQ(rig.window.statuses.back(), "");
    }
}

TEST(DeviceInfoProcedure, ReplyTextRules) {
    struct Case {
        const char* name;
        std::vector<Bytes> records;          // empty: a reply the exchange refuses
        std::optional<std::u16string> info;  // nothing: the box is not touched
        std::string status;
    };
    // The info box shows the first record up to its first zero byte, or the whole record when it
    // has none; later records are ignored. The 8-byte reply is too short for the exchange to
    // accept, so nothing is shown and the status reports the failure.
    const Case cases[] = {
        {"no zero byte", {{'O', 'K'}}, u"OK", ""},
        {"zero byte inside", {{'A', 0, 'B'}}, u"A", ""},
        {"several records", {{'f', 'i', 'r', 's', 't'}, {'s', 'e', 'c'}}, u"first", ""},
        {"empty first record", {{}, {'x'}}, u"", ""},
        {"no records", {}, std::nullopt, "Get device info failed."},
    };
    for (const auto& c : cases) {
        sim::ReferenceServerOptions server;
        server.fixedReply =
            c.records.empty() ? Bytes{8, 0, 0, 0, 0, 0, 0, 0} : sim::BuildReply(c.records);
        Rig rig({}, server);
        rig.DeviceInfo();
        SCOPED_TRACE(c.name);
        // Any op that starts with "info:" means the info box was written.
        const bool touched =
            std::count_if(rig.window.ops.begin(), rig.window.ops.end(),
                          [](const std::string& op) { return op.rfind("info:", 0) == 0; }) > 0;
        EXPECT_EQ(touched, c.info.has_value());
        if (c.info) {
            EXPECT_EQ(rig.window.info, *c.info);
        }
        EXPECT_EQ(rig.window.statuses.back(), c.status);
        ExpectBracketedByEnable(rig.window);
    }
}

TEST(UpdateProcedure, OutcomeSaysHowTheRunEnded) {
    struct Case {
        const char* name;
        std::vector<sim::FaultRule> faults;
        std::optional<sim::BlockRejection> rejection;
        RunResult result;
        FailureKind failure;
        Part part;
        const char* command;
    };
    // Firmware(4, 3) is used below, so the refused St block is index 2 of 4. On success the
    // outcome still names the J2534 part, with an empty command.
    const Case cases[] = {
        {"all accepted", {}, {}, RunResult::Success, FailureKind::None, Part::J2534, ""},
        {"st chip identifier unread: only the st part",
         {{sim::Fault::Silent, sim::Request::ChipId, 1, {}}},
         {},
         RunResult::StOnlyUpdated,
         FailureKind::Command,
         Part::St,
         "GetChipId"},
        {"a st block refused",
         {},
         sim::BlockRejection{Part::St, 2},
         RunResult::Failed,
         FailureKind::Block,
         Part::St,
         "block"},
        {"the j2534 information unread",
         {{sim::Fault::Silent, sim::Request::DeviceInfo, 3, {}}},
         {},
         RunResult::Failed,
         FailureKind::Command,
         Part::J2534,
         "GetDeviceInfo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimulatedInterfaceOptions device;
        device.faults = c.faults;
        device.rejectBlock = c.rejection;
        Rig rig(device, Firmware(4, 3));
        const RunOutcome outcome = rig.Update();
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.failure.kind, c.failure);
        EXPECT_EQ(outcome.failure.part, c.part);
        EXPECT_STREQ(outcome.failure.device.command, c.command);
        if (c.failure == FailureKind::Block) {
            EXPECT_EQ(outcome.failure.block.index, 2);
            EXPECT_EQ(outcome.failure.block.count, 4);
            EXPECT_GE(outcome.failure.device.length, 2u);
        }
        // The window still shows the designed texts.
        EXPECT_EQ(rig.window.statuses.back(),
                  c.result == RunResult::Failed ? "Update failed." : "Update success");
    }

    sim::SimulatedInterfaceOptions absent;
    absent.attached = false;
    Rig none(absent);
    EXPECT_EQ(none.Update().result, RunResult::DeviceNotFound);

    sim::ReferenceServerOptions empty;
    // A 13-byte reply with a count of 0 passes the exchange's checks. The failure is therefore
    // NoRecords rather than a format error.
    empty.fixedReply = std::vector<uint8_t>{13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // no records
    Rig nothing({}, empty);
    const RunOutcome unserved = nothing.Update();
    EXPECT_EQ(unserved.result, RunResult::Failed);
    EXPECT_EQ(unserved.failure.kind, FailureKind::NoRecords);
}

TEST(Procedures, NoMemoryForTheReplyListIsNoReply) {
    // A reply list far beyond any memory: its allocation fails.
    const auto context = [](Rig& rig) {
        ProcedureContext c = rig.Context();
        // The sanitizer defaults at the end of this file make this allocation return null under
        // ASan or TSan instead of aborting the test.
        c.replySlots = std::numeric_limits<int32_t>::max();
        return c;
    };
    Rig update({}, Firmware(2, 2));
    const RunOutcome outcome = UpdateThread(update.window, context(update));
    EXPECT_EQ(outcome.result, RunResult::Failed);
    EXPECT_EQ(outcome.failure.kind, FailureKind::NoMemory);
    // The update fails like a run with no St blocks, showing "(01)", but the server is never
    // asked.
    EXPECT_EQ(update.window.DistinctStatuses(),
              (std::vector<std::string>{"Prepare for updating, please wait ...",
                                        "Update fail (01) ", "Update failed."}));
    EXPECT_TRUE(update.server.Requests().empty()) << "the server is not asked";
    EXPECT_EQ(update.Count(update.capture.Lines(), "No memory for the reply list"), 1);
    EXPECT_FALSE(update.device.HandleOpen());
    ExpectBracketedByEnable(update.window);

    Rig info;
    EXPECT_EQ(DeviceInfoThread(info.window, context(info)).failure.kind, FailureKind::NoMemory);
    EXPECT_EQ(info.window.statuses.back(), "Get device info failed.");
    EXPECT_TRUE(info.server.Requests().empty());
    ExpectBracketedByEnable(info.window);
}

// Asks for a stop while the nth block is in flight: written, its answer not yet read.
class StoppingWindow final : public UpdateWindow {
  public:
    // Counts SetProgress calls down from afterPositions and raises the stop flag on the call that
    // reaches zero. Later calls drive left_ negative and never set the flag again.
    StoppingWindow(UpdateWindow& inner, std::atomic<bool>& stop, int afterPositions)
        : inner_(inner), stop_(stop), left_(afterPositions) {}
    void SetStatusText(const WideText& text) override { inner_.SetStatusText(text); }
    void SetInfoText(const WideText& text) override { inner_.SetInfoText(text); }
    void SetProgress(int32_t position) override {
        inner_.SetProgress(position);
        if (--left_ == 0) {
            stop_.store(true);
        }
    }
    int32_t GetProgress() override { return inner_.GetProgress(); }
    void EnableActions(bool enable) override { inner_.EnableActions(enable); }

  private:
    UpdateWindow& inner_;
    std::atomic<bool>& stop_;
    int left_;
};

TEST(UpdateProcedure, AStopWaitsForTheBlockInFlightThenEndsAsAFailure) {
    Rig rig({}, Firmware(24, 12));
    std::atomic<bool> stop{false};
    // The five SetProgress calls are the initial 0 and then St blocks 1 to 4, so the stop arrives
    // with block index 4.
    StoppingWindow window(rig.window, stop, 5);
    ProcedureContext context = rig.Context();
    context.stop = &stop;
    const RunOutcome outcome = UpdateThread(window, context);

    EXPECT_EQ(outcome.result, RunResult::Interrupted);
    EXPECT_EQ(outcome.failure.block.index, 4);  // the fifth block was finished
    EXPECT_EQ(rig.device.ReceivedBlocks(Part::St).size(), 5u);
    EXPECT_EQ(rig.device.BlockResults(Part::St).size(), 5u);  // each one answered
    // Every written block had its answer read and no partial frame was left, so the stop never cut
    // a block short.
    EXPECT_EQ(rig.device.UnfinishedFrameBytes(), 0u);
    EXPECT_TRUE(rig.device.ReceivedBlocks(Part::J2534).empty());
    EXPECT_FALSE(rig.device.HandleOpen());
    const auto lines = rig.capture.Lines();
    EXPECT_EQ(rig.Count(lines, "Update interrupted: stopping after block 5 of 24 of the st part"),
              1);
    EXPECT_EQ(rig.Count(lines, Banner00), 1);  // the stage's closing reset
    EXPECT_EQ(rig.window.statuses.back(), "Update failed.");
    EXPECT_EQ(rig.window.progress, 0);
    ExpectBracketedByEnable(rig.window);
}

}  // namespace
}  // namespace zolt

// Under the sanitizers a failed allocation is a failure to report, not a crash.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
// ThreadSanitizer reads its own defaults hook, so it needs the same setting.
extern "C" const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}
