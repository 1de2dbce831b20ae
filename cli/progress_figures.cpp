/*
 * Turns the block loop's reports into the figures shown beside the progress bar: the part, the
 * block count, the transfer rate and the time left. Update restarts its timer at each new part and
 * derives the rate and time left from the clock. The static text functions format those figures.
 */
#include "cli/progress_figures.h"

#include <cstdio>

namespace zolt {

void ProgressFigures::Update(Part part, int32_t done, int32_t count, uint64_t bytes) {
    const uint32_t now = clock_->TickCount();
    // The timer restarts on the first report, on a report with done 0, and when the part changes,
    // so each part's rate and estimate count from that part's own start.
    if (!known_ || done == 0 || part != figures_.part) {
        startMs_ = now;
    }
    known_ = true;
    // Every report clears the rate and the estimate, so both stay absent until a block is done and
    // some time has passed.
    figures_ = BlockFigures{part, done, count, 0, std::nullopt};
    const uint32_t elapsed = TicksSince(now, startMs_);
    if (done > 0 && elapsed > 0) {
        // For example, 22,000 bytes after 2,000 ms gives 11,000 B/s.
        figures_.bytesPerSecond = bytes * 1000 / elapsed;
        // 64-bit arithmetic keeps elapsed × remaining from overflowing. With 4,000 ms for 12 of 24
        // blocks: 4,000 × 12 / 12 = 4,000 ms, which becomes 4 s; 4,001 ms would round up to 5 s.
        const uint64_t leftMs = static_cast<uint64_t>(elapsed) *
                                static_cast<uint64_t>(count - done) / static_cast<uint64_t>(done);
        figures_.secondsLeft = static_cast<uint32_t>((leftMs + 999) / 1000);
    }
}

std::string ProgressFigures::RateText(uint64_t bytesPerSecond) {
    char text[32];
    if (bytesPerSecond < 1000) {
        std::snprintf(text, sizeof text, "%uB/s", static_cast<unsigned>(bytesPerSecond));
    } else if (bytesPerSecond < 10'000) {
        std::snprintf(text, sizeof text, "%.1fkB/s", static_cast<double>(bytesPerSecond) / 1000);
    } else if (bytesPerSecond < 1'000'000) {
        // Integer division truncates, so 10,999 B/s shows as "10kB/s".
        std::snprintf(text, sizeof text, "%ukB/s", static_cast<unsigned>(bytesPerSecond / 1000));
    } else {
        std::snprintf(text, sizeof text, "%.1fMB/s", static_cast<double>(bytesPerSecond) / 1e6);
    }
    return text;
}

std::string ProgressFigures::DurationText(uint32_t seconds) {
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%us", seconds);
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%um%02us", seconds / 60, seconds % 60);
    } else {
        // The seconds are dropped for durations of an hour or more: 7,440 s becomes "2h04m".
        std::snprintf(text, sizeof text, "%uh%02um", seconds / 3600, seconds % 3600 / 60);
    }
    return text;
}

std::string ProgressFigures::Text(const BlockFigures& figures, bool withRate) {
    std::string text = std::string(PartText(figures.part)) + " " + std::to_string(figures.done) +
                       "/" + std::to_string(figures.count);
    if (withRate && figures.bytesPerSecond > 0) {
        text += " " + RateText(figures.bytesPerSecond);
    }
    if (figures.secondsLeft) {
        text += " " + DurationText(*figures.secondsLeft) + " left";
    }
    return text;
}

}  // namespace zolt
