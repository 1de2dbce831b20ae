// `--json`: one JSON object a line on stdout and nothing else. The fields are documented in
// docs/json.md and the manual page.
#pragma once

#include <cstdio>
#include <string>

#include "cli/progress_figures.h"
#include "logread/log_explain.h"
#include "procedures/procedures.h"
#include "procedures/update_window.h"

namespace zolt {

// The window operations as JSON lines: "status" for each new status text, "info" for the
// server's text, "progress" for each new position and each block answered.
class JsonWindow final : public UpdateWindow, public BlockObserver {
  public:
    JsonWindow(std::FILE* out, Clock& clock) : out_(out), figures_(clock) {}

    void SetStatusText(const WideText& text) override;
    void SetInfoText(const WideText& text) override;
    void SetProgress(int32_t position) override;
    int32_t GetProgress() override { return progress_; }
    void EnableActions(bool) override {}
    void BlocksDone(Part part, int32_t done, int32_t count, uint64_t bytes) override;

  private:
    void Progress();

    std::FILE* out_;
    ProgressFigures figures_;
    bool inBlocks_ = false;  // from a block report until the status changes
    WideText status_;
    bool statusShown_ = false;
    int32_t progress_ = 0;
    int32_t shownProgress_ = -1;
};

// {"type":"progress",...} for a position and, when known, the block figures.
std::string ProgressJson(int32_t percent, const BlockFigures* figures);

// The last line of every command: {"type":"result","outcome":...,"exit":...,"reason":...,
// "advice":...}.
std::string ResultJson(const std::string& outcome, int exitStatus, const std::string& reason,
                       const std::string& advice);

// Prints one line and flushes.
void PrintJsonLine(std::FILE* out, const std::string& line);

}  // namespace zolt
