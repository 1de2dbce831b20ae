/*
 * Runs a scripted update server for tests: a listening socket accepts TCP connections, and each
 * connection's request is read until the client shuts its sending side, parsed, and answered with
 * a reply built from the request's records. Start opens the listener and runs Serve on its own
 * thread. Serve accepts connections and gives each one a worker thread running Handle. Stop sets
 * stop_, which every wait loop polls, and then joins them all. Requests are kept under mutex_ and
 * the prepared reply under replyMutex_, because workers run concurrently. Options turn on faults
 * such as silence, truncation, chunking, resets or corrupted length fields.
 */
#include "sim/server/reference_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/listener.h"
#include "platform/sockets.h"
#include "protocol/device_frame.h"

namespace zolt::sim {

namespace {

Sockets& Net() {
    return SystemSockets();
}

// A send or receive that failed only for now.
bool RetryAfterFailure() {
    // It reads LastError, so it has to be called right after the failing Send or Receive, before
    // any other socket call can change that error.
    const int32_t error = Net().LastError();
    return error == SocketErrors::Interrupted || error == SocketErrors::WouldBlock ||
           error == SocketErrors::TimedOut;
}

// Where the system cannot count the bytes the peer has not acknowledged (Windows Sockets), the
// peer gets a moment instead. A reset there also throws away what the peer has received but not
// yet read, so the moment is long enough for the peer's receive to take the bytes (50 ms was not,
// under load).
constexpr auto NoCountDeliveryWait = std::chrono::milliseconds(200);

// ReadRequest drops a connection once the request would pass 1 MiB.
constexpr std::size_t MaxRequestBytes = 1 << 20;  // far above the largest request a client builds
// Each readiness wait and each sleep in the loops lasts at most this long, so stop_ is checked at
// least this often.
constexpr int PollMs = 20;
// This is the total time a client gets to send its whole request and shut its sending side.
constexpr auto RequestReadLimit = std::chrono::seconds(10);
// This caps how long WaitUntilDelivered polls when the system can count unacknowledged bytes.
constexpr auto DeliveryWaitLimit = std::chrono::seconds(2);

// The caller must provide four bytes at `at`; the least significant byte goes first, so 0x0102
// becomes 02 01 00 00.
void PutLe32(std::vector<uint8_t>& out, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
    }
}

void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
    out.resize(out.size() + 4);
    PutLe32(out, out.size() - 4, value);
}

// Bytes 10 00 00 00 read as 16.
uint32_t GetLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Produces two uppercase digits per byte with no separators, so {0xAB, 0x01} gives "AB01".
std::string Hex(const std::vector<uint8_t>& bytes) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(Digits[b >> 4]);
        out.push_back(Digits[b & 0x0F]);
    }
    return out;
}

// UTF-16 little-endian bytes as ASCII text; other characters become '?'.
std::string WideRecordText(const std::vector<uint8_t>& bytes) {
    std::string out;
    // The bound i + 1 < size means an odd trailing byte is ignored rather than read past the end.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned unit = bytes[i] | (bytes[i + 1] << 8);
        out.push_back(unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?');
    }
    return out;
}

// Text ends at the first zero byte, and other unprintable bytes show as '.'.
std::string PrintableText(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        if (b == 0) {
            break;
        }
        out.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
    }
    return out;
}

// The text of an info record: 3B 00 32 00, then the information reply's payload, whose first two
// bytes are its command code and result byte; the interface's text follows them.
std::string InfoRecordText(const std::vector<uint8_t>& record) {
    // Six is the four record header bytes plus the command code and result byte. A record of six
    // bytes or fewer, or one with a different header, is shown whole.
    constexpr std::size_t TextOffset = 6;
    if (record.size() > TextOffset && record[0] == 0x3B && record[1] == 0x00 && record[2] == 0x32 &&
        record[3] == 0x00) {
        return PrintableText(std::vector<uint8_t>(record.begin() + TextOffset, record.end()));
    }
    return PrintableText(record);
}

// Gives "0x" and two uppercase hex digits, so 10 gives "0x0A".
std::string CodeText(uint8_t code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", code);
    return buffer;
}

}  // namespace

