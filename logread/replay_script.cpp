// Taking a recorded run out of the log as a script: find the run (the explainer's first pass),
// read its lines into writes, reads and transactions, then build the replies that reproduce what
// the program made of each exchange.
#include "logread/replay_script.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "logread/explain_text.h"
#include "protocol/device_commands.h"
#include "protocol/log_texts.h"
#include "protocol/record_wire.h"

namespace zolt::logread {

namespace {

// The most bytes, over all writes and reads, that a script may hold: 256 MiB. Add reports false
// once this is passed.
constexpr std::size_t MostScriptBytes = 256u * 1024 * 1024;
// Read delays longer than ten minutes are clamped to 600,000 ms.
constexpr uint32_t MostDelayMs = 600'000;

// Writes a little-endian value at `at`, growing the bytes to hold it.
void PutLe32At(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
    // The buffer only grows, with zero bytes, and is never shrunk.
    if (bytes.size() < at + 4) {
        bytes.resize(at + 4, 0);
    }
    PutLe32(bytes.data() + at, value);
}

// Bytes the program writes on its own: a command request or a reset frame. Anything else is a
// firmware block from the server's reply.
bool IsRequest(const std::vector<uint8_t>& bytes) {
    Command command{};
    return IsCommandRequest(bytes.data(), bytes.size(), command) ||
           IsResetFrame(bytes.data(), bytes.size());
}

bool IsServerLine(Kind kind) {
    // Every Kind from HostIp to NoMemory, in declaration order, counts as a server line, so this
    // test depends on the order of that enum.
    return kind >= Kind::HostIp && kind <= Kind::NoMemory;
}

// What one exchange of the recording left to build its reply from.
struct ExchangeTrace {
    // blocks holds the firmware blocks written while this exchange was the latest; collected holds
    // the sum of its "Bytes received" counts; refusal holds the format error that refused it, if
    // any.
    std::vector<std::vector<uint8_t>> blocks;
    int64_t collected = 0;
    std::optional<Event> refusal;
};

// The explainer's pass over the whole file: the run chosen, explained.
bool FindRun(std::FILE* file, const std::string& path, int run, ReplayScript& script,
             std::string& error) {
    // Each run that matches replaces the one before, so run 0 picks the last run in the file.
    std::optional<RunReport> chosen;
    const FileReport report = ExplainLog(file, [&](const RunReport& r) {
        if (run == 0 || r.index == run) {
            chosen = r;
        }
    });
    if (report.notALog) {
        error = path + " is not a log of this program";
        return false;
    }
    if (!chosen) {
        // For example: "log.txt holds 3 runs, not run 5".
        error = path + " holds " + std::to_string(report.runs) + " runs" +
                (run > 0 ? ", not run " + std::to_string(run) : "");
        return false;
    }
    // The copied report supplies firstLine and lastLine, which bound the second pass.
    script.run = *chosen;
    return true;
}

// Reads the run's lines into the script, one at a time.
class ScriptReader {
  public:
    explicit ScriptReader(ReplayScript& script) : script_(script) {}

    // False when the run holds more bytes than a script may.
    bool Add(const LogLine& line) {
        // The clock moves on every line, server lines included, so read delays are measured the
        // way the explainer measures them.
        clock_.Advance(line);
        const Event e = Classify(line);
        // A server line that follows a non-server line opens a new exchange and its trace, and
        // ends any open transaction. script_.exchanges and traces_ grow together, so index x means
        // the same exchange in both.
        if (IsServerLine(e.kind) && !lastWasServer_) {
            script_.exchanges.emplace_back();
            traces_.emplace_back();
            inTransaction_ = false;
        }
        lastWasServer_ = IsServerLine(e.kind);
        if (IsServerLine(e.kind)) {
            AddServerLine(line, e);
        } else {
            AddDeviceLine(line, e);
        }
        // The check runs after the line is added, so the line that passes the limit is already in
        // the script.
        return bytes_ <= MostScriptBytes;
    }

    std::vector<ExchangeTrace>& Traces() { return traces_; }

  private:
    void AddDeviceLine(const LogLine& line, const Event& e) {
        switch (e.kind) {
            case Kind::Write:
                bytes_ += e.bytes.size();
                script_.writes.push_back(ReplayWrite{e.bytes, e.bytesCut, false, {}, line.number});
                lastStep_ = clock_.Now();
                script_.attached = true;
                // A write that is neither a request nor a reset frame counts as a firmware block
                // of the latest exchange. Blocks written before any exchange are left out of the
                // traces.
                if (!IsRequest(e.bytes) && !traces_.empty()) {
                    traces_.back().blocks.push_back(e.bytes);
                }
                break;
            case Kind::Read:
                bytes_ += e.bytes.size();
                // Reads before the first write are not kept. Each read carries its delay in
                // milliseconds since the last write or read; for example, a write at 2.0 s and a
                // read at 2.35 s give 350.
                if (!script_.writes.empty()) {
                    const double delay = std::max(0.0, clock_.Now() - lastStep_) * 1000;
                    script_.writes.back().reads.push_back(ReplayPiece{
                        e.bytes,
                        static_cast<uint32_t>(std::min(delay, static_cast<double>(MostDelayMs)))});
                }
                lastStep_ = clock_.Now();
                script_.attached = true;
                break;
            case Kind::Fail00:
                if (!script_.writes.empty()) {
                    script_.writes.back().fails = true;
                }
                break;
            case Kind::OpenFailed:
                // The number of writes so far marks the point after which the device was gone.
                script_.goneAfter.push_back(script_.writes.size());
                break;
            case Kind::Reset:
            case Kind::Open1:
            case Kind::Open2:
                script_.attached = true;
                break;
            default:
                break;
        }
    }

