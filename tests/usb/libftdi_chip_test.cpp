// The libftdi1 backend against an emulated FTDI chip: the real libftdi1 and libusb, the usbfs
// requests they make answered at the device file, the chip's packets and latency timer, and the
// simulated interface behind the chip. The procedures run whole through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/device_list.h"
#include "cli/doctor.h"
#include "device/communication_ft32.h"
#include "device/libftdi_driver.h"
#include "doubles/fixed_system.h"
#include "doubles/recording_window.h"
#include "doubles/tones.h"
#include "log/log.h"
#include "platform/thread.h"
#include "platform/tone.h"
#include "procedures/procedures.h"
#include "sim/server/reference_server.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_support.h"
#include "tests/usb/chip_rig.h"
#include "tests/usb/emulated_ftdi_chip.h"
#include "tests/usb/timed_commands.h"

namespace zolt {
namespace {

using testing::ChipRig;
using testing::Contains;
using testing::EmulatedFtdiChip;
using testing::Lines;
using testing::Statuses;
using testing::UsbBus;
using Steady = std::chrono::steady_clock;
using testing::BlockSize;
using testing::J2534Blocks;
using testing::StageOneFailure;
using testing::StBlocks;
using testing::UpdateSuccess;

// Runs the device-information procedure through the real libftdi1 and libusb, then reads what the
// chip recorded. The chip's divisor from 3 MHz is checked exactly, and the resulting rate within
// 3%: 3,000,000 / 26 ≈ 115,385 baud, 185 above 115,200, well inside the 3,456 allowed.
TEST(LibftdiOnChip, DeviceInfoThroughTheRealLibraries) {
    ChipRig rig(MakeLibftdiDriver);
    EmulatedFtdiChip& chip = rig.bus.AddInterface();
    rig.StartDriver();
    ASSERT_TRUE(rig.RunOnWorker(ChipRig::Run::DeviceInfo));
    EXPECT_NE(ToUtf8(rig.window.info).find("ZOLT reference update server"), std::string::npos)
        << ToUtf8(rig.window.info);
    // Exactly one request reached the reference server, so the information came from a single
    // exchange.
    EXPECT_EQ(rig.server.Requests().size(), 1u);

    const auto stats = chip.Stats();
    EXPECT_NEAR(chip.BaudRate(), 115200, 115200 * 0.03) << "divisor " << stats.baudValue;
    EXPECT_EQ(stats.baudValue, 26) << "3 MHz / 26: the chip's divisor for 115,200 baud";
    EXPECT_EQ(stats.lineProperty, 0x0008) << "8 data bits, no parity, 1 stop bit";
    const std::vector<uint8_t> resetLatencies = {255, 1, 127};  // 0 goes to the chip as 1
    // std::search looks for 255, 1, 127 as one contiguous run anywhere in the ordered list of
    // every latency set, so other latency sets before or after do not matter.
    EXPECT_TRUE(std::search(stats.latencies.begin(), stats.latencies.end(), resetLatencies.begin(),
                            resetLatencies.end()) != stats.latencies.end());
    // A detach proves the serial driver was taken from the chip. Matching attach counts and a
    // bound driver at the end show it was handed back after each use.
    EXPECT_GT(stats.detaches, 0u);
    EXPECT_EQ(stats.detaches, stats.attaches) << "the serial driver is given back on every close";
    EXPECT_TRUE(chip.KernelDriverBound());
}

TEST(LibftdiOnChip, WholeUpdateEachPartGetsExactlyTheBlocksSent) {
    ChipRig rig(MakeLibftdiDriver);
    EmulatedFtdiChip& chip = rig.bus.AddInterface();
    rig.bus.AddAdapter(testing::ForeignAdapter());  // another adapter on the bus changes nothing
    // Counted before the driver starts, so every context the driver and the whole update create
    // falls into the difference.
    const int contextsBefore = testing::LibusbContextsCreated();
    rig.StartDriver();
    ASSERT_TRUE(rig.RunOnWorker(ChipRig::Run::Update));
    EXPECT_EQ(Statuses(rig.window), UpdateSuccess);
    // Each part's received blocks must equal the demo firmware with the same request, block count
    // and size, so a lost, repeated or reordered block fails the comparison.
    EXPECT_EQ(chip.Model()->ReceivedBlocks(Part::St),
              sim::DemoFirmware(sim::RequestStFirmware, StBlocks, BlockSize));
    EXPECT_EQ(chip.Model()->ReceivedBlocks(Part::J2534),
              sim::DemoFirmware(sim::RequestJ2534Firmware, J2534Blocks, BlockSize));
    EXPECT_EQ(rig.tone.played.size(), 2u);
    EXPECT_TRUE(chip.KernelDriverBound());
    // Every open and close of the run on one libusb context; libftdi makes one more for the
    // device's own context, which is given up at once for the shared one.
    EXPECT_LE(testing::LibusbContextsCreated() - contextsBefore, 2);
}

// A reply reaches the queue when the chip sends it, not one latency period later.
TEST(LibftdiOnChip, AReplyIsReadableAsSoonAsTheChipSendsIt) {
    ChipRig rig(MakeLibftdiDriver);
    EmulatedFtdiChip& chip = rig.bus.AddInterface();
    rig.StartDriver();
    D2xxDriver& driver = *rig.driver;
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(testing::OpenLine(driver, &handle), FT_OK);
    // A long 100 ms period makes a reply held for the timer stand out. For example, afterChip must
    // stay under 50 ms and afterRequest under 2 × 100 − 10 = 190 ms.
    constexpr uint8_t LatencyMs = 100;
    ASSERT_EQ(driver.SetLatencyTimer(handle, LatencyMs), FT_OK);
    EXPECT_EQ(chip.Latency(), LatencyMs);

    // The same request as the chip-identifier entry of TimedCommands, whose whole answer frame is
    // 15 bytes.
    const uint8_t getChipId[] = {0x06, 0x00, 0x01, 0x00, 0xD1, 0xD6};
    constexpr uint32_t ReplySize = 15;
    for (int round = 0; round < 3; ++round) {
        uint32_t written = 0;
        const auto sent = Steady::now();
        ASSERT_EQ(driver.Write(handle, getChipId, sizeof getChipId, &written), FT_OK);
        uint32_t rx = 0, tx = 0, event = 0;
        // Busy-polls GetStatus until all 15 bytes are queued or 2 s pass; the ASSERT below turns a
        // timeout into a failure.
        while (rx < ReplySize && Steady::now() - sent < std::chrono::seconds(2)) {
            driver.GetStatus(handle, &rx, &tx, &event);
        }
        const auto arrived = Steady::now();
        ASSERT_EQ(rx, ReplySize);
        // Measured from the chip's last data packet, not from the request, so it isolates time
        // spent in the driver from time the chip held the reply.
        const auto afterChip = std::chrono::duration_cast<std::chrono::milliseconds>(
            arrived - chip.LastDataPacketAt());
        const auto afterRequest =
            std::chrono::duration_cast<std::chrono::milliseconds>(arrived - sent);
        EXPECT_LT(afterChip.count(), LatencyMs / 2) << "the reply waited in the driver";
        EXPECT_LT(afterRequest.count(), 2 * LatencyMs - 10) << "at most one latency period";
        uint8_t reply[ReplySize] = {};
        uint32_t got = 0;
        ASSERT_EQ(driver.Read(handle, reply, ReplySize, &got), FT_OK);
        EXPECT_EQ(got, ReplySize);
        // Checks that byte 4 of the reply carries the same value as byte 4 of the request.
        EXPECT_EQ(reply[4], 0xD1);
    }
    // Three idle periods let the latency timer expire with nothing queued, so the chip can only
    // send status-only packets.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * LatencyMs));  // idle
    EXPECT_GT(chip.Stats().statusOnlyPackets, 0u) << "an idle chip sends status packets";
    uint32_t rx = 0, tx = 0, event = 0;
    EXPECT_EQ(driver.GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_EQ(rx, 0u) << "status packets carry no data";
    // Close is timed to catch it waiting for an outstanding bulk IN transfer to complete. With
    // nothing to send, that would take up to one 100 ms period, against a 50 ms bound.
    const auto closing = Steady::now();
    EXPECT_EQ(driver.Close(handle), FT_OK);
    EXPECT_LT(Steady::now() - closing, std::chrono::milliseconds(LatencyMs / 2))
        << "Close waited for the chip's next packet";
}

// Only some other FTDI adapter attached: the open window finds nothing, and it reads that
// adapter's description once, on one libusb context, instead of opening it on every attempt.
TEST(LibftdiOnChip, AForeignAdapterIsReadOnceInAFailedOpenWindow) {
    ChipRig rig(MakeLibftdiDriver);
    EmulatedFtdiChip& adapter = rig.bus.AddAdapter(testing::ForeignAdapter());
    const int contextsBefore = testing::LibusbContextsCreated();
    rig.StartDriver();
    VirtualClock clock(0, 20);  // some 500 attempts in the 10 s window
    CCommunicationFT32 channel(*rig.driver, clock);
    EXPECT_EQ(channel.Open(), DEVICE_NOT_FOUND);
    // Hundreds of open attempts still open the adapter's device file once, so its description is
    // cached rather than re-read each attempt.
    EXPECT_EQ(adapter.Stats().opens, 1u) << "its description is read once";
    EXPECT_EQ(adapter.Stats().claims, 0u);
    // Exactly one context for the whole window, unlike the update test's allowance of two.
    EXPECT_EQ(testing::LibusbContextsCreated() - contextsBefore, 1);

    std::vector<std::string> descriptions;
    EXPECT_TRUE(rig.driver->ListDescriptions(descriptions));
    // After the failed window, the listing still reports the one adapter's description.
    EXPECT_EQ(descriptions, std::vector<std::string>{"FT230X Basic UART"});
}

TEST(LibftdiOnChip, PermissionAndBusyAreToldApart) {
    // Table-driven. Each case builds its own rig and chip, so neither the denied flag nor the held
    // flag carries over to the next case.
    struct Case {
        const char* name;
        bool denied;
        bool held;
        OpenProblem problem;
        const char* logged;
    };
    // Denial makes opening the device file fail with EACCES. Holding makes the claim fail with
    // EBUSY. The driver must map each to its own OpenProblem and log line.
    const Case cases[] = {
        {"access denied", true, false, OpenProblem::Permission, "permission denied"},
        {"held by another program", false, true, OpenProblem::Busy, "libftdi1: open failed: -5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChipRig rig(MakeLibftdiDriver);
        EmulatedFtdiChip& chip = rig.bus.AddInterface();
        chip.SetAccessDenied(c.denied);
        chip.SetHeldElsewhere(c.held);
        rig.StartDriver();
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(rig.driver->OpenEx("ZOLT", &handle), FT_DEVICE_NOT_OPENED);
        EXPECT_EQ(rig.driver->LastOpenProblem(), c.problem);
        EXPECT_TRUE(Contains(rig.capture.Lines(), c.logged));
        VirtualClock clock(0, 50);
        CCommunicationFT32 channel(*rig.driver, clock);
        EXPECT_EQ(channel.Open(), DEVICE_NOT_FOUND);
        // A denied open never reaches the chip, so its open count stays 0. For the held case the
        // bound only caps repeated opens across the window.
        EXPECT_LE(chip.Stats().opens, c.denied ? 0u : 1000u);
        // Without access even the description cannot be read, so the listing shows a placeholder
        // naming the permission problem.
        if (c.denied) {
            std::vector<std::string> descriptions;
            rig.driver->ListDescriptions(descriptions);
            EXPECT_EQ(descriptions,
                      std::vector<std::string>{"(description not readable: permission denied)"});
        }
    }
}

// The doctor, on a device this user may not open, names the permission problem and its remedy.
TEST(LibftdiOnChip, DoctorNamesAPermissionProblem) {
    ChipRig rig(MakeLibftdiDriver);
    rig.bus.AddInterface().SetAccessDenied(true);
    rig.StartDriver();
    const ServerEndpoint endpoint = testing::Loopback(rig.server.Port(), 2000);
    const DoctorVerdict v = RunDoctor(DoctorSetup{
        *rig.driver, "libftdi1", endpoint, SystemSockets(), WidenAscii(rig.log.file().string())});
    std::string all;
    // Joins the verdict's lines so each phrase can be searched once over the whole report.
    for (const auto& line : v.lines) {
        all += line + "\n";
    }
    EXPECT_FALSE(v.interfaceReachable);
    EXPECT_NE(all.find("may not open it"), std::string::npos) << all;
    EXPECT_NE(all.find("60-zolt-update.rules"), std::string::npos) << all;
    EXPECT_NE(all.find("group plugdev"), std::string::npos) << all;
    // The device is attached but unopenable, so the report must not claim no FTDI device matched.
    EXPECT_EQ(all.find("none of the attached FTDI devices"), std::string::npos) << all;
}

TEST(LibftdiOnChip, UnplugDuringABlock) {
    // The last argument selects whether the chip is plugged in again after the unplug.
    testing::UnplugDuringABlock(MakeLibftdiDriver, {}, false);
}

TEST(LibftdiOnChip, UnplugDuringABlockThenPlugInAgain) {
    testing::UnplugDuringABlock(MakeLibftdiDriver, {}, true);
}

// Two interfaces on the bus, told apart by their serial numbers.
struct TwoChips {
    // Both chips are added before StartDriver, so the driver sees both from its first enumeration.
    // Members are initialised in declaration order, first then second.
    explicit TwoChips(ChipRig& rig)
        : first(rig.bus.AddInterface(Identity("ZT000001"))),
          second(rig.bus.AddInterface(Identity("ZT000002"))) {
        rig.StartDriver();
    }
    static testing::UsbIdentity Identity(const char* serial) {
        testing::UsbIdentity identity;
        identity.serial = serial;
        return identity;
    }
    EmulatedFtdiChip& first;
    EmulatedFtdiChip& second;
};

TEST(LibftdiOnChip, TwoInterfacesAreListedAndNeitherIsTouchedByTheRefusal) {
    ChipRig rig(MakeLibftdiDriver);
    TwoChips chips(rig);
    std::vector<AttachedDevice> devices;
    ASSERT_EQ(rig.driver->ListAttached(devices), FT_OK);
    ASSERT_EQ(devices.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(devices[i].description, "ZOLT");
        EXPECT_EQ(devices[i].serial, i == 0 ? "ZT000001" : "ZT000002");
        // List order and locations follow the order the chips were added to the bus.
        EXPECT_EQ(devices[i].location, i == 0 ? "1-1" : "1-2");
        EXPECT_EQ(devices[i].access, DeviceAccess::Available) << "the serial driver is detached";
    }
    chips.second.SetHeldElsewhere(true);  // another process updates it
    ASSERT_EQ(rig.driver->ListAttached(devices), FT_OK);
    EXPECT_EQ(devices[1].access, DeviceAccess::InUse);
    EXPECT_EQ(CheckChoice(*rig.driver, "ZT000002").verdict, ChoiceCheck::Verdict::SerialInUse);
    EXPECT_EQ(CheckChoice(*rig.driver, "ZT000001").verdict, ChoiceCheck::Verdict::Go);
    // Cleared so the empty-serial check below sees two available interfaces rather than one in
    // use.
    chips.second.SetHeldElsewhere(false);

    // An empty serial means no choice was made. With two interfaces attached, the check must ask
    // for one instead of picking either.
    const ChoiceCheck check = CheckChoice(*rig.driver, "");
    EXPECT_EQ(check.verdict, ChoiceCheck::Verdict::SeveralInterfaces);
    // Listing and choice checks must leave both chips untouched: no claim, reset, latency set or
    // bulk OUT, and the serial driver still bound.
    for (EmulatedFtdiChip* chip : {&chips.first, &chips.second}) {
        const auto stats = chip->Stats();
        EXPECT_EQ(stats.claims, 0u) << "never opened for use";
        EXPECT_EQ(stats.resets, 0u);
        EXPECT_TRUE(stats.latencies.empty());
        EXPECT_EQ(stats.bulkOutBytes, 0u);
        EXPECT_TRUE(chip->KernelDriverBound());
    }
}

TEST(LibftdiOnChip, AChosenSerialNumberIsTheOnlyInterfaceOpenedThroughAWholeUpdate) {
    ChipRig rig(MakeLibftdiDriver);
    TwoChips chips(rig);
    // Set before the run, so every open in the update uses this serial number.
    rig.choice.serial = "ZT000002";
    ASSERT_TRUE(rig.RunOnWorker(ChipRig::Run::Update));
    EXPECT_EQ(Statuses(rig.window), UpdateSuccess);
    EXPECT_EQ(chips.second.Model()->ReceivedBlocks(Part::J2534).size(),
              static_cast<std::size_t>(J2534Blocks));
    // The first chip's counters prove it was never claimed or configured and never received a byte
    // during the whole update.
    const auto untouched = chips.first.Stats();
    EXPECT_EQ(untouched.claims, 0u);
    EXPECT_TRUE(untouched.latencies.empty());
    EXPECT_EQ(untouched.bulkOutBytes, 0u);
    EXPECT_TRUE(chips.first.Model()->ReceivedBlocks(Part::St).empty());
    EXPECT_TRUE(Contains(rig.capture.Lines(), "Interface serial number: ZT000002"));
}

// With the latency timer at 2 ms after the reset, each command's answer comes within a few
// milliseconds instead of waiting up to 127 ms in the chip.
TEST(LibftdiOnChip, LatencyTimerTwoAnswersWithinAFewMilliseconds) {
    ChipRig rig(MakeLibftdiDriver);
    EmulatedFtdiChip& chip = rig.bus.AddInterface();
    rig.StartDriver();
    // Each latency gets a fresh channel. Reset1A must leave the chip at that latency before nine
    // chip-identifier requests are timed.
    for (const uint8_t latency : {uint8_t{2}, ResetFinalLatency}) {
        SCOPED_TRACE(static_cast<int>(latency));
        CCommunicationFT32 channel(*rig.driver, SystemClock(), ChannelChoice{"", latency});
        ASSERT_EQ(channel.Open(), 0u);
        ASSERT_EQ(channel.Reset1A(), 0u);
        EXPECT_EQ(chip.Latency(), latency);
        std::vector<long> ms;
        for (int i = 0; i < 9; ++i) {
            uint8_t chipId[ChipIdSize] = {};
            const auto sent = Steady::now();
            ASSERT_EQ(channel.GetChipId(chipId), 0u);
            ms.push_back(static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - sent)
                    .count()));
        }
        // Sorting nine samples puts the median at index 4, so one or two slow requests on a loaded
        // machine cannot decide the result.
        std::sort(ms.begin(), ms.end());
        if (latency == 2) {
            EXPECT_LE(ms[4], 20) << "median (a few ms; more only on a loaded machine)";
        } else {
            // At the larger latency, a short answer waits in the chip for its timer, so the median
            // stays at 60 ms or more.
            EXPECT_GE(ms[4], 60) << "median: the chip holds a short answer for its timer";
        }
        // Each iteration's channel is finished with Reset00 before the next latency's channel
        // opens on the same chip.
        ASSERT_EQ(channel.Reset00(), 0u);
    }
}

}  // namespace
}  // namespace zolt