// Builds `blocks` device frames of blockSize bytes each. Negative counts become zero, and sizes
// are clamped into the allowed block range. Each payload is a fixed pattern, with the command byte
// first and then the block index and block count as 16-bit little-endian values, so the same
// arguments always give the same firmware.
std::vector<std::vector<uint8_t>> DemoFirmware(uint8_t requestCode, int blocks, int blockSize) {
    blocks = std::max(blocks, 0);
    blockSize = std::clamp(blockSize, MinBlockSize, MaxBlockSize);
    const uint8_t command = requestCode == RequestJ2534Firmware ? DemoJ2534Command : DemoStCommand;
    std::vector<std::vector<uint8_t>> firmware;
    firmware.reserve(static_cast<std::size_t>(blocks));
    std::vector<uint8_t> payload(static_cast<std::size_t>(blockSize) - FrameOverhead);
    for (int index = 0; index < blocks; ++index) {
        for (std::size_t k = 0; k < payload.size(); ++k) {
            // The pattern wraps modulo 256; for request code 1, block 0, byte 2 it is 31 + 0 + 26
            // = 57.
            payload[k] = static_cast<uint8_t>(requestCode * 31 + index * 7 + k * 13);
        }
        payload[0] = command;
        const uint8_t header[4] = {
            static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>((index >> 8) & 0xFF),
            static_cast<uint8_t>(blocks & 0xFF), static_cast<uint8_t>((blocks >> 8) & 0xFF)};
        // On payloads shorter than five bytes the header is cut off instead of being written past
        // the end.
        for (std::size_t k = 0; k < sizeof header && k + 1 < payload.size(); ++k) {
            payload[k + 1] = header[k];
        }
        firmware.push_back(BuildDeviceFrame(payload));
    }
    return firmware;
}

