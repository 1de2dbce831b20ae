// What the window programs add to the designed window, handed to it as plain functions so that the
// window libraries need nothing of the run-time: the rehearsal's mark in the title and the log, a
// safe stop of a running update, and why the last run failed with the log's account of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/wide_text.h"

namespace zolt {

// The answers to the question a close during an update asks; RunEnded when the run ended while the
// question was up.
enum class CloseAnswer { StopSafely, KeepUpdating, CloseNow, RunEnded };

// How long a window lets a running update stop when the session ends.
inline constexpr uint32_t SessionEndWaitMs = 25'000;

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

    // The texts above, empty where the program gave none.
    std::string LastReason() const { return lastReason ? lastReason() : std::string(); }
    std::string HelpText() const { return helpText ? helpText() : std::string(); }
};

// The window's side of a safe stop, on the window's thread: whether an "Update" run is going, and
// whether the window closes once it has returned.
class UpdateStop {
  public:
    void Started(bool update) {
        running_ = update;
        closeAfterRun_ = false;
    }
    // The run has returned (or never started): true when the window is to close now.
    bool Finished() {
        running_ = false;
        return std::exchange(closeAfterRun_, false);
    }
    bool Running() const { return running_; }
    // "Stop safely", or the session ends: the update stops after the block in flight, and the
    // window closes when it has returned.
    void StopThenClose(const WindowSupport& support) {
        closeAfterRun_ = true;
        if (support.stopUpdate) {
            support.stopUpdate();
        }
    }
    // What a close during an update does after the question's answer: true when the window
    // closes now; "Stop safely" closes it once the run has returned.
    bool CloseNowAfter(CloseAnswer answer, const WindowSupport& support) {
        switch (answer) {
            case CloseAnswer::KeepUpdating:
                return false;
            case CloseAnswer::StopSafely:
                StopThenClose(support);
                return false;
            case CloseAnswer::CloseNow:
            case CloseAnswer::RunEnded:
                break;
        }
        return true;
    }

  private:
    bool running_ = false;
    bool closeAfterRun_ = false;
};

}  // namespace zolt
