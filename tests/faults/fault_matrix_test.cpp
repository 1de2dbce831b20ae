// The fault matrix: the real procedures, each on a worker thread of its own as the window starts
// them, against the simulated interface (in virtual time) and the reference update server (over
// loopback), one row per fault of the device or the server. Each row checks the status texts in
// order, the log lines that tell what went wrong, the buttons enabled again, the channel closed,
// and that nothing was reported as success that was not. Leaks are the sanitizers' part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "device/communication_ft32.h"
#include "doubles/fixed_system.h"
#include "doubles/recording_window.h"
#include "doubles/tones.h"
#include "log/log.h"
#include "logread/log_explain.h"
#include "platform/thread.h"
#include "procedures/procedures.h"
#include "sim/interface/simulated_interface.h"
#include "sim/server/reference_server.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_support.h"

namespace zolt {
namespace {

using sim::Fault;
using sim::Request;
using Lines = std::vector<std::string>;

// Sizes of the demo firmware the reference server serves. RowRig builds both parts with these,
// CheckRow compares the received blocks against the same DemoFirmware calls, and the write indexes
// below are derived from them. Changing StBlocks or J2534Blocks shifts those indexes and the block
// counts quoted in the rows' explained texts.
constexpr int StBlocks = 4, J2534Blocks = 3, BlockSize = 64;
// Writes of a whole update: 1A twice, chip identifier, information, the st blocks, 00 twice, 1A
// twice, chip identifier, information, 2B twice, chip identifier, information, the j2534 blocks,
// 00 twice.
constexpr uint32_t FirstStBlockWrite = 5;
// Writes are counted from 1. Before reset 2B come 1A twice, chip identifier, information, the
// StBlocks blocks, 00 twice, 1A twice, chip identifier and information, which is 10 + StBlocks
// writes. So 2B is write 11 + StBlocks: with 4 st blocks, the st blocks take writes 5 to 8, the 00
// pair 9 and 10, the 1A pair 11 and 12, the identifiers 13 and 14, and 2B is write 15.
constexpr uint32_t Reset2BWrite = 11 + StBlocks;
// Two 2B writes, the chip identifier and the information follow write 11 + StBlocks, so the first
// j2534 block is write 15 + StBlocks. With 4 st blocks, 2B takes writes 15 and 16, the identifiers
// 17 and 18, and j2534 block 1 is write 19.
constexpr uint32_t FirstJ2534BlockWrite = 15 + StBlocks;
// The j2534 blocks take writes 19, 20 and 21 with the sizes above, so the first of the closing 00
// pair is write 22. Rows that unplug here expect success, because the final reset's result is not
// consulted.
constexpr uint32_t FinalResetWrite = 15 + StBlocks + J2534Blocks;

// Picks the procedure RunOnWorker starts: UpdateThread for Update, DeviceInfoThread for
// DeviceInfo.
enum class Run { Update, DeviceInfo };

// Selects the end-state checks in CheckRow and the expected result in CheckExplained. Success,
// StageOneOnly and InfoShown must read back as succeeded, Failure and InfoFailed as failed, and
// NotFound as device not found with no procedure recognised.
enum class Outcome {
    Success,       // "Update success": both parts got every block and accepted each
    StageOneOnly,  // "Update success" after the st blocks alone (no full st identification)
    Failure,       // "Update failed.", the bar run down to 0, no beep
    NotFound,      // "Device not found", nothing else done
    InfoShown,     // the server's text in the information box
    InfoFailed,    // "Get device info failed.", the box untouched
};

// How RowRig points the procedure at the server. ReferenceServer uses the running server's port.
// HostNotFound makes the test sockets fail the name lookup. Refused connects to an unused port, so
// the connect fails (the rows expect Windows Sockets 10061).
enum class Endpoint { ReferenceServer, HostNotFound, Refused };

// The window's status texts. They are compared exactly with the window's distinct statuses, so
// spacing and punctuation count: "Updating.." has two dots, and the "Update fail (01) " in
// NoStBlock ends in a space.
const char* const Prepare = "Prepare for updating, please wait ...";
const char* const Updating = "Updating..";
const char* const PrepareUpdate = "Prepare update";
const char* const Finishing = "Finishing update, please wait...";
const char* const Failed = "Update failed.";
const char* const Succeeded = "Update success";
const char* const GetInfo = "Get device info...";

// A full update shows "Updating.." once per stage, with "Prepare update" between the two stages
// and "Finishing update" before the end.
const Lines UpdateSuccess = {Prepare, Updating, PrepareUpdate, Updating, Finishing, Succeeded};
const Lines StageOneOnlySuccess = {Prepare, Updating, Succeeded};
const Lines StageOneFailure = {Prepare, Updating, Failed};
const Lines StageTwoFailure = {Prepare, Updating, PrepareUpdate, Updating, Finishing, Failed};
// The sequence when the server fails on the first exchange, for the st firmware: no "Updating.."
// appears, and the fail code comes before "Update failed.".
const Lines NoStBlock = {Prepare, "Update fail (01) ", Failed};

// Separator lines the procedures log before each reset. The rows match them exactly, in order, so
// a row can tell which reset a later line belongs to.
const std::string Reset1ABanner = "---------------------------  reset 1A";
const std::string Reset2BBanner = "---------------------------  reset 2B";
const std::string Reset00Banner = "---------------------------  reset 00";

// One test case. Its defaults describe a fault-free update against the reference server, so each
// row, built with designated initializers, names only what it changes and what it expects.
struct Row {
    const char* name;
    Run run = Run::Update;
    // Default options: the device is attached from the start and has no fault rules.
    sim::SimulatedInterfaceOptions device = {};
    // Applied by RowRig after it has set the firmware and silenceMs, so a row can override those
    // as well.
    std::function<void(sim::ReferenceServerOptions&)> server = {};
    Endpoint endpoint = Endpoint::ReferenceServer;
    // Passed to the procedure in the ServerEndpoint. Rows with a silent server lower it to 300 ms,
    // so the receive times out (10060) well inside RunOnWorker's 30-second wait.
    uint32_t receiveTimeoutMs = 2'000;
    Lines statuses = {};  // the status texts as they change, in order
    // Log lines that must appear in this order; a '*' stands for any text.
    Lines log = {};
    // Each pattern is checked against every captured line, not in order.
    Lines absent = {};  // log lines (patterns as above) that must not appear at all
    Outcome outcome = Outcome::Success;
    // With 2, the fault-free update asks the server twice, once for the st firmware and once for
    // the j2534 firmware. A device info run asks once.
    int requests = -1;  // requests the reference server received; -1 not checked
    // What `zolt-update-cli log` says of the run: text its summary line holds.
    const char* explained = "";
};

// Device options with fault rules only. As the rows use them, a rule names the fault, the kind of
// request and which occurrence of that kind it hits, counted from 1 over the whole run. So Reset 7
// and 8 are the two 2B writes, and Block StBlocks + 2 is the second j2534 block.
sim::SimulatedInterfaceOptions Device(std::vector<sim::FaultRule> faults = {}) {
    sim::SimulatedInterfaceOptions options;
    options.faults = std::move(faults);
    return options;
}

// The device disappears before transfer number write. With replugAfterMs set it comes back that
// many milliseconds later, in virtual time, so a row can check what the procedure does after the
// device returns.
sim::SimulatedInterfaceOptions UnpluggedBefore(uint32_t write,
                                               std::optional<uint32_t> replugAfterMs = {}) {
    sim::SimulatedInterfaceOptions options;
    options.unplugBeforeTransfer = write;
    options.replugAfterMs = replugAfterMs;
    return options;
}

// The device disappears during the close numbered close, the first reset's close in the rows. It
// can be re-plugged as in UnpluggedBefore.
sim::SimulatedInterfaceOptions UnpluggedAtClose(uint32_t close,
                                                std::optional<uint32_t> replugAfterMs = {}) {
    sim::SimulatedInterfaceOptions options;
    options.unplugAtClose = close;
    options.replugAfterMs = replugAfterMs;
    return options;
}

// The device is not attached at the start and appears after ms milliseconds of virtual time. The
// "3 s" row expects a normal success, with the open retries ("open 1.", "open 2.") logged.
sim::SimulatedInterfaceOptions AttachedAfter(uint32_t ms) {
    sim::SimulatedInterfaceOptions options;
    options.attached = false;
    options.attachAtMs = ms;
    return options;
}

// Never attached. The rows expect "Device not found", no writes and no contact with the server.
sim::SimulatedInterfaceOptions Absent() {
    sim::SimulatedInterfaceOptions options;
    options.attached = false;
    return options;
}

// The server breaks off its first times replies after 8 of the st reply's 280 bytes, either by
// resetting the connection (the rows expect Windows Sockets 10054) or by going silent (10060 once
// the receive times out). The rows show the client resuming: 29 break-offs followed by success
// means 29 + 1 + 1 = 31 requests, while 30 break-offs end the run after 30 requests, with "re 29"
// the last retry logged.
std::function<void(sim::ReferenceServerOptions&)> BreakOffs(int times, sim::BreakOff mode) {
    return [=](sim::ReferenceServerOptions& o) {
        o.breakOffAfter = 8;  // the st reply of 4 blocks holds 280 bytes
        o.breakOffTransactions = times;
        o.breakOffMode = mode;
    };
}

// A pattern with one '*' matches every line that starts with what comes before it and ends with
// what comes after it.
bool Matches(const std::string& line, const std::string& pattern) {
    // Only the first '*' is a wildcard; any later '*' is compared literally as part of the tail.
    const auto star = pattern.find('*');
    if (star == std::string::npos) {
        return line == pattern;
    }
    const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    // The length guard keeps the head and the tail from overlapping. "ab*ba" does not match "aba":
    // that line starts with "ab" and ends with "ba", but 3 < 2 + 2.
    return line.size() >= head.size() + tail.size() && line.rfind(head, 0) == 0 &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// The first expected line not found in order, or empty when all were.
std::string MissingInOrder(const Lines& lines, const Lines& expected) {
    // Each search starts just after the previous match, so every expected pattern needs its own
    // later line. The fault-free device info row lists Reset1ABanner and then Reset00Banner, so
    // the 00 reset must be logged after the 1A reset. An empty expected list yields an empty
    // string.
    auto at = lines.begin();
    for (const auto& pattern : expected) {
        at = std::find_if(at, lines.end(),
                          [&](const std::string& l) { return Matches(l, pattern); });
        if (at == lines.end()) {
            return pattern;
        }
        // Stepping past the match means a pattern listed twice, such as Reset00Banner in the
        // attached-after row, needs two matching lines.
        ++at;
    }
    return {};
}

// The rows fall into two groups: the device's faults (absent, unplugged, silent, malformed
// answers) and the update server's faults (lookup, connect, receive, reply framing and size). Each
// row states the statuses, log lines, request count and explained summary that the fault must
// produce.
std::vector<Row> Matrix() {
    // A device that stays silent at the nth block. Blocks are counted across both parts, so st(2)
    // hits st block 2 and st(StBlocks + 2) hits j2534 block 2.
    const auto st = [](uint32_t n) { return sim::FaultRule{Fault::Silent, Request::Block, n, {}}; };
    std::vector<Row> rows = {
        {.name = "no fault",
         .statuses = UpdateSuccess,
         .requests = 2,
         .explained = "Update  succeeded: both parts updated (4 st blocks, 3 j2534 blocks)"},
        {.name = "no fault, device info",
         .run = Run::DeviceInfo,
         .statuses = {GetInfo, ""},
         .log = {Reset1ABanner, Reset00Banner, "Host ip : 127.0.0.1", "Connection closed"},
         .outcome = Outcome::InfoShown,
         .requests = 1,
         .explained = "Device Info  succeeded: the update server answered"},
        // The device.
        {.name = "device absent",
         .device = Absent(),
         .statuses = {Prepare, "Device not found"},
         .absent = {"Write :  *", "Host ip : *"},
         .outcome = Outcome::NotFound,
         .requests = 0,
         .explained = "failed: device not found"},
        {.name = "device absent, device info",
         .run = Run::DeviceInfo,
         .device = Absent(),
         .statuses = {GetInfo, "Device not found"},
         .absent = {"Write :  *", "Host ip : *"},
         .outcome = Outcome::NotFound,
         .requests = 0,
         .explained = "failed: device not found"},
        {.name = "device attached after 3 s",
         .device = AttachedAfter(3'000),
         .statuses = UpdateSuccess,
         .log = {Reset1ABanner, "open 1.", "open 2.", Reset00Banner, Reset2BBanner, Reset00Banner},
         .requests = 2,
         .explained = "Update  succeeded: both parts updated (4 st blocks, 3 j2534 blocks)"},
        {.name = "unplugged before the first reset",
         .device = UnpluggedBefore(1),
         .statuses = StageOneFailure,
         .log = {Reset1ABanner, "open 2.", "Write :  03 00 1A", "Write :  03 00 1A", "Host ip : *",
                 Reset00Banner, "00 fail"},
         .absent = {"Read  :  *"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "did not answer block 1 of 4 of the st part (before that, reset 1A failed: "
                      "no answer)"},
        {.name = "unplugged during the first reset's close",
         .device = UnpluggedAtClose(1),
         .statuses = StageOneFailure,
         .log = {Reset1ABanner, "open 1.", "open 2.", "open failed.", "Host ip : *", Reset00Banner,
                 "00 fail"},
         .absent = {"Write :  03 00 1A"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "did not answer block 1 of 4 of the st part (before that, reset 1A failed: "
                      "the interface could not be opened again"},
        {.name = "unplugged during the first reset's close, plugged in again",
         .device = UnpluggedAtClose(1, 3'000),
         .statuses = UpdateSuccess,
         .log = {Reset1ABanner, "open 1.", "open 2.", "Write :  03 00 1A"},
         .absent = {"open failed."},
         .requests = 2,
         .explained = "Update  succeeded: both parts updated (4 st blocks, 3 j2534 blocks)"},
        {.name = "unplugged before the identification",
         .device = UnpluggedBefore(3),
         .statuses = StageOneFailure,
         .log = {"Write :  06 00 01 00 D1 D6", "Host ip : *", Reset00Banner, "00 fail"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "did not answer block 1 of 4 of the st part (before that, the st chip "
                      "identifier failed: no answer)"},
        {.name = "unplugged before a st block",
         .device = UnpluggedBefore(FirstStBlockWrite + 1),
         .statuses = StageOneFailure,
         .log = {"Recv start", "Write :  *", "Write :  *", Reset00Banner, "00 fail"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "did not answer block 2 of 4 of the st part"},
        {.name = "unplugged before the identification, plugged in again",
         .device = UnpluggedBefore(3, 1'000),
         .statuses = StageOneFailure,
         .log = {"Write :  06 00 01 00 D1 D6", "Host ip : *", Reset00Banner, "Write :  03 00 00"},
         .absent = {"00 fail*"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "did not answer block 1 of 4 of the st part (before that, the st chip "
                      "identifier failed: no answer)"},
        {.name = "unplugged before a st block, plugged in again",
         .device = UnpluggedBefore(FirstStBlockWrite + 1, 1'000),
         .statuses = StageOneFailure,
         .log = {"Recv start", "Write :  *", "Write :  *", Reset00Banner, "Write :  03 00 00",
                 "Read  :  07 00 02 00 00 00 05"},
         .absent = {"00 fail*"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "did not answer block 2 of 4 of the st part"},
        {.name = "unplugged before reset 2B",
         .device = UnpluggedBefore(Reset2BWrite),
         .statuses = StageOneFailure,
         .log = {Reset2BBanner, "Write :  03 00 2B", "Write :  03 00 2B"},
         .absent = {PrepareUpdate},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "Update  failed: reset 2B failed: no answer"},
        {.name = "unplugged before a j2534 block",
         .device = UnpluggedBefore(FirstJ2534BlockWrite + 1),
         .statuses = StageTwoFailure,
         .log = {Reset2BBanner, "Recv start", Reset00Banner, "00 fail"},
         .outcome = Outcome::Failure,
         .requests = 2,
         .explained = "did not answer block 2 of 3 of the j2534 part"},
        // The final reset's result is not consulted: every block went in and was accepted.
        {.name = "unplugged before the final reset",
         .device = UnpluggedBefore(FinalResetWrite),
         .statuses = UpdateSuccess,
         .log = {Reset2BBanner, Reset00Banner, "Write :  03 00 00", "00 fail"},
         .requests = 2,
         .explained = "Update  succeeded: both parts updated (4 st blocks, 3 j2534 blocks)"},
        // Without a full st identification only the st blocks go in, and the run ends there.
        {.name = "silent at reset 1A",
         .device = Device(
             {{Fault::Silent, Request::Reset, 1, {}}, {Fault::Silent, Request::Reset, 2, {}}}),
         .statuses = StageOneOnlySuccess,
         .log = {Reset1ABanner, "open 2.", "Host ip : *", Reset00Banner},
         .absent = {"Write :  06 00 01 00 D1 D6"},
         .outcome = Outcome::StageOneOnly,
         .requests = 1,
         .explained = "Update  succeeded: the st part only (4 blocks); the j2534 part was not "
                      "updated because reset 1A failed: no answer"},
        {.name = "silent at the chip identifier",
         .device = Device({{Fault::Silent, Request::ChipId, 1, {}}}),
         .statuses = StageOneOnlySuccess,
         .log = {"Write :  06 00 01 00 D1 D6", "Host ip : *"},
         .absent = {"Write :  06 00 01 00 BE B9"},
         .outcome = Outcome::StageOneOnly,
         .requests = 1,
         .explained = "Update  succeeded: the st part only (4 blocks); the j2534 part was not "
                      "updated because the st chip identifier failed: no answer"},
        {.name = "silent at the information block",
         .device = Device({{Fault::Silent, Request::DeviceInfo, 1, {}}}),
         .statuses = StageOneOnlySuccess,
         .log = {"Write :  06 00 01 00 BE B9", "Host ip : *"},
         .outcome = Outcome::StageOneOnly,
         .requests = 1,
         .explained = "Update  succeeded: the st part only (4 blocks); the j2534 part was not "
                      "updated because the st information block failed: no answer"},
        {.name = "silent at a st block",
         .device = Device({st(2)}),
         .statuses = StageOneFailure,
         .log = {"Recv start", Reset00Banner},
         .absent = {Reset2BBanner},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "did not answer block 2 of 4 of the st part"},
        // Reset 00 is not consulted either: stage 2 reopens the channel itself.
        {.name = "silent at the first reset 00",
         .device = Device(
             {{Fault::Silent, Request::Reset, 3, {}}, {Fault::Silent, Request::Reset, 4, {}}}),
         .statuses = UpdateSuccess,
         .log = {Reset00Banner, "00 fail 2", Reset1ABanner, Reset2BBanner},
         .requests = 2,
         .explained = "Update  succeeded: both parts updated (4 st blocks, 3 j2534 blocks)"},
        {.name = "silent at reset 2B",
         .device = Device(
             {{Fault::Silent, Request::Reset, 7, {}}, {Fault::Silent, Request::Reset, 8, {}}}),
         .statuses = StageOneFailure,
         .log = {Reset2BBanner},
         .absent = {PrepareUpdate},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "Update  failed: reset 2B failed: no answer"},
        {.name = "silent at the j2534 chip identifier",
         .device = Device({{Fault::Silent, Request::ChipId, 3, {}}}),
         .statuses = StageOneFailure,
         .log = {Reset2BBanner, "Write :  06 00 01 00 D1 D6"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "Update  failed: the j2534 chip identifier failed: no answer"},
        {.name = "silent at the j2534 information block",
         .device = Device({{Fault::Silent, Request::DeviceInfo, 3, {}}}),
         .statuses = StageOneFailure,
         .log = {Reset2BBanner, "Write :  06 00 01 00 BE B9"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "Update  failed: the j2534 information block failed: no answer"},
        {.name = "silent at a j2534 block",
         .device = Device({st(StBlocks + 2)}),
         .statuses = StageTwoFailure,
         .outcome = Outcome::Failure,
         .requests = 2,
         .explained = "did not answer block 2 of 3 of the j2534 part"},
        {.name = "silent at the chip identifier, device info",
         .run = Run::DeviceInfo,
         .device = Device({{Fault::Silent, Request::ChipId, 1, {}}}),
         .statuses = {GetInfo, ""},
         .log = {"Write :  06 00 01 00 D1 D6", Reset00Banner, "Host ip : *"},
         .outcome = Outcome::InfoShown,
         .requests = 1,
         .explained = "the request went without the full identification: the st chip identifier "
                      "failed: no answer"},
        {.name = "wrong command code at the j2534 chip identifier",
         .device = Device({{Fault::WrongCommandCode, Request::ChipId, 3, {}}}),
         .statuses = StageOneFailure,
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "the j2534 chip identifier failed: answer for command 2E instead of D1"},
        {.name = "wrong result byte at the st information block",
         .device = Device({{Fault::WrongResultByte, Request::DeviceInfo, 1, {}}}),
         .statuses = StageOneOnlySuccess,
         .log = {"Read  :  37 00 32 00 BE 01*"},
         .outcome = Outcome::StageOneOnly,
         .requests = 1,
         .explained = "Update  succeeded: the st part only (4 blocks); the j2534 part was not "
                      "updated because the st information block failed: result byte 01 (BE 01)"},
        {.name = "wrong result byte at a st block",
         .device = Device({{Fault::WrongResultByte, Request::Block, 2, {}}}),
         .statuses = StageOneFailure,
         .log = {"Read  :  07 00 02 00 B1 01 B5"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "the interface rejected block 2 of 4 of the st part (answer B1 01)"},
        // A st answer is judged by its result byte alone; a j2534 answer by length and result.
        {.name = "wrong command code at a st block",
         .device = Device({{Fault::WrongCommandCode, Request::Block, 2, {}}}),
         .statuses = UpdateSuccess,
         .requests = 2,
         .explained = "Update  succeeded: both parts updated (4 st blocks, 3 j2534 blocks)"},
        {.name = "wrong command code at a j2534 block",
         .device = Device({{Fault::WrongCommandCode, Request::Block, StBlocks + 1, {}}}),
         .statuses = UpdateSuccess,
         .requests = 2,
         .explained = "Update  succeeded: both parts updated (4 st blocks, 3 j2534 blocks)"},
        {.name = "wrong result byte at a j2534 block",
         .device = Device({{Fault::WrongResultByte, Request::Block, StBlocks + 1, {}}}),
         .statuses = StageTwoFailure,
         .outcome = Outcome::Failure,
         .requests = 2,
         .explained = "the interface rejected block 1 of 3 of the j2534 part (answer B2 01)"},
        {.name = "extra bytes after the chip identifier",
         .device = Device({{Fault::ExtraBytes, Request::ChipId, 1, {}}}),
         .statuses = StageOneOnlySuccess,
         .log = {"Read  :  0F 00 0A 00 D1 00*EE EE EE"},
         .outcome = Outcome::StageOneOnly,
         .requests = 1,
         .explained =
             "Update  succeeded: the st part only (4 blocks); the j2534 part was not updated "
             "because the st chip identifier failed: 3 bytes more than the frame's 15"},
        {.name = "extra bytes after a st block's answer",
         .device = Device({{Fault::ExtraBytes, Request::Block, 1, {}}}),
         .statuses = StageOneFailure,
         .log = {"Read  :  07 00 02 00 B1 00 B4 EE EE EE"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "bad answer to block 1 of 4 of the st part: 3 bytes more than the frame's 7"},
        {.name = "short frame as a st block's answer",
         .device = Device({{Fault::ShortFrame, Request::Block, 1, {}}}),
         .statuses = StageOneFailure,
         .log = {"Read  :  04 00 B1 00"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained =
             "answered block 1 of 4 of the st part with a 4-byte frame, which carries no payload"},
        {.name = "one-byte payload as a j2534 block's answer",
         .device = Device({{Fault::ShortPayload, Request::Block, StBlocks + 2, {}}}),
         .statuses = StageTwoFailure,
         .outcome = Outcome::Failure,
         .requests = 2,
         .explained = "answered block 2 of 3 of the j2534 part with a payload of 1 byte (B2); "
                      "exactly 2 are needed"},
        {.name = "payload past the frame as a st block's answer",
         .device = Device({{Fault::PayloadPastFrame, Request::Block, 1, {}}}),
         .statuses = StageOneFailure,
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "bad answer to block 1 of 4 of the st part: an answer whose payload length "
                      "(3) does not fit its 7-byte frame"},
        {.name = "over-long frame as the chip identifier",
         .device = Device({{Fault::OverLongFrame, Request::ChipId, 1, {}}}),
         .statuses = StageOneOnlySuccess,
         .outcome = Outcome::StageOneOnly,
         .requests = 1,
         .explained = "Update  succeeded: the st part only (4 blocks); the j2534 part was not "
                      "updated because the st chip identifier failed: an answer of 6,000 bytes"},
        {.name = "over-long frame as a j2534 block's answer",
         .device = Device({{Fault::OverLongFrame, Request::Block, StBlocks + 1, {}}}),
         .statuses = StageTwoFailure,
         .outcome = Outcome::Failure,
         .requests = 2,
         .explained = "bad answer to block 1 of 3 of the j2534 part: an answer of 6,000 bytes"},

        // The server.
        {.name = "host not found",
         .endpoint = Endpoint::HostNotFound,
         .statuses = NoStBlock,
         .log = {"Host not found", Reset00Banner},
         .absent = {"Host ip : *", "re *"},
         .outcome = Outcome::Failure,
         .requests = 0,
         .explained = "Update  failed: update server not found: its name does not resolve (Windows "
                      "Sockets 11001), asked for the st firmware"},
        {.name = "host not found, device info",
         .run = Run::DeviceInfo,
         .endpoint = Endpoint::HostNotFound,
         .statuses = {GetInfo, "Get device info failed."},
         .log = {Reset00Banner, "Host not found"},
         .outcome = Outcome::InfoFailed,
         .requests = 0,
         .explained = "Device Info  failed: update server not found: its name does not resolve "
                      "(Windows Sockets 11001)"},
        {.name = "connection refused",
         .endpoint = Endpoint::Refused,
         .statuses = NoStBlock,
         .log = {"Host ip : 127.0.0.1", "Socket connect failed with error: 10061"},
         .absent = {"re *"},
         .outcome = Outcome::Failure,
         .requests = 0,
         .explained = "Update  failed: update server refused the connection (Windows Sockets "
                      "10061), asked for the st firmware"},
        {.name = "connection refused at the second exchange",
         .server = [](sim::ReferenceServerOptions& o) { o.maxTransactions = 1; },
         .statuses = {Prepare, Updating, PrepareUpdate, "Update fail (02)", Finishing, Failed},
         .log = {"Socket connect failed with error: 10061", Reset00Banner},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "update server refused the connection (Windows Sockets 10061), asked for the "
                      "j2534 firmware"},
        {.name = "server silent",
         .server = [](sim::ReferenceServerOptions& o) { o.silent = true; },
         .receiveTimeoutMs = 300,
         .statuses = NoStBlock,
         .log = {"Recv start", "Recv failed with error: 10060", "Total length: 0", "=SRE001=0"},
         .absent = {"re *"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained =
             "the update server did not answer (Windows Sockets 10060, the receive timed out)"},
        {.name = "broken off once, resumed",
         .server = BreakOffs(1, sim::BreakOff::Reset),
         .statuses = UpdateSuccess,
         .log = {"Bytes received: *", "Recv failed with error: 10054", "Total length: 8", "re 1",
                 "Connection closed"},
         .absent = {"re 2"},
         .requests = 3,
         .explained = "Update  succeeded: both parts updated (4 st blocks, 3 j2534 blocks)"},
        {.name = "broken off once by silence, resumed",
         .server = BreakOffs(1, sim::BreakOff::Silence),
         .receiveTimeoutMs = 300,
         .statuses = UpdateSuccess,
         .log = {"Recv failed with error: 10060", "Total length: 8", "re 1"},
         .absent = {"re 2"},
         .requests = 3,
         .explained = "Update  succeeded: both parts updated (4 st blocks, 3 j2534 blocks)"},
        {.name = "broken off 29 times, resumed",
         .server = BreakOffs(29, sim::BreakOff::Reset),
         .statuses = UpdateSuccess,
         .log = {"re 1", "re 28", "re 29", "Connection closed", "Total length: *"},
         .absent = {"re 30"},
         .requests = 31,
         .explained = "Update  succeeded: both parts updated (4 st blocks, 3 j2534 blocks)"},
        {.name = "broken off 30 times",
         .server = BreakOffs(30, sim::BreakOff::Reset),
         .statuses = NoStBlock,
         .log = {"re 1", "re 29", "Recv failed with error: 10054", "Total length: 8",
                 Reset00Banner},
         .absent = {"re 30", "=SRE*"},
         .outcome = Outcome::Failure,
         .requests = 30,
         .explained = "the update server's reply broke off 30 times (the last after 8 bytes, "
                      "Windows Sockets 10054"},
        {.name = "closed without answer",
         .server = [](sim::ReferenceServerOptions& o) { o.closeWithoutAnswer = true; },
         .statuses = NoStBlock,
         .log = {"Recv start", "Connection closed", "Total length: 0", "=SRE001=0"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "the update server closed the connection without answering"},
        {.name = "reply too short",
         .server = [](sim::ReferenceServerOptions& o) { o.truncateTo = 12; },
         .statuses = NoStBlock,
         .log = {"=SRE001=12"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "the update server's reply is too short (12 bytes"},
        {.name = "wrong total length",
         .server = [](sim::ReferenceServerOptions& o) { o.totalLengthDelta = 1; },
         .statuses = NoStBlock,
         .log = {"=SRE002=*"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "the update server's reply says it is 281 bytes long but 280 came"},
        {.name = "record count above 40,000",
         .server = [](sim::ReferenceServerOptions& o) { o.countAbove40000 = true; },
         .statuses = NoStBlock,
         .log = {"=SRE004=40001,40000"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "the update server's reply claims 40,001 records (at most 40,000 fit)"},
        {.name = "record length above 1,100",
         .server = [](sim::ReferenceServerOptions& o) { o.lengthAbove1100 = true; },
         .statuses = NoStBlock,
         .log = {"=SRE005=4,1101"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "record 5 of the update server's reply is 1,101 bytes long"},
        {.name = "records past the bytes received",
         .server = [](sim::ReferenceServerOptions& o) { o.brokenLengthTable = true; },
         .statuses = NoStBlock,
         .log = {"=SRE006=*"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "the records of the update server's reply run past its end"},
        {.name = "reply of exactly 20,000,000 bytes, device info",
         .run = Run::DeviceInfo,
         .server = [](sim::ReferenceServerOptions& o) { o.padTo = 20'000'000; },
         .statuses = {GetInfo, ""},
         .log = {"Connection closed", "Total length: 20000000"},
         .absent = {"Reply larger than *"},
         .outcome = Outcome::InfoShown,
         .requests = 1,
         .explained = "Device Info  succeeded: the update server answered (20,000,000 bytes)"},
        {.name = "reply above 20,000,000 bytes",
         .server = [](sim::ReferenceServerOptions& o) { o.padTo = 20'000'001; },
         .statuses = NoStBlock,
         .log = {"Reply larger than 20000000 bytes, transaction failed", Reset00Banner},
         .absent = {"=SRE*"},
         .outcome = Outcome::Failure,
         .requests = 1,
         .explained = "the update server sent more than 20,000,000 bytes"},
    };
    // Returned by value. ValuesIn copies the rows into the parameter list, so each test gets its
    // own Row.
    return rows;
}

// One row: the parts it plays and the window it reports to.
struct RowRig {
    // Members are built in declaration order: the log and capture first, then the clock, before
    // the device, which takes the clock. Both firmwares come from the same DemoFirmware calls that
    // CheckRow later compares against the device's received blocks.
    explicit RowRig(const Row& row)
        : device(clock, row.device), server([&] {
              sim::ReferenceServerOptions o;
              o.stFirmware = sim::DemoFirmware(sim::RequestStFirmware, StBlocks, BlockSize);
              o.j2534Firmware =
                  sim::DemoFirmware(sim::RequestJ2534Firmware, J2534Blocks, BlockSize);
              // A default the row's server mutator, run next, can replace.
              o.silenceMs = 3'000;
              if (row.server) {
                  row.server(o);
              }
              return o;
          }()) {
        // A server that fails to start is recorded as a failure, but the row still runs; the
        // request count and reply checks then show what followed.
        EXPECT_TRUE(server.Start());
        sockets.resolved = HostEntry{AddressFamilyIpv4, {0x7F000001}};
        // The lookup fails with HostNotFound. The rows expect "Host not found", no "Host ip" line,
        // no request at the server, and the 11001 code in the explained text.
        if (row.endpoint == Endpoint::HostNotFound) {
            sockets.resolveError = SocketErrors::HostNotFound;
        }
        // Nothing listens on an unused port, so the connect is refused while the server sees no
        // request.
        const uint16_t port =
            row.endpoint == Endpoint::Refused ? testing::UnusedPort() : server.Port();
        // The host name goes through the test sockets above, so it resolves only as those say.
        endpoint = ServerEndpoint{"update.zolt-update.test", port, row.receiveTimeoutMs};
    }

    // Runs the procedure on a worker thread, as a press of its button does, and waits for it.
    bool RunOnWorker(Run run) {
        // The thread is detached and may outlive this call if the wait times out. Holding the
        // promise through a shared_ptr keeps it alive until the thread sets it.
        auto done = std::make_shared<std::promise<void>>();
        const ProcedureContext context{device, clock, tone, system, endpoint, &sockets};
        // The lambda takes the context and run by value. Only the window is reached through this.
        const bool started = StartDetachedThread([this, run, context, done] {
            if (run == Run::Update) {
                UpdateThread(window, context);
            } else {
                DeviceInfoThread(window, context);
            }
            done->set_value();
        });
        // If no thread started, CheckRow's ASSERT stops the row with "the procedure did not end".
        if (!started) {
            return false;
        }
        // A real-time cap of 30 seconds. The device's own delays pass in virtual time, so only the
        // loopback server's timeouts take real time here.
        return done->get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }

    // The log file the procedure writes to. CheckExplained reads it back from disk.
    testing::ScopedTestLog log;
    // Collects the log lines as text, which MissingInOrder and the absence check match against.
    LogCapture capture;
    // Shared by the device and the procedure context, so attach, unplug and replug times and the
    // procedure's waits all run on the same virtual time.
    VirtualClock clock;
    doubles::RecordingTone tone;
    doubles::FixedSystem system;
    testing::TestSockets sockets;  // the system's, but names resolve to 127.0.0.1 here
    ServerEndpoint endpoint;
    // Declared after the clock it is built from. Moving it above clock would hand it an
    // unconstructed clock.
    sim::SimulatedInterface device;
    sim::ReferenceServer server;
    // Records statuses, progress, button operations and the info text for CheckRow.
    doubles::RecordingWindow window;
};

// The log the row left, read back as `zolt-update-cli log` reads it: one run, whose procedure,
// outcome and reason are those of the row.
void CheckExplained(const Row& row, const std::filesystem::path& file) {
    // Binary mode, so the reader sees the file's bytes as written. ASSERT_NE returns from this
    // function if the file is absent.
    std::FILE* f = std::fopen(file.string().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<logread::RunReport> runs;
    // ExplainLog calls the callback once per run it finds. The file holds only the start line
    // CheckRow writes and the one procedure, so exactly one run is expected.
    const logread::FileReport report =
        logread::ExplainLog(f, [&](const logread::RunReport& run) { runs.push_back(run); });
    std::fclose(f);
    // No remarks means the reader found nothing it could not place in the file.
    EXPECT_TRUE(logread::FileRemarks(report).empty());
    ASSERT_EQ(runs.size(), 1u);
    const logread::RunReport& run = runs.front();
    const std::string summary = logread::SummaryLine(run);
    // A substring test. Some explained texts are only the start of a clause, for example "(12
    // bytes", so a summary that goes on past them still matches.
    EXPECT_NE(summary.find(row.explained), std::string::npos) << summary;
    using logread::Procedure;
    // When the device is not found the log does not show which procedure was meant, so both runs
    // expect Unknown.
    const Procedure procedure = row.outcome == Outcome::NotFound ? Procedure::Unknown
                                : row.run == Run::Update         ? Procedure::Update
                                                                 : Procedure::DeviceInfo;
    EXPECT_EQ(run.procedure, procedure) << summary;
    switch (row.outcome) {
        case Outcome::Success:
        case Outcome::StageOneOnly:
        case Outcome::InfoShown:
            EXPECT_EQ(run.outcome, logread::Outcome::Succeeded) << summary;
            // The st-only flag must be set for StageOneOnly and clear for full success and for
            // device info.
            EXPECT_EQ(run.stOnly, row.outcome == Outcome::StageOneOnly) << summary;
            break;
        case Outcome::Failure:
        case Outcome::InfoFailed:
            EXPECT_EQ(run.outcome, logread::Outcome::Failed) << summary;
            break;
        case Outcome::NotFound:
            EXPECT_EQ(run.outcome, logread::Outcome::DeviceNotFound) << summary;
            break;
    }
}

// The whole row: set up, run to the end, then check the log explanation, the statuses, the log
// order and absences, the buttons, the channel, the request count, and finally the
// outcome-specific end state.
void CheckRow(const Row& row) {
    RowRig rig(row);
    // As the front ends do before a procedure can start.
    WriteLog(u"ZOLT Update " + WideText(VersionText) + u" start");
    // ASSERT, because every later check would read state the still-running thread is changing.
    ASSERT_TRUE(rig.RunOnWorker(row.run)) << "the procedure did not end";
    CheckExplained(row, rig.log.file());
    // Taken after the run has ended, so it holds every line the procedure logged.
    const Lines lines = rig.capture.Lines();
    const auto& window = rig.window;

    // Compared whole and in order, so an extra, absent or reordered status fails the row.
    EXPECT_EQ(window.DistinctStatuses(), row.statuses);
    const std::string missing = MissingInOrder(lines, row.log);
    EXPECT_TRUE(missing.empty()) << "log line missing or out of order: " << missing;
    // The patterns use the same single-'*' rule as the ordered list. A line that matches anywhere
    // fails the row.
    for (const auto& pattern : row.absent) {
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return Matches(l, pattern); }))
            << "log line that must not be there: " << pattern;
    }

    // The buttons: disabled first, enabled again last, once each.
    ASSERT_FALSE(window.ops.empty());
    // A single disable first and a single enable last, so the buttons are never enabled while the
    // procedure still runs and never left disabled.
    EXPECT_EQ(window.ops.front(), "disable");
    EXPECT_EQ(window.ops.back(), "enable");
    EXPECT_EQ(std::count(window.ops.begin(), window.ops.end(), "disable"), 1);
    EXPECT_EQ(std::count(window.ops.begin(), window.ops.end(), "enable"), 1);
    // The channel: closed, with no handle left behind.
    EXPECT_FALSE(rig.device.HandleOpen());
    // Rows that leave requests at -1 skip this check.
    if (row.requests >= 0) {
        EXPECT_EQ(static_cast<int>(rig.server.Requests().size()), row.requests);
    }

    // The blocks as the simulated device received them, per part. The success cases compare them
    // with the served firmware byte for byte.
    const auto stBlocks = rig.device.ReceivedBlocks(Part::St);
    const auto jBlocks = rig.device.ReceivedBlocks(Part::J2534);
    // A result of 0 is taken as accepted. An empty list also passes, so for StageOneOnly the j2534
    // results add nothing; jBlocks.empty() checks that part instead.
    const auto allAccepted = [](const std::vector<uint8_t>& results) {
        return std::all_of(results.begin(), results.end(), [](uint8_t r) { return r == 0; });
    };
    // Counts over every status set, not only the distinct ones, so a success shown at any point
    // counts.
    const bool successShown =
        std::count(window.statuses.begin(), window.statuses.end(), std::string(Succeeded)) > 0;
    switch (row.outcome) {
        case Outcome::Success:
            EXPECT_EQ(stBlocks, sim::DemoFirmware(sim::RequestStFirmware, StBlocks, BlockSize));
            EXPECT_EQ(jBlocks,
                      sim::DemoFirmware(sim::RequestJ2534Firmware, J2534Blocks, BlockSize));
            EXPECT_TRUE(allAccepted(rig.device.BlockResults(Part::St)));
            EXPECT_TRUE(allAccepted(rig.device.BlockResults(Part::J2534)));
            // Two tones for a success, both for a full update and for the st part alone.
            EXPECT_EQ(rig.tone.played.size(), 2u);
            // The bar ends at 0 after a success as well as after a failure.
            EXPECT_EQ(window.progress, 0);
            break;
        case Outcome::StageOneOnly:
            EXPECT_EQ(stBlocks, sim::DemoFirmware(sim::RequestStFirmware, StBlocks, BlockSize));
            EXPECT_TRUE(allAccepted(rig.device.BlockResults(Part::St)));
            EXPECT_TRUE(jBlocks.empty());
            EXPECT_EQ(rig.tone.played.size(), 2u);
            EXPECT_EQ(window.progress, 0);
            break;
        case Outcome::Failure:
            EXPECT_FALSE(successShown);
            EXPECT_TRUE(rig.tone.played.empty());
            // The last status must be the failure text, even when a fail code such as "Update fail
            // (01) " came before it.
            EXPECT_EQ(window.statuses.back(), Failed);
            EXPECT_EQ(window.progress, 0);  // run down to empty
            ASSERT_FALSE(window.positions.empty());
            // The bar must have moved, and its last position must be 0.
            EXPECT_EQ(window.positions.back(), 0);
            break;
        case Outcome::NotFound:
            EXPECT_TRUE(window.positions.empty());
            EXPECT_TRUE(stBlocks.empty());
            // Not a single transfer reached the device.
            EXPECT_EQ(rig.device.Stats().transfers, 0u);
            break;
        case Outcome::InfoShown:
            // The reference server's reply text must reach the information box; it is converted to
            // UTF-8 to search and to print.
            EXPECT_NE(ToUtf8(window.info).find("ZOLT reference update server"), std::string::npos)
                << ToUtf8(window.info);
            EXPECT_TRUE(window.positions.empty());
            break;
        case Outcome::InfoFailed:
            EXPECT_TRUE(window.info.empty());
            // No "info:" operation may reach the window, so a failed info request shows nothing in
            // the box.
            EXPECT_EQ(
                std::count_if(window.ops.begin(), window.ops.end(),
                              [](const std::string& op) { return op.rfind("info:", 0) == 0; }),
                0);
            break;
    }
    // Applies on top of the outcome checks: neither a device info run nor a device that was never
    // found may show success or sound a tone.
    if (row.run == Run::DeviceInfo || row.outcome == Outcome::NotFound) {
        EXPECT_FALSE(successShown);
        EXPECT_TRUE(rig.tone.played.empty());
    }
}

// gtest calls this to print a parameter in failure messages, so a failing row shows its name
// instead of its raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// Each test gets a Row as its parameter.
class FaultMatrix : public ::testing::TestWithParam<Row> {};

// One test per row, via ValuesIn(Matrix()).
TEST_P(FaultMatrix, EndsAsItShould) {
    CheckRow(GetParam());
}

// Each row is a test of its own, named after the fault.
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    // Builds a test name from the row name: letters and digits are kept, a space or hyphen starts
    // a new capitalised word, and every other character is dropped. "one-byte payload as a j2534
    // block's answer" becomes "OneBytePayloadAsAJ2534BlocksAnswer", and "20,000,000" becomes
    // "20000000". Two rows whose names differ only in dropped characters would produce the same
    // test name.
    std::string name;
    bool upper = true;
    for (const char c : std::string(info.param.name)) {
        // The cast to unsigned char keeps a negative char value out of isalnum and toupper, whose
        // behaviour is undefined for it.
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                 : c);
            upper = false;
        } else if (c == ' ' || c == '-') {
            upper = true;
        }
    }
    return name;
}

// The prefix Rows and the names from RowName give tests named
// Rows/FaultMatrix.EndsAsItShould/<RowName>.
INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(Matrix()), RowName);

}  // namespace
}  // namespace zolt
