/*
 * Runs the doctor check against a simulated or library-backed interface, a local reference server
 * and a log path, and checks its verdict lines for given wording. Each case builds a fresh
 * VirtualClock and device and calls RunDoctor with a DoctorSetup. It then searches the returned
 * lines by substring through Has, while Joined puts the whole verdict into the failure trace.
 * Linux and Windows wordings are tested apart, and HasLinuxAdvice keeps Linux words out of Windows
 * runs.
 */
#include "cli/doctor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "device/vendor_driver.h"
#include "sim/interface/simulated_interface.h"
#include "sim/server/reference_server.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_support.h"

namespace zolt {
namespace {

// True when any verdict line contains part anywhere, so expectations name fragments rather than
// whole lines; an empty verdict gives false.
bool Has(const DoctorVerdict& v, const std::string& part) {
    return std::any_of(v.lines.begin(), v.lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Each line followed by a newline, so a failing case prints the full verdict in its trace; an
// empty verdict gives an empty string.
std::string Joined(const DoctorVerdict& v) {
    std::string out;
    for (const auto& l : v.lines) {
        out += l + "\n";
    }
    return out;
}

TEST(Doctor, Verdicts) {
    sim::ReferenceServer server;
    ASSERT_TRUE(server.Start());
    testing::TempDir dir;
    // The log path sits in a fresh temporary directory, so every case in the table expects
    // logWritable to be true.
    const WideText logPath = FromUtf8((dir.path() / "log.bin").string());

    struct Case {
        const char* name;
        sim::SimulatedInterfaceOptions device;
        bool serverUp;
        bool ok;
        std::vector<std::string> expected;  // parts of lines that must be there
    };
    sim::SimulatedInterfaceOptions absent;
    absent.attached = false;
    sim::SimulatedInterfaceOptions denied;
    denied.permissionDenied = true;
    sim::SimulatedInterfaceOptions other;
    other.description = "FT232R USB UART";
    const Case cases[] = {
        {"ready", {}, true, true, {"ok: the interface \"ZOLT\" opens", "ok: port", "ready"}},
        {"no device", absent, true, false, {"no FTDI device is attached", "next: connect"}},
        {"permission",
         denied,
         true,
         false,
         {"may not open it", "60-zolt-update.rules", "group plugdev", "replug"}},
        {"another FTDI device",
         other,
         true,
         false,
         {"\"FT232R USB UART\"", "none of the attached FTDI devices is the interface"}},
        {"server unreachable",
         {},
         false,
         false,
         {"does not answer (Windows Sockets error 10061, connection refused)", "next: check"}},
    };
    for (const auto& c : cases) {
        VirtualClock clock;
        sim::SimulatedInterface device(clock, c.device);
        // A down server is simulated by pointing at port 1 rather than stopping the shared server,
        // and the expected text for that case is a refused connection; the third field, 2'000, is
        // the same for every case.
        ServerEndpoint endpoint{"127.0.0.1", c.serverUp ? server.Port() : uint16_t{1}, 2'000};
        // Positional setup: device, description, endpoint, sockets, log path, an empty text, false
        // in the slot the Windows test uses for a missing library, then the Linux wording.
        const DoctorVerdict v =
            RunDoctor(DoctorSetup{device, "simulated interface", endpoint, SystemSockets(), logPath,
                                  "", false, DoctorSystem::Linux});
        SCOPED_TRACE(std::string(c.name) + "\n" + Joined(v));
        EXPECT_EQ(v.Ok(), c.ok);
        for (const auto& part : c.expected) {
            EXPECT_TRUE(Has(v, part)) << part;
        }
        EXPECT_TRUE(v.logWritable);
        EXPECT_FALSE(device.HandleOpen());  // the probe closes what it opened
    }
}

// Windows advice names Windows' own tools, never the Linux ones.
bool HasLinuxAdvice(const DoctorVerdict& v) {
    // Any one of these words inside any line counts as Linux advice; matching is by substring, so
    // a word within a longer word also counts.
    for (const char* word : {"lsusb", "udev", "plugdev", "apt", "sudo", "ftdi_sio", "XDG"}) {
        if (Has(v, word)) {
            return true;
        }
    }
    return false;
}

TEST(Doctor, SpeaksWindowsOnWindows) {
    sim::ReferenceServer server;
    ASSERT_TRUE(server.Start());
    testing::TempDir dir;
    const WideText logPath = FromUtf8((dir.path() / "log.bin").string());
    sim::SimulatedInterfaceOptions absent;
    absent.attached = false;
    sim::SimulatedInterfaceOptions denied;
    denied.permissionDenied = true;
    struct Case {
        const char* name;
        sim::SimulatedInterfaceOptions device;
        bool libraryMissing;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no FTD2XX.dll",
         {},
         true,
         {"FTD2XX.dll, the D2XX driver library, was not found",
          "D2XX driver from the USB bridge maker's driver package",
          "beside the program, in the Windows system folders"}},
        {"no device",
         absent,
         false,
         {"no FTDI device is attached", "USB cable", "Device Manager",
          "another program holds the interface"}},
        {"not opened", denied, false, {"could not be opened", "another program may hold it"}},
    };
    for (const auto& c : cases) {
        VirtualClock clock;
        sim::SimulatedInterface device(clock, c.device);
        const DoctorVerdict v = RunDoctor(DoctorSetup{device,
                                                      "vendor D2XX library",
                                                      {"127.0.0.1", server.Port(), 2'000},
                                                      SystemSockets(),
                                                      logPath,
                                                      "",
                                                      c.libraryMissing,
                                                      DoctorSystem::Windows});
        SCOPED_TRACE(std::string(c.name) + "\n" + Joined(v));
        EXPECT_FALSE(v.interfaceReachable);
        for (const auto& part : c.expected) {
            EXPECT_TRUE(Has(v, part)) << part;
        }
        EXPECT_FALSE(HasLinuxAdvice(v));
        // With the library reported missing the doctor must not touch the device: neither list nor
        // open calls may be counted.
        if (c.libraryMissing) {
            EXPECT_EQ(device.Stats().listCalls + device.Stats().openCalls, 0u);
        }
    }
    // A separate run with an empty log path checks that the Windows advice then points at
    // LOCALAPPDATA.
    VirtualClock clock;
    sim::SimulatedInterface device(clock);
    const DoctorVerdict noPlace = RunDoctor(DoctorSetup{device,
                                                        "vendor D2XX library",
                                                        {"127.0.0.1", server.Port(), 2'000},
                                                        SystemSockets(),
                                                        u"",
                                                        "",
                                                        false,
                                                        DoctorSystem::Windows});
    SCOPED_TRACE(Joined(noPlace));
    EXPECT_TRUE(Has(noPlace, "LOCALAPPDATA"));
    EXPECT_FALSE(HasLinuxAdvice(noPlace));
}

#ifdef ZOLT_STANDIN_LIBRARY
// Unplugs the stand-in's device for one scope (the stand-in reads ZOLT_STANDIN_DEVICES from the
// C library's environment, which it shares with the test).
class StandinUnplugged {
  public:
    // Setting the variable to 0 for the object's life and clearing it in the destructor restores
    // the device list even when an expectation fails partway.
    StandinUnplugged() { SetDevices("0"); }
    ~StandinUnplugged() { SetDevices(""); }

  private:
    static void SetDevices(const char* value) {
#ifdef _WIN32
        // The Windows branch writes the fixed text with 0 for any non-empty value, which matches
        // the only non-empty value the constructor passes; an empty right-hand side removes the
        // variable.
        _putenv(*value != '\0' ? "ZOLT_STANDIN_DEVICES=0" : "ZOLT_STANDIN_DEVICES=");
#else
        if (*value != '\0') {
            ::setenv("ZOLT_STANDIN_DEVICES", value, 1);
        } else {
            ::unsetenv("ZOLT_STANDIN_DEVICES");
        }
#endif
    }
};

// The doctor on the stand-in for the vendor library, with its interface attached and unplugged.
TEST(Doctor, OnTheVendorLibrary) {
    sim::ReferenceServer server;
    ASSERT_TRUE(server.Start());
    testing::TempDir dir;
    // The library path comes from the build; a null result stops the test before run dereferences
    // the driver.
    auto driver = LoadVendorDriver(ZOLT_STANDIN_LIBRARY);
    ASSERT_NE(driver, nullptr);
    // The lambda leaves the later DoctorSetup fields out, so they take their defaults, and both
    // runs share the driver and log path.
    const auto run = [&] {
        return RunDoctor(DoctorSetup{*driver,
                                     "vendor D2XX library",
                                     {"127.0.0.1", server.Port(), 2'000},
                                     SystemSockets(),
                                     FromUtf8((dir.path() / "log.bin").string())});
    };
    const DoctorVerdict attached = run();
    SCOPED_TRACE(Joined(attached));
    EXPECT_TRUE(attached.Ok());
    EXPECT_TRUE(Has(attached, "ok: the interface \"PRYN Interface 171071\" opens"));

    StandinUnplugged unplugged;
    const DoctorVerdict none = run();
    SCOPED_TRACE(Joined(none));
    EXPECT_FALSE(none.interfaceReachable);
    EXPECT_TRUE(Has(none, "no FTDI device is attached"));
#ifdef _WIN32
    EXPECT_TRUE(Has(none, "Device Manager"));
    EXPECT_FALSE(HasLinuxAdvice(none));
#endif
}
#endif

TEST(Doctor, TheBuiltInInvalidNameIsNotLookedUp) {
    VirtualClock clock;
    sim::SimulatedInterface device(clock);
    testing::TempDir dir;
    // TestSockets counts lookups; resolved is set so that a lookup, if made, would succeed and
    // could not hide behind a failure.
    testing::TestSockets sockets;
    sockets.resolved = HostEntry{AddressFamilyIpv4, {0x7F000001}};  // would resolve
    const DoctorVerdict v = RunDoctor(DoctorSetup{device, "simulated interface", BuiltInServer(),
                                                  sockets, FromUtf8((dir.path() / "l").string())});
    SCOPED_TRACE(Joined(v));
    // Zero lookups shows the BuiltInServer name is turned away before any resolution, and the
    // verdict asks for a --server option instead.
    EXPECT_EQ(sockets.resolves, 0);
    EXPECT_FALSE(v.serverReachable);
    EXPECT_TRUE(Has(v, "this build names no update server"));
    EXPECT_TRUE(Has(v, "--server HOST[:PORT]"));
}

TEST(Doctor, LogThatCannotBeWrittenIsNotReady) {
    sim::ReferenceServer server;
    ASSERT_TRUE(server.Start());
    // Each case pairs a log path with the start of its expected verdict line; the empty path gives
    // the log no place at all.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Verdict: not ready, the log has no place"},
    };
#ifndef _WIN32  // on Windows the file beside the program is taken as it is, never probed
    testing::TempDir dir;
    const std::string unwritable = (dir.path() / "missing" / "log.bin").string();
    cases.push_back(
        {unwritable, "Verdict: not ready, the log " + unwritable + " cannot be written"});
#endif
    for (const auto& [path, verdict] : cases) {
        VirtualClock clock;
        sim::SimulatedInterface device(clock, {});
        const DoctorVerdict v = RunDoctor(DoctorSetup{device,
                                                      "simulated interface",
                                                      {"127.0.0.1", server.Port(), 2'000},
                                                      SystemSockets(),
                                                      FromUtf8(path)});
        SCOPED_TRACE(Joined(v));
        // Interface and server are both reachable, so the log alone must turn the verdict to not
        // ready.
        EXPECT_TRUE(v.interfaceReachable && v.serverReachable);
        EXPECT_FALSE(v.logWritable);
        EXPECT_FALSE(v.Ok());
        EXPECT_TRUE(Has(v, "PROBLEM: "));
        const std::string& verdictLine = v.lines.at(v.lines.size() - 2);  // before the log hint
        // rfind from position 0 can only match at the start, so this is a prefix test: for the
        // empty path the line must begin "Verdict: not ready, the log has no place".
        EXPECT_EQ(verdictLine.rfind(verdict, 0), 0u) << verdictLine;
    }
}

}  // namespace
}  // namespace zolt
