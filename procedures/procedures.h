// The two worker procedures behind the window's buttons. Each runs from start to end on a worker
// thread of its own and reports to the user only through the window operations.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/communication_ft32.h"
#include "device/d2xx.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "platform/tone.h"
#include "procedures/update_window.h"
#include "protocol/device_commands.h"
#include "server/exchange_records.h"
#include "server/record_list.h"
#include "server/server_connection.h"

namespace zolt {

class BlockObserver;

// What a run talks to: the driver layer, the clock for pauses and waits, the tone for the success
// beeps, the system (computer name) and the update server, reached through the system's sockets
// unless others are given.
struct ProcedureContext {
    D2xxDriver& driver;
    Clock& clock;
    Tone& tone;
    SystemInfo& system;
    ServerEndpoint server;
    Sockets* sockets = nullptr;
    // When given and set, an update stops after the block in flight, as a failure, with Reset00
    // where the run would call it and the channel closed.
    const std::atomic<bool>* stop = nullptr;
    // Which interface the run's channel opens, and the latency its reset sequences leave.
    ChannelChoice channel = {};
    // When given, told of each firmware block.
    BlockObserver* blocks = nullptr;
    // The reply's area and record list; smaller in the fuzzers.
    int32_t replyAreaSize = ReplyAreaSize;
    int32_t replySlots = RecordList::ReplySlots;
};

enum class RunResult {
    Success,
    StOnlyUpdated,  // the st blocks went in, but without a full st identification the j2534
                    // part was not updated
    Failed,
    DeviceNotFound,
    Interrupted,
};

// Told how far the block loop of a stage has got: `done` blocks of `count` answered (0 as the
// loop begins), `bytes` the bytes of the blocks answered so far in the stage. For the figures a
// console shows beside its bar; the window operations stay as they are.
class BlockObserver {
  public:
    virtual ~BlockObserver() = default;
    virtual void BlocksDone(Part part, int32_t done, int32_t count, uint64_t bytes) = 0;
};

// How long the interface has to answer a firmware block.
inline constexpr uint32_t BlockAnswerTimeoutMs = 20'000;

// What went wrong (or, for StOnlyUpdated, what kept the j2534 part out).
enum class FailureKind {
    None,
    Exchange,   // the exchange with the server failed: the exchange's report tells how
    NoRecords,  // the server answered with no record
    Block,      // a block's answer was missing or refused: the device cause tells how
    Command,    // a device command failed: the device cause tells which and how
    NoMemory,   // the reply list could not be set up: the server was not asked
};

// Where in a stage's block loop the run stood.
struct BlockPlace {
    int32_t index = 0;      // 0-based: the block refused, or the last one answered
    int32_t count = 0;      // blocks in the stage
    bool inFlight = false;  // whether the block loop had begun
};

// The cause of a failure as it rose: what failed, in which part and where, with the report of the
// layer that failed (the exchange's, or the channel's with the block's answer for a block).
struct RunFailure {
    FailureKind kind = FailureKind::None;
    Part part = Part::St;
    ExchangeReport exchange;  // of the last exchange run
    DeviceCause device;       // Command: the command's cause; Block: the block's write and answer
    BlockPlace block;
};

// How a run ended, and why when it did not succeed.
struct RunOutcome {
    RunResult result = RunResult::Failed;
    RunFailure failure;
};

// "Device Info": identify the interface, ask the server, show its text.
RunOutcome DeviceInfoThread(UpdateWindow& window, const ProcedureContext& context);

// "Update": both stages, the st part then the j2534 part. The window shows the designed texts;
// the outcome says how it ended.
RunOutcome UpdateThread(UpdateWindow& window, const ProcedureContext& context);

}  // namespace zolt
