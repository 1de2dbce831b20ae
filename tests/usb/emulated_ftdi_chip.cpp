/*
 * Emulates FTDI USB serial chips on a umockdev testbed, so that libusb-based drivers reach them
 * through usbfs ioctls. `UsbBus` owns the testbed and the chips. `Plug` writes a device record
 * with descriptors and attaches a fresh ioctl handler, and `OnIoctl` forwards requests to
 * `HandleIoctl` while that handler is the current one. Control and bulk OUT transfers finish when
 * they are submitted; bulk IN transfers wait in `bulkIn_` and are filled from a 256-byte FIFO fed
 * by an optional simulated-interface model each time a reap polls. Chip state is guarded by
 * `mutex_`, and completions go out after it is released. `RunUnderUmockdev` re-executes the
 * process under umockdev's preload before any of this can work.
 */
#include "tests/usb/emulated_ftdi_chip.h"

#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/precise_time.h"
#include "tests/usb/usb_interpose.h"

// The kernel's usbfs structures; the header uses a zero-length array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#pragma GCC diagnostic pop

namespace zolt::testing {

using Steady = std::chrono::steady_clock;

namespace {

constexpr uint16_t FtdiVendor = 0x0403;
constexpr uint8_t InEndpoint = 0x81, OutEndpoint = 0x02;
// Each IN packet begins with two status bytes, so a full 64-byte packet carries 62 data bytes.
constexpr std::size_t PacketSize = 64, StatusBytes = 2, PacketData = PacketSize - StatusBytes;
constexpr std::size_t ChipFifoSize = 256;  // the chip's buffer towards the host
// The two status bytes placed at the head of every IN packet; the same pair answers the
// poll-modem-status request.
constexpr uint8_t ModemStatus0 = 0x01, ModemStatus1 = 0x60;

// Vendor requests of the chip.
enum : uint8_t {
    SioReset = 0,
    SioModemControl = 1,
    SioFlowControl = 2,
    SioBaudRate = 3,
    SioData = 4,
    SioPollModemStatus = 5,
    SioSetLatency = 9,
    SioGetLatency = 10,
    SioSetBitmode = 11,
    SioReadEeprom = 0x90,
};

}  // namespace

// One submitted transfer, shared between `bulkIn_`, `done_` and a retired handler's leftovers.
// `status` and `actual` are written into the caller's struct only when the transfer is reaped. The
// destructor drops the references taken when the transfer was resolved.
struct EmulatedFtdiChip::Urb {
    UMockdevIoctlData* data = nullptr;  // the usbdevfs_urb, its buffer resolved
    UMockdevIoctlData* buffer = nullptr;
    std::size_t filled = 0;  // bulk IN: bytes placed so far
    int status = 0;
    int actual = 0;

