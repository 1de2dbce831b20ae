// The libftdi1 backend, and the vendor's own D2XX library (the tests' build of it), on the emulated
// FTDI chip (tests/usb/), in real time:
//   answer  the delay from each request (chip identifier, information, a 64-byte firmware block)
//           to its whole reply in the driver's queue, at the latency the reset sequences leave
//           (127 ms), and how long after the chip sent it;
//   opens   how often a failed 10 s open window (only a foreign FTDI adapter attached) opens that
//           adapter's device file, and how many libusb contexts it makes;
//   update  the line-rate fraction of a whole two-stage update for blocks of 64, 256 and 1,100
//           bytes: the j2534 block loop's firmware bytes / (its time x 11,520 bytes a second),
//           with the latencies the program sets (255, 0, 127) and, as a measurement only, with
//           the chip's timer held at 1 ms.
//   latency the same fraction and time a block for each choice of --latency-timer (127, the
//           design's, then 16, 2 and 1), the program setting the value in its reset sequences.
//
//   zolt-bench-libftdi-chip [answer] [opens] [update] [latency] [--blocks N]
//                           [--driver libftdi1|vendor|both]
//
// "opens" is libftdi1's only. The vendor library is the build with its libusb bound inside
// (tests/usb/vendor_d2xx_build.h); without it its runs are left out with a note.
//
// Runs itself under umockdev's preload.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/communication_ft32.h"
#include "device/libftdi_driver.h"
#include "device/vendor_driver.h"
#include "doubles/fixed_system.h"
#include "doubles/tones.h"
#include "log/log.h"
#include "platform/thread.h"
#include "platform/tone.h"
#include "procedures/procedures.h"
#include "sim/server/reference_server.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_support.h"
#include "tests/usb/emulated_ftdi_chip.h"
#include "tests/usb/timed_commands.h"
#include "tests/usb/vendor_d2xx_build.h"

