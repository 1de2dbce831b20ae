// A bench of simulated interfaces behind one driver, as several interfaces attached to one
// computer: the listing shows them all, an open by description takes the first that opens (in
// the order they were attached), an open by serial number takes that one, and every call on a
// handle goes to the interface that gave it out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/interface/simulated_interface.h"

namespace zolt::sim {

class SimulatedBench final : public D2xxDriver {
  public:
    // Takes the interfaces; each must give out handles of its own (`firstHandle`).
    explicit SimulatedBench(std::vector<std::unique_ptr<SimulatedInterface>> interfaces);

    const char* Name() const override { return "simulated interface"; }
    FT_STATUS ListDevices(uint32_t* count) override;
    FT_STATUS OpenEx(const char* description, FT_HANDLE* handle) override;
    FT_STATUS SetBaudRate(FT_HANDLE handle, uint32_t baud) override;
    FT_STATUS SetDataCharacteristics(FT_HANDLE handle, uint8_t bits, uint8_t stop,
                                     uint8_t parity) override;
    FT_STATUS SetLatencyTimer(FT_HANDLE handle, uint8_t ms) override;
    FT_STATUS Write(FT_HANDLE handle, const void* data, uint32_t size, uint32_t* written) override;
    FT_STATUS GetStatus(FT_HANDLE handle, uint32_t* rx, uint32_t* tx, uint32_t* event) override;
    FT_STATUS Read(FT_HANDLE handle, void* data, uint32_t size, uint32_t* returned) override;
    FT_STATUS Close(FT_HANDLE handle) override;
    bool ListDescriptions(std::vector<std::string>& descriptions) override;
    OpenProblem LastOpenProblem() const override;
    FT_STATUS ListAttached(std::vector<AttachedDevice>& devices) override;
    FT_STATUS OpenBySerial(const char* serial, FT_HANDLE* handle) override;
    std::string SerialOf(FT_HANDLE handle) override;

    std::size_t Size() const { return interfaces_.size(); }
    SimulatedInterface& At(std::size_t index) { return *interfaces_[index]; }
    const SimulatedInterface& At(std::size_t index) const { return *interfaces_[index]; }

  private:
    SimulatedInterface* Owner(FT_HANDLE handle) const;

    std::vector<std::unique_ptr<SimulatedInterface>> interfaces_;
    const SimulatedInterface* lastTried_ = nullptr;  // for LastOpenProblem
};

// The demo bench of `count` interfaces (1 or more): demo identities at the line rate, serial
// numbers ZS000001, ZS000002, ... on ports 1-1, 1-2, ...
std::unique_ptr<SimulatedBench> DemoBench(Clock& clock, std::size_t count);

}  // namespace zolt::sim