    usbdevfs_urb* Struct() const { return reinterpret_cast<usbdevfs_urb*>(data->data); }
    ~Urb() {
        if (buffer != nullptr) {
            g_object_unref(buffer);
        }
        if (data != nullptr) {
            g_object_unref(data);
        }
    }
};

namespace {

// Hands a finished transfer back through a reap request.
void CompleteReap(UMockdevIoctlClient* client, UMockdevIoctlData* arg,
                  const std::shared_ptr<EmulatedFtdiChip::Urb>& urb) {
    // Writes the outcome into the client's urb, then stores that urb's client-side pointer in the
    // reap argument, which tells libusb which transfer has finished.
    urb->Struct()->status = urb->status;
    urb->Struct()->actual_length = urb->actual;
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(slot, 0, urb->data);
    g_object_unref(slot);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// The handler object of one plug-in: a chip plugged in again answers under a new address with a
// new handler, while the old one answers ENODEV.
struct PlugHandler {
    EmulatedFtdiChip* chip = nullptr;
    UMockdevIoctlBase* base = nullptr;
    std::mutex mutex;
    // Cleared by the next `Plug`. From then on this handler only drains `leftovers`, and answers
    // every other request with ENODEV.
    bool current = true;
    // Transfers of the old device file, ended with ENODEV, still to be reaped once replaced.
    std::deque<std::shared_ptr<EmulatedFtdiChip::Urb>> leftovers;
};

// Little-endian, as USB descriptors require: 0x0403 is written as 03 then 04.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Two lowercase hex digits per byte, with no separators, for the "H: descriptors=" line of the
// device record.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

}  // namespace

// An identity unlike the default one in product id, device release, product string and serial.
UsbIdentity ForeignAdapter() {
    UsbIdentity identity;
    identity.productId = 0x6015;
    identity.bcdDevice = 0x1000;
    identity.product = "FT230X Basic UART";
    identity.serial = "DQ00XY12";
    return identity;
}

namespace {

// A retired handler returns its leftover transfers one per reap, then EAGAIN; every other request
// gets ENODEV. The lock is released before completing, and TRUE marks the request as answered. A
// current handler passes the request to the chip.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* plug = static_cast<PlugHandler*>(user);
    std::unique_lock lock(plug->mutex);
    if (!plug->current) {
        const gulong request = umockdev_ioctl_client_get_request(client);
        if (request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) {
            lock.unlock();
            umockdev_ioctl_client_complete(client, -1, ENODEV);
        } else if (plug->leftovers.empty()) {
            lock.unlock();
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
        } else {
            auto urb = plug->leftovers.front();
            plug->leftovers.pop_front();
            lock.unlock();
            CompleteReap(client, umockdev_ioctl_client_get_arg(client), urb);
        }
        return TRUE;
    }
    lock.unlock();
    return plug->chip->HandleIoctl(client) ? TRUE : FALSE;
}

// Every handler made by any `Plug`. They are freed only in `~UsbBus`, so an old device file still
// reached by libusb keeps a live handler after a re-plug.
std::vector<PlugHandler*>& Handlers() {
    static std::vector<PlugHandler*> handlers;  // released with the bus
    return handlers;
}

}  // namespace

// With model options, the chip forwards bulk traffic to a simulated interface opened at once under
// the chip's product string. An adapter has no model: its OUT bytes are dropped and its IN packets
// carry only status bytes.
EmulatedFtdiChip::EmulatedFtdiChip(UsbBus& bus, UsbIdentity identity,
                                   std::optional<sim::SimulatedInterfaceOptions> model)
    : bus_(bus), identity_(std::move(identity)) {
    if (model) {
        model->description = identity_.product;
        model->attached = true;
        model->timing = sim::Timing::LineRate;
        model->fineTime = &SystemPreciseTime();
        model_ = std::make_unique<sim::SimulatedInterface>(SystemClock(), std::move(*model));
        model_->OpenEx(identity_.product.c_str(), &modelHandle_);
    }
}

// Joins the thread started by `BulkOutLocked`, which calls `Unplug` on this object, before the
// chip's members are destroyed.
EmulatedFtdiChip::~EmulatedFtdiChip() {
    if (remover_.joinable()) {
        remover_.join();
    }
    if (model_ && modelHandle_ != nullptr) {
        model_->Close(modelHandle_);
    }
}

// Address 5 gives "/dev/bus/usb/001/005".
std::string EmulatedFtdiChip::NodePath() const {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/001/%03u", address_);
    return path;
}

// Port 2 gives "/sys/devices/usb1/1-2". `Plug` drops the leading "/sys" for the record's path.
std::string EmulatedFtdiChip::SysPath() const {
    return "/sys/devices/usb1/1-" + std::to_string(port_);
}

// The 18-byte device descriptor, then the 32-byte configuration block; `CompleteControlLocked`
// splits the result at byte 18.
std::vector<uint8_t> EmulatedFtdiChip::Descriptors() const {
    std::vector<uint8_t> d = {18, 1, 0x00, 0x02, 0, 0, 0, 8};  // USB 2.0, control packets of 8
    Put16(d, FtdiVendor);
    Put16(d, identity_.productId);
    Put16(d, identity_.bcdDevice);
    d.insert(d.end(), {1, 2, 3, 1});  // strings: manufacturer, product, serial; one configuration
    const std::vector<uint8_t> config = {9,  2, 32,          0, 1,          1,    0,    0xA0,
                                         45,  // one interface, bus powered, 90 mA
                                         9,  4, 0,           0, 2,          0xFF, 0xFF, 0xFF,
                                         2,  // vendor-specific, two endpoints
                                         7,  5, InEndpoint,  2, PacketSize, 0,    0,   // bulk IN
                                         7,  5, OutEndpoint, 2, PacketSize, 0,    0};  // bulk OUT
    d.insert(d.end(), config.begin(), config.end());
    return d;
}

// Turns each ASCII character into UTF-16LE by adding a zero high byte. "ZOLT" becomes length 10,
// type 3, then eight bytes. Indexes above 3 return empty, and the request then stalls.
std::vector<uint8_t> EmulatedFtdiChip::StringDescriptor(uint8_t index) const {
    if (index == 0) {
        return {4, 3, 0x09, 0x04};  // English (US)
    }
    const std::string* text = index == 1   ? &identity_.manufacturer
                              : index == 2 ? &identity_.product
                              : index == 3 ? &identity_.serial
                                           : nullptr;
    if (text == nullptr) {
        return {};
    }
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text->size()), 3};
    for (char c : *text) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