namespace zolt::bench {
namespace {

using Steady = std::chrono::steady_clock;
constexpr double LineBytesPerSecond = 11'520.0;

double Ms(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A driver under measurement: how it is made, and the chip it needs.
struct Driver {
    const char* name;
    std::unique_ptr<D2xxDriver> (*make)();
    bool serialDriverBound;  // the vendor library does not take the chip from the serial driver
};

std::unique_ptr<D2xxDriver> MakeVendor() {
    return LoadVendorDriver(testing::VendorLibraryPath(testing::VendorBuild::OwnLibusb).c_str(),
                            DefaultVendorBinding(), VendorLoad::Plain);
}

const Driver Libftdi{"libftdi1", MakeLibftdiDriver, true};
const Driver Vendor{"vendor library", MakeVendor, false};

testing::EmulatedFtdiChip& AddChip(testing::UsbBus& bus, const Driver& d) {
    testing::UsbIdentity identity;
    identity.serialDriverBound = d.serialDriverBound;
    return bus.AddInterface(identity);
}

void Answer(const Driver& d) {
    testing::ScopedTestLog log;
    testing::UsbBus bus;
    testing::EmulatedFtdiChip& chip = AddChip(bus, d);
    auto driver = d.make();
    FT_HANDLE handle = nullptr;
    if (driver == nullptr || testing::OpenLine(*driver, &handle) != FT_OK) {
        std::printf("answer, %s: the emulated chip did not open\n", d.name);
        return;
    }
    for (const uint8_t ms : {255, 0, 127}) {
        driver->SetLatencyTimer(handle, ms);
    }
    for (const testing::TimedCommand& c : testing::TimedCommands()) {
        std::vector<double> total, afterChip;
        for (int i = 0; i < 10; ++i) {
            uint32_t written = 0, rx = 0, tx = 0, event = 0;
            const auto sent = Steady::now();
            driver->Write(handle, c.request.data(), static_cast<uint32_t>(c.request.size()),
                          &written);
            while (rx < c.replySize && Steady::now() - sent < std::chrono::seconds(3)) {
                driver->GetStatus(handle, &rx, &tx, &event);
            }
            const auto arrived = Steady::now();
            total.push_back(Ms(arrived - sent));
            afterChip.push_back(Ms(arrived - chip.LastDataPacketAt()));
            uint8_t reply[64];
            uint32_t got = 0;
            driver->Read(handle, reply, std::min<uint32_t>(rx, sizeof reply), &got);
        }
        std::sort(total.begin(), total.end());
        std::sort(afterChip.begin(), afterChip.end());
        std::printf(
            "answer, %s, %s: latency 127 ms, 10 requests: request to reply median %.1f ms "
            "(min %.1f, max %.1f); after the chip sent it median %.1f ms (max %.1f)\n",
            d.name, c.name, total[5], total.front(), total.back(), afterChip[5], afterChip.back());
    }
    driver->Close(handle);
}

void Opens() {
    testing::ScopedTestLog log;
    testing::UsbBus bus;
    testing::EmulatedFtdiChip& adapter = bus.AddAdapter(testing::ForeignAdapter());
    const int contexts = testing::LibusbContextsCreated();
    auto driver = MakeLibftdiDriver();
    CCommunicationFT32 channel(*driver, SystemClock());
    const auto start = Steady::now();
    const uint32_t result = channel.Open();
    std::printf(
        "opens: failed open window %.0f ms (result %u): the foreign adapter opened %u "
        "times, %d libusb contexts made\n",
        Ms(Steady::now() - start), result, adapter.Stats().opens,
        testing::LibusbContextsCreated() - contexts);
}

class TimingWindow final : public UpdateWindow {
  public:
    void SetStatusText(const WideText& text) override {
        const std::string s = ToUtf8(text);
        std::lock_guard lock(mutex_);
        if (s == "Prepare update") {
            stageTwo = true;
        } else if (s == "Updating.." && stageTwo && !started) {
            loopStart = Steady::now();  // later ones are the loop's refreshes
            started = true;
        } else if (s == "Finishing update, please wait...") {
            loopEnd = Steady::now();
        } else if (s == "Update success") {
            success = true;
        }
    }
    void SetInfoText(const WideText&) override {}
    void SetProgress(int32_t) override {}
    int32_t GetProgress() override { return 0; }
    void EnableActions(bool) override {}

    std::mutex mutex_;
    Steady::time_point loopStart{}, loopEnd{};
    bool success = false;
    bool stageTwo = false, started = false;
};

// One whole update; `forcedLatency` holds the chip's timer (0: as set), `finalLatency` is the
// program's choice for its reset sequences.
void Update(const Driver& d, int blockSize, int blocks, uint8_t forcedLatency,
            uint8_t finalLatency = ResetFinalLatency) {
    testing::ScopedTestLog log;
    testing::UsbBus bus;
    testing::EmulatedFtdiChip& chip = AddChip(bus, d);
    chip.ForceLatency(forcedLatency);
    sim::ReferenceServerOptions o;
    o.stFirmware = sim::DemoFirmware(sim::RequestStFirmware, blocks, blockSize);
    o.j2534Firmware = sim::DemoFirmware(sim::RequestJ2534Firmware, blocks, blockSize);
    sim::ReferenceServer server(o);
    if (!server.Start()) {
        std::printf("update: the reference server did not start\n");
        return;
    }
    auto driver = d.make();
    if (driver == nullptr) {
        std::printf("update, %s: the driver did not load\n", d.name);
        return;
    }
    doubles::RecordingTone tone;
    doubles::FixedSystem system(u"PC1");
    TimingWindow window;
    ProcedureContext context{
        *driver, SystemClock(), tone, system, testing::Loopback(server.Port(), 20000), nullptr};
    context.channel.finalLatency = finalLatency;
    auto done = std::make_shared<std::promise<void>>();
    StartDetachedThread([&, done] {
        UpdateThread(window, context);
        done->set_value();
    });
    done->get_future().wait();
    const double seconds = Ms(window.loopEnd - window.loopStart) / 1000.0;
    const double fraction =
        blockSize * static_cast<double>(blocks) / (seconds * LineBytesPerSecond);
    char latency[32];
    std::snprintf(latency, sizeof latency, forcedLatency != 0 ? "held at %u ms" : "as set (%u ms)",
                  static_cast<unsigned>(forcedLatency != 0 ? forcedLatency : finalLatency));
    std::printf(
        "update, %s: blocks of %4d bytes, %d a stage, latency %s: %s, j2534 loop %.2f s, "
        "%.1f ms a block, line-rate fraction %.1f %%\n",
        d.name, blockSize, blocks, latency, window.success ? "success" : "FAILED", seconds,
        seconds * 1000 / blocks, 100 * fraction);
}

}  // namespace
}  // namespace zolt::bench

int main(int argc, char** argv) {
    zolt::testing::RunUnderUmockdev(argv);
    std::vector<std::string> what;
    int blocks = 20;
    std::string which = "both";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--blocks") == 0 && i + 1 < argc) {
            blocks = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--driver") == 0 && i + 1 < argc) {
            which = argv[++i];
        } else {
            what.emplace_back(argv[i]);
        }
    }
    const auto wanted = [&](const char* name) {
        return what.empty() || std::find(what.begin(), what.end(), name) != what.end();
    };
    std::vector<const zolt::bench::Driver*> drivers;
    if (which != "vendor") {
        drivers.push_back(&zolt::bench::Libftdi);
    }
    if (which != "libftdi1") {
        const std::string why = zolt::testing::VendorLibraryMissing();
        if (why.empty()) {
            drivers.push_back(&zolt::bench::Vendor);
        } else {
            std::printf("vendor library left out: %s\n", why.c_str());
        }
    }
    if (wanted("answer")) {
        for (const auto* d : drivers) {
            zolt::bench::Answer(*d);
        }
    }
    if (wanted("opens") && which != "vendor") {
        zolt::bench::Opens();
    }
    if (wanted("update")) {
        for (const uint8_t forced : {uint8_t{0}, uint8_t{1}}) {
            for (const int size : {64, 256, 1100}) {
                for (const auto* d : drivers) {
                    zolt::bench::Update(*d, size, blocks, forced);
                }
            }
        }
    }
    if (wanted("latency")) {
        for (const uint8_t choice : {uint8_t{127}, uint8_t{16}, uint8_t{2}, uint8_t{1}}) {
            for (const int size : {64, 256, 1100}) {
                for (const auto* d : drivers) {
                    zolt::bench::Update(*d, size, blocks, 0, choice);
                }
            }
        }
    }
    return 0;
}
