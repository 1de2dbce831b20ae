// The figures beside the progress bar: the part and the block ("st 12/24"), the rate and the time
// left, from the block loop's reports and the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "procedures/procedures.h"

namespace zolt {

struct BlockFigures {
    Part part = Part::St;
    int32_t done = 0;
    int32_t count = 0;
    uint64_t bytesPerSecond = 0;          // 0 until a block has been answered
    std::optional<uint32_t> secondsLeft;  // of the part being written; unknown at first
};

class ProgressFigures {
  public:
    explicit ProgressFigures(Clock& clock) : clock_(&clock) {}

    // A report of the block loop (BlockObserver's).
    void Update(Part part, int32_t done, int32_t count, uint64_t bytes);
    bool Known() const { return known_; }
    const BlockFigures& Current() const { return figures_; }

    // "st 12/24 11kB/s 5s left"; without the rate and time before the first answer, and without
    // the rate when `withRate` is false (a narrow terminal).
    static std::string Text(const BlockFigures& figures, bool withRate = true);
    // "850B/s", "1.2kB/s", "11kB/s", "1.1MB/s".
    static std::string RateText(uint64_t bytesPerSecond);
    // "42s", "3m05s", "2h04m".
    static std::string DurationText(uint32_t seconds);

  private:
    Clock* clock_;
    bool known_ = false;
    uint32_t startMs_ = 0;  // when the part's loop began
    BlockFigures figures_;
};

}  // namespace zolt
