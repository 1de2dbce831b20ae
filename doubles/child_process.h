// A program run as a child process, its standard output on a pipe that the caller reads (POSIX).
// What still runs when the object goes is killed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zolt::doubles {

struct ChildSetup {
    std::string workingDirectory = {};  // empty: the caller's
    std::string errorFile = {};         // standard error goes to this file; empty: the caller's
    std::optional<std::vector<std::string>> environment = {};  // all of it; none: the caller's
};

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `argv[0]` with `argv`, after ending the one started before. False when it cannot.
    bool Start(const std::vector<std::string>& argv, const ChildSetup& setup = {});
    bool Running() const { return pid_ > 0; }

    // Standard output until `text` appears, the output ends, or `ms` pass.
    const std::string& ReadUntil(const std::string& text, int ms);
    const std::string& Output() const { return output_; }
    // The reader goes away, as `| head -3` does.
    void CloseOutput();

    void Signal(int signal);
    // Reads the output to its end (so that the child never blocks on it) and returns the exit
    // status, 128 + the signal's number when a signal ended it, or -1 when it did not end within
    // `ms`.
    int Wait(int ms);
    void Kill();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

}  // namespace zolt::doubles