// Does nothing while already plugged. Every plug-in gets a new address, port, device record and
// handler, so libusb sees a new device; the reset fields below put the interface back to its
// power-on state.
void EmulatedFtdiChip::Plug() {
    auto* testbed = static_cast<UMockdevTestbed*>(bus_.Testbed());
    std::string node, text;
    {
        std::lock_guard lock(mutex_);
        if (plugged_) {
            return;
        }
        // A nonzero address means the chip has been plugged in before, so the model is closed and
        // reopened and starts empty.
        if (model_ && address_ != 0) {  // plugged in again: the interface starts afresh
            model_->Close(modelHandle_);
            model_->OpenEx(identity_.product.c_str(), &modelHandle_);
        }
        // Finished transfers not yet reaped move to the old handler, which hands them out on the
        // old device file. `done_` is then cleared for the new one.
        if (handler_ != nullptr) {  // the old device file keeps what it has not reaped
            auto* old = static_cast<PlugHandler*>(handler_);
            std::lock_guard oldLock(old->mutex);
            old->current = false;
            old->leftovers.insert(old->leftovers.end(), done_.begin(), done_.end());
        }
        address_ = bus_.NextAddress();
        port_ = bus_.NextPort();
        plugged_ = true;
        kernelDriver_ = identity_.serialDriverBound;
        claimed_ = false;
        latency_ = 16;
        fifo_.clear();
        done_.clear();
        bulkIn_.clear();
        node = NodePath();
        // umockdev's record format: P is the sysfs path, N the device node under /dev, E the
        // uevent properties, A the attributes, and H a binary attribute in hex.
        char props[512];
        std::snprintf(props, sizeof props,
                      "P: %s\nN: %s\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                      "E: DEVNAME=%s\nE: BUSNUM=001\nE: DEVNUM=%03u\nE: ID_VENDOR_ID=0403\n"
                      "A: busnum=1\\n\nA: devnum=%u\\n\nA: bConfigurationValue=1\\n\n"
                      "A: speed=12\\n\nA: idVendor=0403\\n\nA: idProduct=%04x\\n\n",
                      SysPath().substr(4).c_str(), node.substr(5).c_str(), node.c_str(), address_,
                      address_, identity_.productId);
        text = std::string(props) + "H: descriptors=" + Hex(Descriptors()) + "\n";
    }
    // Applies the stored access setting to the new device file, so `SetAccessDenied` also holds
    // across re-plugs.
    DenyDeviceFile(node, accessDenied_);
    auto* plug = new PlugHandler;
    plug->chip = this;
    plug->base = umockdev_ioctl_base_new();
    Handlers().push_back(plug);
    g_signal_connect_after(plug->base, "handle-ioctl", G_CALLBACK(OnIoctl), plug);
    {
        std::lock_guard lock(mutex_);
        // Recorded before the handler is attached, so that the next `Plug` can retire it.
        handler_ = plug;
    }
    GError* error = nullptr;
    // The ioctl handler is attached before the device is added, so the node already has a handler
    // when it appears. Failures here are printed but do not stop the test.
    if (!umockdev_testbed_attach_ioctl(testbed, node.c_str(), plug->base, &error)) {
        std::fprintf(stderr, "attach_ioctl %s: %s\n", node.c_str(), error ? error->message : "");
        g_clear_error(&error);
    }
    if (!umockdev_testbed_add_from_string(testbed, text.c_str(), &error)) {
        std::fprintf(stderr, "add_from_string: %s\n", error ? error->message : "");
        g_clear_error(&error);
    }
}

