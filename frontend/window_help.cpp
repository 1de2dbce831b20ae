/*
 * Builds the rehearsal marks and the texts behind F1. RehearsalOf classifies a Runtime, and the
 * three Rehearsal functions turn that into the title suffix, the log line and the console notice,
 * each empty for the real interface. WindowStartHelp gives F1's text before any run. WindowRunHelp
 * gives it after one, adding the log file's account of its last run.
 */
#include "frontend/window_help.h"

#include <cstdio>
#include <optional>

#include "frontend/runtime.h"
#include "logread/log_explain.h"
#include "protocol/log_texts.h"

namespace zolt {

Rehearsal RehearsalOf(const Runtime& runtime) {
    // Replaying is tested first: Simulated is also true during a replay, so the other order would
    // never give Replay.
    return runtime.Replaying()   ? Rehearsal::Replay
           : runtime.Simulated() ? Rehearsal::Simulated
                                 : Rehearsal::None;
}

WideText RehearsalTitleSuffix(Rehearsal rehearsal) {
    switch (rehearsal) {
        case Rehearsal::Simulated:
            return u" (simulated)";
        case Rehearsal::Replay:
            return u" (replay)";
        case Rehearsal::None:
            break;
    }
    // The return after the switch gives an empty text for the real interface and for any value
    // outside the enum.
    return {};
}

WideText RehearsalLogLine(Rehearsal rehearsal) {
    switch (rehearsal) {
        case Rehearsal::Simulated:
            return WideText(log_text::RehearsalSimulated.Wide());
        case Rehearsal::Replay:
            return WideText(log_text::RehearsalReplay.Wide());
        case Rehearsal::None:
            break;
    }
    return {};
}

std::string RehearsalNotice(Rehearsal rehearsal) {
    switch (rehearsal) {
        case Rehearsal::Simulated:
            return "simulated interface: a rehearsal, no real interface is written";
        case Rehearsal::Replay:
            return "replay of a recorded run: a rehearsal, no real interface is written";
        case Rehearsal::None:
            break;
    }
    return {};
}

std::string WindowStartHelp(const std::string& logPath) {
    return "\"Update\" writes new firmware to both parts of the interface, the st part and then "
           "the j2534 part. Keep the interface connected until the window says \"Update "
           "success\".\n"
           "\n"
           "\"Device Info\" asks the update server what it knows of the connected interface and "
           "shows its answer in the box on the right. It changes nothing on the interface.\n"
           "\n"
           "Every transfer to the interface and every step of the server exchange is written to "
           "the log:\n"
           "    " +
           logPath +
           "\n"
           "After a run that failed, F1 says why and what the log shows of that run.\n"
           "\n"
           "The console program does the same from a terminal, and says why a run failed:\n"
           "    zolt-update-cli update\n"
           "    zolt-update-cli info\n"
           "    zolt-update-cli doctor        checks the set-up and says what is wrong\n"
           "    zolt-update-cli log --last    the last run, step by step\n";
}

std::string WindowRunHelp(RunKind kind, const std::string& reason, const std::string& logPath) {
    const char* name = kind == RunKind::Update ? "Update" : "Device Info";
    std::string text;
    // An empty reason means the last run succeeded. A failed Update with reason R gives
    // "\"Update\" did not succeed:\nR\n".
    if (reason.empty()) {
        text = std::string("The last run, \"") + name + "\", did not fail.\n";
    } else {
        text = std::string("\"") + name + "\" did not succeed:\n" + reason + "\n";
    }
    // ExplainLog calls back once for each run it finds and each call overwrites last, so once the
    // whole file is read only the final run remains.
    std::optional<logread::RunReport> last;
    // A log that cannot be opened leaves last empty, and the text then says the log could not be
    // read instead of giving an account.
    if (std::FILE* file = std::fopen(logPath.c_str(), "rb")) {
        logread::ExplainLog(file, [&](const logread::RunReport& run) { last = run; });
        std::fclose(file);
    }
    text += "\nWhat the log shows of this run (zolt-update-cli log --last):\n";
    text += last ? logread::DetailText(*last) : "the log " + logPath + " could not be read\n";
    text += "\nThe log: " + logPath + "\n";
    return text;
}

}  // namespace zolt
