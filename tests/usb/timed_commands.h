// What the emulated-chip tests and the benchmark time: the interface opened with the channel's line
// settings, and the requests whose answers they wait for.
#pragma once

#include <cstdint>
#include <vector>

#include "device/d2xx.h"
#include "sim/server/reference_server.h"

namespace zolt::testing {

// Opens the interface ("ZOLT") and sets 115,200 baud, 8N1, as the channel does.
inline FT_STATUS OpenLine(D2xxDriver& driver, FT_HANDLE* handle) {
    const FT_STATUS status = driver.OpenEx("ZOLT", handle);
    if (status == FT_OK) {
        driver.SetBaudRate(*handle, 115200);
        driver.SetDataCharacteristics(*handle, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE);
    }
    return status;
}

struct TimedCommand {
    const char* name;
    std::vector<uint8_t> request;
    uint32_t replySize;  // the whole answer frame
};

// The chip identifier, the information block and a 64-byte firmware block.
inline std::vector<TimedCommand> TimedCommands() {
    return {
        {"chip identifier", {0x06, 0x00, 0x01, 0x00, 0xD1, 0xD6}, 15},
        {"information", {0x06, 0x00, 0x01, 0x00, 0xBE, 0xB9}, 55},
        {"64-byte block", sim::DemoFirmware(sim::RequestStFirmware, 1, 64).front(), 7},
    };
}

}  // namespace zolt::testing