    void BeginTransaction(const LogLine& line) {
        script_.transactions.emplace_back();
        // A server line always opens an exchange before any transaction can begin, so this is the
        // latest exchange's index.
        script_.transactions.back().exchange = static_cast<int>(script_.exchanges.size()) - 1;
        script_.transactions.back().line = line.number;
        inTransaction_ = true;
    }

    ReplayTransaction* Current() {
        return script_.transactions.empty() || !inTransaction_ ? nullptr
                                                               : &script_.transactions.back();
    }

    // A line that ends a transaction at `step`: the one under way, or a new one when none is or
    // when the line can only open one (`opens`).
    void FailAt(const LogLine& line, TransactionStep step, int64_t code, bool opens) {
        // Startup, socket and lookup failures always start a transaction of their own. Connect,
        // send and shutdown failures end the one under way, if there is one.
        if (opens || Current() == nullptr) {
            BeginTransaction(line);
        }
        ReplayTransaction& t = script_.transactions.back();
        t.failsAt = step;
        t.error = static_cast<int32_t>(code);
        // With the transaction closed, later "Bytes received" and receive failures no longer
        // attach to it.
        inTransaction_ = false;
    }

    void AddServerLine(const LogLine& line, const Event& e) {
        switch (e.kind) {
            case Kind::StartupFailed:
                FailAt(line, TransactionStep::Startup, e.a, true);
                break;
            case Kind::SocketFailed:
                FailAt(line, TransactionStep::Socket, e.a, true);
                break;
            case Kind::HostNotFound:
                FailAt(line, TransactionStep::Resolve, HostNotFoundCode, true);
                break;
            case Kind::NoData:
                FailAt(line, TransactionStep::Resolve, NoDataCode, true);
                break;
            case Kind::LookupFailed:
                FailAt(line, TransactionStep::Resolve, e.a, true);
                break;
            case Kind::HostIp:
                BeginTransaction(line);
                script_.transactions.back().address = e.text;
                break;
            case Kind::ConnectFailed:
                FailAt(line, TransactionStep::Connect, e.a, false);
                break;
            case Kind::SendFailed:
                FailAt(line, TransactionStep::Send, e.a, false);
                break;
            case Kind::ShutdownFailed:
                FailAt(line, TransactionStep::Shutdown, e.a, false);
                break;
            case Kind::BytesReceived:
                if (ReplayTransaction* t = Current(); t != nullptr) {
                    t->pieces.push_back(e.a);
                }
                break;
            case Kind::RecvFailed:
                if (ReplayTransaction* t = Current(); t != nullptr) {
                    t->endError = static_cast<int32_t>(e.a);
                }
                break;
            case Kind::FormatError:
                // traces_ is not empty here, because every run of server lines opens an exchange
                // first.
                traces_.back().refusal = e;
                break;
            default:
                break;  // the last "Total length" of a transaction is its total: nothing new
        }
    }

