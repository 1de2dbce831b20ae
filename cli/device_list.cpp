/*
 * Turns the driver's list of attached devices into what the console and `--json` show, and into a
 * go-or-refuse verdict for a command. InterfaceCandidates keeps the devices whose description
 * matches an entry of DeviceDescriptions exactly. ListLines pads every column to its widest value.
 * CheckChoice lists through the driver, then decides from the chosen serial number or, without
 * one, from how many candidates there are. RefusalLines gives one ready command per candidate. An
 * empty field shows as "?" in the console lines, while DeviceJson passes it on as it is.
 */
#include "cli/device_list.h"

#include <algorithm>

#include "cli/json_output.h"
#include "device/communication_ft32.h"

namespace zolt {
namespace {

// Pads on the right only; a longer text comes back whole rather than cut, so one long value pushes
// the later columns out of line instead of losing characters.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

std::string OrUnreadable(const std::string& text) {
    return text.empty() ? "?" : text;
}

}  // namespace

// A whole-string, case-sensitive comparison with each entry, with no trimming, so a description
// with extra spaces is not an interface.
bool IsInterfaceDescription(const std::string& description) {
    return std::any_of(std::begin(DeviceDescriptions), std::end(DeviceDescriptions),
                       [&](const char* d) { return description == d; });
}

// No default case: Unknown leaves the switch, and so does any value outside the enum, and both get
// "unknown".
const char* AccessText(DeviceAccess access) {
    switch (access) {
        case DeviceAccess::Available:
            return "available";
        case DeviceAccess::Permission:
            return "no permission";
        case DeviceAccess::InUse:
            return "in use by another program";
        case DeviceAccess::Held:
            return "open in this program";
        case DeviceAccess::Unknown:
            break;
    }
    return "unknown";
}

std::vector<AttachedDevice> InterfaceCandidates(const std::vector<AttachedDevice>& devices) {
    std::vector<AttachedDevice> candidates;
    std::copy_if(devices.begin(), devices.end(), std::back_inserter(candidates),
                 [](const AttachedDevice& d) { return IsInterfaceDescription(d.description); });
    return candidates;
}

std::vector<std::string> ListLines(const std::vector<AttachedDevice>& devices,
                                   const std::string& layer) {
    std::vector<std::string> lines;
    if (devices.empty()) {
        lines.push_back("No FTDI device is attached (driver: " + layer + ").");
        return lines;
    }
    // The starting widths are the header words' lengths ("DESCRIPTION" 11, "SERIAL" 6, "LOCATION"
    // 8). The description gets 2 more for the quotes added below, so "ABC" becomes "\"ABC\"", 5
    // characters, and the width stays 11.
    std::size_t descriptionWidth = 11, serialWidth = 6, locationWidth = 8;
    for (const AttachedDevice& d : devices) {
        descriptionWidth = std::max(descriptionWidth, OrUnreadable(d.description).size() + 2);
        serialWidth = std::max(serialWidth, OrUnreadable(d.serial).size());
        locationWidth = std::max(locationWidth, d.location.size());
    }
    const auto row = [&](const std::string& description, const std::string& serial,
                         const std::string& location, const std::string& interface,
                         const std::string& access) {
        std::string line = Padded(description, descriptionWidth) + "  " +
                           Padded(serial, serialWidth) + "  " + Padded(location, locationWidth) +
                           "  " + Padded(interface, 9) + "  " + access;
        return line;
    };
    // The header goes through the same padding as the rows, so the columns line up; 9 is the
    // length of "INTERFACE".
    lines.push_back(row("DESCRIPTION", "SERIAL", "LOCATION", "INTERFACE", "ACCESS"));
    for (const AttachedDevice& d : devices) {
        // An empty description prints as a bare ? without quotes, so it cannot be taken for a
        // description that is a question mark.
        lines.push_back(row(d.description.empty() ? "?" : "\"" + d.description + "\"",
                            OrUnreadable(d.serial), OrUnreadable(d.location),
                            IsInterfaceDescription(d.description) ? "yes" : "no",
                            AccessText(d.access)));
    }
    lines.push_back("Driver: " + layer + ". Choose an interface with --serial SERIAL.");
    return lines;
}

std::string DeviceJson(const AttachedDevice& device, const std::string& layer) {
    return "{\"type\":\"device\",\"description\":" + logread::JsonText(device.description) +
           ",\"serial\":" + logread::JsonText(device.serial) +
           ",\"location\":" + logread::JsonText(device.location) +
           ",\"interface\":" + (IsInterfaceDescription(device.description) ? "true" : "false") +
           ",\"access\":" + logread::JsonText(AccessText(device.access)) +
           ",\"driver\":" + logread::JsonText(layer) + "}";
}

ChoiceCheck CheckChoice(D2xxDriver& driver, const std::string& serial) {
    ChoiceCheck check;
    // If listing fails, the verdict stays Go and both lists stay empty.
    if (driver.ListAttached(check.devices) != FT_OK) {
        return check;
    }
    check.candidates = InterfaceCandidates(check.devices);
    // With a serial number, the candidate count does not matter: only absence or InUse stops the
    // command, so a device with no permission still gets Go.
    if (!serial.empty()) {
        const auto chosen =
            std::find_if(check.devices.begin(), check.devices.end(),
                         [&](const AttachedDevice& d) { return d.serial == serial; });
        if (chosen == check.devices.end()) {
            check.verdict = ChoiceCheck::Verdict::SerialNotAttached;
        } else if (chosen->access == DeviceAccess::InUse) {
            check.verdict = ChoiceCheck::Verdict::SerialInUse;
        }
    } else if (check.candidates.size() > 1) {
        check.verdict = ChoiceCheck::Verdict::SeveralInterfaces;
    }
    return check;
}

std::vector<std::string> RefusalLines(const std::vector<AttachedDevice>& candidates,
                                      const std::string& command) {
    std::vector<std::string> lines;
    lines.push_back(std::to_string(candidates.size()) +
                    " interfaces are attached; none was touched. Choose one with --serial:");
    for (const AttachedDevice& d : candidates) {
        lines.push_back("  zolt-update-cli --serial " + OrUnreadable(d.serial) + " " + command +
                        "    # \"" + d.description + "\" at " + OrUnreadable(d.location));
    }
    return lines;
}

}  // namespace zolt