// The caller holds `mutex_`. Pending IN transfers end with -ENODEV and keep the bytes already
// placed; they wait in `done_` for a reap.
void EmulatedFtdiChip::UnplugLocked() {
    plugged_ = false;
    // What was in flight ends as the kernel ends it when the device goes.
    for (auto& urb : bulkIn_) {
        urb->status = -ENODEV;
        urb->actual = static_cast<int>(urb->filled);
        done_.push_back(urb);
    }
    bulkIn_.clear();
}

// Called by tests and by the remover thread. `unplugPending_` lets only one remove event be in
// flight at a time, and an address of 0 means the chip was never plugged in.
void EmulatedFtdiChip::Unplug() {
    std::string sys;
    {
        std::lock_guard lock(mutex_);
        if (plugged_) {
            UnplugLocked();
        }
        if (unplugPending_ || address_ == 0) {
            return;
        }
        unplugPending_ = true;
        sys = SysPath();
    }
    auto* testbed = static_cast<UMockdevTestbed*>(bus_.Testbed());
    // The remove event takes it off libusb's list. The entry itself stays: removing it would
    // take the device file with it while libusb still has requests on it. A plug-in again comes
    // under a new entry.
    umockdev_testbed_uevent(testbed, sys.c_str(), "remove");
    std::lock_guard lock(mutex_);
    unplugPending_ = false;
}

bool EmulatedFtdiChip::Plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

uint8_t EmulatedFtdiChip::Address() const {
    std::lock_guard lock(mutex_);
    return address_;
}

// Remembered for later plug-ins, and applied to the current device file only if the chip has been
// plugged in before.
void EmulatedFtdiChip::SetAccessDenied(bool denied) {
    std::string node;
    {
        std::lock_guard lock(mutex_);
        accessDenied_ = denied;
        node = address_ != 0 ? NodePath() : std::string();
    }
    if (!node.empty()) {
        DenyDeviceFile(node, denied);
    }
}

// While set, claiming the interface fails with EBUSY, and the driver query reports usbfs.
void EmulatedFtdiChip::SetHeldElsewhere(bool held) {
    std::lock_guard lock(mutex_);
    heldElsewhere_ = held;
}

// Zero turns it off. The rig's value of 18 + 64 + 32 = 114 ends the connection halfway through the
// second 64-byte block.
void EmulatedFtdiChip::UnplugAfterBulkOutBytes(uint32_t bytes) {
    std::lock_guard lock(mutex_);
    unplugAfterBytes_ = bytes;
}

// Nonzero replaces the set latency only for timing short IN packets; reading the latency still
// returns `latency_`.
void EmulatedFtdiChip::ForceLatency(uint8_t ms) {
    std::lock_guard lock(mutex_);
    forcedLatency_ = ms;
}

bool EmulatedFtdiChip::KernelDriverBound() const {
    std::lock_guard lock(mutex_);
    return kernelDriver_;
}

uint8_t EmulatedFtdiChip::Latency() const {
    std::lock_guard lock(mutex_);
    return latency_;
}

double EmulatedFtdiChip::BaudRate() const {
    std::lock_guard lock(mutex_);
    // 14 bits of integer divisor, 3 bits of eighths spread over the value's top bits and the
    // index's bit 0; divisors 0 and 1 are 3 MHz and 2 MHz.
    static constexpr double Eighths[8] = {0, 0.5, 0.25, 0.125, 0.375, 0.625, 0.75, 0.875};
    // For example, value 26 with index 0 gives 3,000,000 / 26 ≈ 115,385. Value 0xC01A has whole 26
    // and eighths 3 (0.125), giving 3,000,000 / 26.125 ≈ 114,833.
    const unsigned whole = stats_.baudValue & 0x3FFF;
    const unsigned frac = ((stats_.baudValue >> 14) & 3) | ((stats_.baudIndex & 1) << 2);
    if (whole == 0) {
        return 3'000'000;
    }
    if (whole == 1 && frac == 0) {
        return 2'000'000;
    }
    return 3'000'000 / (whole + Eighths[frac]);
}

