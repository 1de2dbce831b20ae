// The attached FTDI devices as the console shows them: `zolt-update-cli list`, the refusal to
// guess when several interfaces are attached, and the list under "device not found" for a serial
// number that is not attached.
#pragma once

#include <string>
#include <vector>

#include "device/d2xx.h"

namespace zolt {

// Whether the description is one of the interface's three.
bool IsInterfaceDescription(const std::string& description);

// "available", "no permission", "in use by another program", "open in this program", "unknown".
const char* AccessText(DeviceAccess access);

// The devices whose description is one of the interface's.
std::vector<AttachedDevice> InterfaceCandidates(const std::vector<AttachedDevice>& devices);

// `list`: a header and one line per device, then what `layer` is; "No FTDI device is attached."
// when there is none.
std::vector<std::string> ListLines(const std::vector<AttachedDevice>& devices,
                                   const std::string& layer);

// One device as a JSON object (the fields of docs/json.md).
std::string DeviceJson(const AttachedDevice& device, const std::string& layer);

// Whether a command may go on to the device, decided from the listing alone: nothing is reset,
// claimed or set. Go when the driver cannot list the devices: the designed search decides.
struct ChoiceCheck {
    // SerialInUse: the chosen device is held by another program; it is not opened.
    enum class Verdict { Go, SerialNotAttached, SerialInUse, SeveralInterfaces };
    Verdict verdict = Verdict::Go;
    std::vector<AttachedDevice> devices;     // all attached
    std::vector<AttachedDevice> candidates;  // those that are the interface
};
ChoiceCheck CheckChoice(D2xxDriver& driver, const std::string& serial);

// The refusal when several interfaces are attached and none was chosen: the candidates and how
// to choose, for `command` (update, info or doctor).
std::vector<std::string> RefusalLines(const std::vector<AttachedDevice>& candidates,
                                      const std::string& command);

}  // namespace zolt