// Reads bytes as back-to-back frames, each starting with a 16-bit little-endian length that counts
// the whole frame. It stops at the first bad frame and names its byte offset. On failure, frames
// keeps the frames before the bad one.
bool SplitFrames(const std::vector<uint8_t>& bytes, std::vector<std::vector<uint8_t>>& frames,
                 std::string& error) {
    frames.clear();
    std::size_t at = 0;
    while (at < bytes.size()) {
        // A single remaining byte cannot hold a length field.
        if (bytes.size() - at < 2) {
            error = "a frame length is cut off at byte " + std::to_string(at);
            return false;
        }
        const std::size_t length = ReadLe16(bytes.data() + at);
        if (length < static_cast<std::size_t>(MinBlockSize) ||
            length > static_cast<std::size_t>(MaxBlockSize)) {
            error = "the frame at byte " + std::to_string(at) + " has length " +
                    std::to_string(length) + " (must be " + std::to_string(MinBlockSize) + " to " +
                    std::to_string(MaxBlockSize) + ")";
            return false;
        }
        // The length is compared with the bytes left, so no end offset is computed past the
        // buffer.
        if (length > bytes.size() - at) {
            error = "the frame at byte " + std::to_string(at) + " runs past the end";
            return false;
        }
        std::vector<uint8_t> frame(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        if (!ParseDeviceFrame(frame).ok) {
            error = "the frame at byte " + std::to_string(at) + " is malformed";
            return false;
        }
        frames.push_back(std::move(frame));
        at += length;
    }
    return true;
}

// The layout is total length, record count, one 4-byte length per record, then the record bytes,
// with no terminating zero. The total is filled in last; records of 3 and 5 bytes give 4 + 4 + 8 +
// 8 = 24, written as 24.
std::vector<uint8_t> BuildReply(const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> out;
    AppendLe32(out, 0);
    AppendLe32(out, static_cast<uint32_t>(records.size()));
    for (const auto& r : records) {
        AppendLe32(out, static_cast<uint32_t>(r.size()));
    }
    for (const auto& r : records) {
        out.insert(out.end(), r.begin(), r.end());
    }
    PutLe32(out, 0, static_cast<uint32_t>(out.size()));
    return out;
}

// Adds count table lengths to start and returns the offset where the last record ends, or nothing
// as soon as a running sum passes limit.
std::optional<uint64_t> RecordsEnd(const uint8_t* lengths, uint32_t count, uint64_t start,
                                   uint64_t limit) {
    // Each length is below 2^32 and the sum stops at `limit`, so 64 bits never wrap, whatever
    // the width of size_t.
    uint64_t end = start;
    for (uint32_t i = 0; i < count; ++i) {
        end += GetLe32(lengths + 4 * static_cast<std::size_t>(i));
        if (end > limit) {
            return std::nullopt;
        }
    }
    return end;
}

// A request is total length, resume offset, record count, one 4-byte length per record, the record
// bytes, and a final zero byte. Thirteen bytes is the 12-byte header plus that zero. One 2-byte
// record makes 12 + 4 + 2 + 1 = 19 bytes, with a total of 19.
ParsedRequest ParseRequest(const std::vector<uint8_t>& bytes) {
    ParsedRequest parsed;
    if (bytes.size() < 13) {
        parsed.error = "only " + std::to_string(bytes.size()) + " bytes";
        return parsed;
    }
    parsed.totalLength = GetLe32(bytes.data());
    parsed.resumeOffset = GetLe32(bytes.data() + 4);
    const uint32_t count = GetLe32(bytes.data() + 8);
    // The declared total must equal the bytes received exactly.
    if (parsed.totalLength != bytes.size()) {
        parsed.error = "total length " + std::to_string(parsed.totalLength) + " but " +
                       std::to_string(bytes.size()) + " bytes received";
        return parsed;
    }
    if (bytes.back() != 0) {
        parsed.error = "no terminating zero byte";
        return parsed;
    }
    const std::size_t dataStart = 12 + 4 * static_cast<std::size_t>(count);
    // The length table must fit between the header and the zero byte, which leaves room for (size
    // - 13) / 4 entries; for 19 bytes that is (19 - 13) / 4 = 1.
    if (count > (bytes.size() - 13) / 4) {
        parsed.error = "record count " + std::to_string(count) + " does not fit";
        return parsed;
    }
    // The limit is the index of the zero byte, so records can never cover it.
    const std::optional<uint64_t> records =
        RecordsEnd(bytes.data() + 12, count, dataStart, bytes.size() - 1);
    if (!records) {
        parsed.error = "record lengths run past the end";
        return parsed;
    }
    const auto end = static_cast<std::size_t>(*records);
    // The lengths must fill the data exactly; in the 19-byte example the record starts at 16 and
    // ends at 18, which is 19 - 1.
    if (end != bytes.size() - 1) {
        parsed.error = "record lengths add up to " + std::to_string(end - dataStart) + " of " +
                       std::to_string(bytes.size() - 1 - dataStart) + " data bytes";
        return parsed;
    }
    std::size_t at = dataStart;
    for (uint32_t i = 0; i < count; ++i) {
        // The checks above have shown that these lengths add up to exactly the data bytes, so the
        // slices stay inside the buffer.
        const std::size_t length = GetLe32(bytes.data() + 12 + 4 * i);
        parsed.records.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    parsed.ok = true;
    return parsed;
}

ReferenceServer::ReferenceServer(ReferenceServerOptions options) : options_(std::move(options)) {}

// Stopping here joins every thread that uses this object before its members are destroyed.
ReferenceServer::~ReferenceServer() {
    Stop();
}

// Returns false while a listener already exists, and on failure startError_ holds the reason.
// Startup runs once and stays in effect until Stop. port_ and startError_ are passed for ListenTcp
// to fill.
bool ReferenceServer::Start(const std::string& address, uint16_t port) {
    if (listener_ != InvalidSocket) {
        return false;
    }
    const Ipv4Address at = TextToIpv4(address);
    if (at == NoIpv4Address) {
        startError_ = SocketErrors::InvalidArgument;
        return false;
    }
    if (!socketsStarted_) {
        if (const int32_t error = Net().Startup(); error != 0) {
            startError_ = error;
            return false;
        }
        socketsStarted_ = true;
    }
    listener_ = ListenTcp(at, port, port_, startError_);
    if (listener_ == InvalidSocket) {
        return false;
    }
    // Clearing stop_ before the thread starts lets a server that was stopped earlier start again.
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

// The order matters: Serve is joined, and it joins all workers, before the listener it polls is
// closed and before Cleanup. Serve may already have closed the listener after maxTransactions.
// Running Stop a second time, as the destructor does, finds nothing left to do.
void ReferenceServer::Stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ != InvalidSocket) {
        Net().Close(listener_);
        listener_ = InvalidSocket;
    }
    if (socketsStarted_) {
        Net().Cleanup();
        socketsStarted_ = false;
    }
}

// Workers append concurrently, so this returns a copy taken under the lock.
std::vector<std::vector<uint8_t>> ReferenceServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The report callback runs on the Serve thread and on worker threads, possibly at the same time.
void ReferenceServer::Report(const std::string& line) const {
    if (options_.report) {
        options_.report(line);
    }
}

// Transactions are numbered from 0 in accept order. Each finished worker is joined after the next
// accept, so threads do not pile up.
void ReferenceServer::Serve() {
    int transaction = 0;
    while (!stop_) {
        if (!WaitReady(listener_, Readiness::Readable, PollMs)) {
            continue;
        }
        const SocketHandle client = AcceptTcp(listener_);
        if (client == InvalidSocket) {
            continue;
        }
        // The flag is shared between the worker thread and its workers_ entry, so ReapWorkers can
        // see which threads have returned.
        auto done = std::make_shared<std::atomic<bool>>(false);
        const int number = transaction++;
        workers_.push_back({std::thread([this, client, number, done] {
                                Handle(client, number);
                                *done = true;
                            }),
                            done});
        ReapWorkers(false);
        // A negative maxTransactions means no limit. With 2, the listener closes right after the
        // second accept.
        if (options_.maxTransactions >= 0 && transaction >= options_.maxTransactions) {
            // Later connects are refused.
            Report("stopped listening after " + std::to_string(transaction) + " transactions");
            Net().Close(listener_);
            listener_ = InvalidSocket;
            break;
        }
    }
    // After the listener closes, finished workers are still joined until Stop, and the final call
    // waits for the rest, which return once stop_ ends their loops.
    while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
        ReapWorkers(false);
    }
    ReapWorkers(true);
}