ChipStats EmulatedFtdiChip::Stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

Steady::time_point EmulatedFtdiChip::LastDataPacketAt() const {
    std::lock_guard lock(mutex_);
    return lastDataPacketAt_;
}

void EmulatedFtdiChip::PullFromModelLocked() {
    if (!model_) {
        return;
    }
    uint32_t ready = 0, tx = 0, event = 0;
    model_->GetStatus(modelHandle_, &ready, &tx, &event);
    // Takes no more than the model has ready and the FIFO has room for. With 300 ready and 200
    // queued, 56 are taken; a read may give back fewer than that.
    const std::size_t room = ChipFifoSize - std::min(ChipFifoSize, fifo_.size());
    const uint32_t take = static_cast<uint32_t>(std::min<std::size_t>(ready, room));
    if (take == 0) {
        return;
    }
    std::vector<uint8_t> bytes(take);
    uint32_t got = 0;
    model_->Read(modelHandle_, bytes.data(), take, &got);
    fifo_.insert(fifo_.end(), bytes.begin(), bytes.begin() + got);
}

// Fills the first waiting bulk IN transfer with packets as the chip sends them, and hands it to
// the reaper when a short packet ends it or it is full.
void EmulatedFtdiChip::ServeBulkInLocked(Steady::time_point now) {
    // Serves the transfers in the order they were submitted, and stops at the first one that
    // cannot finish yet; later transfers wait behind it.
    while (!bulkIn_.empty()) {
        PullFromModelLocked();
        Urb& urb = *bulkIn_.front();
        auto* out = static_cast<uint8_t*>(urb.Struct()->buffer);
        const auto length = static_cast<std::size_t>(urb.Struct()->buffer_length);
        // Writes the status pair and then `data` bytes from the FIFO. Callers make sure the FIFO
        // holds that many bytes and that the buffer has room for a whole packet.
        const auto sendPacket = [&](std::size_t data) {
            out[urb.filled] = ModemStatus0;
            out[urb.filled + 1] = ModemStatus1;
            for (std::size_t i = 0; i < data; ++i) {
                out[urb.filled + StatusBytes + i] = fifo_.front();
                fifo_.pop_front();
            }
            urb.filled += StatusBytes + data;
            lastPacketAt_ = now;
            if (data > 0) {
                lastDataPacketAt_ = now;
                ++stats_.dataPackets;
            } else {
                ++stats_.statusOnlyPackets;
            }
        };
        // Only full packets are sent here. For a 512-byte buffer, at most 8 packets fit, carrying
        // 496 data bytes, and only while 62 bytes are queued each time.
        while (fifo_.size() >= PacketData && length - urb.filled >= PacketSize) {
            sendPacket(PacketData);
            PullFromModelLocked();
        }
        // A transfer is full once less than one packet of room is left. With a 100-byte buffer,
        // one packet fills 64 bytes, leaves 36, and completes it.
        bool complete = length - urb.filled < PacketSize;
        const uint8_t latency = forcedLatency_ != 0 ? forcedLatency_ : latency_;
        // Once the latency has passed since the last packet, the data still queued goes out in a
        // short packet, which may be status bytes only; this is measured at reap time, not on a
        // timer.
        if (!complete && now - lastPacketAt_ >= std::chrono::milliseconds(latency)) {
            sendPacket(std::min(fifo_.size(), PacketData));  // a short packet ends the transfer
            complete = true;
        }
        if (!complete) {
            return;
        }
        // The actual length counts the status bytes as well, so the host side has to strip two
        // bytes from every 64.
        urb.actual = static_cast<int>(urb.filled);
        done_.push_back(bulkIn_.front());
        bulkIn_.pop_front();
    }
}

