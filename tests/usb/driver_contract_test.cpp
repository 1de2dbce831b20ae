// One contract, every driver: the calls of d2xx.h as each implementation answers them. libftdi1 and
// the vendor's own library run on the emulated chip; the vendor library is also played by the
// tests' stand-in (a loopback device).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "device/libftdi_driver.h"
#include "device/vendor_driver.h"
#include "platform/clock.h"
#include "sim/interface/simulated_interface.h"
#include "tests/support/test_support.h"
#include "tests/usb/emulated_ftdi_chip.h"
#include "tests/usb/vendor_d2xx_build.h"

namespace zolt {
namespace {

// Holds what one row builds. The bus is declared before the driver, so the driver is destroyed
// first and the emulated chips it talks to outlive it; the bus stays null for rows that need no
// chip. The description is the one `OpenEx` must find.
struct Subject {
    std::unique_ptr<testing::UsbBus> bus;  // for the emulated chip
    std::unique_ptr<D2xxDriver> driver;
    std::string description;
};

// One row of the contract: its trace name and how to build it. The vendor library flag makes the
// test skip or fail the row when the test build of that library is absent.
struct Maker {
    const char* name;
    std::function<Subject()> make;
    bool needsVendorLibrary = false;  // the test-only build of the vendor's library
};

// Every row runs the same sequence below, each with a freshly built subject.
const Maker Makers[] = {
    {"simulated interface",
     [] {
         Subject s;
         sim::SimulatedInterfaceOptions o;
         // The same timing and fine time that the emulated chip gives its own model, so this row
         // answers at the pace of the chip rows.
         o.timing = sim::Timing::LineRate;
         o.fineTime = &SystemPreciseTime();
         s.driver = std::make_unique<sim::SimulatedInterface>(SystemClock(), o);
         s.description = "ZOLT";
         return s;
     }},
    {"libftdi1 on the emulated chip",
     [] {
         Subject s;
         s.bus = std::make_unique<testing::UsbBus>();
         // The chip is plugged in before the driver is made, because the driver's libusb must
         // start after the devices are there.
         s.bus->AddInterface();
         s.driver = MakeLibftdiDriver();
         s.description = "ZOLT";
         return s;
     }},
    {"vendor library on the emulated chip",
     [] {
         Subject s;
         s.bus = std::make_unique<testing::UsbBus>();
         testing::UsbIdentity identity;
         identity.serialDriverBound = false;  // the library does not take it from the kernel
         s.bus->AddInterface(identity);
         // Its libusb bound inside; loaded as any library, so that umockdev sees its requests.
         s.driver =
             LoadVendorDriver(testing::VendorLibraryPath(testing::VendorBuild::OwnLibusb).c_str(),
                              DefaultVendorBinding(), VendorLoad::Plain);
         s.description = "ZOLT";
         return s;
     },
     true},
    {"vendor library (stand-in)",
     [] {
         Subject s;
         s.driver = LoadVendorDriver(ZOLT_STANDIN_LIBRARY);
         s.description = "PRYN Interface 171071";
         return s;
     }},
};

TEST(DriverContract, EveryDriverAnswersTheCallsAlike) {
    testing::ScopedTestLog log;
    for (const Maker& maker : Makers) {
        SCOPED_TRACE(maker.name);
        // A missing vendor build fails the row only when it is required; otherwise the reason is
        // printed and the row is skipped.
        if (maker.needsVendorLibrary) {
            const std::string why = testing::VendorLibraryMissing();
            if (!why.empty()) {
                if (testing::VendorLibraryRequired()) {
                    ADD_FAILURE() << why;
                } else {
                    std::printf("row left out: %s\n", why.c_str());
                }
                continue;
            }
        }
        Subject s = maker.make();
        ASSERT_NE(s.driver, nullptr);
        D2xxDriver& d = *s.driver;

        uint32_t count = 0;
        EXPECT_EQ(d.ListDevices(&count), FT_OK);
        EXPECT_GE(count, 1u);

        // The out-parameter is seeded with a non-null sentinel, so the check can show that a
        // failed open leaves it unchanged.
        FT_HANDLE untouched = reinterpret_cast<FT_HANDLE>(0x1234);
        EXPECT_EQ(d.OpenEx("no such description", &untouched), FT_DEVICE_NOT_FOUND);
        EXPECT_EQ(untouched, reinterpret_cast<FT_HANDLE>(0x1234)) << "left as it was";

        FT_HANDLE handle = nullptr, again = nullptr;
        ASSERT_EQ(d.OpenEx(s.description.c_str(), &handle), FT_OK);
        // A second open of a description already held must succeed and return the same handle, not
        // a new one or an error.
        EXPECT_EQ(d.OpenEx(s.description.c_str(), &again), FT_OK);
        EXPECT_EQ(again, handle) << "a description held already gives the held handle";

        EXPECT_EQ(d.SetBaudRate(handle, 115200), FT_OK);
        EXPECT_EQ(d.SetDataCharacteristics(handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE),
                  FT_OK);
        // Both 0 and 16 must be accepted; the emulated chip stores a requested 0 as 1 but still
        // reports success.
        EXPECT_EQ(d.SetLatencyTimer(handle, 0), FT_OK);
        EXPECT_EQ(d.SetLatencyTimer(handle, 16), FT_OK);

        // A fixed request. The test asks only that some reply comes back, not what the reply says.
        const uint8_t request[] = {0x06, 0x00, 0x01, 0x00, 0xD1, 0xD6};
        uint32_t written = 0;
        EXPECT_EQ(d.Write(handle, request, sizeof request, &written), FT_OK);
        EXPECT_EQ(written, sizeof request);

        uint32_t rx = 0, tx = 0, event = 0;
        const auto start = std::chrono::steady_clock::now();
        // Polls the receive count for up to two seconds, because replies arrive on each driver's
        // own schedule rather than at once.
        while (rx == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
            EXPECT_EQ(d.GetStatus(handle, &rx, &tx, &event), FT_OK);
        }
        ASSERT_GT(rx, 0u) << "something comes back";
        uint8_t buffer[64] = {};
        uint32_t returned = 0;
        // Bytes are already waiting, so `Read` must return what is there within 50 ms instead of
        // blocking until all 64 bytes arrive.
        const auto reading = std::chrono::steady_clock::now();
        EXPECT_EQ(d.Read(handle, buffer, sizeof buffer, &returned), FT_OK);
        EXPECT_GE(returned, 1u);
        EXPECT_LE(returned, sizeof buffer);
        EXPECT_LT(std::chrono::steady_clock::now() - reading, std::chrono::milliseconds(50))
            << "a read never waits";

        EXPECT_EQ(d.Close(handle), FT_OK);
        // After `Close` the handle is no longer held: a second close and any further call must
        // both answer `FT_INVALID_HANDLE`.
        EXPECT_EQ(d.Close(handle), FT_INVALID_HANDLE) << "a handle not held";
        EXPECT_EQ(d.SetBaudRate(handle, 115200), FT_INVALID_HANDLE);
    }
}

}  // namespace
}  // namespace zolt
