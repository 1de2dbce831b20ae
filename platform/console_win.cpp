// Stop requests as console control events: through the C library's SIGINT and SIGTERM for the
// handler, and a console control handler that wakes the waiting thread for WaitForStopRequest.
// Windows has no broken-pipe signal, and the console's width is not asked for.
#include <windows.h>

#include <csignal>
#include <cstdlib>

#include "platform/console.h"

namespace zolt {

namespace {

std::atomic<bool> stopAsked{false};
std::atomic<bool> resized{false};
std::atomic<int> mode{static_cast<int>(StopMode::Immediate)};
StopTexts installed{};

extern "C" void OnStopRequest(int) {
    if (mode.load() == static_cast<int>(StopMode::Held) && !stopAsked.exchange(true)) {
        return;
    }
    std::_Exit(installed.exitCode);
}

HANDLE consoleStop = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
    ::SetEvent(consoleStop);
    return TRUE;
}

}  // namespace

void IgnoreBrokenPipe() {}

void DeferStopRequests() {}

const std::atomic<bool>& AcceptStopRequests(StopMode wanted, const StopTexts& texts) {
    installed = texts;
    mode.store(static_cast<int>(wanted));
    std::signal(SIGINT, OnStopRequest);
    std::signal(SIGTERM, OnStopRequest);
    return stopAsked;
}

const char* WaitForStopRequest() {
    // The handler runs on a thread of its own and wakes this one.
    consoleStop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    ::WaitForSingleObject(consoleStop, INFINITE);
    return "Ctrl+C";
}

std::atomic<bool>& TerminalResized() {
    return resized;
}

int TerminalColumns(int) {
    return 0;
}

}  // namespace zolt