    ReplayScript& script_;
    std::vector<ExchangeTrace> traces_;
    double lastStep_ = 0;
    RunClock clock_;  // as the explainer counts it
    bool lastWasServer_ = false;
    bool inTransaction_ = false;
    std::size_t bytes_ = 0;
};

// A reply of `size` bytes that the program refuses with the same format error.
std::vector<uint8_t> RefusedReply(const Event& r, std::size_t size) {
    // The reply starts as zeros of the collected size. Each branch below writes only the fields
    // behind the logged tag. For example, a record too long with a = 2 and b = 5000 writes the
    // size, a count of 3, and 5000 at ReplyHeaderSize + 8. Any other tag gets just the size at the
    // start.
    std::vector<uint8_t> reply(size, 0);
    const std::string& tag = r.text;
    if (tag == log_text::ReplyLengthMismatch.Narrow() && size >= 4) {
        PutLe32At(reply, 0, static_cast<uint32_t>(r.a));
    } else if (tag == log_text::ReplyTooManyRecords.Narrow() && size >= ReplyHeaderSize) {
        PutLe32At(reply, 0, static_cast<uint32_t>(size));
        PutLe32At(reply, 4, static_cast<uint32_t>(r.a));
    } else if (tag == log_text::ReplyRecordTooLong.Narrow() && r.a >= 0 &&
               size >= ReplyHeaderSize + 4 * static_cast<std::size_t>(r.a + 1)) {
        PutLe32At(reply, 0, static_cast<uint32_t>(size));
        PutLe32At(reply, 4, static_cast<uint32_t>(r.a + 1));
        PutLe32At(reply, ReplyHeaderSize + 4 * static_cast<std::size_t>(r.a),
                  static_cast<uint32_t>(r.b));
    } else if (tag == log_text::ReplyRecordsPastEnd.Narrow() && size >= ReplyHeaderSize + 4) {
        PutLe32At(reply, 0, static_cast<uint32_t>(size));
        PutLe32At(reply, 4, 1);
        PutLe32At(reply, ReplyHeaderSize, static_cast<uint32_t>(size));
    } else if (size >= 4) {
        PutLe32At(reply, 0, static_cast<uint32_t>(size));
    }
    return reply;
}

// A reply of `size` bytes holding as many of the records as fit.
std::vector<uint8_t> AcceptedReply(std::vector<std::vector<uint8_t>> records, std::size_t size) {
    std::vector<uint8_t> reply = BuildReplyImage(records);
    // Records are dropped from the end until the image fits in the collected size.
    while (reply.size() > size && !records.empty()) {
        records.pop_back();
        reply = BuildReplyImage(records);
    }
    // A short image is padded with zeros to the collected size, and its leading length field is
    // rewritten to match.
    if (reply.size() < size) {
        reply.resize(size, 0);  // bytes after the last record are not read
        PutLe32At(reply, 0, static_cast<uint32_t>(size));
    }
    return reply;
}

// Each exchange's transactions deliver its reply's bytes back to back.
void BuildReplies(std::vector<ExchangeTrace>& traces, ReplayScript& script) {
    // Traces and exchanges are indexed in parallel. Each exchange's size is the sum of the pieces
    // of every transaction tagged with its index.
    for (std::size_t x = 0; x < script.exchanges.size(); ++x) {
        ExchangeTrace& trace = traces[x];
        for (const ReplayTransaction& t : script.transactions) {
            if (t.exchange == static_cast<int>(x)) {
                for (const int64_t piece : t.pieces) {
                    trace.collected += piece;
                }
            }
        }
        // A negative total gives an empty reply.
        const auto size = static_cast<std::size_t>(std::max<int64_t>(0, trace.collected));
        if (trace.refusal) {
            script.exchanges[x].reply = RefusedReply(*trace.refusal, size);
            continue;
        }
        std::vector<std::vector<uint8_t>> records = trace.blocks;
        if (script.run.procedure == Procedure::DeviceInfo) {
            const std::string text = StandInInfoText;
            records = {std::vector<uint8_t>(text.begin(), text.end())};
            records.front().push_back(0);
            script.exchanges[x].standIn = true;
            script.notes.push_back(
                "the update server's text is not in the log: a stand-in text answers");
        }
        script.exchanges[x].reply = AcceptedReply(std::move(records), size);
    }
}

}  // namespace

void SplitReplayArgument(const std::string& text, std::string& path, int& run) {
    // By default the whole text is the path and the run is 0.
    path = text;
    run = 0;
    const auto colon = text.rfind(':');
    // A suffix of 1 to 8 digits after the last colon becomes the run, which keeps stoi within
    // range. For example, "log.txt:3" gives "log.txt" and run 3, while "C:\logs\x.txt" stays
    // whole.
    if (colon == std::string::npos || colon + 1 == text.size() || text.size() - colon > 9) {
        return;
    }
    const std::string number = text.substr(colon + 1);
    if (number.find_first_not_of("0123456789") != std::string::npos) {
        return;
    }
    path = text.substr(0, colon);
    run = std::stoi(number);
}

bool LoadReplayScript(const std::string& path, int run, ReplayScript& script, std::string& error) {
    // The script is emptied first, so nothing from an earlier load remains.
    script = ReplayScript();
    script.file = path;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot read " + path;
        return false;
    }
    if (!FindRun(file, path, run, script, error)) {
        std::fclose(file);
        return false;
    }
    // A fresh reader from the start of the file numbers lines the same way as the first pass, so
    // the run's line bounds apply.
    std::rewind(file);
    LineReader lines(file);
    ScriptReader reader(script);
    LogLine line;
    // Lines before the run are skipped, and reading stops at the first line past its end.
    while (lines.Next(line) && line.number <= script.run.lastLine) {
        if (line.number < script.run.firstLine) {
            continue;
        }
        if (!reader.Add(line)) {
            std::fclose(file);
            error = "run " + std::to_string(script.run.index) + " is too large to replay";
            return false;
        }
    }
    std::fclose(file);
    // Replies are built only after every line has been read, because an exchange's size depends on
    // all of its transactions.
    BuildReplies(reader.Traces(), script);
    return true;
}

}  // namespace zolt::logread
