#include "procedures/procedures.h"

#include <algorithm>
#include <memory>

#include "device/communication_ft32.h"
#include "log/log.h"
#include "protocol/log_texts.h"
#include "protocol/record_wire.h"
#include "server/exchange_records.h"
#include "server/record_list.h"

namespace zolt {

namespace {

constexpr uint32_t RefreshIntervalMs = 1'000;
constexpr uint32_t NoBlockPauseMs = 1'500;

// Appends one record to a request list, bounded by the slot's capacity.
void AddRecord(RecordList& list, int32_t& count, const uint8_t* data, int32_t length) {
    if (count >= list.SlotCount() || length < 0 || length > list.SlotCapacity()) {
        return;
    }
    std::copy(data, data + length, list.Slot(count));
    list.lengths[count] = length;
    ++count;
}

int32_t StartRequest(RecordList& list, uint8_t code) {
    int32_t count = 0;
    const uint8_t record[2] = {RequestMarker, code};
    AddRecord(list, count, record, 2);
    return count;
}

// Reads the chip identifier and then the info record of the part the interface answers for,
// adding each to the request as it succeeds. Returns the status of the last command run; the
// channel's LastCause() says why it failed.
uint32_t AddIdentification(CCommunicationFT32& channel, RecordList& request, int32_t& count) {
    uint8_t chipId[ChipIdSize] = {};
    uint32_t status = channel.GetChipId(chipId);
    if (status != 0) {
        return status;
    }
    AddRecord(request, count, chipId, ChipIdSize);
    uint8_t info[InfoRecordSize] = {};
    status = channel.GetDeviceInfo(info);
    if (status == 0) {
        AddRecord(request, count, info, InfoRecordSize);
    }
    return status;
}

// Reset1A and the st identification.
uint32_t IdentifySt(CCommunicationFT32& channel, RecordList& request, int32_t& count) {
    const uint32_t reset = channel.Reset1A();
    return reset != 0 ? reset : AddIdentification(channel, request, count);
}

// Why a block's answer was refused: its write failed (the interface had gone), no whole answer
// came, or the answer came and the stage's rule refused it.
DeviceCause BlockCause(uint32_t written, uint32_t read, const uint8_t* answer, uint32_t length) {
    DeviceCause cause{"block"};
    if (length == 0 && written != 0) {
        cause.step = DeviceStep::Send;
        cause.status = written;
    } else if (length == 0 && read != 0) {
        cause.step = DeviceStep::Reply;
        cause.status = read;
    } else {
        cause.step = DeviceStep::Check;
        cause.status = read;
        cause.length = length;
        std::copy(answer, answer + std::min<std::size_t>(length, cause.payload.size()),
                  cause.payload.begin());
    }
    return cause;
}

struct StageParameters {
    Part part;
    uint8_t requestCode;
    const char16_t* askingText;  // shown before the exchange; null: the text stays
    const char16_t* noBlockText;
    int32_t base;
    int32_t span;
    const char16_t* refreshText;
    bool (*accept)(const uint8_t*, uint32_t);
    const char16_t* finishingText;  // shown before the closing Reset00; null: none
};

constexpr StageParameters Stage1{Part::St,
                                 RequestStFirmware,
                                 nullptr,
                                 u"Update fail (01) ",
                                 0,
                                 80,
                                 u"Updating, please wait ...",
                                 AcceptStage1Answer,
                                 nullptr};
constexpr StageParameters Stage2{Part::J2534,
                                 RequestJ2534Firmware,
                                 u"Prepare update",
                                 u"Update fail (02)",
                                 80,
                                 20,
                                 u"Updating..",
                                 AcceptStage2Answer,
                                 u"Finishing update, please wait..."};

// True once a stop was asked for; the first time, logs where the update stops.
bool StopAsked(const ProcedureContext& context, RunOutcome& outcome, const WideText& where) {
    if (context.stop == nullptr || !context.stop->load()) {
        return false;
    }
    if (outcome.result != RunResult::Interrupted) {
        outcome.result = RunResult::Interrupted;
        WriteLog(WideText(log_text::Interrupted.Wide()) + where);
    }
    return true;
}

// Writes every block of the reply to the interface and checks each answer. True when all n
// answers were accepted; false at the first rejected answer, when there is no block, or when a
// stop was asked for (checked before each block, so a block in flight always gets its answer).
bool RunBlockLoop(UpdateWindow& window, CCommunicationFT32& channel,
                  const ProcedureContext& context, const RecordList& reply,
                  const StageParameters& stage, RunOutcome& outcome) {
    Clock& clock = context.clock;
    uint32_t refreshTime = clock.TickCount();
    const int32_t n = reply.count;
    if (n <= 0) {
        return false;
    }
    BlockPlace& place = outcome.failure.block;
    place = {-1, n, true};
    uint64_t bytes = 0;
    if (context.blocks != nullptr) {
        context.blocks->BlocksDone(stage.part, 0, n, 0);
    }
    for (int32_t i = 0; i < n; ++i) {
        if (StopAsked(context, outcome,
                      u"after block " + IntToText(i) + u" of " + IntToText(n) + u" of the " +
                          PartWideText(stage.part) + u" part")) {
            return false;
        }
        // Not consulted for the way on: a block whose write failed is refused when no answer
        // comes. Kept for the reason only.
        const uint32_t written =
            channel.WriteFrame(reply.Slot(i), static_cast<uint32_t>(reply.lengths[i]));
        // 64-bit product: span × i stays exact for any count the list can hold.
        window.SetProgress(stage.base + static_cast<int32_t>((int64_t{stage.span} * i) / n));
        if (i >= 2 && TicksSince(clock.TickCount(), refreshTime) > RefreshIntervalMs) {
            window.SetStatusText(stage.refreshText);
            refreshTime = clock.TickCount();
        }
        uint8_t answer[BlockAnswerAreaSize] = {};
        uint32_t answerLength = 0;
        const uint32_t read =
            channel.ReadFrame(answer, BlockAnswerAreaSize, answerLength, BlockAnswerTimeoutMs);
        place.index = i;
        bytes += static_cast<uint64_t>(std::max<int32_t>(reply.lengths[i], 0));
        if (context.blocks != nullptr) {
            context.blocks->BlocksDone(stage.part, i + 1, n, bytes);
        }
        if (!stage.accept(answer, answerLength)) {
            outcome.failure.kind = FailureKind::Block;
            outcome.failure.device = BlockCause(written, read, answer, answerLength);
            return false;
        }
    }
    return true;
}

void SuccessEnding(UpdateWindow& window, const ProcedureContext& context) {
    window.SetProgress(0);
    window.SetStatusText(u"Update success");
    context.tone.Beep(600, 200);
    context.clock.Sleep(200);
    context.tone.Beep(600, 200);
}

void FailureEnding(UpdateWindow& window, Clock& clock) {
    for (int32_t k = window.GetProgress(); k >= 0; --k) {
        clock.Sleep(5);
        window.SetProgress(k);
        window.SetStatusText(u"Update failed.");
    }
}

// Creates the run's channel and opens it (retrying for up to 10 s). When no device opens, closes
// and releases the channel, says "Device not found" and returns null.
std::unique_ptr<CCommunicationFT32> OpenChannel(UpdateWindow& window,
                                                const ProcedureContext& context) {
    auto channel =
        std::make_unique<CCommunicationFT32>(context.driver, context.clock, context.channel);
    if (channel->Open() != 0) {
        channel->Close();
        window.SetStatusText(u"Device not found");
        return nullptr;
    }
    return channel;
}

void Exchange(const ProcedureContext& context, RecordList& request, int32_t count,
              RecordList& reply, RunOutcome& outcome) {
    if (!reply.Allocated()) {
        // Without room for the reply the server is not asked: the run goes on as after an
        // exchange that brought nothing.
        WriteLog(log_text::NoMemoryForReplyList.Wide());
        outcome.failure.kind = FailureKind::NoMemory;
        return;
    }
    Sockets& sockets = context.sockets != nullptr ? *context.sockets : SystemSockets();
    ExchangeRecords(request, count, reply, context.server, context.system, sockets,
                    &outcome.failure.exchange, context.replyAreaSize);
    if (reply.count <= 0) {
        outcome.failure.kind =
            outcome.failure.exchange.result != 0 ? FailureKind::Exchange : FailureKind::NoRecords;
    }
}

// One stage after its identification: asks the server for the part's blocks, writes them, and
// ends with Reset00. True when every block was accepted.
bool RunStage(UpdateWindow& window, CCommunicationFT32& channel, const ProcedureContext& context,
              const StageParameters& stage, RecordList& request, int32_t count,
              RunOutcome& outcome) {
    outcome.failure.part = stage.part;
    outcome.failure.block.inFlight = false;
    bool accepted = false;
    {
        RecordList reply(context.replySlots, RecordList::ReplySlotCapacity);
        if (!StopAsked(
                context, outcome,
                WideText(u"before asking for the ") + PartWideText(stage.part) + u" firmware")) {
            if (stage.askingText != nullptr) {
                window.SetStatusText(stage.askingText);
            }
            Exchange(context, request, count, reply, outcome);
            if (reply.count > 0) {
                window.SetStatusText(u"Updating..");
            } else {
                window.SetStatusText(stage.noBlockText);
                context.clock.Sleep(NoBlockPauseMs);
            }
            accepted = RunBlockLoop(window, channel, context, reply, stage, outcome);
        }
        if (stage.finishingText != nullptr) {
            window.SetStatusText(stage.finishingText);
        }
        channel.Reset00();
    }
    return accepted;
}

}  // namespace

RunOutcome DeviceInfoThread(UpdateWindow& window, const ProcedureContext& context) {
    RunOutcome outcome;
    window.EnableActions(false);
    window.SetStatusText(u"Get device info...");

    auto channel = OpenChannel(window, context);
    if (!channel) {
        window.EnableActions(true);
        outcome.result = RunResult::DeviceNotFound;
        return outcome;
    }

    {
        RecordList request(RecordList::RequestSlots, RecordList::RequestSlotCapacity);
        int32_t count = StartRequest(request, RequestDeviceInfo);
        if (channel->Reset1A() == 0) {
            AddIdentification(*channel, request, count);
        }
        channel->Reset00();

        RecordList reply(context.replySlots, RecordList::ReplySlotCapacity);
        Exchange(context, request, count, reply, outcome);
        if (reply.count > 0) {
            window.SetStatusText(u"");
            window.SetInfoText(NarrowToWide(reinterpret_cast<const char*>(reply.Slot(0)),
                                            static_cast<std::size_t>(reply.lengths[0])));
            outcome.result = RunResult::Success;
        } else {
            window.SetStatusText(u"Get device info failed.");
        }
    }

    channel->Close();
    channel.reset();
    window.EnableActions(true);
    return outcome;
}

RunOutcome UpdateThread(UpdateWindow& window, const ProcedureContext& context) {
    RunOutcome outcome;
    Clock& clock = context.clock;
    window.EnableActions(false);
    window.SetStatusText(u"Prepare for updating, please wait ...");

    auto channel = OpenChannel(window, context);
    if (!channel) {
        window.EnableActions(true);
        outcome.result = RunResult::DeviceNotFound;
        return outcome;
    }

    bool success = false;
    {
        RecordList request(RecordList::RequestSlots, RecordList::RequestSlotCapacity);
        int32_t count = StartRequest(request, Stage1.requestCode);
        const uint32_t identification = IdentifySt(*channel, request, count);
        const DeviceCause stCause = channel->LastCause();  // before the stage's own commands
        const bool stage1 = RunStage(window, *channel, context, Stage1, request, count, outcome);

        if (identification != 0 || !stage1) {
            // Without a full st identification stage 2 does not run; the blocks decide.
            success = stage1;
            if (stage1) {
                outcome.failure.kind = FailureKind::Command;
                outcome.failure.part = Part::St;
                outcome.failure.device = stCause;
            }
        } else if (!StopAsked(context, outcome, u"before the j2534 part")) {
            // Stage 2: the j2534 part, behind the st identification read afresh.
            RecordList request2(RecordList::RequestSlots, RecordList::RequestSlotCapacity);
            count = StartRequest(request2, Stage2.requestCode);
            IdentifySt(*channel, request2, count);
            clock.Sleep(2'000);
            const uint32_t reset2B = channel->Reset2B();
            clock.Sleep(1'000);

            const uint32_t j2534 =
                reset2B != 0 ? reset2B : AddIdentification(*channel, request2, count);
            if (j2534 != 0) {
                // Without the j2534 identification: the failure ending, without Reset00.
                outcome.failure.kind = FailureKind::Command;
                outcome.failure.part = Part::J2534;
                outcome.failure.device = channel->LastCause();
            } else {
                success = RunStage(window, *channel, context, Stage2, request2, count, outcome);
            }
        }
    }

    if (success) {
        SuccessEnding(window, context);
        outcome.result = outcome.failure.kind == FailureKind::Command ? RunResult::StOnlyUpdated
                                                                      : RunResult::Success;
    } else {
        FailureEnding(window, clock);
        if (outcome.result != RunResult::Interrupted) {
            outcome.result = RunResult::Failed;
        }
    }

    channel->Close();
    channel.reset();
    window.EnableActions(true);
    return outcome;
}

}  // namespace zolt
