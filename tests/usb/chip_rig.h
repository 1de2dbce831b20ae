// What the emulated-chip tests share: a bus with chips on it, then a driver (libusb starts after
// the devices are there), the reference server and a window, and a procedure run on a worker.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
#include "tests/usb/emulated_ftdi_chip.h"

namespace zolt::testing {

using Lines = std::vector<std::string>;

inline constexpr int StBlocks = 4, J2534Blocks = 3, BlockSize = 64;

inline const Lines UpdateSuccess = {
    "Prepare for updating, please wait ...", "Updating..",    "Prepare update", "Updating..",
    "Finishing update, please wait...",      "Update success"};
inline const Lines StageOneFailure = {"Prepare for updating, please wait ...", "Updating..",
                                      "Update failed."};

// Real time running `factor` times faster, so that the design's waits (the 10 s open window, the
// 1 s pause after reset 2B) take a fraction of their length while libusb runs in real time.
class FastClock final : public Clock {
  public:
    using Steady = std::chrono::steady_clock;
    explicit FastClock(uint32_t factor) : factor_(factor) {}
    uint32_t TickCount() override {
        std::lock_guard lock(mutex_);
        return NowLocked();
    }
    void Sleep(uint32_t ms) override {
        uint32_t factor = 1;
        {
            std::lock_guard lock(mutex_);
            factor = factor_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms / factor));
    }
    void SetFactor(uint32_t factor) {
        std::lock_guard lock(mutex_);
        base_ = NowLocked();
        since_ = Steady::now();
        factor_ = factor;
    }

  private:
    uint32_t NowLocked() const {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - since_);
        return base_ + static_cast<uint32_t>(ms.count()) * factor_;
    }

    std::mutex mutex_;
    Steady::time_point since_ = Steady::now();
    uint32_t base_ = 0;
    uint32_t factor_;
};

// The status texts as a user sees them change, without the refresh text that the block loop
// shows when a block takes long (real time decides that here).
inline Lines Statuses(const doubles::RecordingWindow& window) {
    Lines out;
    for (const auto& s : window.DistinctStatuses()) {
        if (s != "Updating, please wait ..." && (out.empty() || out.back() != s)) {
            out.push_back(s);
        }
    }
    return out;
}

inline bool Contains(const Lines& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

struct ChipRig {
    using MakeDriver = std::function<std::unique_ptr<D2xxDriver>()>;

    explicit ChipRig(MakeDriver make)
        : makeDriver(std::move(make)), server([] {
              sim::ReferenceServerOptions o;
              o.stFirmware = sim::DemoFirmware(sim::RequestStFirmware, StBlocks, BlockSize);
              o.j2534Firmware =
                  sim::DemoFirmware(sim::RequestJ2534Firmware, J2534Blocks, BlockSize);
              return o;
          }()) {
        EXPECT_TRUE(server.Start());
        endpoint = Loopback(server.Port(), 5000);
    }

    void StartDriver() { driver = makeDriver(); }

    enum class Run { Update, DeviceInfo };
    bool RunOnWorker(Run run) {
        auto done = std::make_shared<std::promise<void>>();
        ProcedureContext context{*driver, clock, tone, system, endpoint, nullptr};
        context.channel = choice;
        if (!StartDetachedThread([this, run, context, done] {
                if (run == Run::Update) {
                    UpdateThread(window, context);
                } else {
                    DeviceInfoThread(window, context);
                }
                done->set_value();
            })) {
            return false;
        }
        return done->get_future().wait_for(std::chrono::seconds(40)) == std::future_status::ready;
    }

    MakeDriver makeDriver;
    ScopedTestLog log;
    LogCapture capture;
    UsbBus bus;
    std::unique_ptr<D2xxDriver> driver;
    FastClock clock{4};
    doubles::RecordingTone tone;
    doubles::FixedSystem system{u"PC1"};
    ServerEndpoint endpoint;
    sim::ReferenceServer server;
    doubles::RecordingWindow window;
    ChannelChoice choice;  // which interface the procedures open
};

// Unplugged in the middle of the second st block: the update fails and says so; plugged in again
// (under a new address) while reset 00 waits for it, the final reset goes through.
inline void UnplugDuringABlock(const ChipRig::MakeDriver& make, UsbIdentity identity, bool replug) {
    ChipRig rig(make);
    EmulatedFtdiChip& chip = rig.bus.AddInterface(std::move(identity));
    rig.StartDriver();
    // 1A twice, chip identifier, information: 3 + 3 + 6 + 6 bytes; then a block and a half.
    chip.UnplugAfterBulkOutBytes(18 + BlockSize + BlockSize / 2);
    const uint8_t firstAddress = chip.Address();
    std::thread plugger([&] {
        const auto start = std::chrono::steady_clock::now();
        while (chip.Plugged() &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!replug) {
            rig.clock.SetFactor(25);  // nothing more comes from the chip: wait faster
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        chip.Unplug();  // its removal surely told
        chip.Plug();
    });
    ASSERT_TRUE(rig.RunOnWorker(ChipRig::Run::Update));
    if (plugger.joinable()) {
        plugger.join();
    }
    EXPECT_EQ(Statuses(rig.window), StageOneFailure);
    EXPECT_EQ(rig.window.progress, 0);
    EXPECT_TRUE(rig.tone.played.empty());
    const Lines lines = rig.capture.Lines();
    EXPECT_EQ(Contains(lines, "00 fail"), !replug);
    if (replug) {
        EXPECT_NE(chip.Address(), firstAddress);
        EXPECT_TRUE(Contains(lines, "Write :  03 00 00"));
    }
    EXPECT_EQ(chip.Model()->ReceivedBlocks(Part::St).size(), 1u);
}

}  // namespace zolt::testing
