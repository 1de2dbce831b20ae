/*
 * Writes the `--json` lines, each printed and flushed at once. JsonWindow skips a status text or
 * position that repeats the last one shown. Block reports update the figures but print only on the
 * last block. From a block report until the next new status text, inBlocks_ makes progress lines
 * carry the figures.
 */
#include "cli/json_output.h"

#include <algorithm>

namespace zolt {

void PrintJsonLine(std::FILE* out, const std::string& line) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

std::string ProgressJson(int32_t percent, const BlockFigures* figures) {
    std::string line =
        "{\"type\":\"progress\",\"percent\":" + std::to_string(std::clamp(percent, 0, 100));
    if (figures != nullptr) {
        line += std::string(",\"part\":\"") + PartText(figures->part) +
                "\",\"block\":" + std::to_string(figures->done) +
                ",\"of\":" + std::to_string(figures->count) +
                ",\"bytes_per_second\":" + std::to_string(figures->bytesPerSecond) +
                ",\"seconds_left\":" +
                (figures->secondsLeft ? std::to_string(*figures->secondsLeft) : "null");
    }
    return line + "}";
}

std::string ResultJson(const std::string& outcome, int exitStatus, const std::string& reason,
                       const std::string& advice) {
    return "{\"type\":\"result\",\"outcome\":" + logread::JsonText(outcome) +
           ",\"exit\":" + std::to_string(exitStatus) + ",\"reason\":" + logread::JsonText(reason) +
           ",\"advice\":" + logread::JsonText(advice) + "}";
}

void JsonWindow::SetStatusText(const WideText& text) {
    // statusShown_ makes the first status print even when it equals the empty starting text.
    if (statusShown_ && text == status_) {
        return;  // the count-down repeats its text on every step
    }
    status_ = text;
    statusShown_ = true;
    // A new status text ends the block phase, so later progress lines carry no figures.
    inBlocks_ = false;
    PrintJsonLine(out_, "{\"type\":\"status\",\"text\":" + logread::JsonText(ToUtf8(text)) + "}");
}

void JsonWindow::SetInfoText(const WideText& text) {
    PrintJsonLine(out_, "{\"type\":\"info\",\"text\":" + logread::JsonText(ToUtf8(text)) + "}");
}

void JsonWindow::SetProgress(int32_t position) {
    // shownProgress_ starts at -1, so the first position, 0 included, is printed. progress_ is
    // stored even when nothing is printed.
    progress_ = position;
    if (position == shownProgress_) {
        return;
    }
    shownProgress_ = position;
    Progress();
}

void JsonWindow::BlocksDone(Part part, int32_t done, int32_t count, uint64_t bytes) {
    figures_.Update(part, done, count, bytes);
    inBlocks_ = true;
    // Earlier block reports show with the next change of position, since SetProgress prints with
    // the current figures.
    if (done == count) {
        Progress();  // the last answer; each earlier one shows with the next block's position
    }
}

void JsonWindow::Progress() {
    PrintJsonLine(out_, ProgressJson(progress_, inBlocks_ ? &figures_.Current() : nullptr));
}

}  // namespace zolt
