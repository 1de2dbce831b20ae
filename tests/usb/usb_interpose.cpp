// Functions of the test program that stand in front of the ones of the same name further down the
// library chain (the program's own symbols come first): open(), to deny access to the device files
// the emulated chips mark so (also as __open_2, what a fortified build calls) (the program may run
// as the superuser, whom permission bits do not stop); libusb_init(), to count the libusb contexts
// made; and bind() and recvmsg(), to hand a libusb that listens to the kernel's own uevents (the
// vendor library's copy) umockdev's plug and unplug events in the kernel's form.
#include <dlfcn.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "tests/usb/usb_interpose.h"

namespace {

std::mutex deniedMutex;
std::set<std::string>& Denied() {
    static std::set<std::string> denied;
    return denied;
}
std::atomic<int> contexts{0};

// Sockets bound to the kernel's uevent group.
constexpr uint32_t KernelUeventGroup = 1;
std::mutex ueventMutex;
std::set<int>& KernelUeventSockets() {
    static std::set<int> sockets;
    return sockets;
}

bool IsKernelUeventSocket(int fd) {
    std::lock_guard lock(ueventMutex);
    return KernelUeventSockets().count(fd) > 0;
}

// umockdev sends every uevent as udev sends it: "libudev", a header whose fields from byte 8 are
// 32-bit (magic, header size, properties offset, properties length, ...), then the properties
// "KEY=VALUE" each ended by a zero byte. The kernel sends "ACTION@DEVPATH", then the same
// properties. Rewrites `message` (n bytes, capacity `capacity`) in the kernel's form; the new
// length, or -1 when it is not such a message or does not fit.
ssize_t UdevToKernelUevent(char* message, std::size_t n, std::size_t capacity) {
    constexpr std::size_t HeaderFields = 8, PropertiesOffsetAt = 16, PropertiesLengthAt = 20;
    if (n < PropertiesLengthAt + 4 || std::memcmp(message, "libudev", HeaderFields) != 0) {
        return -1;
    }
    uint32_t offset = 0, length = 0;
    std::memcpy(&offset, message + PropertiesOffsetAt, 4);
    std::memcpy(&length, message + PropertiesLengthAt, 4);
    if (offset > n || length > n - offset) {
        return -1;
    }
    const std::string properties(message + offset, length);
    const auto value = [&](const char* key) {
        const std::string prefix = std::string(key) + "=";
        for (std::size_t at = 0; at < properties.size();) {
            const std::size_t end = properties.find('\0', at);
            const std::string entry = properties.substr(at, end - at);
            if (entry.compare(0, prefix.size(), prefix) == 0) {
                return entry.substr(prefix.size());
            }
            if (end == std::string::npos) {
                break;
            }
            at = end + 1;
        }
        return std::string();
    };
    std::string kernel = value("ACTION") + "@" + value("DEVPATH");
    kernel.push_back('\0');
    kernel += properties;
    if (kernel.size() > capacity) {
        return -1;
    }
    std::memcpy(message, kernel.data(), kernel.size());
    return static_cast<ssize_t>(kernel.size());
}

bool IsDenied(const char* path) {
    if (path == nullptr) {
        return false;
    }
    std::lock_guard lock(deniedMutex);
    return Denied().count(path) > 0;
}

}  // namespace

namespace zolt::testing {

void DenyDeviceFile(const std::string& path, bool denied) {
    std::lock_guard lock(deniedMutex);
    if (denied) {
        Denied().insert(path);
    } else {
        Denied().erase(path);
    }
}

int LibusbContextsCreated() {
    return contexts.load();
}

}  // namespace zolt::testing

struct libusb_context;

extern "C" {

int open(const char* path, int flags, ...) {
    unsigned mode = 0;
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, unsigned);
    va_end(args);
    if (IsDenied(path)) {
        errno = EACCES;
        return -1;
    }
    using Open = int (*)(const char*, int, ...);
    static const auto next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    return next(path, flags, mode);
}

// What open() becomes in libraries built with _FORTIFY_SOURCE.
int __open_2(const char* path, int flags) {
    if (IsDenied(path)) {
        errno = EACCES;
        return -1;
    }
    using Open2 = int (*)(const char*, int);
    static const auto next = reinterpret_cast<Open2>(dlsym(RTLD_NEXT, "__open_2"));
    return next(path, flags);
}

int libusb_init(libusb_context** context) {
    using Init = int (*)(libusb_context**);
    static const auto next = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "libusb_init"));
    const int result = next(context);
    if (result == 0) {
        ++contexts;
    }
    return result;
}

int bind(int fd, const sockaddr* address, socklen_t length) {
    using Bind = int (*)(int, const sockaddr*, socklen_t);
    static const auto next = reinterpret_cast<Bind>(dlsym(RTLD_NEXT, "bind"));
    if (address != nullptr && address->sa_family == AF_NETLINK &&
        length >= static_cast<socklen_t>(sizeof(sockaddr_nl))) {
        sockaddr_nl netlink{};
        std::memcpy(&netlink, address, sizeof netlink);
        std::lock_guard lock(ueventMutex);
        if (netlink.nl_groups == KernelUeventGroup) {
            KernelUeventSockets().insert(fd);
        } else {
            KernelUeventSockets().erase(fd);
        }
    }
    return next(fd, address, length);
}

// A uevent read from a socket bound to the kernel's group comes as from the kernel: in its form,
// from its group and process 0, with the superuser's credentials.
ssize_t recvmsg(int fd, msghdr* message, int flags) {
    using Recvmsg = ssize_t (*)(int, msghdr*, int);
    static const auto next = reinterpret_cast<Recvmsg>(dlsym(RTLD_NEXT, "recvmsg"));
    // Their room, before the call tells how much it used.
    const socklen_t nameRoom = message != nullptr ? message->msg_namelen : 0;
    const std::size_t controlRoom = message != nullptr ? message->msg_controllen : 0;
    const ssize_t n = next(fd, message, flags);
    if (n <= 0 || message == nullptr || message->msg_iovlen != 1 || !IsKernelUeventSocket(fd)) {
        return n;
    }
    auto* bytes = static_cast<char*>(message->msg_iov[0].iov_base);
    const ssize_t rewritten =
        UdevToKernelUevent(bytes, static_cast<std::size_t>(n), message->msg_iov[0].iov_len);
    if (rewritten < 0) {
        return n;
    }
    if (message->msg_name != nullptr && nameRoom >= sizeof(sockaddr_nl)) {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        kernel.nl_groups = KernelUeventGroup;
        std::memcpy(message->msg_name, &kernel, sizeof kernel);
        message->msg_namelen = sizeof kernel;
    }
    if (message->msg_control != nullptr && controlRoom >= CMSG_SPACE(sizeof(ucred))) {
        message->msg_controllen = controlRoom;
        cmsghdr* header = CMSG_FIRSTHDR(message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_CREDENTIALS;
        header->cmsg_len = CMSG_LEN(sizeof(ucred));
        const ucred superuser{0, 0, 0};
        std::memcpy(CMSG_DATA(header), &superuser, sizeof superuser);
        message->msg_controllen = CMSG_SPACE(sizeof(ucred));
    }
    return rewritten;
}

}  // extern "C"
