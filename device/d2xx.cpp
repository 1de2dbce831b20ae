/*
 * Chooses the process's one driver on first use (the vendor library when it loads, the fallback
 * otherwise) and answers every process-wide driver query from that single choice.
 */
#include "device/d2xx.h"

#include <memory>

#include "device/fallback_driver.h"
#include "device/vendor_driver.h"

namespace zolt {
namespace {

struct ChosenDriver {
    std::unique_ptr<D2xxDriver> driver;
    bool vendorLoaded = false;
};

const ChosenDriver& Chosen() {
    // The choice runs once, thread-safely, and every later call shares it.
    static const ChosenDriver chosen = [] {
        ChosenDriver c;
        c.driver = LoadVendorDriver(VendorLibraryName);
        // Recorded before the fallback fills `driver`, which is never null afterwards.
        c.vendorLoaded = c.driver != nullptr;
        if (!c.driver) {
            c.driver = MakeFallbackDriver();
        }
        return c;
    }();
    return chosen;
}

}  // namespace

D2xxDriver& ProcessDriver() {
    return *Chosen().driver;
}

const char* ProcessDriverName() {
    return Chosen().driver->Name();
}

bool ProcessDriverLibraryMissing() {
#ifdef _WIN32
    return !Chosen().vendorLoaded;  // the fallback there is the null driver
#else
    return false;  // libftdi1 serves without the vendor library
#endif
}

}  // namespace zolt
