// Stop requests as signals, the terminal through ioctl.
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/console.h"

namespace zolt {

namespace {

// Set by the first held stop and returned by AcceptStopRequests as the caller's flag;
// exchange(true) in the handler lets only that first signal take the held path.
std::atomic<bool> stopAsked{false};
std::atomic<bool> resized{false};
// Kept as an int in an atomic so the handler can read it; it stays Immediate until
// AcceptStopRequests stores the wanted mode.
std::atomic<int> mode{static_cast<int>(StopMode::Immediate)};
StopTexts installed{};  // set before the handlers are installed, read by them

// Writes with write(2), which may be called from a signal handler, unlike stdio; if the standard
// error stream is gone there is nothing left to do, so the result is dropped.
void Say(const char* text) {
    if (text != nullptr) {
        const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
        (void)ignored;
    }
}

// In Held mode the first request sees false from the exchange, writes the held text and returns;
// any later request, or any request in Immediate mode, writes the `now` text and ends through
// _Exit, which runs no atexit handlers and flushes no streams.
extern "C" void OnStopRequest(int) {
    if (mode.load() == static_cast<int>(StopMode::Held) && !stopAsked.exchange(true)) {
        Say(installed.held);
        return;
    }
    Say(installed.now);
    std::_Exit(installed.exitCode);
}

extern "C" void OnResize(int) {
    resized.store(true);
}

void SetHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes a system call interrupted by a held stop restart instead of failing with
    // EINTR, so the running procedure does not see the signal.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// One set shared by DeferStopRequests, AcceptStopRequests and WaitForStopRequest, so blocking,
// unblocking and waiting cover the same three signals.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void IgnoreBrokenPipe() {
    SetHandler(SIGPIPE, SIG_IGN);
}

void DeferStopRequests() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

const std::atomic<bool>& AcceptStopRequests(StopMode wanted, const StopTexts& stopTexts) {
    // Texts and mode are stored before any handler is installed, so a signal that arrives at once
    // already finds them.
    installed = stopTexts;
    mode.store(static_cast<int>(wanted));
    SetHandler(SIGINT, OnStopRequest);
    SetHandler(SIGTERM, OnStopRequest);
    SetHandler(SIGHUP, OnStopRequest);
    SetHandler(SIGWINCH, OnResize);
    const sigset_t set = StopSignals();
    // Unblocking comes after the handlers are set, so a stop held back by DeferStopRequests
    // reaches OnStopRequest instead of the default action.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return stopAsked;
}

const char* WaitForStopRequest() {
    const sigset_t set = StopSignals();
    int signal = 0;
    // The signals are blocked here, so sigwait takes a pending one without running a handler; any
    // signal other than SIGINT or SIGTERM is reported as SIGHUP.
    sigwait(&set, &signal);
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

std::atomic<bool>& TerminalResized() {
    return resized;
}

int TerminalColumns(int fd) {
    if (::isatty(fd) == 0) {
        return 0;
    }
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    // A terminal that reports no width (ws_col 0, or a failed ioctl) is taken as 80 columns.
    return 80;
}

}  // namespace zolt
