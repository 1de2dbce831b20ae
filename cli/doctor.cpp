/*
 * Builds the doctor's report as lines in a DoctorVerdict, through three checks run in a fixed
 * order: interface, server, log. Each check adds a heading, then "ok:" or "PROBLEM:" lines, each
 * problem followed by a "next:" line with advice, and sets one reachability flag when it succeeds.
 * A check returns at its first problem. RunDoctor then adds a verdict line chosen from the three
 * flags. The advice follows setup.system, not the build's platform, so either system's wording can
 * be produced on any build.
 */
#include "cli/doctor.h"

#include "cli/device_list.h"
#include "device/communication_ft32.h"
#include "frontend/failure_text.h"
#include "platform/log_location.h"

namespace zolt {

namespace {

// The deeper indentation of Next sets the advice apart from the ok or problem line it follows.
constexpr const char* Ok = "  ok: ";
constexpr const char* Problem = "  PROBLEM: ";
constexpr const char* Next = "    next: ";
constexpr const char* Note = "  note: ";

// The first entry opens with a quote alone and each later one with a comma and a quote, so two
// entries A and B give "\"A\", \"B\"".
std::string QuotedDescriptions() {
    std::string out;
    for (const char* d : DeviceDescriptions) {
        out += (out.empty() ? "\"" : ", \"") + std::string(d) + "\"";
    }
    return out;
}

bool OnWindows(const DoctorSetup& setup) {
    return setup.system == DoctorSystem::Windows;
}

void CheckInterface(const DoctorSetup& setup, DoctorVerdict& v) {
    v.lines.push_back("Interface");
    v.lines.push_back(std::string("  driver layer: ") + setup.driverName);
    const bool windows = OnWindows(setup);

    // No driver call is made here, and interfaceReachable stays false.
    if (setup.driverLibraryMissing) {
        v.lines.push_back(Problem + std::string("FTD2XX.dll, the D2XX driver library, was not "
                                                "found: no device can be reached without it"));
        v.lines.push_back(Next + std::string("install the D2XX driver from the USB bridge "
                                             "maker's driver package (it puts FTD2XX.dll in the "
                                             "Windows system folder), or put FTD2XX.dll beside "
                                             "this program; it is looked for beside the program, "
                                             "in the Windows system folders and on PATH"));
        return;
    }

    // The count is taken first: if listing fails or the count is 0, the section ends before any
    // description is read or any open is tried.
    uint32_t count = 0;
    const FT_STATUS listed = setup.driver.ListDevices(&count);
    if (listed != FT_OK) {
        v.lines.push_back(Problem + std::string("the driver could not list devices (") +
                          DriverStatusText(listed) + ")");
        v.lines.push_back(Next + std::string(windows ? "unplug and replug the interface; "
                                                       "Device Manager should list it under "
                                                       "Universal Serial Bus controllers"
                                                     : "replug the interface; check `lsusb` for "
                                                       "vendor 0403"));
        return;
    }
    v.lines.push_back("  FTDI devices attached: " + std::to_string(count));
    if (count == 0) {
        v.lines.push_back(Problem + std::string("no FTDI device is attached"));
        v.lines.push_back(
            Next + std::string(windows ? "connect the interface with its USB cable (try another "
                                         "cable or port); Device Manager should then list it "
                                         "under Universal Serial Bus controllers as a USB Serial "
                                         "Converter. Listed there but not here: another program "
                                         "holds the interface; close it"
                                       : "connect the interface with its USB cable; `lsusb` "
                                         "should then list a device of vendor 0403"));
        return;
    }

    // described records whether any listing worked, and anyMatch whether it showed an interface;
    // together they choose the wording of the closing problem line.
    std::vector<std::string> descriptions;
    bool described = false;
    bool anyMatch = false;
    // The fuller listing is preferred; the description-only listing is the fallback, and it
    // reports success as a bool rather than a status.
    if (std::vector<AttachedDevice> devices; setup.driver.ListAttached(devices) == FT_OK) {
        // With serial numbers and places, so that two interfaces can be told apart.
        described = true;
        for (const AttachedDevice& d : devices) {
            const bool match = IsInterfaceDescription(d.description);
            anyMatch = anyMatch || match;
            v.lines.push_back("    \"" + d.description + "\"  serial " + d.serial + "  at " +
                              d.location + "  " + AccessText(d.access) +
                              (match ? "  <- the interface" : ""));
        }
    } else if (setup.driver.ListDescriptions(descriptions)) {
        described = true;
        for (const auto& d : descriptions) {
            const bool match = IsInterfaceDescription(d);
            anyMatch = anyMatch || match;
            v.lines.push_back("    \"" + d + "\"" + (match ? "  <- the interface" : ""));
        }
    }

    // The chosen serial number alone, or the descriptions in the channel's order.
    std::vector<std::string> tried;
    // With --serial, only that device is tried, through OpenBySerial. Otherwise each description
    // is tried through OpenEx, in the order of DeviceDescriptions.
    if (!setup.serial.empty()) {
        tried.push_back(setup.serial);
    } else {
        tried.assign(std::begin(DeviceDescriptions), std::end(DeviceDescriptions));
    }
    for (const std::string& wanted : tried) {
        // The pointer stays valid for this pass because `wanted` lives in `tried` until the loop
        // ends.
        const char* description = wanted.c_str();
        FT_HANDLE handle = nullptr;
        const FT_STATUS opened = setup.serial.empty()
                                     ? setup.driver.OpenEx(description, &handle)
                                     : setup.driver.OpenBySerial(description, &handle);
        // The handle is closed at once: the check only asks whether the device opens. The first
        // success ends the section.
        if (opened == FT_OK) {
            setup.driver.Close(handle);
            v.lines.push_back(Ok + std::string("the interface \"") + description + "\" opens");
            v.lines.push_back(Note + std::string("on real hardware --latency-timer 1 makes each "
                                                 "answer come up to 126 ms sooner "
                                                 "(docs/device.md)"));
            v.interfaceReachable = true;
            return;
        }
        // Only "not found" moves on to the next candidate. Any other failure ends the section at
        // this candidate, so later descriptions are not tried.
        if (opened == FT_DEVICE_NOT_FOUND) {
            continue;
        }
        if (windows) {
            // The D2XX library does not say why an open failed; on Windows it is almost always
            // another program holding the interface.
            v.lines.push_back(Problem + std::string("the interface \"") + description +
                              "\" is attached but could not be opened (" +
                              DriverStatusText(opened) + ")");
            v.lines.push_back(Next + std::string("another program may hold it: close other "
                                                 "programs that use the interface, then unplug "
                                                 "and replug it"));
            return;
        }
        // Off Windows, the driver's record of the last open names the cause, which picks the
        // advice.
        switch (setup.driver.LastOpenProblem()) {
            case OpenProblem::Permission:
                v.lines.push_back(Problem + std::string("the interface \"") + description +
                                  "\" is attached but this user may not open it");
                v.lines.push_back(Next +
                                  std::string("install the udev rule "
                                              "/usr/lib/udev/rules.d/60-zolt-update.rules (it "
                                              "comes with the package and gives the device to "
                                              "the group plugdev and to the user at the "
                                              "desktop; from a remote login, join the group: "
                                              "sudo adduser $USER plugdev), then unplug and "
                                              "replug the interface"));
                break;
            case OpenProblem::Busy:
                v.lines.push_back(Problem + std::string("the interface \"") + description +
                                  "\" is busy: another program or the kernel's serial driver "
                                  "(ftdi_sio) holds it");
                v.lines.push_back(Next + std::string("close other programs that use it, or "
                                                     "unload the serial driver: sudo rmmod "
                                                     "ftdi_sio"));
                break;
            default:
                v.lines.push_back(Problem + std::string("the interface \"") + description +
                                  "\" is attached but could not be opened (" +
                                  DriverStatusText(opened) + ")");
                v.lines.push_back(Next + std::string("unplug and replug it; the log says more"));
                break;
        }
        return;
    }
    // Reached only when every open said "not found". The suffix is dropped only when a listing
    // worked and showed no interface. For example, if the listing showed an interface but OpenEx
    // still said "not found", the suffix is added.
    v.lines.push_back(Problem + std::string("none of the attached FTDI devices is the interface") +
                      (described && !anyMatch ? "" : " (or it could not be opened)"));
    v.lines.push_back(Next + std::string("connect the interface; its USB description is one of ") +
                      QuotedDescriptions());
}

// Every exit after a successful Startup calls Cleanup, so the two are always paired; a failed
// Startup returns without it.
void CheckServer(const DoctorSetup& setup, DoctorVerdict& v) {
    const std::string where = setup.server.host + ":" + std::to_string(setup.server.port);
    v.lines.push_back("Update server " + where);
    if (DemonstrationBuild()) {
        v.lines.push_back("  this is a demonstration build: it names no update server of its own");
    }
    Sockets& s = setup.sockets;
    if (s.Startup() != 0) {
        v.lines.push_back(Problem + std::string("the sockets library did not start"));
        return;
    }
    // Resolved as a transaction resolves it: a name under .invalid is not looked up, and the
    // address used is the one the connection would use.
    HostEntry entry;
    // A reserved name never reaches ResolveHost. The error shown is HostNotFound for a reserved
    // name, NoData when the lookup worked but gave no usable address text, and the socket layer's
    // last error when the lookup failed.
    const bool reserved = IsReservedInvalidName(setup.server.host);
    const bool resolved = !reserved && s.ResolveHost(setup.server.host, entry);
    const std::string addressText = resolved ? ChosenAddressText(entry) : std::string();
    if (addressText.empty()) {
        const int32_t error = reserved ? SocketErrors::HostNotFound
                                       : (resolved ? SocketErrors::NoData : s.LastError());
        // The build's own reserved name gets its own wording; a reserved name the user gave gets
        // the general one.
        if (reserved && setup.server.host == BuiltInServer().host) {
            v.lines.push_back(Problem + std::string("this build names no update server (\"") +
                              setup.server.host + "\" lies under .invalid, which never resolves)");
        } else {
            v.lines.push_back(Problem + std::string("the name \"") + setup.server.host +
                              "\" does not resolve (" + SocketErrorText(error) + ")");
        }
        v.lines.push_back(Next +
                          std::string(reserved ? "name the update server"
                                               : "check the network and DNS, or name "
                                                 "another server") +
                          " with --server HOST[:PORT]");
        s.Cleanup();
        return;
    }
    // The chosen address text is turned back into an address for Connect, so the address tried is
    // the one reported on the next line.
    const Ipv4Address address = TextToIpv4(addressText);
    v.lines.push_back(Ok + std::string("resolves to ") + addressText);
    const SocketHandle socket = s.OpenTcpSocket();
    if (socket == InvalidSocket) {
        v.lines.push_back(Problem + std::string("no socket (") + SocketErrorText(s.LastError()) +
                          ")");
        s.Cleanup();
        return;
    }
    // Only whether the connection is made counts; nothing is sent. The socket is closed on both
    // paths.
    if (s.Connect(socket, address, setup.server.port) != 0) {
        const int32_t error = s.LastError();
        v.lines.push_back(Problem + std::string("port ") + std::to_string(setup.server.port) +
                          " does not answer (" + SocketErrorText(error) + ")");
        v.lines.push_back(Next +
                          std::string("check that the server runs and that no firewall "
                                      "blocks TCP port ") +
                          std::to_string(setup.server.port));
    } else {
        v.lines.push_back(Ok + std::string("port ") + std::to_string(setup.server.port) +
                          " answers");
        v.serverReachable = true;
    }
    // The socket is closed before Cleanup ends the sockets library.
    s.Close(socket);
    s.Cleanup();
}

// An empty path means the log has no place and the section ends. Otherwise, whether the file can
// be appended to decides logWritable.
void CheckLog(const DoctorSetup& setup, DoctorVerdict& v) {
    v.lines.push_back("Log");
    const bool windows = OnWindows(setup);
    if (setup.logPath.empty()) {
        v.lines.push_back(Problem + std::string(windows ? "no place for the log: the program's "
                                                          "folder cannot be written and "
                                                          "LOCALAPPDATA is not set"
                                                        : "no place for the log: neither "
                                                          "XDG_STATE_HOME nor HOME is an "
                                                          "absolute path"));
        v.lines.push_back(Next + std::string(windows ? "unzip the program into a folder of your "
                                                       "own and run it from there"
                                                     : "set HOME, or XDG_STATE_HOME, to a "
                                                       "writable directory"));
        return;
    }
    v.lines.push_back("  file: " + ToUtf8(setup.logPath));
    v.logWritable = CanAppendTo(setup.logPath);
    if (v.logWritable) {
        v.lines.push_back(Ok + std::string("writable"));
    } else {
        v.lines.push_back(Problem + std::string("not writable: what goes wrong will not be "
                                                "recorded"));
        v.lines.push_back(Next + std::string(windows ? "unzip the program into a folder of your "
                                                       "own, or make its folder writable for "
                                                       "this user"
                                                     : "make the directory writable for this "
                                                       "user, or set XDG_STATE_HOME to a "
                                                       "writable directory"));
    }
}

}  // namespace

// All three checks run even when an earlier one fails, so every problem is listed. When only the
// log failed, the verdict names the log; when the interface or the server failed, it points to the
// problems above. The closing pointer to the last run's log is always added.
DoctorVerdict RunDoctor(const DoctorSetup& setup) {
    DoctorVerdict verdict;
    CheckInterface(setup, verdict);
    CheckServer(setup, verdict);
    CheckLog(setup, verdict);
    if (verdict.Ok()) {
        verdict.lines.push_back("Verdict: ready to update");
    } else if (verdict.interfaceReachable && verdict.serverReachable) {
        verdict.lines.push_back("Verdict: not ready, the log " +
                                (setup.logPath.empty()
                                     ? std::string("has no place")
                                     : ToUtf8(setup.logPath) + " cannot be written") +
                                ": what goes wrong would not be recorded");
    } else {
        verdict.lines.push_back("Verdict: not ready, see the problems above");
    }
    verdict.lines.push_back("What the last run did, step by step: zolt-update-cli log --last");
    return verdict;
}

}  // namespace zolt
