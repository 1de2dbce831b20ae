/*
 * Shows progress in one of two ways: as a single bar line redrawn in place when the style gives a
 * column count, or as plain lines otherwise. In quiet mode it prints only the final status.
 * Status, progress and block figures arrive through separate calls and are kept in members, and
 * each redraw composes them again through BarLine. barOnLine_ marks an unfinished bar line, so
 * that EndBarLine, SetInfoText and Finish can close it before other output.
 */
#include "cli/console_window.h"

#include <algorithm>

#include "cli/console_text.h"
#include "platform/console.h"

namespace zolt {

namespace {

constexpr int MinColumns = 20;
constexpr int MaxBarWidth = 40;

}  // namespace

// With 80 columns and short figures or none, room is 79 and the bar is 26 wide; at 50 % that gives
// 13 '#' and 13 '.', then "]  50%". Figures that are too long fall back to their shorter form, and
// a status that no longer fits after the figures is dropped whole.
std::string ConsoleWindow::BarLine(int columns, int32_t percent, const std::string& status,
                                   const BlockFigures* blockFigures) {
    // The last column stays free: writing into it makes some terminals wrap.
    const int room = std::max(columns, MinColumns) - 1;
    // "[", the bar, "] 100% ": the bar's width plus 8.
    constexpr int BarFrame = 8;
    std::string figures;
    if (blockFigures != nullptr) {
        figures = ProgressFigures::Text(*blockFigures);
        if (BarFrame + 5 + static_cast<int>(figures.size()) > room) {
            figures = ProgressFigures::Text(*blockFigures, false);
        }
    }
    int width = room / 3;
    if (!figures.empty()) {
        width = std::min(width, room - BarFrame - static_cast<int>(figures.size()));
    }
    width = std::clamp(width, 5, MaxBarWidth);
    const int filled = static_cast<int>(std::clamp(percent, 0, 100)) * width / 100;
    std::string line = "[";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(width - filled), '.');
    char number[8];
    std::snprintf(number, sizeof number, "] %3d%%", static_cast<int>(std::clamp(percent, 0, 100)));
    line += number;
    if (!figures.empty()) {
        line += ' ';
        line += figures;
        if (!status.empty() && line.size() + 1 + status.size() > static_cast<std::size_t>(room)) {
            return line.substr(0, static_cast<std::size_t>(room));  // the status does not fit
        }
    }
    if (!status.empty()) {
        line += ' ';
        line += status;
    }
    if (line.size() > static_cast<std::size_t>(room)) {
        line.resize(static_cast<std::size_t>(room));  // status texts are ASCII
    }
    return line;
}

const BlockFigures* ConsoleWindow::Figures() const {
    // Figures show only while the status is still the one set at their last update, so any status
    // set later hides them until the next block count.
    if (!figures_.Known() || status_ != statusAtBlocks_) {
        return nullptr;
    }
    return &figures_.Current();
}

void ConsoleWindow::BlocksDone(Part part, int32_t done, int32_t count, uint64_t bytes) {
    figures_.Update(part, done, count, bytes);
    statusAtBlocks_ = status_;
    // Plain-line mode prints nothing here; the figures appear with the next progress line.
    if (style_.columns > 0 && !style_.quiet) {
        Draw(std::clamp(progress_, 0, 100));
    }
}

void ConsoleWindow::Draw(int32_t percent) {
    // exchange clears the resize flag, so each resize costs one column query; a failed query keeps
    // the old width.
    if (style_.fd >= 0 && TerminalResized().exchange(false)) {
        if (const int columns = TerminalColumns(style_.fd); columns > 0) {
            style_.columns = columns;
        }
    }
    // Carriage return, the line, erase to the end of the line: redrawn in place.
    std::fprintf(out_, "\r%s\x1b[K",
                 BarLine(style_.columns, percent, TerminalSafe(status_), Figures()).c_str());
    std::fflush(out_);
    barOnLine_ = true;
}

void ConsoleWindow::EndBarLine() {
    if (barOnLine_) {
        std::fputc('\n', out_);
        barOnLine_ = false;
    }
}

void ConsoleWindow::SetStatusText(const WideText& text) {
    // statusShown_ lets the very first text through even when it equals the initial status.
    if (statusShown_ && text == status_) {
        return;  // the count-down repeats its text on every step
    }
    status_ = text;
    statusShown_ = true;
    if (text.empty() || style_.quiet) {
        return;
    }
    if (style_.columns > 0) {
        Draw(progress_);
        return;
    }
    std::fprintf(out_, "%s\n", TerminalSafe(text).c_str());
    std::fflush(out_);
}

void ConsoleWindow::SetInfoText(const WideText& text) {
    // Closes any bar line first, so the information starts on a line of its own.
    EndBarLine();
    std::fprintf(out_, "Device information:\n%s\n", TerminalSafe(text).c_str());
    std::fflush(out_);
}

void ConsoleWindow::SetProgress(int32_t position) {
    progress_ = position;
    // reached_ keeps the highest position, so the final bar of a failed run shows how far it got.
    reached_ = std::max(reached_, position);
    if (position == shownProgress_ || style_.quiet) {
        return;
    }
    shownProgress_ = position;
    const int32_t percent = std::clamp(position, 0, 100);
    if (style_.columns > 0) {
        Draw(percent);
        return;
    }
    const BlockFigures* shown = Figures();
    const std::string figures = shown != nullptr ? ProgressFigures::Text(*shown) : std::string();
    std::fprintf(out_, "Progress: %d%%%s%s\n", static_cast<int>(percent),
                 figures.empty() ? "" : " ", figures.c_str());
    std::fflush(out_);
}

void ConsoleWindow::Finish(bool success) {
    if (style_.quiet) {
        if (!status_.empty()) {
            std::fprintf(out_, "%s\n", TerminalSafe(status_).c_str());
        }
    } else if (style_.columns > 0 && barOnLine_) {
        Draw(success ? 100 : reached_);
    }
    EndBarLine();
    std::fflush(out_);
}

}  // namespace zolt
