// Building runs: a run's lines, one after another, put back together into what the procedure did
// (the reset sequences and their answers, the identifications, the server exchanges, the
// firmware blocks and their answers), with the time since the run's first line, its long pauses
// and the lines that fit nowhere. Everything a run keeps is bounded.
#pragma once

#include <string>
#include <vector>

#include "logread/answer_assembly.h"
#include "logread/exchange_builder.h"
#include "logread/log_events.h"
#include "logread/log_explain.h"
#include "logread/run_verdict.h"

namespace zolt::logread {

class RunBuilder {
  public:
    bool Active() const { return active_; }

    // Starts run `index` at `line`; Add it next.
    void Begin(const LogLine& line, int index);
    void Add(const LogLine& line, const Event& e);
    // True when the procedure of this run has come to its end, so that a reset 1A now begins
    // another one.
    bool ProcedureEnded();
    // The run as explained; the builder is inactive again.
    RunReport Finish();
    // A run of a session (after the start line's rehearsal line) is a rehearsal too.
    void SetRehearsal(const std::string& rehearsal) { run_.rehearsal = rehearsal; }
    const std::string& Rehearsal() const { return run_.rehearsal; }

  private:
    // What the builder was putting together when the next line came.
    enum class Op { None, Reset, Identity, Block, Exchange };

    void Note(std::string text);
    void Unexpected(const LogLine& line);
    void AddPause(double gap, const LogLine& line);
    void AddStep(StepType type, std::size_t index);

    void Handle(const LogLine& line, const Event& e);
    void HandleReset(const LogLine& line, const Event& e);
    void HandleWrite(const LogLine& line, const Event& e);
    void BeginIdentity(const LogLine& line, Command command);
    void AddBlock(const LogLine& line, const Event& e);
    void HandleServer(const LogLine& line, const Event& e);

    void CloseOp();
    void CloseReset();
    void CloseIdentity();
    void CloseBlock();
    // " of 24" when the reply's size tells how many blocks the server sent.
    std::string BlockCountText(BlockLoopReport& loop) const;

    bool active_ = false;
    RunReport run_;
    DriverNotes driver_;
    std::vector<Step> steps_;
    bool stepsCut_ = false;
    RunClock clock_;  // seconds since the run's first line

    Op op_ = Op::None;
    bool opFailed_ = false;
    AnswerAssembly answer_;
    int resetWrites_ = 0;
    bool after2B_ = false;

    bool loopOpen_ = false;
    double loopStart_ = 0;
    uint64_t loopBytes_ = 0;
    uint64_t blockSizes_ = 0;
    std::size_t lastBlockSize_ = 0;
    double blockWrittenAt_ = 0;

    ExchangeBuilder exchange_;
};

}  // namespace zolt::logread
