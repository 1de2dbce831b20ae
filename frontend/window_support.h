// What the window programs add to the designed window, handed to it as plain functions so that the
// window libraries need nothing of the run-time: the rehearsal's mark in the title and the log, a
// safe stop of a running update, and why the last run failed with the log's account of it.
#pragma once

#include <functional>
#include <string>

#include "platform/wide_text.h"

namespace zolt {

struct WindowSupport {
    // Added to the window's title: empty for the real interface, " (simulated)" or " (replay)".
    WideText titleSuffix;
    // Written to the log right after the start line; empty for the real interface.
    WideText rehearsalLogLine;
    // Asks the running update to stop once the block in flight has its answer (any thread).
    std::function<void()> stopUpdate;
    // After a run: its one-line reason and next step when it did not succeed, else empty.
    std::function<std::string()> lastReason;
    // F1's text: before any run a short help; after one, its reason and the log's account of it.
    std::function<std::string()> helpText;
};

}  // namespace zolt
