// The vendor's own D2XX library (the test-only build of tests/usb/vendor_d2xx_build.h) against the
// emulated FTDI chip: its libusb's usbfs requests answered at the device file, the procedures run
// whole through it.
#include <gtest/gtest.h>

#include "device/vendor_driver.h"
#include "tests/usb/chip_rig.h"
#include "tests/usb/vendor_d2xx_build.h"

namespace zolt {
namespace {

using testing::ChipRig;
using testing::EmulatedFtdiChip;
using Steady = std::chrono::steady_clock;

std::unique_ptr<D2xxDriver> MakeVendorDriver() {
    return LoadVendorDriver(
        testing::VendorLibraryPath(testing::VendorBuild::OwnLibusb).c_str());
}

testing::UsbIdentity SerialDriverUnbound() {
    testing::UsbIdentity identity;
    identity.serialDriverBound = false;
    return identity;
}

TEST(VendorLibraryOnChip, Smoke) {
    ZOLT_NEED_VENDOR_LIBRARY();
    ChipRig rig(MakeVendorDriver);
    EmulatedFtdiChip& chip = rig.bus.AddInterface(SerialDriverUnbound());
    rig.StartDriver();
    ASSERT_NE(rig.driver, nullptr);
    uint32_t count = 99;
    EXPECT_EQ(rig.driver->ListDevices(&count), FT_OK);
    EXPECT_EQ(count, 1u);
    FT_HANDLE handle = nullptr;
    EXPECT_EQ(rig.driver->OpenEx("ZOLT", &handle), FT_OK);
    const auto stats = chip.Stats();
    std::printf("opens %u claims %u resets %u purges %u baud %u line %x lat %zu\n", stats.opens,
                stats.claims, stats.resets, stats.purges, stats.baudValue, stats.lineProperty,
                stats.latencies.size());
    EXPECT_EQ(rig.driver->Close(handle), FT_OK);
}

}  // namespace
}  // namespace zolt
