// The texts behind the window's F1 and the rehearsal's mark, built from the same outcome and the
// same reason function as the console program's.
#pragma once

#include <string>

#include "frontend/failure_text.h"
#include "platform/wide_text.h"

namespace zolt {

enum class Rehearsal { None, Simulated, Replay };

class Runtime;
// What the runtime plays: the real interface, the simulated one, or a recorded run.
Rehearsal RehearsalOf(const Runtime& runtime);

// " (simulated)", " (replay)", or empty for the real interface.
WideText RehearsalTitleSuffix(Rehearsal rehearsal);
// The log line that marks a rehearsal, written after the start line; empty for the real interface.
WideText RehearsalLogLine(Rehearsal rehearsal);
// What the console program says once on stderr before a rehearsal; empty for the real interface.
std::string RehearsalNotice(Rehearsal rehearsal);

// What F1 shows before any run: the two buttons, the log, the console program and its doctor.
std::string WindowStartHelp(const std::string& logPath);

// What F1 shows after a run: the reason (empty after a success) and the log's account of the last
// run of the log at `logPath`, as `zolt-update-cli log --last` prints it.
std::string WindowRunHelp(RunKind kind, const std::string& reason, const std::string& logPath);

}  // namespace zolt