// The first 8 bytes of the buffer are the setup packet, and any data stage follows them. An
// unknown request stalls with -EPIPE and no data.
void EmulatedFtdiChip::CompleteControlLocked(Urb& urb) {
    auto* u = urb.Struct();
    auto* buffer = static_cast<uint8_t*>(u->buffer);
    const uint8_t requestType = buffer[0], request = buffer[1];
    const uint16_t value = static_cast<uint16_t>(buffer[2] | (buffer[3] << 8));
    const uint16_t index = static_cast<uint16_t>(buffer[4] | (buffer[5] << 8));
    const uint16_t wanted = static_cast<uint16_t>(buffer[6] | (buffer[7] << 8));
    std::vector<uint8_t> in;
    bool stall = false;
    if (requestType == 0x80 && request == 6) {  // GET_DESCRIPTOR
        const uint8_t type = static_cast<uint8_t>(value >> 8);
        if (type == 3) {
            in = StringDescriptor(static_cast<uint8_t>(value & 0xFF));
        } else if (type == 1) {
            const auto all = Descriptors();
            in.assign(all.begin(), all.begin() + 18);
        } else if (type == 2) {
            const auto all = Descriptors();
            in.assign(all.begin() + 18, all.end());
        }
        // Descriptor types other than string (3), device (1) and configuration (2), and unknown
        // string indexes, produce nothing and so stall.
        stall = in.empty();
    } else if (requestType == 0x00 && request == 9) {  // SET_CONFIGURATION
    } else if (requestType == 0x40) {
        switch (request) {
            case SioReset:
                // Value 0 counts as a reset and clears the FIFO. Any other value counts as a
                // purge, and only value 1 also clears the FIFO.
                if (value == 0) {
                    ++stats_.resets;
                    fifo_.clear();
                } else {
                    ++stats_.purges;
                    if (value == 1) {
                        fifo_.clear();
                    }
                }
                break;
            case SioModemControl:
                ++stats_.modemControls;
                break;
            case SioFlowControl:
                ++stats_.flowControls;
                break;
            case SioBaudRate:
                stats_.baudValue = value;
                stats_.baudIndex = index;
                break;
            case SioData:
                stats_.lineProperty = value;
                break;
            case SioSetLatency:
                // A requested 0 is stored as 1, while the statistics keep the value exactly as it
                // was sent.
                latency_ = static_cast<uint8_t>(std::max<uint16_t>(1, value & 0xFF));
                stats_.latencies.push_back(static_cast<uint8_t>(value & 0xFF));
                break;
            case SioSetBitmode:
                break;
            default:
                stall = true;
        }
    } else if (requestType == 0xC0) {
        switch (request) {
            case SioPollModemStatus:
                in = {ModemStatus0, ModemStatus1};
                break;
            case SioGetLatency:
                ++stats_.latencyReads;
                in = {latency_};
                break;
            case SioReadEeprom:
                in = {0, 0};
                break;
            default:
                stall = true;
        }
    } else {
        stall = true;
    }
    if (stall) {
        urb.status = -EPIPE;
        urb.actual = 0;
        return;
    }
    // The reply is cut to the requested length: a device descriptor asked for with 8 returns only
    // its first 8 bytes. It is copied in after the setup packet.
    const std::size_t n = std::min<std::size_t>(in.size(), wanted);
    std::copy_n(in.begin(), n, buffer + 8);
    urb.actual = static_cast<int>(n);
}

void EmulatedFtdiChip::BulkOutLocked(Urb& urb) {
    auto* u = urb.Struct();
    const auto* bytes = static_cast<const uint8_t*>(u->buffer);
    auto length = static_cast<uint32_t>(u->buffer_length);
    // Accepts only the bytes up to the threshold. After 100 bytes with a threshold of 114, a
    // 64-byte transfer takes 14 bytes, finishes with -ENODEV, and unplugs the chip.
    if (unplugAfterBytes_ != 0 && stats_.bulkOutBytes + length >= unplugAfterBytes_) {
        length = unplugAfterBytes_ - stats_.bulkOutBytes;
    }
    if (model_ && length > 0) {
        uint32_t written = 0;
        model_->Write(modelHandle_, bytes, length, &written);
    }
    stats_.bulkOutBytes += length;
    urb.actual = static_cast<int>(length);
    if (unplugAfterBytes_ != 0 && stats_.bulkOutBytes >= unplugAfterBytes_) {
        unplugAfterBytes_ = 0;
        urb.status = -ENODEV;
        UnplugLocked();
        // The remove event goes from another thread: this one serves the device file.
        if (!remover_.joinable()) {
            // The handler thread cannot send the remove event itself, so another thread calls
            // `Unplug`; that thread is joined in the destructor.
            remover_ = std::thread([this] { Unplug(); });
        }
    }
}

