/*
 * Rebuilds one run from its log lines. Begin clears the builder, and Add then feeds each line's
 * event through Handle, which opens an operation in op_ (a reset, an identification, a firmware
 * block or a server exchange) and gathers the device's answer bytes in answer_. CloseOp closes the
 * open operation when the next one starts or the run ends, and closing fills in the report entry
 * at the back of that operation's list. Each operation also appends a Step naming its entry, so
 * JudgeRun can read the run in order. ProcedureEnded judges a copy of the report, while Finish
 * judges the real one and hands it out.
 */
#include "logread/run_builder.h"

#include <algorithm>

#include "logread/explain_text.h"
#include "protocol/device_commands.h"
#include "protocol/record_wire.h"

namespace zolt::logread {

namespace {

// Caps the step list and, through Room, each of the run's lists of resets, identities, exchanges
// and block loops.
constexpr std::size_t MaxSteps = 256;
constexpr std::size_t MaxNotes = 20;
// Only the ten longest pauses are kept; see AddPause.
constexpr std::size_t MaxPauses = 10;
// A gap of one second or more between consecutive lines counts as a pause.
constexpr double PauseSeconds = 1.0;
constexpr double SecondsPerByte = 10.0 / 115200.0;  // 8N1: ten bits a byte

// True while a list has fewer than MaxSteps entries. Once a list is full, the handlers drop
// further entries of that kind without a note.
bool Room(std::size_t size) {
    return size < MaxSteps;
}

std::string LineNote(const LogLine& line, const std::string& text) {
    return "line " + std::to_string(line.number) + ": " + text;
}

}  // namespace

// Assigning a fresh builder clears the clock, the steps, the open operation and every counter, so
// nothing carries over from the previous run. The caller then passes this same line to Add, which
// counts it as the run's first line.
void RunBuilder::Begin(const LogLine& line, int index) {
    *this = RunBuilder();
    active_ = true;
    run_.index = index;
    run_.firstLine = line.number;
    run_.startedAt = line.timestamp;
}

void RunBuilder::Add(const LogLine& line, const Event& e) {
    // The clock's advance returns the time since the previous line, and a long gap is recorded
    // against the line that ends it.
    if (const double gap = clock_.Advance(line); gap >= PauseSeconds) {
        AddPause(gap, line);
    }
    ++run_.lines;
    run_.lastLine = line.number;
    // Updated on every line, so the total is always the time up to the last line seen.
    run_.totalSeconds = clock_.Now();
    // Truncated writes and reads get no note here; any other cut line is reported with its full
    // length.
    if (line.truncated && e.kind != Kind::Write && e.kind != Kind::Read) {
        Note("line " + std::to_string(line.number) + " is " +
             WithCommas(static_cast<int64_t>(line.length)) +
             " bytes long; only its start was read");
    }
    Handle(line, e);
}

// Closes the open operation first so that its answer counts. It then judges a copy, leaving the
// real outcome, reason and notes untouched until Finish. With steps present the verdict cannot
// give DeviceNotFound, so true means Succeeded or Failed. Reads that come after this call no
// longer join the closed operation.
bool RunBuilder::ProcedureEnded() {
    CloseOp();
    // Without any step there is nothing to judge yet, so the run goes on.
    if (steps_.empty()) {
        return false;
    }
    RunReport copy = run_;
    JudgeRun(steps_, driver_, copy);
    return copy.outcome != Outcome::Unfinished;
}

RunReport RunBuilder::Finish() {
    // A block still waiting for its answer where the run's lines stop was not refused: the log
    // just goes no further.
    if (op_ == Op::Block && !answer_.Complete()) {
        // blockLoops is not empty here, because op_ only becomes Block after AddBlock has pushed a
        // loop.
        Note("the log stops while block " + std::to_string(run_.blockLoops.back().written) +
             " of the " + PartText(run_.blockLoops.back().part) + " part waited for its answer");
        // Clearing op_ keeps CloseOp from closing the block, so the loop is not marked refused.
        // The verdict then finds no reset 00 after it and calls the run unfinished.
        op_ = Op::None;
    }
    CloseOp();
    JudgeRun(steps_, driver_, run_);
    active_ = false;
    // run_ is left moved-from; the next Begin rebuilds the whole builder.
    return std::move(run_);
}

// At most twenty remarks are kept. The twenty-first becomes a single marker, and any later ones
// are dropped.
void RunBuilder::Note(std::string text) {
    if (run_.notes.size() < MaxNotes) {
        run_.notes.push_back(std::move(text));
    } else if (run_.notes.size() == MaxNotes) {
        run_.notes.push_back("(more remarks left out)");
    }
}

void RunBuilder::Unexpected(const LogLine& line) {
    Note(LineNote(line, "\"" + Shorten(line.message) + "\""));
}

// Keeps the ten longest pauses: after an eleventh is appended, the shortest one is erased, which
// may be the new one. Erasing leaves the rest in line order, and among equal shortest gaps the
// earliest goes.
void RunBuilder::AddPause(double gap, const LogLine& line) {
    run_.pauses.push_back(PauseReport{gap, Shorten(line.message, 48), line.number});
    if (run_.pauses.size() > MaxPauses) {
        const auto shortest = std::min_element(
            run_.pauses.begin(), run_.pauses.end(),
            [](const PauseReport& x, const PauseReport& y) { return x.seconds < y.seconds; });
        run_.pauses.erase(shortest);
    }
}

// A step's index points into the list for its type. The first step past MaxSteps adds one note;
// later ones are dropped silently.
void RunBuilder::AddStep(StepType type, std::size_t index) {
    if (steps_.size() < MaxSteps) {
        steps_.push_back(Step{type, index});
    } else if (!stepsCut_) {
        stepsCut_ = true;
        Note("more steps than a procedure has; the rest were not put together");
    }
}

// Any event kind not listed here goes to HandleServer as part of a server exchange.
void RunBuilder::Handle(const LogLine& line, const Event& e) {
    switch (e.kind) {
        case Kind::Start:
            // Add has already counted this line, so lines == 1 means the start line opened the
            // run; only then does it supply the version.
            if (run_.lines == 1) {
                run_.startLine = true;
                run_.version = e.text;
            } else {
                Note(LineNote(line, "a start line inside a run"));
            }
            return;
        case Kind::Reset:
            HandleReset(line, e);
            return;
        case Kind::Open1:
        case Kind::Open2:
            // The open lines belong only to a reset 1A sequence. resets.back() exists because op_
            // is Reset only after HandleReset has pushed an entry.
            if (op_ != Op::Reset || run_.resets.back().code != "1A") {
                Unexpected(line);
            }
            return;
        case Kind::OpenFailed:
            if (op_ != Op::Reset) {
                Unexpected(line);
                return;
            }
            run_.resets.back().problem = "the interface could not be opened again (unplugged?)";
            // opFailed_ keeps CloseReset from replacing this problem with one of its own.
            opFailed_ = true;
            return;
        case Kind::Fail00:
        case Kind::Fail00Second:
            if (op_ != Op::Reset) {
                Unexpected(line);
                return;
            }
            run_.resets.back().problem =
                e.kind == Kind::Fail00 ? "the reset frame could not be sent" : "no answer";
            opFailed_ = true;
            return;
        case Kind::Write:
            HandleWrite(line, e);
            return;
        case Kind::Read:
            // Read bytes join an answer only while a reset, an identification or a block waits for
            // one. During an exchange, or with nothing open, they are only remarked on.
            if (op_ != Op::Reset && op_ != Op::Identity && op_ != Op::Block) {
                Note(LineNote(line, "bytes read with nothing asked"));
                return;
            }
            answer_.Add(e.bytes, clock_.Now());
            if (op_ == Op::Block) {
                // Block reads count toward loopBytes_ just as the writes do, so the line rate
                // covers both directions.
                loopBytes_ += e.bytes.size();
            }
            return;
        case Kind::DriverNote:
            // The count and the first text feed the verdict's device-not-found check.
            ++driver_.count;
            if (driver_.first.empty()) {
                driver_.first = Shorten(e.text, 100);
            }
            Note(LineNote(line, "the driver said \"" + Shorten(e.text, 100) + "\""));
            return;
        case Kind::Rehearsal:
            run_.rehearsal = e.text;
            return;
        case Kind::Interrupted:
            run_.interruption = e.text;
            run_.interruptionLine = line.number;
            return;
        case Kind::InterfaceSerial:
            run_.interfaceSerial = Shorten(e.text, 100);
            return;
        case Kind::Other:
            Unexpected(line);
            return;
        default:
            HandleServer(line, e);
            return;
    }
}

void RunBuilder::HandleReset(const LogLine& line, const Event& e) {
    // Closes whatever was open. If MaxSteps resets are already kept, the line is ignored and no
    // operation stays open.
    CloseOp();
    if (!Room(run_.resets.size())) {
        return;
    }
    // The time of the first reset is kept as when the device was found, but only when the run
    // began with a start line.
    if (run_.resets.empty() && run_.startLine) {
        run_.deviceFoundAfter = clock_.Now();
    }
    run_.resets.push_back(ResetReport{e.text, false, {}, clock_.Now(), line.number});
    AddStep(StepType::Reset, run_.resets.size() - 1);
    // Identities read after 2B belong to the j2534 part, and those read after 1A to the st part.
    // Other codes, such as 00, leave the part as it was.
    if (e.text == "1A") {
        after2B_ = false;
    } else if (e.text == "2B") {
        after2B_ = true;
    }
    op_ = Op::Reset;
    resetWrites_ = 0;
    answer_.Reset();
}

void RunBuilder::HandleWrite(const LogLine& line, const Event& e) {
    const std::vector<uint8_t>& bytes = e.bytes;
    const bool resetFrame = IsResetFrame(bytes.data(), bytes.size());
    // Within a reset, up to two reset frames whose third byte, in hex, equals the reset's code
    // count as its sends. Each one clears answer_, so only the answer to the latest send is kept.
    if (op_ == Op::Reset && resetFrame && resetWrites_ < 2 &&
        Hex({bytes[2]}) == run_.resets.back().code) {
        ++resetWrites_;
        answer_.Reset();  // the answer to this send
        return;
    }
    Command command{};
    const bool request = IsCommandRequest(bytes.data(), bytes.size(), command);
    // Any other write ends the open operation. A command request starts an identification;
    // anything else, including a third or mismatched reset frame, is taken as a firmware block.
    CloseOp();
    if (request) {
        BeginIdentity(line, command);
        return;
    }
    if (resetFrame) {
        Note(LineNote(line, "a reset frame outside its sequence"));
    }
    AddBlock(line, e);
}

void RunBuilder::BeginIdentity(const LogLine& line, Command command) {
    if (!Room(run_.identities.size())) {
        return;
    }
    // The part follows the last 1A or 2B reset seen. Any request that is not ChipId is recorded as
    // an information-block read.
    IdentityReport id;
    id.part = after2B_ ? Part::J2534 : Part::St;
    id.chipId = command == Command::ChipId;
    id.line = line.number;
    run_.identities.push_back(id);
    AddStep(StepType::Identity, run_.identities.size() - 1);
    op_ = Op::Identity;
    answer_.Reset();
}

// A firmware block: the loop that follows the last exchange.
void RunBuilder::AddBlock(const LogLine& line, const Event& e) {
    // Blocks join the open loop until a reset, an identification or an exchange closes it. Closing
    // a block leaves loopOpen_ set, so writes separated only by their answers stay in one loop.
    if (!loopOpen_) {
        if (!Room(run_.blockLoops.size())) {
            return;
        }
        BlockLoopReport loop;
        // Before the second exchange the blocks are the st part's; from the second exchange on
        // they are the j2534 part's.
        loop.part = run_.exchanges.size() >= 2 ? Part::J2534 : Part::St;
        run_.blockLoops.push_back(loop);
        AddStep(StepType::Blocks, run_.blockLoops.size() - 1);
        loopOpen_ = true;
        loopStart_ = clock_.Now();
        loopBytes_ = 0;
        if (run_.exchanges.empty()) {
            Note(LineNote(line,
                          "bytes written that are no request the program sends before asking the "
                          "server"));
        }
    }
    BlockLoopReport& loop = run_.blockLoops.back();
    // Blocks written after a refusal are still counted, with a remark for each.
    if (loop.failed) {
        Note(LineNote(line, "a block written after one was refused"));
    }
    ++loop.written;
    loopBytes_ += e.bytes.size();
    // blockSizes_ sums the blocks written since the last exchange closed. Together with
    // lastBlockSize_, it lets BlockCountText work out the total.
    blockSizes_ += e.bytes.size();
    lastBlockSize_ = e.bytes.size();
    blockWrittenAt_ = clock_.Now();
    op_ = Op::Block;
    answer_.Reset();
}

void RunBuilder::HandleServer(const LogLine& line, const Event& e) {
    // Consecutive server events make up one exchange. The first of them closes the open operation
    // and starts a fresh ExchangeBuilder; once MaxSteps exchanges are kept, the event is dropped.
    if (op_ != Op::Exchange) {
        CloseOp();
        if (!Room(run_.exchanges.size())) {
            return;
        }
        ExchangeReport ex;
        ex.line = line.number;
        run_.exchanges.push_back(ex);
        AddStep(StepType::Exchange, run_.exchanges.size() - 1);
        op_ = Op::Exchange;
        exchange_ = ExchangeBuilder();
    }
    if (!exchange_.Add(line, e, run_.exchanges.back())) {
        Unexpected(line);
    }
}

// Closing a block leaves loopOpen_ set, so the next block write continues the same loop; every
// other close ends the loop. Closing an exchange also zeroes blockSizes_, so BlockCountText sums
// only the blocks written after it.
void RunBuilder::CloseOp() {
    switch (op_) {
        case Op::Reset:
            CloseReset();
            loopOpen_ = false;
            break;
        case Op::Identity:
            CloseIdentity();
            loopOpen_ = false;
            break;
        case Op::Block:
            CloseBlock();
            break;
        case Op::Exchange:
            exchange_.Close(run_.exchanges.back());
            loopOpen_ = false;
            blockSizes_ = 0;
            break;
        case Op::None:
            break;
    }
    op_ = Op::None;
    opFailed_ = false;
}

void RunBuilder::CloseReset() {
    ResetReport& r = run_.resets.back();
    // An open failure or send failure line has already set the problem.
    if (opFailed_) {
        return;
    }
    if (resetWrites_ == 0) {
        r.problem = "the reset frame was not sent";
        return;
    }
    std::vector<uint8_t> payload;
    std::string problem;
    // Two sends and a readable answer mark the reset answered. A single send gives "sent once
    // only", and two sends with an unreadable answer take the assembly's own problem.
    if (resetWrites_ == 2 && answer_.Payload(payload, CommandReplyAreaSize, problem)) {
        r.answered = true;
    } else {
        r.problem = resetWrites_ < 2 ? "sent once only" : problem;
    }
}

void RunBuilder::CloseIdentity() {
    IdentityReport& id = run_.identities.back();
    const Command command = id.chipId ? Command::ChipId : Command::DeviceInfo;
    std::vector<uint8_t> payload;
    std::string problem;
    if (!answer_.Payload(payload, CommandReplyAreaSize, problem)) {
        id.problem = problem;
        return;
    }
    // The same words as the program's own reason for the command.
    id.problem = ReplyProblemText(command, payload.data(), static_cast<uint32_t>(payload.size()));
    if (!id.problem.empty()) {
        return;
    }
    id.ok = true;
    // The kept data starts after the payload's first two bytes. A chip identifier keeps ChipIdSize
    // bytes; an information block keeps what lies before offset InfoPayloadUsed, or up to the
    // payload's end if that comes first.
    const std::size_t end =
        id.chipId ? 2 + ChipIdSize : std::min<std::size_t>(payload.size(), InfoPayloadUsed);
    id.data.assign(payload.begin() + 2, payload.begin() + static_cast<std::ptrdiff_t>(end));
}

void RunBuilder::CloseBlock() {
    BlockLoopReport& loop = run_.blockLoops.back();
    std::vector<uint8_t> payload;
    std::string problem;
    const bool read = answer_.Payload(payload, BlockAnswerAreaSize, problem);
    // A block counts as accepted only when its answer is readable and AcceptBlockAnswer takes the
    // payload for the loop's part.
    const bool accepted =
        read && AcceptBlockAnswer(loop.part, payload.data(), static_cast<uint32_t>(payload.size()));
    if (answer_.Complete()) {
        const double answer = answer_.LastPiece() - blockWrittenAt_;
        // slowestBlock == 0 means no answer time has been kept yet, so the first complete answer
        // always sets it.
        if (answer > loop.slowestAnswer || loop.slowestBlock == 0) {
            loop.slowestAnswer = answer;
            loop.slowestBlock = loop.written;
        }
        loop.seconds = answer_.LastPiece() - loopStart_;
    } else {
        // Without a complete answer, the loop time runs to the current line instead of the last
        // answer piece.
        loop.seconds = clock_.Now() - loopStart_;
    }
    loop.lineBytes = loopBytes_;
    if (loop.seconds > 0) {
        // Example: 11,520 bytes over 2 s give 11,520 × 10 / 115200 / 2 = 0.5. A loop time of zero
        // leaves the fraction unset.
        loop.lineRateFraction = static_cast<double>(loopBytes_) * SecondsPerByte / loop.seconds;
    }
    if (accepted) {
        ++loop.accepted;
        // Called only to refresh loop.blockCount.
        BlockCountText(loop);  // how many the server sent, as far as the reply tells
        return;
    }
    // Only the first refusal is described; later ones keep its problem and its answer.
    if (loop.failed) {
        return;
    }
    loop.failed = true;
    loop.rejectedAnswer = Hex(answer_.Bytes(), 24);
    const std::string block = "block " + std::to_string(loop.written) + BlockCountText(loop) +
                              " of the " + PartText(loop.part) + " part";
    // The cases are tried in order: no answer piece at all, an unreadable answer, a non-zero
    // second payload byte, a frame under five bytes, and otherwise a payload of the wrong size.
    // For example, a one-byte st payload ends "at least 2 are needed".
    if (!read && answer_.Pieces() == 0) {
        loop.problem = "the interface did not answer " + block;
    } else if (!read) {
        loop.problem = "the interface gave a bad answer to " + block + ": " + problem;
    } else if (payload.size() >= 2 && payload[1] != 0) {
        loop.problem =
            "the interface rejected " + block + " (answer " + Hex({payload[0], payload[1]}) + ")";
    } else if (answer_.Expected() < 5) {
        loop.problem = "the interface answered " + block + " with a " +
                       std::to_string(answer_.Expected()) +
                       "-byte frame, which carries no payload (" + Hex(answer_.Bytes()) + ")";
    } else {
        loop.problem =
            "the interface answered " + block + " with a payload of " +
            std::to_string(payload.size()) + (payload.size() == 1 ? " byte" : " bytes") +
            (payload.empty() ? "" : " (" + Hex(payload) + ")") +
            (loop.part == Part::St ? "; at least 2 are needed" : "; exactly 2 are needed");
    }
}

// The rest of the reply divides evenly into blocks of the last one's size: then it tells how
// many blocks the server sent.
std::string RunBuilder::BlockCountText(BlockLoopReport& loop) const {
    // The count is worked out only from an accepted reply of the last exchange. Example: for H
    // header bytes plus 24 blocks of 1,024 bytes, each carried with 4 more bytes, collected is H +
    // 24 × 1,028. After k = 3 blocks, rest = 24 × 1,028 − 12 − 3,072 = 21,588 = 21 × 1,028, so the
    // count is 3 + 21 = 24.
    if (run_.exchanges.empty() || !run_.exchanges.back().ok) {
        return "";
    }
    const int64_t total = run_.exchanges.back().collected;
    const int64_t k = loop.written;
    const int64_t rest = total - ReplyHeaderSize - 4 * k - static_cast<int64_t>(blockSizes_);
    const int64_t each = 4 + static_cast<int64_t>(lastBlockSize_);
    if (rest >= 0 && each > 0 && rest % each == 0) {
        loop.blockCount = static_cast<int>(k + rest / each);
        return " of " + std::to_string(*loop.blockCount);
    }
    // A reply that does not divide evenly clears any earlier count.
    loop.blockCount.reset();
    return "";
}

}  // namespace zolt::logread
