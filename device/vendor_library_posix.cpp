/*
 * Loads the vendor library with dlopen and binds its functions by name with dlsym. Shared objects
 * carry no ordinals, so ByName is the only binding here and ByOrdinal fails. Loading resolves
 * every symbol at once and keeps them local. RTLD_DEEPBIND is added when asked for and a
 * libusb_init is already visible in the process, except in sanitizer builds.
 */
#include <dlfcn.h>

#include "device/vendor_library.h"

// The sanitizers' runtimes refuse libraries loaded with RTLD_DEEPBIND.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZOLT_NO_DEEPBIND 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ZOLT_NO_DEEPBIND 1
#endif
#endif

namespace zolt {
namespace {

template <typename Fn>
bool Bind(void* library, const char* name, Fn& function) {
    // dlsym's object pointer is cast to the function type; a symbol that is not found leaves the
    // member null.
    function = reinterpret_cast<Fn>(dlsym(library, name));
    return function != nullptr;
}

}  // namespace

VendorBinding DefaultVendorBinding() {
    return VendorBinding::ByName;
}

void* OpenVendorLibrary(const char* library, [[maybe_unused]] VendorLoad load) {
    if (library == nullptr) {
        return nullptr;
    }
    int flags = RTLD_NOW | RTLD_LOCAL;
#ifndef ZOLT_NO_DEEPBIND
    // Decided before loading: the library's constructor already calls libusb.
    if (load == VendorLoad::OwnLibusb && dlsym(RTLD_DEFAULT, "libusb_init") != nullptr) {
        flags |= RTLD_DEEPBIND;
    }
#endif
    return dlopen(library, flags);
}

void CloseVendorLibrary(void* library) {
    if (library != nullptr) {
        dlclose(library);
    }
}

void BindVendorListing(void* library, VendorListingFunctions& fn) {
    // The results are ignored: either member may stay null, and VendorListingFunctions::Bound
    // reports whether both arrived.
    Bind(library, "FT_CreateDeviceInfoList", fn.createDeviceInfoList);
    Bind(library, "FT_GetDeviceInfoDetail", fn.getDeviceInfoDetail);
}

bool BindVendorFunctions(void* library, VendorBinding binding, VendorFunctions& fn) {
    if (binding != VendorBinding::ByName) {
        return false;  // shared objects have no ordinals
    }
    // The && chain stops at the first missing name and leaves the later members null.
    return Bind(library, "FT_ListDevices", fn.listDevices) &&
           Bind(library, "FT_OpenEx", fn.openEx) &&
           Bind(library, "FT_SetBaudRate", fn.setBaudRate) &&
           Bind(library, "FT_SetDataCharacteristics", fn.setDataCharacteristics) &&
           Bind(library, "FT_SetLatencyTimer", fn.setLatencyTimer) &&
           Bind(library, "FT_Write", fn.write) && Bind(library, "FT_GetStatus", fn.getStatus) &&
           Bind(library, "FT_Read", fn.read) && Bind(library, "FT_Close", fn.close);
}

}  // namespace zolt
