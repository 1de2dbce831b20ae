// A channel told which interface to open (by serial number) and which latency its reset
// sequences leave, on a bench of two simulated interfaces.
#include <gtest/gtest.h>

#include <algorithm>

#include "device/communication_ft32.h"
#include "sim/interface/simulated_bench.h"
#include "tests/support/test_support.h"

namespace zolt {
namespace {

// Members are built in declaration order and clock is declared before bench, so the clock already
// exists when DemoBench is handed it in the initializer list; moving bench above clock would pass
// an unbuilt clock.
struct BenchRig {
    BenchRig() : bench(sim::DemoBench(clock, 2)) {}  // replies at the line rate, in virtual time
    testing::ScopedTestLog log;
    LogCapture capture;
    VirtualClock clock{1000};
    std::unique_ptr<sim::SimulatedBench> bench;
};

TEST(ChannelChoice, WithoutAChoiceTheFirstInterfaceOpensByDescriptionOnly) {
    BenchRig rig;
    CCommunicationFT32 channel(*rig.bench, rig.clock);
    ASSERT_EQ(channel.Open(), 0u);
    EXPECT_EQ(channel.Reset1A(), 0u);
    const auto first = rig.bench->At(0).Stats();
    const auto second = rig.bench->At(1).Stats();
    EXPECT_EQ(first.serialOpens + second.serialOpens, 0u) << "the designed calls only";
    // Each reset sequence sets three latency values, 255, then 0, then the value kept, which is
    // 127 when no choice is given.
    EXPECT_EQ(first.latencyValues, (std::vector<uint8_t>{255, 0, 127}));
    EXPECT_EQ(second.opens, 0u);
    EXPECT_TRUE(second.latencyValues.empty());
    channel.Close();
}

TEST(ChannelChoice, OnlyTheChosenSerialNumberOpensInOpenAndEveryReopen) {
    BenchRig rig;
    // The choice names the second bench serial and a latency of 2, which becomes the last of the
    // three values each sequence sets.
    CCommunicationFT32 channel(*rig.bench, rig.clock, ChannelChoice{"ZS000002", 2});
    ASSERT_EQ(channel.Open(), 0u);
    EXPECT_EQ(channel.Reset1A(), 0u);
    EXPECT_EQ(channel.Reset2B(), 0u);
    EXPECT_EQ(channel.Reset00(), 0u);
    const auto first = rig.bench->At(0).Stats();
    const auto second = rig.bench->At(1).Stats();
    EXPECT_EQ(first.opens + first.reopens, 0u) << "the other interface is never opened";
    EXPECT_TRUE(first.latencyValues.empty());
    EXPECT_EQ(first.transfers, 0u);
    EXPECT_EQ(second.openCalls, 0u) << "never by description";
    EXPECT_GE(second.opens, 4u) << "Open and the reopen of each sequence";
    // Three sequences, each setting 255, 0 and the chosen 2: nine values in all, none of them on
    // the first interface.
    EXPECT_EQ(second.latencyValues, (std::vector<uint8_t>{255, 0, 2, 255, 0, 2, 255, 0, 2}));
    const auto lines = rig.capture.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Interface serial number: ZS000002"), 1)
        << "once per channel";
}

TEST(ChannelChoice, ASerialNumberNotAttachedIsNotFoundAfterTheWindow) {
    BenchRig rig;
    CCommunicationFT32 channel(*rig.bench, rig.clock, ChannelChoice{"ZS000009", 127});
    const uint32_t start = rig.clock.Now();
    // Open returns DEVICE_NOT_FOUND only after at least OpenWindowMs of virtual time has passed,
    // having opened neither interface.
    EXPECT_EQ(channel.Open(), DEVICE_NOT_FOUND);
    EXPECT_GE(TicksSince(rig.clock.Now(), start), OpenWindowMs);
    EXPECT_EQ(rig.bench->At(0).Stats().opens + rig.bench->At(1).Stats().opens, 0u);
}

TEST(SimulatedBench, ListsEveryInterfaceWithItsSerialNumberAndAccess) {
    BenchRig rig;
    std::vector<AttachedDevice> devices;
    ASSERT_EQ(rig.bench->ListAttached(devices), FT_OK);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].serial, "ZS000001");
    EXPECT_EQ(devices[1].serial, "ZS000002");
    EXPECT_EQ(devices[1].location, "1-2");
    FT_HANDLE handle = nullptr;
    // Opening by serial marks that interface Held in the next listing while the other stays
    // Available.
    ASSERT_EQ(rig.bench->OpenBySerial("ZS000002", &handle), FT_OK);
    ASSERT_EQ(rig.bench->ListAttached(devices), FT_OK);
    EXPECT_EQ(devices[0].access, DeviceAccess::Available);
    EXPECT_EQ(devices[1].access, DeviceAccess::Held);
    EXPECT_EQ(rig.bench->SerialOf(handle), "ZS000002");
    uint32_t count = 0;
    ASSERT_EQ(rig.bench->ListDevices(&count), FT_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(rig.bench->Close(handle), FT_OK);
    // A handle closes once; a second Close of the same handle is rejected as FT_INVALID_HANDLE.
    EXPECT_EQ(rig.bench->Close(handle), FT_INVALID_HANDLE);
}

}  // namespace
}  // namespace zolt
