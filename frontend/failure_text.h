// The one line that says why a run did not succeed: what went wrong, from what the run saw, and
// what to do next. The console program prints it on stderr; the windows show it on request.
#pragma once

#include <string>

#include "device/d2xx.h"
#include "procedures/procedures.h"

namespace zolt {

enum class RunKind { Update, DeviceInfo };

// For Failed, Interrupted and StOnlyUpdated outcomes; empty for the others.
std::string FailureText(const RunOutcome& outcome, RunKind kind, const ServerEndpoint& server);

// What to do when no interface was found, from what the driver sees now: its library missing, an
// FTDI device attached that could not be opened, or none attached. The console prints it after
// "Hint: ", the windows after "device not found: ".
std::string DeviceNotFoundAdvice(D2xxDriver& driver, bool driverLibraryMissing = false);

// "Windows Sockets error 10061, connection refused".
std::string SocketErrorText(int32_t code);

// "device status 9, no answer in time".
std::string DeviceStatusText(uint32_t status);

// "driver status 3, FT_DEVICE_NOT_OPENED: the device could not be opened".
std::string DriverStatusText(uint32_t status);

}  // namespace zolt
