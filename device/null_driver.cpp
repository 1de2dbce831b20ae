// The null driver: it finds no device, and every call on a handle fails as on one it never gave
// out.
#include <string>

#include "device/fallback_driver.h"
#include "device/vendor_driver.h"

namespace zolt {
namespace {

// Every call that takes a handle fails with FT_INVALID_HANDLE, whatever handle it gets, because
// this driver never hands one out.
class NullDriver final : public D2xxDriver {
  public:
    const char* Name() const override {
        // Built once, on the first call, and kept for the process, so the returned pointer stays
        // valid after the call; with the POSIX name it reads "none (libftd2xx.so not found)".
        static const std::string name = std::string("none (") + VendorLibraryName + " not found)";
        return name.c_str();
    }
    // Zero devices with success rather than an error, so a caller's listing simply comes out
    // empty; a null count is accepted and left alone.
    FT_STATUS ListDevices(uint32_t* count) override {
        if (count != nullptr) {
            *count = 0;
        }
        return FT_OK;
    }
    // Nothing can be opened: the search fails as for an absent device, and the out-handle is never
    // written.
    FT_STATUS OpenEx(const char*, FT_HANDLE*) override { return FT_DEVICE_NOT_FOUND; }
    FT_STATUS SetBaudRate(FT_HANDLE, uint32_t) override { return FT_INVALID_HANDLE; }
    FT_STATUS SetDataCharacteristics(FT_HANDLE, uint8_t, uint8_t, uint8_t) override {
        return FT_INVALID_HANDLE;
    }
    FT_STATUS SetLatencyTimer(FT_HANDLE, uint8_t) override { return FT_INVALID_HANDLE; }
    FT_STATUS Write(FT_HANDLE, const void*, uint32_t, uint32_t*) override {
        return FT_INVALID_HANDLE;
    }
    FT_STATUS GetStatus(FT_HANDLE, uint32_t*, uint32_t*, uint32_t*) override {
        return FT_INVALID_HANDLE;
    }
    FT_STATUS Read(FT_HANDLE, void*, uint32_t, uint32_t*) override { return FT_INVALID_HANDLE; }
    FT_STATUS Close(FT_HANDLE) override { return FT_INVALID_HANDLE; }
};

}  // namespace

std::unique_ptr<D2xxDriver> MakeFallbackDriver() {
    return std::make_unique<NullDriver>();
}

}  // namespace zolt
