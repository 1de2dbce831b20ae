/*
 * Wraps the vendor library's bound functions as a D2xxDriver. LoadVendorDriver loads the library
 * and binds the nine required functions, unloading it again if any is absent. It also binds the
 * optional listing pair, then hands all three to VendorDriver, which owns the library handle from
 * then on. Opens go through an OpenRegistry keyed by description or by SerialKey, so reopening
 * something already held returns the held handle, and Close drops the entry. The registry, the
 * serial map and the destructor's unload check share one mutex, while the per-handle calls (baud,
 * write, read and so on) go straight to the library without it.
 */
#include "device/vendor_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/open_registry.h"
#include "device/vendor_library.h"

namespace zolt {
namespace {

class VendorDriver final : public D2xxDriver {
  public:
    VendorDriver(void* library, const VendorFunctions& functions,
                 const VendorListingFunctions& listing)
        : library_(library), fn_(functions), listing_(listing) {}

    const char* Name() const override { return "vendor D2XX library"; }

    // With any handle still registered, library_ stays loaded after the driver is gone.
    ~VendorDriver() override {
        // Never unload the library while one of its devices is open.
        std::lock_guard lock(mutex_);
        if (open_.Empty()) {
            CloseVendorLibrary(library_);
        }
    }

    FT_STATUS ListDevices(uint32_t* count) override {
        // A null count is refused here rather than passed on; the library is asked for the number
        // alone (FT_LIST_NUMBER_ONLY, no buffer).
        if (count == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        return fn_.listDevices(count, nullptr, FT_LIST_NUMBER_ONLY);
    }

    FT_STATUS OpenEx(const char* description, FT_HANDLE* handle) override {
        if (description == nullptr || handle == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        // Key and description are the same text, so a second OpenEx of one description finds the
        // first handle.
        std::lock_guard lock(mutex_);
        return OpenLocked(description, description, FT_OPEN_BY_DESCRIPTION, handle);
    }

    FT_STATUS OpenBySerial(const char* serial, FT_HANDLE* handle) override {
        if (serial == nullptr || handle == nullptr) {
            return FT_INVALID_PARAMETER;
        }
        std::lock_guard lock(mutex_);
        // Keyed by SerialKey so that a serial number never matches an entry opened by a
        // description with the same text.
        const FT_STATUS status =
            OpenLocked(SerialKey(serial), serial, FT_OPEN_BY_SERIAL_NUMBER, handle);
        if (status == FT_OK) {
            serials_[*handle] = serial;  // the same entry again when the handle was held
        }
        return status;
    }

    // Known for a device opened by its serial number; asking the library would be a call beyond
    // the designed ones.
    std::string SerialOf(FT_HANDLE handle) override {
        // Empty text for a handle opened by description, already closed, or never seen.
        std::lock_guard lock(mutex_);
        const auto it = serials_.find(handle);
        return it != serials_.end() ? it->second : std::string();
    }

    FT_STATUS ListAttached(std::vector<AttachedDevice>& devices) override {
        devices.clear();
        // Without both listing calls bound, the list stays empty and the caller gets
        // FT_NOT_SUPPORTED.
        if (!listing_.Bound()) {
            return FT_NOT_SUPPORTED;
        }
        uint32_t count = 0;
        // The library's snapshot is taken before the lock, and count fixes how many entries are
        // asked for below.
        if (const FT_STATUS status = listing_.createDeviceInfoList(&count); status != FT_OK) {
            return status;
        }
        std::lock_guard lock(mutex_);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t flags = 0, type = 0, id = 0, location = 0;
            // One byte beyond the library's sizes, all zeroed, so the text ends even when the
            // library fills every byte; strnlen below also stops at the size.
            char serial[VendorSerialSize + 1] = {};
            char description[VendorDescriptionSize + 1] = {};
            FT_HANDLE opened = nullptr;
            // A device whose details cannot be read is left out, and the rest are still listed.
            if (listing_.getDeviceInfoDetail(i, &flags, &type, &id, &location, serial, description,
                                             &opened) != FT_OK) {
                continue;
            }
            AttachedDevice d;
            d.description.assign(description, strnlen(description, VendorDescriptionSize));
            d.serial.assign(serial, strnlen(serial, VendorSerialSize));
            char where[24];
            // For example, location 0x1A2 gives "location 0x1A2"; 24 bytes hold the prefix, any
            // 32-bit value in hex and the terminator.
            std::snprintf(where, sizeof where, "location 0x%X", static_cast<unsigned>(location));
            d.location = where;
            // Only a serial-number open is looked up, under SerialKey; otherwise the library's
            // opened flag decides between InUse and Available.
            const bool held = open_.Find(SerialKey(d.serial)) != nullptr;
            d.access = held                              ? DeviceAccess::Held
                       : (flags & VendorFlagOpened) != 0 ? DeviceAccess::InUse
                                                         : DeviceAccess::Available;
            devices.push_back(std::move(d));
        }
        return FT_OK;
    }

    FT_STATUS SetBaudRate(FT_HANDLE handle, uint32_t baud) override {
        return fn_.setBaudRate(handle, baud);
    }

    FT_STATUS SetDataCharacteristics(FT_HANDLE handle, uint8_t bits, uint8_t stop,
                                     uint8_t parity) override {
        return fn_.setDataCharacteristics(handle, bits, stop, parity);
    }

    FT_STATUS SetLatencyTimer(FT_HANDLE handle, uint8_t ms) override {
        // The library takes 2 to 255: a chosen 1 (--latency-timer 1) becomes 2. The designed
        // values (255, 0, 127) pass as they are.
        return fn_.setLatencyTimer(handle, ms == 1 ? 2 : ms);
    }

    FT_STATUS Write(FT_HANDLE handle, const void* data, uint32_t size, uint32_t* written) override {
        // A null written is allowed: the count then goes to this local, so the library always gets
        // a place for it.
        uint32_t ignored = 0;
        // The library takes a non-const buffer but only reads it.
        return fn_.write(handle, const_cast<void*>(data), size,
                         written != nullptr ? written : &ignored);
    }

    FT_STATUS GetStatus(FT_HANDLE handle, uint32_t* rx, uint32_t* tx, uint32_t* event) override {
        // The locals let any of the three outputs be null while the library always gets all three
        // pointers; they are copied out even when the status is a failure.
        uint32_t rxLocal = 0;
        uint32_t txLocal = 0;
        uint32_t eventLocal = 0;
        const FT_STATUS status = fn_.getStatus(handle, &rxLocal, &txLocal, &eventLocal);
        if (rx != nullptr) {
            *rx = rxLocal;
        }
        if (tx != nullptr) {
            *tx = txLocal;
        }
        if (event != nullptr) {
            *event = eventLocal;
        }
        return status;
    }

    FT_STATUS Read(FT_HANDLE handle, void* data, uint32_t size, uint32_t* returned) override {
        uint32_t ignored = 0;
        uint32_t* count = returned != nullptr ? returned : &ignored;
        // The library's read waits until all the bytes asked for have come (its read time-out is
        // never set, so for ever): ask for no more than are queued.
        uint32_t rx = 0, tx = 0, event = 0;
        // A failed status query ends the read with that status, and the count is then not written.
        const FT_STATUS status = fn_.getStatus(handle, &rx, &tx, &event);
        if (status != FT_OK) {
            return status;
        }
        // Nothing queued gives success with zero bytes, without calling the library's read at all.
        if (rx == 0) {
            *count = 0;
            return FT_OK;
        }
        // For example, asking for 512 bytes with 40 queued requests 40, so the read returns at
        // once.
        return fn_.read(handle, data, std::min(size, rx), count);
    }

    FT_STATUS Close(FT_HANDLE handle) override {
        // The registry entry and serial go first, then the library closes the handle; a handle
        // that was not held is still passed to the library, and the library's status is returned
        // whatever Remove found.
        std::lock_guard lock(mutex_);
        open_.Remove(handle);
        serials_.erase(handle);
        return fn_.close(handle);
    }

  private:
    // The handle held under `key`, or a new one the library opens from `what` as `how` says.
    FT_STATUS OpenLocked(std::string_view key, const char* what, uint32_t how, FT_HANDLE* handle) {
        // A held key returns that handle without calling the library, so this process never opens
        // one device twice under the same key.
        if (FT_HANDLE held = open_.Find(key)) {
            *handle = held;
            return FT_OK;
        }
        FT_HANDLE opened = nullptr;
        // The const_cast is there only to fit the library's non-const parameter type.
        const FT_STATUS status = fn_.openEx(const_cast<char*>(what), how, &opened);
        if (status == FT_OK) {
            // Registered only on success, so a failed open leaves no entry.
            open_.Add(key, opened);
            *handle = opened;
        }
        return status;
    }

    void* library_;
    VendorFunctions fn_;
    VendorListingFunctions listing_;
    std::mutex mutex_;
    OpenRegistry open_;
    std::map<FT_HANDLE, std::string> serials_;  // the devices opened by serial number
};

}  // namespace

// Binds the way the system's build expects: by ordinal in 32-bit Windows, by name elsewhere.
std::unique_ptr<D2xxDriver> LoadVendorDriver(const char* library) {
    return LoadVendorDriver(library, DefaultVendorBinding());
}

std::unique_ptr<D2xxDriver> LoadVendorDriver(const char* library, VendorBinding binding,
                                             VendorLoad load) {
    void* handle = OpenVendorLibrary(library, load);
    if (handle == nullptr) {
        return nullptr;
    }
    VendorFunctions fn;
    // If any of the nine is missing, the result is null, and the library is unloaded first rather
    // than left loaded with no driver.
    if (!BindVendorFunctions(handle, binding, fn)) {
        CloseVendorLibrary(handle);
        return nullptr;
    }
    VendorListingFunctions listing;
    // The listing calls are optional: missing ones stay null, and only ListAttached notices.
    BindVendorListing(handle, listing);
    return std::make_unique<VendorDriver>(handle, fn, listing);
}

}  // namespace zolt
