// What a console program gets from the system it runs under: requests to stop (SIGINT, SIGTERM and
// SIGHUP on POSIX systems; Ctrl+C, Ctrl+Break and the console closing on Windows), a reader that
// has gone away (a broken pipe), and the terminal's width and its changes.
//
// One implementation per system: console_posix.cpp, console_win.cpp.
#pragma once

#include <atomic>

namespace zolt {

// Makes writing to a closed pipe only fail the write instead of ending the program.
void IgnoreBrokenPipe();

// Keeps stop requests from the calling thread and from the threads it starts afterwards, until
// AcceptStopRequests() or WaitForStopRequest() takes them: a held stop must reach the thread that
// runs the procedure, not a helper thread.
void DeferStopRequests();

enum class StopMode {
    Immediate,  // the program writes its `now` text and ends at once with the exit code
    Held,       // the first sets the returned flag and writes the `held` text; a second ends the
                // program as Immediate does
};

// What the handler writes to the standard error stream and how the program ends. The texts are
// kept, not copied: they must outlive the program.
struct StopTexts {
    const char* held;
    const char* now;
    int exitCode;
};

// Takes stop requests on the calling thread in `mode` from now on, and notes the terminal's
// resizing. The flag is set by a held stop.
const std::atomic<bool>& AcceptStopRequests(StopMode mode, const StopTexts& texts);

// Blocks until a stop request arrives (after DeferStopRequests on this thread) and returns its
// name: "SIGINT", "SIGTERM", "SIGHUP" or "Ctrl+C".
const char* WaitForStopRequest();

// Set when the terminal's size changed; the reader clears it.
std::atomic<bool>& TerminalResized();

// The width in columns of the terminal behind `fd`, or 0 when the stream is not a terminal.
int TerminalColumns(int fd);

}  // namespace zolt
