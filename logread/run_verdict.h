// Judging a run: from the steps put together from its lines, in order, which procedure ran, how
// it ended, and for a failure the step and the reason in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "logread/log_explain.h"

namespace zolt::logread {

// One step the run reached, an index into the run's resets, identities, exchanges or block loops.
enum class StepType { Reset, Identity, Exchange, Blocks };
struct Step {
    StepType type;
    std::size_t index;
};

// What the driver layer said of a failed open ("libftdi1: ..." lines).
struct DriverNotes {
    uint64_t count = 0;
    std::string first;  // shortened
};

// Sets the run's procedure, outcome, step, reason and st-only mark, and may add notes.
void JudgeRun(const std::vector<Step>& steps, const DriverNotes& driver, RunReport& run);

}  // namespace zolt::logread
