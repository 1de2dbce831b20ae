// The update's designed pauses, pinned on virtual time: each is checked where it falls among the
// frames written, the pauses and the window's operations, so that a missing pause fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "doubles/fixed_system.h"
#include "doubles/recording_window.h"
#include "log/log.h"
#include "procedures/procedures.h"
#include "sim/interface/simulated_interface.h"
#include "sim/server/reference_server.h"
#include "tests/support/test_support.h"

namespace zolt {
namespace {

using Events = std::vector<std::string>;

// One order for everything a run does that takes time or shows: the window's operations, the
// pauses ("pause N"), the tones ("beep HZ MS"), the frames written and the reset banners.
class Timeline final : public Clock, public Tone, public LogObserver {
  public:
    Timeline() { ProcessLog().SetObserver(this); }
    ~Timeline() override { ProcessLog().SetObserver(nullptr); }

    uint32_t TickCount() override { return clock.TickCount(); }
    void Sleep(uint32_t ms) override {
        window.Note("pause " + std::to_string(ms));
        clock.Sleep(ms);
    }
    void Beep(uint32_t frequencyHz, uint32_t durationMs) override {
        window.Note("beep " + std::to_string(frequencyHz) + " " + std::to_string(durationMs));
    }
    void OnLogMessage(WideView message) override {
        const std::string line = ToUtf8(message);
        if (line.rfind("Write :  ", 0) == 0 || line.rfind("---", 0) == 0) {
            window.Note(line);
        }
    }

    // The events from the last `before` ahead of the first `anchor` to the first `after` behind
    // it, both included; empty when one is missing.
    Events Around(const std::string& anchor, const std::string& before,
                  const std::string& after) const {
        const Events& e = window.ops;
        const auto at = std::find(e.begin(), e.end(), anchor);
        const auto end = std::find(at, e.end(), after);
        const auto begin = std::find(std::make_reverse_iterator(at), e.rend(), before);
        if (at == e.end() || end == e.end() || begin == e.rend()) {
            return {};
        }
        return Events(std::prev(begin.base()), std::next(end));
    }

    VirtualClock clock;
    doubles::RecordingWindow window;
};

// An update against the simulated interface and the reference server, on a timeline.
struct TimedRun {
    explicit TimedRun(sim::SimulatedInterfaceOptions deviceOptions = {}, int j2534Blocks = 2)
        : device(timeline.clock, std::move(deviceOptions)), server([j2534Blocks] {
              sim::ReferenceServerOptions o;
              o.stFirmware = sim::DemoFirmware(sim::RequestStFirmware, 3, 64);
              o.j2534Firmware = sim::DemoFirmware(sim::RequestJ2534Firmware, j2534Blocks, 64);
              return o;
          }()) {
        EXPECT_TRUE(server.Start());
        UpdateThread(timeline.window,
                     ProcedureContext{device, timeline, timeline, system,
                                      ServerEndpoint{"127.0.0.1", server.Port(), 2'000}});
    }

    testing::ScopedTestLog log;
    Timeline timeline;
    doubles::FixedSystem system;
    sim::SimulatedInterface device;
    sim::ReferenceServer server;
};

const std::string StInfoRequest = "Write :  06 00 01 00 BE B9";
const std::string ChipIdRequest = "Write :  06 00 01 00 D1 D6";
const std::string Reset2BBanner = "---------------------------  reset 2B";

TEST(DesignedPauses, TwoSecondsBeforeReset2BAndOneAfterItsOwnSecond) {
    TimedRun run;
    // From the st information read afresh in stage 2 to the j2534 chip identifier: the reset's
    // own 1 ms before its close and its second for the j2534 part, framed by the two pauses.
    EXPECT_EQ(run.timeline.Around(Reset2BBanner, StInfoRequest, ChipIdRequest),
              (Events{StInfoRequest, "pause 2000", Reset2BBanner, "pause 1", "Write :  03 00 2B",
                      "Write :  03 00 2B", "pause 1000", "pause 1000", ChipIdRequest}));
}

TEST(DesignedPauses, TwoHundredMillisecondsBetweenTheBeeps) {
    TimedRun run;
    EXPECT_EQ(
        run.timeline.Around("beep 600 200", "status:Update success", "enable"),
        (Events{"status:Update success", "beep 600 200", "pause 200", "beep 600 200", "enable"}));
}

TEST(DesignedPauses, FiveMillisecondsBeforeEachCountDownStep) {
    // The second j2534 block refused: the bar stands at 80 + 20 / 2 = 90 and counts down from
    // there, a pause before each of its 91 steps.
    sim::SimulatedInterfaceOptions device;
    device.rejectBlock = sim::BlockRejection{Part::J2534, 1};
    TimedRun run(device);
    Events expected{"status:Finishing update, please wait..."};
    for (int k = 90; k >= 0; --k) {
        expected.insert(expected.end(),
                        {"pause 5", "progress:" + std::to_string(k), "status:Update failed."});
    }
    expected.push_back("enable");
    Events seen = run.timeline.Around("status:Update failed.",
                                      "status:Finishing update, please wait...", "enable");
    // The closing Reset00 between the finishing text and the count-down is not at issue here.
    seen.erase(std::remove_if(seen.begin() + 1, seen.end(),
                              [](const std::string& e) {
                                  return e.rfind("Write", 0) == 0 || e.rfind("---", 0) == 0 ||
                                         e == "pause 1";
                              }),
               seen.end());
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace zolt
