/*
 * Runs a child with posix_spawn, its standard output sent through a close-on-exec pipe whose read
 * end the object keeps. The output is collected into a buffer as the caller reads. Start ends any
 * earlier child first, ReadUntil and Wait poll the pipe in short slices against a deadline, and
 * Kill and the destructor send SIGKILL and reap the child. pid_ is -1 when there is no child, and
 * out_ is -1 when there is no pipe.
 */
#include "doubles/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace zolt::doubles {

namespace {

// The pointers alias the strings' storage, so texts must outlive them and stay unchanged; the
// final null ends the list as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) {
        out.push_back(t.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace

bool ChildProcess::Start(const std::vector<std::string>& argv, const ChildSetup& setup) {
    Kill();
    output_.clear();
    if (argv.empty()) {
        return false;
    }
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child, except the write end that dup2 puts on its
    // standard output, since dup2 clears the flag on the copy.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (!setup.errorFile.empty()) {
        // Opened in the child, truncated, with mode 0600 when created.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, setup.errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!setup.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, setup.workingDirectory.c_str());
    }
    std::vector<std::string> args = argv;
    std::vector<char*> argPointers = Pointers(args);
    // An absent environment gives an empty list that goes unused, since environ is passed instead.
    std::vector<std::string> environment = setup.environment.value_or(std::vector<std::string>{});
    std::vector<char*> environmentPointers = Pointers(environment);
    const int spawned = posix_spawn(&pid_, argPointers[0], &actions, nullptr, argPointers.data(),
                                    setup.environment ? environmentPointers.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    // After a failed spawn the read end stays open, and Kill or the next Start closes it.
    if (spawned != 0) {
        pid_ = -1;
        return false;
    }
    return true;
}

const std::string& ChildProcess::ReadUntil(const std::string& text, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out_ >= 0 && output_.find(text) == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        pollfd p{out_, POLLIN, 0};
        // Wakes every 20 ms to check the deadline and the text; a timed-out or interrupted poll
        // just loops.
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        // End of file (the child closed its output) or a read error stops reading, while out_
        // stays open.
        if (n <= 0) {
            break;
        }
        output_.append(buffer, static_cast<std::size_t>(n));
    }
    return output_;
}

void ChildProcess::CloseOutput() {
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

int ChildProcess::Wait(int ms) {
    // This text is not expected to appear, so the output is drained until end of file or until ms
    // pass; the exit deadline starts only afterwards, so Wait can take up to twice ms.
    ReadUntil("\x01 never printed", ms);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // For example, a child ended by SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

void ChildProcess::Kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    CloseOutput();
}

}  // namespace zolt::doubles