// With all false, only finished threads are joined, so the accept loop never blocks on a busy
// worker.
void ReferenceServer::ReapWorkers(bool all) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (all || *it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

// Only end of stream (Receive returning 0) counts as a complete request. Timeout, stop, a hard
// error or an oversized request return false, with any bytes received so far left in request.
bool ReferenceServer::ReadRequest(SocketHandle client, std::vector<uint8_t>& request) {
    const auto deadline = std::chrono::steady_clock::now() + RequestReadLimit;
    uint8_t buffer[4096];
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        if (!WaitReady(client, Readiness::Readable, PollMs)) {
            continue;
        }
        const int32_t n = Net().Receive(client, buffer, sizeof buffer);
        if (n == 0) {
            return true;  // the client closed its sending side: the request is complete
        }
        if (n < 0) {
            if (RetryAfterFailure()) {
                continue;
            }
            return false;
        }
        // The size is checked before appending, so request never grows beyond MaxRequestBytes.
        if (request.size() + static_cast<std::size_t>(n) > MaxRequestBytes) {
            Report("request larger than " + std::to_string(MaxRequestBytes) + " bytes, dropped");
            return false;
        }
        request.insert(request.end(), buffer, buffer + n);
    }
    return false;
}

// Partial sends are looped. Each call is capped at 2^30 bytes so its length fits the int32
// parameter. The function returns false if it stops or fails before everything is sent.
bool ReferenceServer::SendAll(SocketHandle client, const uint8_t* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size && !stop_) {
        if (!WaitReady(client, Readiness::Writable, PollMs)) {
            continue;
        }
        const int32_t n = Net().Send(
            client, data + sent, static_cast<int32_t>(std::min<std::size_t>(size - sent, 1 << 30)));
        if (n < 0) {
            if (RetryAfterFailure()) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return sent == size;
}

void ReferenceServer::StaySilent() {
    // The client has closed its sending side already, so its going away cannot be seen from here:
    // hold the connection for the silence time, or until the server stops.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.silenceMs);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
    }
}

