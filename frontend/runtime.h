// What a run of the program talks to, chosen once from the command line: the real driver and the
// built-in update server, or the simulated interface and an in-process reference server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/d2xx.h"
#include "frontend/options.h"
#include "procedures/procedures.h"

namespace zolt {

namespace sim {
class SimulatedBench;
class ReferenceServer;
class ReplayVerdict;
class ReplayInterface;
class ReplaySockets;
}  // namespace sim
namespace logread {
struct ReplayScript;
}  // namespace logread

struct RuntimeOptions {
    bool simulate = false;  // simulated interface (and reference server unless `server` is set)
    std::optional<std::string> server;  // HOST[:PORT]
    std::optional<std::string> replay;  // FILE[:RUN]: a recorded run played back, with `simulate`
    std::optional<std::string> serial;  // only the interface with this USB serial number
    std::optional<std::string> latencyTimer;         // MS, 1 to 255: the reset sequences' last
    std::optional<std::string> simulatedInterfaces;  // N: how many the simulation attaches
    Clock* clock = nullptr;  // the procedures' and the simulation's clock; the system's if null
};

// --simulate and --server HOST[:PORT], for the option tables of the programs.
inline constexpr OptionSpec SimulateOption{"simulate", 0, nullptr};
inline constexpr OptionSpec ServerOption{"server", 0, "HOST[:PORT]"};

// --serial SERIAL and --latency-timer MS: which interface, and the latency the reset sequences
// leave; --simulated-interfaces N: how many simulated interfaces are attached.
inline constexpr OptionSpec SerialOption{"serial", 0, "SERIAL"};
inline constexpr OptionSpec LatencyTimerOption{"latency-timer", 0, "MS"};
inline constexpr OptionSpec SimulatedInterfacesOption{"simulated-interfaces", 0, "N"};

inline constexpr std::size_t MaxSerialLength = 63;
inline constexpr unsigned long MaxSimulatedInterfaces = 8;

// Takes a parsed --simulate, --server, --serial, --latency-timer or --simulated-interfaces.
// False when the option is another.
bool TakeRuntimeOption(const ParsedOption& option, RuntimeOptions& options);

// --replay FILE[:RUN], for the console program's option table.
inline constexpr OptionSpec ReplayOption{"replay", 0, "FILE[:RUN]"};

// Takes a parsed --replay. False when the option is another.
bool TakeReplayOption(const ParsedOption& option, RuntimeOptions& options);

// Parses HOST[:PORT] (PORT 1 to 65535, default 4006) into an endpoint with the default time-out.
// The update server speaks IPv4 only: an IPv6 literal is refused. Returns an empty text, or what
// is wrong with `text`.
std::string ParseServerOption(const std::string& text, ServerEndpoint& endpoint);

class Runtime {
  public:
    // Starts what the options ask for. On failure returns null and says why in `error`.
    static std::unique_ptr<Runtime> Create(const RuntimeOptions& options, std::string& error);
    ~Runtime();

    ProcedureContext Context();
    const ServerEndpoint& Server() const { return server_; }
    bool Simulated() const { return bench_ != nullptr || replayInterface_ != nullptr; }
    // The real driver's library could not be loaded (never with a simulated interface).
    bool DriverLibraryMissing() const { return !Simulated() && ProcessDriverLibraryMissing(); }
    // The driver the run uses: the simulated one, a replay's, or the process's.
    D2xxDriver& Driver();
    const ChannelChoice& Channel() const { return channel_; }
    // With the simulated interface: logs the blocks each part received and the bytes of any
    // frame left unfinished.
    void LogSimulatedInterface() const;

    // A replay: what the recording is, before the run; how the program followed it, after.
    bool Replaying() const { return replayInterface_ != nullptr; }
    std::vector<std::string> ReplayIntro() const;
    // Empty when the program followed the recording to its end, else where it left it.
    std::string ReplayProblem() const;
    std::string ReplayVerdictText() const;

  private:
    Runtime();
    std::unique_ptr<sim::SimulatedBench> bench_;
    std::unique_ptr<sim::ReferenceServer> referenceServer_;
    std::unique_ptr<logread::ReplayScript> replayScript_;
    std::unique_ptr<sim::ReplayVerdict> replayVerdict_;
    std::unique_ptr<sim::ReplayInterface> replayInterface_;
    std::unique_ptr<sim::ReplaySockets> replaySockets_;
    ServerEndpoint server_;
    ChannelChoice channel_;
    Clock* clock_ = nullptr;
};

// The shared usage texts of --simulate, --server, --simulated-interfaces, --serial and
// --latency-timer, and of --help and --version.
extern const char RuntimeOptionsHelp[];
extern const char CommonOptionsHelp[];
// The usage text of --replay.
extern const char RuntimeReplayHelp[];

}  // namespace zolt
