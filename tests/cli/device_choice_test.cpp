// The console's choice of interface (list, refusal, serial number) on a bench of simulated
// interfaces, the block figures beside the bar, and the closest name for a slip.
#include <gtest/gtest.h>

#include "cli/console_window.h"
#include "cli/device_list.h"
#include "cli/progress_figures.h"
#include "frontend/options.h"
#include "sim/interface/simulated_bench.h"
#include "tests/support/test_support.h"

namespace zolt {
namespace {

// Two simulated interfaces. An empty serial is refused as ambiguous, a matching serial goes ahead,
// and an unknown serial is reported as not attached. Every verdict still lists both candidates.
TEST(DeviceChoice, TwoInterfacesAreRefusedWithoutTouchingEither) {
    testing::ScopedTestLog log;
    VirtualClock clock;
    auto bench = sim::DemoBench(clock, 2);
    struct Case {
        const char* serial;
        ChoiceCheck::Verdict verdict;
    };
    for (const Case& c : {Case{"", ChoiceCheck::Verdict::SeveralInterfaces},
                          Case{"ZS000002", ChoiceCheck::Verdict::Go},
                          Case{"ZS000007", ChoiceCheck::Verdict::SerialNotAttached}}) {
        SCOPED_TRACE(c.serial);
        const ChoiceCheck check = CheckChoice(*bench, c.serial);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_EQ(check.candidates.size(), 2u);
    }
    // The check must only enumerate: neither interface may be opened, have a latency set, or see a
    // transfer.
    for (std::size_t i = 0; i < 2; ++i) {
        const auto stats = bench->At(i).Stats();
        EXPECT_EQ(stats.opens + stats.openCalls + stats.serialOpens, 0u);
        EXPECT_TRUE(stats.latencyValues.empty());
        EXPECT_EQ(stats.transfers, 0u);
    }
    // For two candidates the refusal has three lines; the last is a ready command for the second
    // interface's serial, with its name and location.
    const auto lines = RefusalLines(CheckChoice(*bench, "").candidates, "update");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "  zolt-update-cli --serial ZS000002 update    # \"ZOLT\" at 1-2");
}

TEST(DeviceChoice, OneInterfaceAmongOtherAdaptersGoesOn) {
    // Of the three adapters only the first counts as an interface candidate.
    std::vector<AttachedDevice> devices = {
        {"ZOLT", "A1", "1-1", DeviceAccess::Available},
        {"FT232R USB UART", "B2", "1-2", DeviceAccess::InUse},
        {"", "", "1-3", DeviceAccess::Permission},
    };
    EXPECT_EQ(InterfaceCandidates(devices).size(), 1u);
    // Five lines come back for three devices, so the devices start at index 1. A missing name or
    // serial prints as "?". An empty list gives one sentence that names the driver.
    const auto lines = ListLines(devices, "libftdi1");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2],
              "\"FT232R USB UART\"  B2      1-2       no         in use by another program");
    EXPECT_EQ(lines[3], "?                  ?       1-3       no         no permission");
    EXPECT_EQ(ListLines({}, "libftdi1")[0], "No FTDI device is attached (driver: libftdi1).");
}

TEST(ProgressFigures, RateAndTimeLeftFromTheBlocksAnswered) {
    VirtualClock clock(5000, 0);
    ProgressFigures figures(clock);
    figures.Update(Part::St, 0, 24, 0);
    EXPECT_EQ(ProgressFigures::Text(figures.Current()), "st 0/24");
    clock.Advance(3000);
    // Six 1024-byte blocks in 3000 ms give 6144 / 3 = 2048 B/s. The 18 blocks left are 18432
    // bytes, which take 9 s at that rate.
    figures.Update(Part::St, 6, 24, 6 * 1024);
    EXPECT_EQ(figures.Current().bytesPerSecond, 2048u);
    EXPECT_EQ(figures.Current().secondsLeft, 9u);
    EXPECT_EQ(ProgressFigures::Text(figures.Current()), "st 6/24 2.0kB/s 9s left");
    figures.Update(Part::J2534, 0, 4, 0);  // the next part starts its own count
    clock.Advance(200);
    // 300 bytes in 200 ms is 1500 B/s, shown as 1.5kB/s.
    figures.Update(Part::J2534, 1, 4, 300);
    EXPECT_EQ(ProgressFigures::Text(figures.Current()), "j2534 1/4 1.5kB/s 1s left");
    // 3725 s is 1 h 2 min 5 s and drops the seconds; 125 s is 2m05s. 11'520 B/s is 11.25 kB/s,
    // shown without a decimal, while 950 stays in bytes.
    EXPECT_EQ(ProgressFigures::DurationText(3725), "1h02m");
    EXPECT_EQ(ProgressFigures::DurationText(125), "2m05s");
    EXPECT_EQ(ProgressFigures::RateText(950), "950B/s");
    EXPECT_EQ(ProgressFigures::RateText(11'520), "11kB/s");
}

TEST(ConsoleBar, FiguresStayOnOneLineAtFortyColumns) {
    // The fields, as the texts below show them, are the part, blocks done, total, rate and seconds
    // left.
    const BlockFigures late{Part::J2534, 23, 24, 11'520, 125};
    const BlockFigures early{Part::St, 12, 24, 10'240, 2};
    const std::string status = "Updating..";
    for (const int columns : {20, 40, 80, 120}) {
        SCOPED_TRACE(columns);
        for (const BlockFigures* figures : {&late, &early}) {
            const std::string line = ConsoleWindow::BarLine(columns, 97, status, figures);
            EXPECT_LE(line.size(), static_cast<std::size_t>(columns - 1));
            // Below 40 columns the figures may be dropped, so only the width is checked there.
            if (columns >= 40) {
                EXPECT_NE(line.find(std::to_string(figures->done) + "/24"), std::string::npos);
                EXPECT_NE(line.find(" left"), std::string::npos) << line;
            }
        }
    }
    // Both lines fill exactly 39 characters: the bar widens or narrows to take whatever the
    // figures leave.
    EXPECT_EQ(ConsoleWindow::BarLine(40, 50, status, &early),
              "[####....]  50% st 12/24 10kB/s 2s left");
    EXPECT_EQ(ConsoleWindow::BarLine(40, 50, status, &late),
              "[####.....]  50% j2534 23/24 2m05s left")
        << "the rate gives way first";
    // Skipping the 41-character bar shows that at 120 columns every figure and the status fit.
    EXPECT_EQ(ConsoleWindow::BarLine(120, 50, status, &late).substr(41),
              "  50% j2534 23/24 11kB/s 2m05s left Updating..");
}

// A dropped letter, two swapped letters or a prefix find the intended name. A far-off word or an
// empty one gets an empty string.
TEST(ClosestName, SuggestsOnlyNearMisses) {
    const std::vector<std::string> names = {"update", "info", "doctor", "list", "log", "help"};
    const std::pair<const char*, const char*> cases[] = {
        {"updte", "update"}, {"udpate", "update"}, {"lsit", "list"}, {"doc", "doctor"},
        {"inf", "info"},     {"frobnicate", ""},   {"", ""},
    };
    for (const auto& [given, expected] : cases) {
        EXPECT_EQ(ClosestName(given, names), expected) << given;
    }
}

}  // namespace
}  // namespace zolt
