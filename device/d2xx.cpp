#include "device/d2xx.h"

#include <memory>

#include "device/fallback_driver.h"
#include "device/vendor_driver.h"

namespace zolt {
namespace {

D2xxDriver& Chosen() {
    static const std::unique_ptr<D2xxDriver> chosen = [] {
        std::unique_ptr<D2xxDriver> driver = LoadVendorDriver(VendorLibraryName);
        return driver ? std::move(driver) : MakeFallbackDriver();
    }();
    return *chosen;
}

}  // namespace

D2xxDriver& ProcessDriver() {
    return Chosen();
}

const char* ProcessDriverName() {
    return Chosen().Name();
}

}  // namespace zolt
