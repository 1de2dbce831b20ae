// `zolt-update-cli doctor`: checks the set-up in plain words, with the next step for each problem.
#pragma once

#include <string>
#include <vector>

#include "device/d2xx.h"
#include "platform/sockets.h"
#include "platform/wide_text.h"
#include "server/server_connection.h"

namespace zolt {

// Whose tools and places the advice names.
enum class DoctorSystem { Linux, Windows };
#ifdef _WIN32
inline constexpr DoctorSystem ThisDoctorSystem = DoctorSystem::Windows;
#else
inline constexpr DoctorSystem ThisDoctorSystem = DoctorSystem::Linux;
#endif

struct DoctorSetup {
    D2xxDriver& driver;
    std::string driverName;
    ServerEndpoint server;
    Sockets& sockets;
    WideText logPath;                   // empty: the log has no place
    std::string serial = {};            // --serial: only this interface is opened
    bool driverLibraryMissing = false;  // the system's driver library did not load (FTD2XX.dll)
    DoctorSystem system = ThisDoctorSystem;
};

struct DoctorVerdict {
    std::vector<std::string> lines;  // what to print, in order
    bool interfaceReachable = false;
    bool serverReachable = false;
    bool logWritable = false;
    bool Ok() const { return interfaceReachable && serverReachable && logWritable; }
};

DoctorVerdict RunDoctor(const DoctorSetup& setup);

}  // namespace zolt
