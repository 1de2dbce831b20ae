/*
 * Plays a serial device behind the D2xx driver calls. Write feeds bytes one at a time into
 * ReceiveLocked, which gathers them into frames by their little-endian length field and hands each
 * finished frame to the reset, command-request or firmware-block handler. Every answer passes
 * through ReplyLocked, which applies the first matching fault rule (FaultedReply) and queues the
 * bytes in ReplyQueue, each stamped with the time it becomes readable. GetStatus and Read see only
 * bytes whose time has come, and all time comes from NowNsLocked, which also performs any
 * scheduled plug-in. Public calls take mutex_; the helpers named Locked expect it already held.
 */
#include "sim/interface/simulated_interface.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "protocol/device_frame.h"

namespace zolt::sim {
namespace {

// Ten bit times (start, 8 data, stop) at 115,200 baud.
constexpr uint64_t ByteNs = 86'806;
constexpr uint64_t NsPerMs = 1'000'000;

// Result bytes a block reply carries: 0x01 for a frame that failed to parse, 0x02 for the block
// named by rejectBlock.
constexpr uint8_t ResultBadCheck = 0x01;
constexpr uint8_t ResultRejected = 0x02;
constexpr std::size_t InfoDataSize = 48;

// Slot in the two-element blocks_ and results_ arrays: St is 0, and every other part is 1.
std::size_t Index(Part part) {
    return part == Part::St ? 0 : 1;
}
// The enum's own value, Any 0 through Block 4, which matches the five counters in requestCounts_.
std::size_t Index(Request request) {
    return static_cast<std::size_t>(request);
}

// Copies at most 48 bytes of the text and zero-fills the rest. "ZOLT st firmware 2.4.1" gives 22
// text bytes followed by 26 zeros, and a longer text is cut off without a terminator.
std::vector<uint8_t> InfoBlock(const char* text) {
    std::vector<uint8_t> info(InfoDataSize, 0);
    const std::size_t n = std::min(std::strlen(text), InfoDataSize);
    std::memcpy(info.data(), text, n);
    return info;
}

// The reply to a request as the fault leaves it; empty for no reply.
std::vector<uint8_t> FaultedReply(std::vector<uint8_t> payload, const FaultRule* rule,
                                  const SimulatedInterfaceOptions& options) {
    // Capped first, so that every case below can still build a frame from it.
    if (payload.size() > MaxFramePayload) {
        payload.resize(MaxFramePayload);
    }
    // With no matching rule, the reply is the well-formed frame.
    if (rule == nullptr) {
        return BuildDeviceFrame(payload);
    }
    switch (rule->fault) {
        case Fault::Silent:
            return {};
        case Fault::WrongCommandCode:
            if (!payload.empty()) {
                // An empty payload has no code byte and stays as it is.
                payload[0] ^= 0xFF;
            }
            return BuildDeviceFrame(payload);
        case Fault::WrongResultByte:
            // Adds a result byte if there is none; a result that is already non-zero is kept as
            // is.
            if (payload.size() < 2) {
                payload.resize(2, 0);
            }
            if (payload[1] == 0) {
                payload[1] = 0x01;
            }
            return BuildDeviceFrame(payload);
        case Fault::WrongCheckByte: {
            // Built whole, then only the final check byte is flipped.
            auto frame = BuildDeviceFrame(payload);
            frame.back() ^= 0xFF;
            return frame;
        }
        case Fault::ShortPayload:
            // The frame is rebuilt after the byte is dropped, so its lengths and check byte agree
            // with the shorter payload.
            if (!payload.empty()) {
                payload.pop_back();
            }
            return BuildDeviceFrame(payload);
        case Fault::ExtraBytes: {
            auto frame = BuildDeviceFrame(payload);
            // Appended to the same vector, so the extra bytes are queued and timed as part of the
            // reply.
            frame.insert(frame.end(), {0xEE, 0xEE, 0xEE});
            return frame;
        }
        case Fault::ShortFrame: {
            // The length is clamped to 2..4 and written into byte 0 of the frame itself. A
            // shortFrameLength of 3 gives {03, 00, code}, and 9 gives the full four bytes.
            const uint32_t length = std::clamp<uint32_t>(options.shortFrameLength, 2, 4);
            std::vector<uint8_t> frame = {static_cast<uint8_t>(length), 0x00,
                                          payload.empty() ? uint8_t{0} : payload[0], 0x00};
            frame.resize(length);
            return frame;
        }
        case Fault::FrameLengthZero:
        case Fault::FrameLengthOne: {
            auto frame = BuildDeviceFrame(payload);
            // Bytes 0 and 1 are the frame-length field. The check byte is not recomputed after
            // they change.
            frame[0] = rule->fault == Fault::FrameLengthZero ? 0 : 1;
            frame[1] = 0;
            return frame;
        }
        case Fault::PayloadPastFrame: {
            auto frame = BuildDeviceFrame(payload);
            // Payload-length field in bytes 2-3, little-endian. A 10-byte payload claims 11. The
            // check byte is then recomputed over everything before it, so the length mismatch is
            // the only flaw.
            const std::size_t claimed = payload.size() + 1;
            frame[2] = static_cast<uint8_t>(claimed & 0xFF);
            frame[3] = static_cast<uint8_t>((claimed >> 8) & 0xFF);
            frame.back() = FrameCheckByte(std::span(frame).first(frame.size() - 1));
            return frame;
        }
        case Fault::OverLongFrame: {
            // The total is at least the real frame and at most the largest buildable one. A
            // requested size smaller than the real frame leaves the frame unpadded.
            const std::size_t total =
                std::clamp<std::size_t>(options.overLongFrameSize, payload.size() + FrameOverhead,
                                        MaxFramePayload + FrameOverhead);
            // Zero padding brings the payload up to the chosen total.
            payload.resize(total - FrameOverhead, 0);
            return BuildDeviceFrame(payload);
        }
        case Fault::Raw:
            // Sent verbatim. An empty raw queues nothing, the same as Silent.
            return rule->raw;
    }
    // Reached only for a Fault value that none of the cases above name.
    return BuildDeviceFrame(payload);
}

}  // namespace

// St gets one fixed identity, and every other part gets the other.
PartIdentity DemoIdentity(Part part) {
    PartIdentity identity;
    if (part == Part::St) {
        identity.chipId = {0x53, 0x54, 0x32, 0x30, 0x19, 0x07, 0x21, 0x01};
        identity.info = InfoBlock("ZOLT st firmware 2.4.1");
    } else {
        identity.chipId = {0x4A, 0x32, 0x35, 0x33, 0x34, 0x11, 0x08, 0x02};
        identity.info = InfoBlock("ZOLT j2534 firmware 1.3.0");
    }
    return identity;
}

// Only the timing differs from the option defaults.
SimulatedInterfaceOptions DemoInterfaceOptions() {
    SimulatedInterfaceOptions options;
    options.timing = Timing::LineRate;
    return options;
}

SimulatedInterface::SimulatedInterface(Clock& clock, SimulatedInterfaceOptions options)
    : clock_(&clock), options_(std::move(options)) {
    // Handles are counted from firstHandle, and the tick and fine-counter baselines make elapsed
    // time start at construction.
    nextHandle_ = options_.firstHandle;
    lastTick_ = clock_->TickCount();
    if (options_.fineTime != nullptr) {
        fineStart_ = options_.fineTime->CounterValue();
    }
    plugged_ = options_.attached;
    // attachAtMs is honoured only when the device does not start attached.
    if (!plugged_ && options_.attachAtMs) {
        plugAtMs_ = *options_.attachAtMs;
    }
}

// Adds the ticks since the last call into the 64-bit elapsedMs_ and performs a due plug-in; the
// plug-in follows milliseconds even when fineTime is set. With a fine counter, the time is counts
// × 1e9 / frequency: 1,500,000 counts at 10 MHz gives 150,000,000 ns. A non-positive frequency, or
// a counter behind its start, falls back to elapsedMs_ × 1,000,000.
uint64_t SimulatedInterface::NowNsLocked() {
    const uint32_t tick = clock_->TickCount();
    elapsedMs_ += TicksSince(tick, lastTick_);
    lastTick_ = tick;
    if (plugAtMs_ && elapsedMs_ >= *plugAtMs_) {
        plugged_ = true;
        plugAtMs_.reset();
    }
    if (PreciseTime* fine = options_.fineTime; fine != nullptr) {
        const int64_t frequency = fine->CounterFrequency();
        const int64_t ticks = fine->CounterValue() - fineStart_;
        if (frequency > 0 && ticks >= 0) {
            return static_cast<uint64_t>(static_cast<long double>(ticks) * 1e9L /
                                         static_cast<long double>(frequency));
        }
    }
    return elapsedMs_ * NsPerMs;
}

// Called only to advance time and any scheduled plug-in; the time itself is discarded.
void SimulatedInterface::RefreshLocked() {
    NowNsLocked();
}

// Drops a half-received frame, every queued reply byte and any restart in progress. The line-free
// and last-ready times are not reset.
void SimulatedInterface::PurgeLocked() {
    input_.clear();
    pending_.Clear();
    restartUntilNs_ = 0;
}

// Any scheduled plug-in is cancelled, and a replug is counted from elapsedMs_ as of the last
// refresh. The open handle becomes stale, so its calls fail with FT_IO_ERROR until it is closed.
void SimulatedInterface::UnplugLocked() {
    plugged_ = false;
    plugAtMs_.reset();
    if (options_.replugAfterMs) {
        plugAtMs_ = elapsedMs_ + *options_.replugAfterMs;
    }
    if (openHandle_ != 0) {
        staleHandles_.push_back(openHandle_);
        openHandle_ = 0;
    }
    PurgeLocked();
}

SimulatedInterface::HandleState SimulatedInterface::StateOf(FT_HANDLE handle) const {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    // Zero never counts as a handle, even though openHandle_ holds 0 when nothing is open.
    if (value != 0 && value == openHandle_) {
        return HandleState::Open;
    }
    if (value != 0 &&
        std::find(staleHandles_.begin(), staleHandles_.end(), value) != staleHandles_.end()) {
        return HandleState::Stale;
    }
    return HandleState::Unknown;
}

FT_STATUS SimulatedInterface::CheckHandleLocked(FT_HANDLE handle) const {
    switch (StateOf(handle)) {
        case HandleState::Open:
            return FT_OK;
        case HandleState::Stale:
            return FT_IO_ERROR;  // unplugged under the handle
        case HandleState::Unknown:
            break;
    }
    return FT_INVALID_HANDLE;
}

// The call is counted even when it fails on a null pointer. The count is 1 while plugged,
// otherwise 0.
FT_STATUS SimulatedInterface::ListDevices(uint32_t* count) {
    std::lock_guard lock(mutex_);
    RefreshLocked();
    ++stats_.listCalls;
    if (count == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    *count = plugged_ ? 1 : 0;
    return FT_OK;
}

FT_STATUS SimulatedInterface::OpenEx(const char* description, FT_HANDLE* handle) {
    return OpenMatching(description, false, handle);
}

FT_STATUS SimulatedInterface::OpenBySerial(const char* serial, FT_HANDLE* handle) {
    return OpenMatching(serial, true, handle);
}

FT_STATUS SimulatedInterface::OpenMatching(const char* wanted, bool bySerial, FT_HANDLE* handle) {
    std::lock_guard lock(mutex_);
    RefreshLocked();
    // Counted before the argument checks, so failing calls are counted too.
    ++(bySerial ? stats_.serialOpens : stats_.openCalls);
    if (wanted == nullptr || handle == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    // An exact string comparison against the serial or the description. A device that does not
    // match reports not-found, never permission.
    if (!plugged_ || (bySerial ? options_.serial : options_.description) != wanted) {
        return FT_DEVICE_NOT_FOUND;
    }
    if (options_.permissionDenied) {
        // This is the only place lastOpenProblem_ is set.
        lastOpenProblem_ = OpenProblem::Permission;
        return FT_DEVICE_NOT_OPENED;
    }
    // A second open returns the handle already open and does not purge the buffers.
    if (openHandle_ != 0) {
        ++stats_.reopens;
        *handle = reinterpret_cast<FT_HANDLE>(openHandle_);
        return FT_OK;
    }
    // New handles step by 0x10 from firstHandle: 0x5A100, then 0x5A110. Because handles are never
    // reused, a stale handle can never equal a new one.
    openHandle_ = nextHandle_;
    nextHandle_ += 0x10;
    PurgeLocked();  // opening resets the chip's buffers
    ++stats_.opens;
    stats_.openedDescription = options_.description;
    *handle = reinterpret_cast<FT_HANDLE>(openHandle_);
    return FT_OK;
}

FT_STATUS SimulatedInterface::SetBaudRate(FT_HANDLE handle, uint32_t baud) {
    std::lock_guard lock(mutex_);
    RefreshLocked();
    if (const FT_STATUS status = CheckHandleLocked(handle); status != FT_OK) {
        return status;
    }
    // Settings are only recorded for Stats; they have no effect on timing, which always uses
    // ByteNs.
    stats_.line.baudRate = baud;
    stats_.line.baudSet = true;
    return FT_OK;
}

FT_STATUS SimulatedInterface::SetDataCharacteristics(FT_HANDLE handle, uint8_t bits, uint8_t stop,
                                                     uint8_t parity) {
    std::lock_guard lock(mutex_);
    RefreshLocked();
    if (const FT_STATUS status = CheckHandleLocked(handle); status != FT_OK) {
        return status;
    }
    stats_.line.dataBits = bits;
    stats_.line.stopBits = stop;
    stats_.line.parity = parity;
    stats_.line.formatSet = true;
    return FT_OK;
}

FT_STATUS SimulatedInterface::SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
    std::lock_guard lock(mutex_);
    RefreshLocked();
    if (const FT_STATUS status = CheckHandleLocked(handle); status != FT_OK) {
        return status;
    }
    // Every call is appended, repeats included.
    stats_.latencyValues.push_back(ms);
    return FT_OK;
}

FT_STATUS SimulatedInterface::Write(FT_HANDLE handle, const void* data, uint32_t size,
                                    uint32_t* written) {
    std::lock_guard lock(mutex_);
    // One timestamp serves the whole write.
    const uint64_t now = NowNsLocked();
    if (written != nullptr) {
        *written = 0;
    }
    // A handle foreign to this interface returns here, before the write is counted.
    if (StateOf(handle) == HandleState::Unknown) {
        return FT_INVALID_HANDLE;
    }
    ++stats_.transfers;
    // The unplug comes after counting, so the nth write itself fails with FT_IO_ERROR on its
    // now-stale handle.
    if (options_.unplugBeforeTransfer != 0 && stats_.transfers == options_.unplugBeforeTransfer) {
        UnplugLocked();
    }
    if (const FT_STATUS status = CheckHandleLocked(handle); status != FT_OK) {
        return status;
    }
    if (data == nullptr && size > 0) {
        return FT_INVALID_PARAMETER;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const bool lineRate = options_.timing == Timing::LineRate;
    // At the line rate, byte i arrives at start + (i+1) × ByteNs. Three bytes written at time 0
    // arrive at 86,806, 173,612 and 260,418 ns, and the host line stays busy until 260,418.
    const uint64_t start = lineRate ? std::max(now, hostLineFreeNs_) : now;
    for (uint32_t i = 0; i < size; ++i) {
        ReceiveLocked(bytes[i], lineRate ? start + (i + 1) * ByteNs : now);
        // Inside a frame the bytes before its last one only gather: take them all at once.
        const auto run = static_cast<uint32_t>(
            std::min<std::size_t>(FrameBytesBeforeLastLocked(), size - i - 1));
        if (run > 0) {
            // The last byte of the frame still goes through ReceiveLocked, so the frame is handled
            // with that byte's arrival time.
            input_.insert(input_.end(), bytes + i + 1, bytes + i + 1 + run);
            i += run;
        }
    }
    if (lineRate) {
        hostLineFreeNs_ = start + size * ByteNs;
    }
    if (written != nullptr) {
        *written = size;
    }
    return FT_OK;
}

void SimulatedInterface::ReceiveLocked(uint8_t byte, uint64_t atNs) {
    // When the restart ends exactly at a byte's arrival time, that byte is kept.
    if (atNs < restartUntilNs_) {
        return;  // the part is restarting: the byte is lost
    }
    input_.push_back(byte);
    if (input_.size() < 2) {
        return;
    }
    // The first two bytes are the frame length, little-endian.
    const std::size_t length = ReadLe16(input_.data());
    if (length == ResetFrameSize) {
        // A reset frame is acted on when its third byte, the code, arrives.
        if (input_.size() == 3) {
            const uint8_t code = input_[2];
            input_.clear();
            HandleResetLocked(code, atNs);
        }
        return;
    }
    // A length below the frame overhead cannot be a frame, so the gathered bytes are thrown away.
    if (length < FrameOverhead) {
        input_.clear();  // not a frame: start over
        return;
    }
    if (input_.size() == length) {
        std::vector<uint8_t> frame;
        // Swapped out so that input_ is empty before the handler runs.
        frame.swap(input_);
        HandleFrameLocked(std::move(frame), atNs);
    }
}

// Returns how many bytes may be appended directly without ending the frame. For a frame of length
// 10 with 4 bytes gathered, it returns 5, and the tenth byte still goes through ReceiveLocked.
std::size_t SimulatedInterface::FrameBytesBeforeLastLocked() const {
    // Bytes reach input_ only outside a restart, and a restart begins only with an empty input_,
    // so bytes that follow the ones gathered here are never lost to one.
    if (input_.size() < 2) {
        return 0;
    }
    const std::size_t length = ReadLe16(input_.data());
    if (length == ResetFrameSize || length < FrameOverhead || input_.size() >= length) {
        return 0;
    }
    return length - input_.size() - 1;
}

void SimulatedInterface::HandleResetLocked(uint8_t code, uint64_t atNs) {
    // Code 1A switches to St, 2B to J2534, and 00 restarts the part that is already active.
    if (code == Reset1ACode) {
        active_ = Part::St;
    } else if (code == Reset2BCode) {
        active_ = Part::J2534;
    } else if (code != Reset00Code) {
        return;  // not a reset this device knows
    }
    // The reply becomes ready only when the restart ends, and bytes written in the meantime are
    // lost.
    restartUntilNs_ = atNs + uint64_t{options_.resetDurationMs} * NsPerMs;
    ReplyLocked(Request::Reset, {code, 0x00}, restartUntilNs_);
}

void SimulatedInterface::HandleFrameLocked(std::vector<uint8_t> frame, uint64_t atNs) {
    // The identity requests are answered with the code, a zero result and the active part's chip
    // identifier or information block.
    if (Command command; IsCommandRequest(frame.data(), frame.size(), command)) {
        const auto& id = IdentityLocked();
        std::vector<uint8_t> payload = {BytesOf(command).code, 0x00};
        if (command == Command::ChipId) {
            payload.insert(payload.end(), id.chipId.begin(), id.chipId.end());
            ReplyLocked(Request::ChipId, std::move(payload), atNs);
        } else {
            payload.insert(payload.end(), id.info.begin(), id.info.end());
            ReplyLocked(Request::DeviceInfo, std::move(payload), atNs);
        }
        return;
    }
    const ParsedFrame parsed = ParseDeviceFrame(frame);
    // A well-formed frame with an empty payload gets no reply. A malformed frame falls through and
    // is answered as a bad block.
    if (parsed.ok && parsed.payload.empty()) {
        return;  // nothing to act on
    }
    // Every other frame is a firmware block for the active part.
    const std::size_t part = Index(active_);
    // The 0-based index counts every block the part has answered, bad-check ones included;
    // rejectBlock indexes against this count.
    const std::size_t index = results_[part].size();
    // The code is echoed from the raw frame even when the parse failed.
    const uint8_t code = frame[4];
    uint8_t result = 0x00;
    if (!parsed.ok) {
        result = ResultBadCheck;
    } else if (options_.rejectBlock && options_.rejectBlock->part == active_ &&
               options_.rejectBlock->index == index) {
        result = ResultRejected;
    }
    if (options_.keepBlocks) {
        blocks_[part].push_back(std::move(frame));
    }
    // Results are kept even when keepBlocks is false.
    results_[part].push_back(result);
    ReplyLocked(Request::Block, {code, result}, atNs);
}

void SimulatedInterface::ReplyLocked(Request kind, std::vector<uint8_t> payload, uint64_t atNs) {
    // Both counters rise before any rule is checked, which makes occurrence 1-based. A rule on Any
    // counts every reply of every kind, resets included.
    const uint32_t nth = ++requestCounts_[Index(kind)];
    const uint32_t nthAny = ++requestCounts_[Index(Request::Any)];
    const FaultRule* rule = nullptr;
    for (const auto& candidate : options_.faults) {
        const bool kindMatches = candidate.on == Request::Any || candidate.on == kind;
        const uint32_t count = candidate.on == Request::Any ? nthAny : nth;
        if (kindMatches && (candidate.occurrence == 0 || candidate.occurrence == count)) {
            rule = &candidate;
            break;
        }
    }
    const std::vector<uint8_t> reply = FaultedReply(std::move(payload), rule, options_);

    const bool lineRate = options_.timing == Timing::LineRate;
    const uint64_t start = lineRate ? std::max(atNs, deviceLineFreeNs_) : atNs;
    // The end (one past the last byte) of every piece, in order.
    std::vector<std::size_t> pieceEnds;
    // Piece ends are the running sums of the sizes, cut at the reply's end. Sizes {3, 0} on 8
    // bytes give 3, 4, 5, 6, 7, 8; a replyPieceSize of 5 on 12 bytes gives 5, 10, 12.
    if (!options_.replyPieceSizes.empty() || options_.replyPieceSize > 0) {
        std::size_t end = 0;
        for (std::size_t piece = 0; end < reply.size(); ++piece) {
            std::size_t size = options_.replyPieceSize;
            if (!options_.replyPieceSizes.empty()) {
                const auto& sizes = options_.replyPieceSizes;
                size = std::max<uint32_t>(sizes[std::min(piece, sizes.size() - 1)], 1);
            }
            end = std::min(end + size, reply.size());
            pieceEnds.push_back(end);
        }
    }
    // Bytes readable together go into the queue together: a piece, or a whole reply at once.
    const uint8_t* bytes = reply.data();
    const std::size_t size = reply.size();
    const auto queue = [&](std::size_t from, std::size_t to, uint64_t ready) {
        // Ready times are kept from ever going backwards, which the binary search in ReadyCount
        // depends on.
        lastReadyNs_ = std::max(ready, lastReadyNs_);
        pending_.Append(bytes + from, to - from, lastReadyNs_);
    };
    if (!pieceEnds.empty()) {
        std::size_t from = 0;
        for (std::size_t piece = 0; piece < pieceEnds.size(); ++piece) {
            const std::size_t to = pieceEnds[piece];
            const uint64_t crossed = lineRate ? start + to * ByteNs : start;
            // A piece is ready when its last byte has crossed the line, and no earlier than piece
            // × pieceIntervalMs after the request.
            queue(from, to, std::max(crossed, atNs + piece * options_.pieceIntervalMs * NsPerMs));
            from = to;
        }
    } else if (lineRate) {
        for (std::size_t i = 0; i < size; ++i) {
            // At the line rate, an unsplit reply becomes readable one byte at a time.
            queue(i, i + 1, start + (i + 1) * ByteNs);
        }
    } else if (size > 0) {
        // An empty reply, from Silent or an empty raw, queues nothing.
        queue(0, size, start);
    }
    if (lineRate) {
        deviceLineFreeNs_ = start + reply.size() * ByteNs;
    }
}

// The identity follows the active part as of the last reset.
const PartIdentity& SimulatedInterface::IdentityLocked() const {
    return active_ == Part::St ? options_.st : options_.j2534;
}

std::size_t SimulatedInterface::ReadyCountLocked(uint64_t nowNs) const {
    return pending_.ReadyCount(nowNs);
}

void SimulatedInterface::ReplyQueue::Append(const uint8_t* bytes, std::size_t count,
                                            uint64_t readyNs) {
    values_.insert(values_.end(), bytes, bytes + count);
    // Every byte of the batch gets the same ready time.
    readyNs_.resize(readyNs_.size() + count, readyNs);
}

std::size_t SimulatedInterface::ReplyQueue::ReadyCount(uint64_t nowNs) const {
    const uint64_t* first = readyNs_.data() + head_;
    const uint64_t* last = readyNs_.data() + readyNs_.size();
    // The upper bound counts the bytes from head_ onward whose ready time is at or before nowNs.
    return static_cast<std::size_t>(std::upper_bound(first, last, nowNs) - first);
}

void SimulatedInterface::ReplyQueue::Take(uint8_t* out, std::size_t count) {
    // Clamped to the bytes still queued, and the copy is skipped entirely when nothing is taken.
    count = std::min(count, values_.size() - head_);
    if (count > 0) {
        std::memcpy(out, values_.data() + head_, count);
    }
    head_ += count;
    constexpr std::size_t KeepTaken = 4096;  // bytes taken before the front is dropped
    // Taking everything empties the queue. Otherwise the taken front is erased only once it passes
    // 4096 bytes and outweighs the rest: 5,000 taken with 1,000 left is erased.
    if (head_ == values_.size()) {
        Clear();
    } else if (head_ > KeepTaken && head_ > values_.size() - head_) {
        values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(head_));
        readyNs_.erase(readyNs_.begin(), readyNs_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

void SimulatedInterface::ReplyQueue::Clear() {
    values_.clear();
    readyNs_.clear();
    head_ = 0;
}

FT_STATUS SimulatedInterface::GetStatus(FT_HANDLE handle, uint32_t* rx, uint32_t* tx,
                                        uint32_t* event) {
    std::lock_guard lock(mutex_);
    const uint64_t now = NowNsLocked();
    if (const FT_STATUS status = CheckHandleLocked(handle); status != FT_OK) {
        return status;
    }
    if (rx != nullptr) {
        *rx = static_cast<uint32_t>(ReadyCountLocked(now));
    }
    if (tx != nullptr) {
        *tx = 0;
    }
    if (event != nullptr) {
        *event = 0;
    }
    return FT_OK;
}

FT_STATUS SimulatedInterface::Read(FT_HANDLE handle, void* data, uint32_t size,
                                   uint32_t* returned) {
    std::lock_guard lock(mutex_);
    const uint64_t now = NowNsLocked();
    if (returned != nullptr) {
        *returned = 0;
    }
    if (const FT_STATUS status = CheckHandleLocked(handle); status != FT_OK) {
        return status;
    }
    if (data == nullptr && size > 0) {
        return FT_INVALID_PARAMETER;
    }
    // Never waits: it returns only the bytes readable now, which may be none.
    const std::size_t count = std::min<std::size_t>(size, ReadyCountLocked(now));
    pending_.Take(static_cast<uint8_t*>(data), count);
    if (returned != nullptr) {
        *returned = static_cast<uint32_t>(count);
    }
    return FT_OK;
}

FT_STATUS SimulatedInterface::Close(FT_HANDLE handle) {
    std::lock_guard lock(mutex_);
    RefreshLocked();
    ++stats_.closes;
    // The unplug runs before the handle is looked up, so the handle being closed is stale by then
    // and its close still succeeds.
    if (options_.unplugAtClose != 0 && stats_.closes == options_.unplugAtClose) {
        UnplugLocked();
    }
    const auto value = reinterpret_cast<uintptr_t>(handle);
    switch (StateOf(handle)) {
        case HandleState::Open:
            openHandle_ = 0;
            PurgeLocked();
            return FT_OK;
        case HandleState::Stale:
            // Each stale handle can be closed once; closing it again gets FT_INVALID_HANDLE.
            staleHandles_.erase(std::find(staleHandles_.begin(), staleHandles_.end(), value));
            return FT_OK;
        case HandleState::Unknown:
            break;
    }
    return FT_INVALID_HANDLE;
}

std::vector<std::vector<uint8_t>> SimulatedInterface::ReceivedBlocks(Part part) const {
    std::lock_guard lock(mutex_);
    // A copy is returned, taken under the lock, so the caller may use it while the worker thread
    // runs.
    return blocks_[Index(part)];
}

std::vector<uint8_t> SimulatedInterface::BlockResults(Part part) const {
    std::lock_guard lock(mutex_);
    return results_[Index(part)];
}

std::size_t SimulatedInterface::UnfinishedFrameBytes() const {
    std::lock_guard lock(mutex_);
    return input_.size();
}

bool SimulatedInterface::HandleOpen() const {
    std::lock_guard lock(mutex_);
    // A stale handle counts as open until it is closed.
    return openHandle_ != 0 || !staleHandles_.empty();
}

bool SimulatedInterface::Attached() const {
    std::lock_guard lock(mutex_);
    // Time is not advanced here, so a scheduled plug-in shows only after the next driver call.
    return plugged_;
}

Part SimulatedInterface::ActivePart() const {
    std::lock_guard lock(mutex_);
    return active_;
}

SimulatedInterfaceStats SimulatedInterface::Stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

void SimulatedInterface::Plug() {
    std::lock_guard lock(mutex_);
    // Takes effect at once and cancels any scheduled plug-in.
    plugged_ = true;
    plugAtMs_.reset();
}

void SimulatedInterface::Unplug() {
    std::lock_guard lock(mutex_);
    UnplugLocked();
}

void SimulatedInterface::AddFault(FaultRule rule) {
    std::lock_guard lock(mutex_);
    // Added after the existing rules, so it applies only to replies that no earlier rule matches.
    options_.faults.push_back(std::move(rule));
}

bool SimulatedInterface::ListDescriptions(std::vector<std::string>& descriptions) {
    std::lock_guard lock(mutex_);
    RefreshLocked();
    descriptions.clear();
    // The list holds at most the one description, and the call always succeeds.
    if (plugged_) {
        descriptions.push_back(options_.description);
    }
    return true;
}

FT_STATUS SimulatedInterface::ListAttached(std::vector<AttachedDevice>& devices) {
    std::lock_guard lock(mutex_);
    RefreshLocked();
    devices.clear();
    if (plugged_) {
        // Permission comes before Held: a device whose opens are denied is never reported as held.
        const DeviceAccess access = options_.permissionDenied ? DeviceAccess::Permission
                                    : openHandle_ != 0        ? DeviceAccess::Held
                                                              : DeviceAccess::Available;
        devices.push_back(
            AttachedDevice{options_.description, options_.serial, options_.location, access});
    }
    return FT_OK;
}

std::string SimulatedInterface::SerialOf(FT_HANDLE handle) {
    std::lock_guard lock(mutex_);
    // Stale handles still report the serial; foreign handles get an empty string.
    return StateOf(handle) == HandleState::Unknown ? std::string() : options_.serial;
}

bool SimulatedInterface::Owns(FT_HANDLE handle) const {
    std::lock_guard lock(mutex_);
    return StateOf(handle) != HandleState::Unknown;
}

OpenProblem SimulatedInterface::LastOpenProblem() const {
    std::lock_guard lock(mutex_);
    return lastOpenProblem_;
}

}  // namespace zolt::sim