void ReferenceServer::WaitUntilDelivered(SocketHandle client) {
    // A reset discards what the peer has not acknowledged yet: wait until it has all of it.
    const auto deadline = std::chrono::steady_clock::now() + DeliveryWaitLimit;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        int pending = 0;
        // When the count is not available, one fixed pause replaces the polling.
        if (!UnacknowledgedBytes(client, pending)) {
            std::this_thread::sleep_for(NoCountDeliveryWait);
            return;
        }
        if (pending == 0) {
            return;
        }
        // Short naps: over loopback the last bytes are acknowledged within microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// A fixed reply is used verbatim; otherwise the reply is built from AnswerRecords, with an
// optional record of MaxBlockSize + 1 bytes of 0x5A. Faults are then applied in order: broken
// length table, huge count, padding, and length delta. The delta comes last, so it shifts whatever
// total the earlier steps wrote.
std::vector<uint8_t> ReferenceServer::ReplyFor(const ParsedRequest& request) const {
    std::vector<uint8_t> reply;
    if (options_.fixedReply) {
        reply = *options_.fixedReply;
    } else {
        std::vector<std::vector<uint8_t>> answer = AnswerRecords(request);
        if (options_.lengthAbove1100) {
            answer.emplace_back(static_cast<std::size_t>(MaxBlockSize) + 1, uint8_t{0x5A});
        }
        reply = BuildReply(answer);
        // With no records, BuildReply gives 8 bytes, which this pads to 13 and relabels as 13.
        if (reply.size() < 13) {
            reply.resize(13, 0);  // the shortest reply a client takes: no records
            PutLe32(reply, 0, static_cast<uint32_t>(reply.size()));
        }
    }
    // A fixed reply shorter than 8 bytes has no count field, so it skips every fault below.
    if (reply.size() < 8) {
        return reply;
    }
    const uint32_t count = GetLe32(reply.data() + 4);
    // For records of 3 and 5 bytes, the 24-byte reply has tableEnd 16 and last 5, so it shrinks to
    // 19 and is relabelled 19. The min keeps an oversized last length from cutting into the table.
    if (options_.brokenLengthTable && count > 0 &&
        8 + 4 * static_cast<uint64_t>(count) <= reply.size()) {
        // The table stays, the last record's bytes go: the lengths claim more than there is.
        const std::size_t tableEnd = 8 + 4 * static_cast<std::size_t>(count);
        const std::size_t last = GetLe32(reply.data() + tableEnd - 4);
        reply.resize(reply.size() - std::min(last, reply.size() - tableEnd));
        PutLe32(reply, 0, static_cast<uint32_t>(reply.size()));
    }
    if (options_.countAbove40000) {
        PutLe32(reply, 4, 40'001);
    }
    // Padding only lengthens: zeros are appended and the total is rewritten, and a smaller padTo
    // changes nothing.
    if (options_.padTo >= 0 && static_cast<std::size_t>(options_.padTo) > reply.size()) {
        reply.resize(static_cast<std::size_t>(options_.padTo), 0);
        PutLe32(reply, 0, static_cast<uint32_t>(reply.size()));
    }
    if (options_.totalLengthDelta != 0) {
        // The sum is done in uint32_t, so a negative delta lowers the field, wrapping modulo 2^32.
        PutLe32(reply, 0, GetLe32(reply.data()) + static_cast<uint32_t>(options_.totalLengthDelta));
    }
    return reply;
}

std::shared_ptr<const std::vector<uint8_t>> ReferenceServer::PreparedReplyFor(
    const ParsedRequest& request) {
    // The reply depends on the request's records alone, so a repeat (a resume) is served from the
    // reply built for the first, as a real server would serve a prepared file.
    std::lock_guard lock(replyMutex_);
    // The cache key is the record list only, so requests that differ only in resume offset share a
    // reply. Handing out a shared_ptr keeps a handler's reply alive even if another transaction
    // replaces the cache.
    if (!preparedReply_ || preparedFor_ != request.records) {
        preparedReply_ = std::make_shared<const std::vector<uint8_t>>(ReplyFor(request));
        preparedFor_ = request.records;
    }
    return preparedReply_;
}

// The request's last two records are the computer and program names. Any records before them come
// from the caller, and the first of those, if it is two bytes starting with 0x0A, carries the
// request code. Firmware codes return the configured blocks, device info returns one text record,
// and any other code returns no records.
std::vector<std::vector<uint8_t>> ReferenceServer::AnswerRecords(
    const ParsedRequest& request) const {
    const auto& records = request.records;
    const std::size_t callerRecords = records.size() >= 2 ? records.size() - 2 : 0;
    uint8_t code = 0;
    if (callerRecords >= 1 && records[0].size() == 2 && records[0][0] == 0x0A) {
        code = records[0][1];
    }
    if (code == RequestStFirmware) {
        return options_.stFirmware;
    }
    if (code == RequestJ2534Firmware) {
        return options_.j2534Firmware;
    }
    if (code != RequestDeviceInfo) {
        return {};
    }
    std::string text = "ZOLT reference update server\r\n";
    text += "Chip ID: " + (callerRecords >= 2 ? Hex(records[1]) : std::string("not read"));
    text += "\r\n";
    text += "Device info: " +
            (callerRecords >= 3 ? InfoRecordText(records[2]) : std::string("not read"));
    text += "\r\n";
    text += "Computer: " + WideRecordText(records[records.size() - 2]) + "\r\n";
    text += "Program: " + WideRecordText(records[records.size() - 1]) + "\r\n";
    text += "Firmware: st " + std::to_string(options_.stFirmware.size()) + " blocks, j2534 " +
            std::to_string(options_.j2534Firmware.size()) + " blocks";
    std::vector<uint8_t> record(text.begin(), text.end());
    // Capping at MaxBlockSize - 1 keeps the record within MaxBlockSize even after the optional
    // zero byte.
    if (record.size() > static_cast<std::size_t>(MaxBlockSize) - 1) {
        record.resize(static_cast<std::size_t>(MaxBlockSize) - 1);
    }
    if (options_.infoZeroByte) {
        record.push_back(0);
    }
    return {std::move(record)};
}

// Runs on a worker thread for one connection, and reports number transactions from 1. Every path
// that returns closes the client.
void ReferenceServer::Handle(SocketHandle client, int transaction) {
    SetNoDelay(client);
    const std::string name = "transaction " + std::to_string(transaction + 1) + ": ";

    std::vector<uint8_t> request;
    if (!ReadRequest(client, request)) {
        Report(name + "no complete request, closed");
        Net().Close(client);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // The raw bytes are stored before parsing, so Requests also lists malformed requests.
        requests_.push_back(request);
    }
    const ParsedRequest parsed = ParseRequest(request);
    if (!parsed.ok) {
        Report(name + "received " + std::to_string(request.size()) +
               " bytes, not a valid request (" + parsed.error + "), closed without answer");
        Net().Close(client);
        return;
    }
    {
        std::string line = name + "received " + std::to_string(request.size()) + " bytes, " +
                           std::to_string(parsed.records.size()) + " records, resume offset " +
                           std::to_string(parsed.resumeOffset);
        if (!parsed.records.empty() && parsed.records[0].size() == 2) {
            line += ", request code " + CodeText(parsed.records[0][1]);
        }
        Report(line);
    }

    if (options_.silent) {
        Report(name + "silent (fault)");
        StaySilent();
        Net().Close(client);
        return;
    }
    if (options_.closeWithoutAnswer) {
        Report(name + "closed without answer (fault)");
        Net().Close(client);
        return;
    }

    const std::shared_ptr<const std::vector<uint8_t>> prepared = PreparedReplyFor(parsed);
    const std::vector<uint8_t>& reply = *prepared;
    const std::size_t fullSize = reply.size();
    std::size_t end = fullSize;
    // A resume offset past the end is clamped to it and sends nothing; for a 1000-byte reply,
    // truncateTo 600 and offset 400 send bytes 400 to 599.
    if (options_.truncateTo >= 0 && static_cast<std::size_t>(options_.truncateTo) < end) {
        end = static_cast<std::size_t>(options_.truncateTo);
    }
    const std::size_t from =
        options_.ignoreResumeOffset ? 0 : std::min<std::size_t>(parsed.resumeOffset, end);
    const uint8_t* data = reply.data() + from;
    std::size_t size = end - from;

    // Only the first breakOffTransactions transactions break off, so a later resume can get the
    // rest.
    const bool breakOff =
        options_.breakOffAfter >= 0 && transaction < options_.breakOffTransactions;
    if (breakOff) {
        size = std::min<std::size_t>(size, static_cast<std::size_t>(options_.breakOffAfter));
    }

    bool sent = true;
    // A chunks value below 1 gives one piece. With 100 bytes and 3 pieces, the pieces end at 33,
    // 66 and 100, and the pause and awaitClient hook run only between pieces.
    const int pieces = std::max(options_.chunks, 1);
    std::size_t done = 0;
    for (int piece = 0; piece < pieces && sent; ++piece) {
        const std::size_t end = piece + 1 == pieces ? size : size * (piece + 1) / pieces;
        if (piece > 0) {
            if (options_.awaitClient) {
                options_.awaitClient(transaction, done);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.chunkPauseMs));
        }
        sent = SendAll(client, data + done, end - done);
        done = end;
    }
    Report(name + "answered " + std::to_string(done) + " of " + std::to_string(fullSize) +
           " reply bytes from offset " + std::to_string(from) + (sent ? "" : " (send failed)"));

    // In reset mode the client is first given every sent byte, through the hook if one is set or
    // else WaitUntilDelivered. ResetOnClose is then applied before the Close below. The other mode
    // holds the connection silent instead.
    if (breakOff) {
        if (options_.breakOffMode == BreakOff::Reset) {
            if (options_.awaitClient) {
                options_.awaitClient(transaction, done);
            } else {
                WaitUntilDelivered(client);
            }
            ResetOnClose(client);
            Report(name + "connection reset after " + std::to_string(done) + " bytes (fault)");
        } else {
            Report(name + "silent after " + std::to_string(done) + " bytes (fault)");
            StaySilent();
        }
    }
    Net().Close(client);
}

}  // namespace zolt::sim
