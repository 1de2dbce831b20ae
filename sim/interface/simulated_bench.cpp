/*
 * Presents several simulated interfaces as one device layer with the FT_ call shape. Listing and
 * opening ask the interfaces in order. Each call that takes a handle goes to the first interface
 * that owns it, or is answered FT_INVALID_HANDLE when none does. The interface last tried by an
 * open is remembered, so that LastOpenProblem reports that interface's reason. DemoBench builds a
 * bench of numbered demonstration interfaces that share one clock.
 */
#include "sim/interface/simulated_bench.h"

#include <cstdio>

namespace zolt::sim {

SimulatedBench::SimulatedBench(std::vector<std::unique_ptr<SimulatedInterface>> interfaces)
    : interfaces_(std::move(interfaces)) {}

// Searches in list order; the first interface that claims the handle wins.
SimulatedInterface* SimulatedBench::Owner(FT_HANDLE handle) const {
    for (const auto& interface : interfaces_) {
        if (interface->Owns(handle)) {
            return interface.get();
        }
    }
    return nullptr;
}

FT_STATUS SimulatedBench::ListDevices(uint32_t* count) {
    if (count == nullptr) {
        return FT_INVALID_PARAMETER;
    }
    // Sums the counts of all interfaces. On the first failing interface its status is returned,
    // and *count is not written.
    uint32_t total = 0;
    for (const auto& interface : interfaces_) {
        uint32_t one = 0;
        if (const FT_STATUS status = interface->ListDevices(&one); status != FT_OK) {
            return status;
        }
        total += one;
    }
    *count = total;
    return FT_OK;
}

FT_STATUS SimulatedBench::OpenEx(const char* description, FT_HANDLE* handle) {
    // Tries every interface until one opens. Among the failures, the first that is not
    // FT_DEVICE_NOT_FOUND is kept and its interface remembered, so a device that exists but would
    // not open is reported instead of "not found". Later failures do not replace it.
    FT_STATUS status = FT_DEVICE_NOT_FOUND;
    for (const auto& interface : interfaces_) {
        const FT_STATUS one = interface->OpenEx(description, handle);
        if (one == FT_OK) {
            lastTried_ = interface.get();
            return FT_OK;
        }
        if (one != FT_DEVICE_NOT_FOUND && status == FT_DEVICE_NOT_FOUND) {
            status = one;  // found but not opened: say so rather than "not found"
            lastTried_ = interface.get();
        }
    }
    return status;
}

FT_STATUS SimulatedBench::OpenBySerial(const char* serial, FT_HANDLE* handle) {
    for (const auto& interface : interfaces_) {
        const FT_STATUS one = interface->OpenBySerial(serial, handle);
        // Unlike OpenEx, stops at the first interface that knows the serial, whether that
        // interface opened it or not.
        if (one != FT_DEVICE_NOT_FOUND) {
            lastTried_ = interface.get();
            return one;
        }
    }
    return FT_DEVICE_NOT_FOUND;
}

FT_STATUS SimulatedBench::SetBaudRate(FT_HANDLE handle, uint32_t baud) {
    SimulatedInterface* owner = Owner(handle);
    return owner != nullptr ? owner->SetBaudRate(handle, baud) : FT_INVALID_HANDLE;
}

FT_STATUS SimulatedBench::SetDataCharacteristics(FT_HANDLE handle, uint8_t bits, uint8_t stop,
                                                 uint8_t parity) {
    SimulatedInterface* owner = Owner(handle);
    return owner != nullptr ? owner->SetDataCharacteristics(handle, bits, stop, parity)
                            : FT_INVALID_HANDLE;
}

FT_STATUS SimulatedBench::SetLatencyTimer(FT_HANDLE handle, uint8_t ms) {
    SimulatedInterface* owner = Owner(handle);
    return owner != nullptr ? owner->SetLatencyTimer(handle, ms) : FT_INVALID_HANDLE;
}

FT_STATUS SimulatedBench::Write(FT_HANDLE handle, const void* data, uint32_t size,
                                uint32_t* written) {
    SimulatedInterface* owner = Owner(handle);
    if (owner == nullptr) {
        // The count is zeroed on an unknown handle, so it is never left unset.
        if (written != nullptr) {
            *written = 0;
        }
        return FT_INVALID_HANDLE;
    }
    return owner->Write(handle, data, size, written);
}

FT_STATUS SimulatedBench::GetStatus(FT_HANDLE handle, uint32_t* rx, uint32_t* tx, uint32_t* event) {
    SimulatedInterface* owner = Owner(handle);
    return owner != nullptr ? owner->GetStatus(handle, rx, tx, event) : FT_INVALID_HANDLE;
}

FT_STATUS SimulatedBench::Read(FT_HANDLE handle, void* data, uint32_t size, uint32_t* returned) {
    SimulatedInterface* owner = Owner(handle);
    if (owner == nullptr) {
        if (returned != nullptr) {
            *returned = 0;
        }
        return FT_INVALID_HANDLE;
    }
    return owner->Read(handle, data, size, returned);
}

FT_STATUS SimulatedBench::Close(FT_HANDLE handle) {
    SimulatedInterface* owner = Owner(handle);
    return owner != nullptr ? owner->Close(handle) : FT_INVALID_HANDLE;
}

bool SimulatedBench::ListDescriptions(std::vector<std::string>& descriptions) {
    descriptions.clear();
    // Descriptions keep interface order, and each interface's return value is not looked at.
    for (const auto& interface : interfaces_) {
        std::vector<std::string> one;
        interface->ListDescriptions(one);
        descriptions.insert(descriptions.end(), one.begin(), one.end());
    }
    return true;
}

OpenProblem SimulatedBench::LastOpenProblem() const {
    // Before any open has reached an interface, there is no problem to report.
    return lastTried_ != nullptr ? lastTried_->LastOpenProblem() : OpenProblem::None;
}

FT_STATUS SimulatedBench::ListAttached(std::vector<AttachedDevice>& devices) {
    devices.clear();
    // Devices keep interface order; each interface's status is not looked at, and the result is
    // always FT_OK.
    for (const auto& interface : interfaces_) {
        std::vector<AttachedDevice> one;
        interface->ListAttached(one);
        devices.insert(devices.end(), one.begin(), one.end());
    }
    return FT_OK;
}

std::string SimulatedBench::SerialOf(FT_HANDLE handle) {
    SimulatedInterface* owner = Owner(handle);
    return owner != nullptr ? owner->SerialOf(handle) : std::string();
}

std::unique_ptr<SimulatedBench> DemoBench(Clock& clock, std::size_t count) {
    std::vector<std::unique_ptr<SimulatedInterface>> interfaces;
    for (std::size_t i = 0; i < count; ++i) {
        SimulatedInterfaceOptions options = DemoInterfaceOptions();
        char serial[32];
        // Serials count from 1 with six digits: i = 0 gives "ZS000001" and location "1-1".
        std::snprintf(serial, sizeof serial, "ZS%06zu", i + 1);
        options.serial = serial;
        options.location = "1-" + std::to_string(i + 1);
        // Each interface's first handle is 0x100000 above the previous one's: 0x5A100, 0x15A100,
        // and so on.
        options.firstHandle = 0x5A100 + i * 0x100000;
        interfaces.push_back(std::make_unique<SimulatedInterface>(clock, std::move(options)));
    }
    return std::make_unique<SimulatedBench>(std::move(interfaces));
}

}  // namespace zolt::sim
