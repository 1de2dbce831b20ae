// What the console and the windows advise when no interface was found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/recording_window.h"
#include "frontend/failure_text.h"
#include "frontend/runtime.h"
#include "frontend/window_command.h"
#include "platform/clock.h"
#include "sim/interface/simulated_interface.h"
#include "tests/support/test_support.h"

namespace zolt {
namespace {

bool Has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

TEST(DeviceNotFound, TheAdviceSaysWhetherAnyFtdiDeviceIsThere) {
    VirtualClock clock;
    sim::SimulatedInterfaceOptions absent;
    absent.attached = false;
    sim::SimulatedInterface none(clock, absent);
    EXPECT_TRUE(Has(DeviceNotFoundAdvice(none), "no FTDI device is attached"));

    sim::SimulatedInterfaceOptions denied;
    denied.permissionDenied = true;
    sim::SimulatedInterface locked(clock, denied);
    const std::string advice = DeviceNotFoundAdvice(locked);
    EXPECT_TRUE(Has(advice, "attached but the interface could not be opened")) << advice;
    EXPECT_TRUE(Has(advice, "zolt-update-cli doctor")) << advice;
    EXPECT_TRUE(Has(DeviceNotFoundAdvice(none, true),
                    "FTD2XX.dll, the D2XX driver library, was not found; install the D2XX driver"));
}

// The window's reason for a run that found no interface is the console's advice.
TEST(DeviceNotFound, TheWindowGivesTheConsolesAdvice) {
    testing::ScopedTestLog log;
    // The windows keep their runtime, and so its clock, for the rest of the process.
    static VirtualClock clock;  // the designed waits for the interface pass in no time
    RuntimeOptions options;
    options.clock = &clock;
    options.simulate = true;
    options.serial = "ZS000099";  // attached is ZS000001 only
    std::string error;
    std::unique_ptr<Runtime> runtime = Runtime::Create(options, error);
    ASSERT_NE(runtime, nullptr) << error;
    static auto* kept = new std::vector<Runtime*>;  // never destroyed: the leak checker sees it
    kept->push_back(runtime.get());
    WindowProcedures procedures = MakeWindowProcedures(std::move(runtime));
    doubles::RecordingWindow window;
    procedures.info(window);
    const std::string reason = procedures.support.lastReason();
    EXPECT_EQ(reason.rfind("device not found: ", 0), 0u) << reason;
    EXPECT_TRUE(Has(reason,
                    "an FTDI device is attached but the interface could not be opened; "
                    "run 'zolt-update-cli doctor' to see why."))
        << reason;
}

}  // namespace
}  // namespace zolt