bool EmulatedFtdiChip::HandleIoctl(void* clientPointer) {
    auto* client = static_cast<UMockdevIoctlClient*>(clientPointer);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::unique_lock lock(mutex_);

    const bool reap = request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB;
    // An unplugged chip refuses every request except reaps, which still hand out the transfers
    // ended by the unplug.
    if (!plugged_ && !reap) {
        lock.unlock();
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }

    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            ++stats_.opens;  // libusb asks once on every open
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
            *reinterpret_cast<guint32*>(d->data) =
                USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            g_object_unref(d);
            lock.unlock();
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE: {
            // A bound kernel driver or another holder makes the claim fail, so a driver has to
            // detach the kernel driver before it can claim.
            const bool busy = heldElsewhere_ || kernelDriver_;
            if (!busy) {
                claimed_ = true;
                ++stats_.claims;
            }
            lock.unlock();
            umockdev_ioctl_client_complete(client, busy ? -1 : 0, busy ? EBUSY : 0);
            return true;
        }
        case USBDEVFS_RELEASEINTERFACE:
            claimed_ = false;
            lock.unlock();
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        case USBDEVFS_GETDRIVER: {
            UMockdevIoctlData* d =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
            auto* g = reinterpret_cast<usbdevfs_getdriver*>(d->data);
            // Reports usbfs while the interface is claimed or held, ftdi_sio while the kernel
            // driver is bound, and otherwise fails with ENODATA.
            const char* name = heldElsewhere_ || claimed_ ? "usbfs"
                               : kernelDriver_            ? "ftdi_sio"
                                                          : nullptr;
            if (name != nullptr) {
                std::snprintf(g->driver, sizeof g->driver, "%s", name);
            }
            g_object_unref(d);
            lock.unlock();
            umockdev_ioctl_client_complete(client, name ? 0 : -1, name ? 0 : ENODATA);
            return true;
        }
        case USBDEVFS_IOCTL: {
            UMockdevIoctlData* d =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
            const int code = reinterpret_cast<usbdevfs_ioctl*>(d->data)->ioctl_code;
            g_object_unref(d);
            int result = 0, error = 0;
            // Detaching with no kernel driver bound fails with ENODATA, and attaching while the
            // interface is claimed or already bound fails with EBUSY; each success is counted.
            if (code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                if (kernelDriver_) {
                    kernelDriver_ = false;
                    ++stats_.detaches;
                } else {
                    result = -1;
                    error = ENODATA;
                }
            } else if (code == static_cast<int>(USBDEVFS_CONNECT)) {
                if (claimed_ || kernelDriver_) {
                    result = -1;
                    error = EBUSY;
                } else {
                    kernelDriver_ = true;
                    ++stats_.attaches;
                }
            } else {
                result = -1;
                error = ENOTTY;
            }
            lock.unlock();
            umockdev_ioctl_client_complete(client, result, error);
            return true;
        }
        case USBDEVFS_DISCONNECT_CLAIM:
            // Older kernels lack it; libusb then detaches and claims in two steps, as played here.
            lock.unlock();
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
        // Accepted and counted nowhere; the emulation keeps no state for these requests.
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
            lock.unlock();
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        case USBDEVFS_SUBMITURB: {
            auto urb = std::make_shared<Urb>();
            urb->data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            auto* u = urb->Struct();
            // The buffer pointer inside the client's urb is resolved to local memory of
            // `buffer_length` bytes, with a negative length treated as 0.
            urb->buffer = umockdev_ioctl_data_resolve(
                urb->data, offsetof(usbdevfs_urb, buffer),
                static_cast<gsize>(std::max(u->buffer_length, 0)), nullptr);
            u = urb->Struct();
            // Control and bulk OUT transfers complete while being submitted. Bulk IN transfers
            // wait in `bulkIn_` until a reap fills them.
            if (u->type == USBDEVFS_URB_TYPE_CONTROL && u->buffer_length >= 8) {
                CompleteControlLocked(*urb);
                done_.push_back(urb);
            } else if (u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == OutEndpoint) {
                BulkOutLocked(*urb);
                done_.push_back(urb);
            } else if (u->type == USBDEVFS_URB_TYPE_BULK && u->endpoint == InEndpoint) {
                bulkIn_.push_back(urb);  // filled and completed in this order
                stats_.mostBulkInAtOnce =
                    std::max(stats_.mostBulkInAtOnce, static_cast<uint32_t>(bulkIn_.size()));
            } else {
                lock.unlock();
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return true;
            }
            lock.unlock();
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_DISCARDURB: {
            // The argument is the client's urb pointer, matched against each pending IN transfer.
            // A transfer already finished, or any other kind, cannot be found and gets EINVAL.
            const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
            auto it = std::find_if(bulkIn_.begin(), bulkIn_.end(), [&](const auto& urb) {
                return urb->data->client_addr == address;
            });
            const bool found = it != bulkIn_.end();
            if (found) {
                (*it)->status = -ENOENT;
                (*it)->actual = static_cast<int>((*it)->filled);
                done_.push_back(*it);
                bulkIn_.erase(it);
            }
            lock.unlock();
            umockdev_ioctl_client_complete(client, found ? 0 : -1, found ? 0 : EINVAL);
            return true;
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            if (plugged_) {
                // IN data moves only here: every reap poll pulls from the model and fills what it
                // can.
                ServeBulkInLocked(Steady::now());
            }
            if (done_.empty()) {
                lock.unlock();
                // libusb polls again at once: a short pause keeps that from eating a core.
                g_usleep(100);
                umockdev_ioctl_client_complete(client, -1, EAGAIN);
                return true;
            }
            auto urb = done_.front();
            done_.pop_front();
            lock.unlock();
            CompleteReap(client, arg, urb);
            return true;
        }
        default:
            lock.unlock();
            std::fprintf(stderr, "emulated chip: ioctl %lx not handled\n", request);
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return true;
    }
}

