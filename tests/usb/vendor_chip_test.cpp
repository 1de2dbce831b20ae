// The vendor's own D2XX library (the test-only build of tests/usb/vendor_d2xx_build.h) against the
// emulated FTDI chip: its own copy of libusb making the usbfs requests, the chip answering them at
// the device file, the procedures run whole through it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "device/communication_ft32.h"
#include "device/vendor_driver.h"
#include "device/vendor_library.h"
#include "tests/usb/chip_rig.h"
#include "tests/usb/timed_commands.h"
#include "tests/usb/vendor_d2xx_build.h"

namespace zolt {
namespace {

using testing::ChipRig;
using testing::EmulatedFtdiChip;
using testing::Statuses;
using Steady = std::chrono::steady_clock;

// The build with its libusb bound inside, loaded as any library so that umockdev's preload sees its
// system calls (vendor_library.h).
std::unique_ptr<D2xxDriver> MakeVendorDriver() {
    return LoadVendorDriver(testing::VendorLibraryPath(testing::VendorBuild::OwnLibusb).c_str(),
                            DefaultVendorBinding(), VendorLoad::Plain);
}

// The vendor library does not take the chip from the kernel's serial driver: its users unload the
// driver or unbind the device first.
testing::UsbIdentity SerialDriverUnbound() {
    testing::UsbIdentity identity;
    identity.serialDriverBound = false;
    return identity;
}

TEST(VendorLibraryOnChip, DeviceInfoThroughTheVendorLibrary) {
    ZOLT_NEED_VENDOR_LIBRARY();
    ChipRig rig(MakeVendorDriver);
    EmulatedFtdiChip& chip = rig.bus.AddInterface(SerialDriverUnbound());
    rig.StartDriver();
    ASSERT_NE(rig.driver, nullptr);
    ASSERT_TRUE(rig.RunOnWorker(ChipRig::Run::DeviceInfo));
    EXPECT_NE(ToUtf8(rig.window.info).find("ZOLT reference update server"), std::string::npos)
        << ToUtf8(rig.window.info);
    EXPECT_EQ(rig.server.Requests().size(), 1u);

    const auto stats = chip.Stats();
    EXPECT_EQ(stats.baudValue, 26) << "3 MHz / 26: the chip's divisor for 115,200 baud";
    EXPECT_EQ(stats.lineProperty, 0x0008) << "8 data bits, no parity, 1 stop bit";
    const std::vector<uint8_t> resetLatencies = {255, 0, 127};  // 0 goes to the chip as it is
    EXPECT_TRUE(std::search(stats.latencies.begin(), stats.latencies.end(), resetLatencies.begin(),
                            resetLatencies.end()) != stats.latencies.end());
    EXPECT_EQ(chip.Latency(), 127);
}

TEST(VendorLibraryOnChip, WholeUpdateEachPartGetsExactlyTheBlocksSent) {
    ZOLT_NEED_VENDOR_LIBRARY();
    ChipRig rig(MakeVendorDriver);
    EmulatedFtdiChip& chip = rig.bus.AddInterface(SerialDriverUnbound());
    rig.bus.AddAdapter(testing::ForeignAdapter());  // another adapter on the bus changes nothing
    const int contextsBefore = testing::LibusbContextsCreated();
    rig.StartDriver();
    ASSERT_TRUE(rig.RunOnWorker(ChipRig::Run::Update));
    EXPECT_EQ(Statuses(rig.window), testing::UpdateSuccess);
    using testing::BlockSize;
    EXPECT_EQ(chip.Model()->ReceivedBlocks(Part::St),
              sim::DemoFirmware(sim::RequestStFirmware, testing::StBlocks, BlockSize));
    EXPECT_EQ(chip.Model()->ReceivedBlocks(Part::J2534),
              sim::DemoFirmware(sim::RequestJ2534Firmware, testing::J2534Blocks, BlockSize));
    EXPECT_EQ(rig.tone.played.size(), 2u);
    EXPECT_EQ(testing::LibusbContextsCreated(), contextsBefore)
        << "the vendor library used the process's libusb instead of its own copy";
}

// What the library does on open and close, as the chip sees it.
TEST(VendorLibraryOnChip, OpenResetsAndPurgesAndLeavesTheLatency) {
    ZOLT_NEED_VENDOR_LIBRARY();
    ChipRig rig(MakeVendorDriver);
    EmulatedFtdiChip& chip = rig.bus.AddInterface(SerialDriverUnbound());
    rig.StartDriver();
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(rig.driver->OpenEx("ZOLT", &handle), FT_OK);
    EXPECT_EQ(rig.driver->SetLatencyTimer(handle, 127), FT_OK);
    const auto opened = chip.Stats();
    EXPECT_EQ(rig.driver->Close(handle), FT_OK);
    const auto closed = chip.Stats();
    ASSERT_EQ(rig.driver->OpenEx("ZOLT", &handle), FT_OK);
    const auto reopened = chip.Stats();
    EXPECT_EQ(closed.resets, opened.resets) << "a close sends the chip nothing";
    EXPECT_EQ(closed.purges, opened.purges);
    EXPECT_EQ(closed.latencies, opened.latencies);
    EXPECT_EQ(reopened.resets - closed.resets, 1u) << "every open resets the chip";
    EXPECT_EQ(reopened.purges - closed.purges, 7u) << "and purges it";
    EXPECT_EQ(reopened.latencyReads - closed.latencyReads, 1u) << "and reads the latency timer";
    EXPECT_EQ(reopened.latencies, opened.latencies) << "without setting it";
    EXPECT_EQ(chip.Latency(), 127) << "the latency left by the last setting stays in force";
    EXPECT_EQ(rig.driver->Close(handle), FT_OK);
}

// Each command's answer is in the driver's queue as soon as the chip sends it, which the chip does
// when its latency timer expires: at most one period (127 ms, as the reset sequences leave it)
// after the request.
TEST(VendorLibraryOnChip, EachAnswerIsReadableWhenTheChipSendsIt) {
    ZOLT_NEED_VENDOR_LIBRARY();
    ChipRig rig(MakeVendorDriver);
    EmulatedFtdiChip& chip = rig.bus.AddInterface(SerialDriverUnbound());
    rig.StartDriver();
    D2xxDriver& driver = *rig.driver;
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(testing::OpenLine(driver, &handle), FT_OK);
    for (uint8_t ms : {255, 0, 127}) {
        driver.SetLatencyTimer(handle, ms);
    }
    constexpr int LatencyMs = 127;
    const auto ms = [](Steady::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    for (const testing::TimedCommand& c : testing::TimedCommands()) {
        SCOPED_TRACE(c.name);
        uint32_t written = 0;
        const auto sent = Steady::now();
        ASSERT_EQ(driver.Write(handle, c.request.data(), static_cast<uint32_t>(c.request.size()),
                               &written),
                  FT_OK);
        uint32_t rx = 0, tx = 0, event = 0;
        while (rx < c.replySize && Steady::now() - sent < std::chrono::seconds(2)) {
            driver.GetStatus(handle, &rx, &tx, &event);
        }
        const auto arrived = Steady::now();
        ASSERT_EQ(rx, c.replySize);
        EXPECT_LT(ms(arrived - chip.LastDataPacketAt()), LatencyMs / 2)
            << "the answer waited in the driver";
        EXPECT_LT(ms(arrived - sent), LatencyMs + 60) << "more than one latency period";
        std::vector<uint8_t> reply(rx);
        uint32_t got = 0;
        ASSERT_EQ(driver.Read(handle, reply.data(), rx, &got), FT_OK);
        EXPECT_EQ(got, c.replySize);
    }
    EXPECT_GT(chip.Stats().mostBulkInAtOnce, 1u) << "the library keeps several reads in flight";
    EXPECT_EQ(driver.Close(handle), FT_OK);
}

// A device the library cannot open: the channel's open window ends in "not found", whatever the
// reason; the library gives no sign of which (the doctor cannot tell them apart).
TEST(VendorLibraryOnChip, PermissionAndBusy) {
    ZOLT_NEED_VENDOR_LIBRARY();
    struct Case {
        const char* name;
        bool denied;
        bool held;
        bool serialDriver;
        FT_STATUS open;
    };
    const Case cases[] = {
        {"access denied", true, false, false, FT_DEVICE_NOT_FOUND},
        {"held by another program", false, true, false, FT_DEVICE_NOT_OPENED},
        {"held by the kernel's serial driver", false, false, true, FT_DEVICE_NOT_OPENED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChipRig rig(MakeVendorDriver);
        testing::UsbIdentity identity;
        identity.serialDriverBound = c.serialDriver;
        EmulatedFtdiChip& chip = rig.bus.AddInterface(identity);
        chip.SetAccessDenied(c.denied);
        chip.SetHeldElsewhere(c.held);
        rig.StartDriver();
        uint32_t count = 0;
        EXPECT_EQ(rig.driver->ListDevices(&count), FT_OK);
        EXPECT_EQ(count, 1u) << "listed all the same";
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(rig.driver->OpenEx("ZOLT", &handle), c.open);
        EXPECT_EQ(handle, nullptr);
        VirtualClock clock(0, 50);
        CCommunicationFT32 channel(*rig.driver, clock);
        EXPECT_EQ(channel.Open(), DEVICE_NOT_FOUND);
        EXPECT_EQ(chip.Stats().claims, 0u);
    }
}

TEST(VendorLibraryOnChip, UnplugDuringABlock) {
    ZOLT_NEED_VENDOR_LIBRARY();
    testing::UnplugDuringABlock(MakeVendorDriver, SerialDriverUnbound(), false);
}

// The library's copy of libusb learns of devices plugged in from the kernel's own uevent messages;
// the test program hands it umockdev's in that form (usb_interpose.cpp).
TEST(VendorLibraryOnChip, UnplugDuringABlockThenPlugInAgain) {
    ZOLT_NEED_VENDOR_LIBRARY();
    testing::UnplugDuringABlock(MakeVendorDriver, SerialDriverUnbound(), true);
}

// The vendor library carries its own copy of libusb, and this process has another one (libftdi1's),
// which comes first in the symbol search. Linked so that its copy's libusb_* functions are exported
// and loaded as any library (RTLD_LOCAL), the vendor library calls the process's libusb instead of
// its own, from its constructor on: the two copies mix. Loaded as the program loads it, each build
// keeps to its own copy. The process's libusb_init is this program's counting one
// (usb_interpose.cpp).
TEST(VendorLibraryTwoLibusbCopies, TheLibraryKeepsToItsOwnCopy) {
    ZOLT_NEED_VENDOR_LIBRARY();
    testing::UsbBus bus;
    bus.AddInterface(SerialDriverUnbound());
    const std::string exported = testing::VendorLibraryPath(testing::VendorBuild::Exported);
    {
        const int before = testing::LibusbContextsCreated();
        void* plain = dlopen(exported.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plain, nullptr) << dlerror();
        const auto list = reinterpret_cast<ListDevicesFn>(dlsym(plain, "FT_ListDevices"));
        ASSERT_NE(list, nullptr);
        uint32_t count = 0;
        list(&count, nullptr, FT_LIST_NUMBER_ONLY);
        EXPECT_GT(testing::LibusbContextsCreated(), before)
            << "loaded plainly, the exported build calls the process's libusb";
        dlclose(plain);
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes refuse RTLD_DEEPBIND: the exported build mixes here";
#endif
    for (const auto build : {testing::VendorBuild::OwnLibusb, testing::VendorBuild::Exported}) {
        SCOPED_TRACE(build == testing::VendorBuild::OwnLibusb ? "own libusb" : "exported");
        const int before = testing::LibusbContextsCreated();
        auto driver = LoadVendorDriver(testing::VendorLibraryPath(build).c_str());
        ASSERT_NE(driver, nullptr);
        uint32_t count = 0;
        driver->ListDevices(&count);
        EXPECT_EQ(testing::LibusbContextsCreated(), before)
            << "the vendor library called the process's libusb";
    }
}

}  // namespace
}  // namespace zolt