UsbBus::UsbBus() {
    testbed_ = umockdev_testbed_new();
}

UsbBus::~UsbBus() {
    // Chips go first: each one joins its remover thread and closes its model. Then the testbed,
    // then every handler ever created, including retired ones.
    chips_.clear();
    if (testbed_ != nullptr) {
        g_object_unref(static_cast<UMockdevTestbed*>(testbed_));
    }
    for (PlugHandler* plug : Handlers()) {
        g_object_unref(plug->base);
        delete plug;
    }
    Handlers().clear();
}

// Adds a chip backed by a simulated interface and plugs it in before returning.
EmulatedFtdiChip& UsbBus::AddInterface(UsbIdentity identity, sim::SimulatedInterfaceOptions model) {
    chips_.push_back(std::unique_ptr<EmulatedFtdiChip>(
        new EmulatedFtdiChip(*this, std::move(identity), std::move(model))));
    chips_.back()->Plug();
    return *chips_.back();
}

// Adds a chip with no model behind it, plugged in at once.
EmulatedFtdiChip& UsbBus::AddAdapter(UsbIdentity identity) {
    chips_.push_back(std::unique_ptr<EmulatedFtdiChip>(
        new EmulatedFtdiChip(*this, std::move(identity), std::nullopt)));
    chips_.back()->Plug();
    return *chips_.back();
}

// Returns at once if umockdev's preload is already loaded. Otherwise it puts the preload first in
// `LD_PRELOAD` and re-executes the same program with the same arguments, so it returns only when
// already running under umockdev. If the re-exec fails, the process exits with status 1.
void RunUnderUmockdev(char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr &&
        std::string_view(preload).find("libumockdev-preload") != std::string_view::npos) {
        return;
    }
    std::string value = "libumockdev-preload.so.0";
    if (preload != nullptr && *preload != '\0') {
        value += std::string(":") + preload;
    }
    setenv("LD_PRELOAD", value.c_str(), 1);
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asanOptions = asan != nullptr ? std::string(asan) + ":" : std::string();
    // Turns off AddressSanitizer's link-order check, which would otherwise stop a sanitized build
    // that has the preload library loaded first.
    asanOptions += "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("execv under umockdev's preload");
    std::exit(1);
}

}  // namespace zolt::testing
