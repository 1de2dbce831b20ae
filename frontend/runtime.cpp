/*
 * Turns the runtime options into the environment a run uses. The Take functions copy the raw text
 * of parsed options into RuntimeOptions. Create checks that text in a fixed order and builds one
 * of three setups: a replay of a logged run, a simulated bench with an optional in-process
 * reference server, or the process's real driver. Driver and Context hand that setup to the
 * procedures. The replay methods report afterwards how closely the program followed the recording.
 */
#include "frontend/runtime.h"

#include <charconv>

#include "device/d2xx.h"
#include "log/log.h"
#include "logread/replay_script.h"
#include "platform/tone.h"
#include "protocol/log_texts.h"
#include "sim/interface/simulated_bench.h"
#include "sim/replay/replay.h"
#include "sim/server/reference_server.h"

namespace zolt {

const char CommonOptionsHelp[] =
    "  -h, --help            show this text\n"
    "  -V, --version         show the program's version\n";

const char RuntimeOptionsHelp[] =
    "  --simulate            use the simulated interface and an in-process reference update\n"
    "                        server on 127.0.0.1, with demo firmware: no hardware needed\n"
    "  --server HOST[:PORT]  talk to this update server instead (port 4006 by default);\n"
    "                        with --simulate, the simulated interface and this server\n"
    "  --simulated-interfaces N\n"
    "                        with --simulate: N interfaces attached (1 to 8), serial\n"
    "                        numbers ZS000001, ZS000002, ...\n"
    "  --serial SERIAL       open only the interface with this USB serial number\n"
    "  --latency-timer MS    after each reset leave the chip's latency timer at MS (1 to 255)\n"
    "                        instead of 127: answers come sooner; see docs/device.md\n";

const char RuntimeReplayHelp[] =
    "  --replay FILE[:RUN]   with --simulate: play back run RUN of the log FILE (the last run\n"
    "                        when RUN is not given): the interface and the server answer as\n"
    "                        recorded, and the replay stops where the writes leave the log\n";

// Stores the text as given. It is split into path and run number only in Create.
bool TakeReplayOption(const ParsedOption& option, RuntimeOptions& options) {
    if (option.name != ReplayOption.longName) {
        return false;
    }
    options.replay = option.value;
    return true;
}

// Returns false for any option it does not handle, so the caller can try its own options next.
// Values are kept as text and checked in Create.
bool TakeRuntimeOption(const ParsedOption& option, RuntimeOptions& options) {
    if (option.name == SimulateOption.longName) {
        options.simulate = true;
        return true;
    }
    if (option.name == ServerOption.longName) {
        options.server = option.value;
        return true;
    }
    if (option.name == SerialOption.longName) {
        options.serial = option.value;
        return true;
    }
    if (option.name == LatencyTimerOption.longName) {
        options.latencyTimer = option.value;
        return true;
    }
    if (option.name == SimulatedInterfacesOption.longName) {
        options.simulatedInterfaces = option.value;
        return true;
    }
    return false;
}

namespace {

// A whole decimal number from `low` to `high`, or nothing.
std::optional<unsigned long> NumberIn(const std::string& text, unsigned long low,
                                      unsigned long high) {
    unsigned long value = 0;
    // The number is refused when the text is empty, has no digits, overflows, has trailing
    // characters ("12ms") or lies outside low to high. from_chars accepts no sign or leading
    // spaces for an unsigned type.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

// The channel choice of --serial and --latency-timer: an empty text, or what is wrong.
std::string ParseChannelOptions(const RuntimeOptions& options, ChannelChoice& channel) {
    if (options.serial) {
        // The serial number must have 1 to MaxSerialLength characters.
        if (options.serial->empty() || options.serial->size() > MaxSerialLength) {
            return "--serial needs a serial number of 1 to " + std::to_string(MaxSerialLength) +
                   " characters";
        }
        channel.serial = *options.serial;
    }
    if (options.latencyTimer) {
        const auto ms = NumberIn(*options.latencyTimer, 1, 255);
        if (!ms) {
            return "--latency-timer \"" + *options.latencyTimer +
                   "\": give the milliseconds, 1 to 255";
        }
        // The cast keeps the value, since NumberIn has already limited it to 1 to 255.
        channel.finalLatency = static_cast<uint8_t>(*ms);
    }
    return {};
}

}  // namespace

std::string ParseServerOption(const std::string& text, ServerEndpoint& endpoint) {
    const std::string refused = "--server \"" + text + "\": ";
    if (text.empty()) {
        return "--server needs HOST[:PORT]";
    }
    // A leading '[' or more than one colon marks an IPv6 address. "::1" is refused, while "srv:81"
    // has one colon and goes on.
    if (text.front() == '[' || text.find(':') != text.rfind(':')) {
        return refused +
               "IPv6 addresses are not supported, the update server protocol is IPv4: "
               "give a host name or an IPv4 address";
    }
    std::string host = text;
    uint16_t port = 4006;
    // The last colon splits host from port: "srv:81" gives host "srv" and port 81. "srv:" fails
    // the port check, and ":81" fails the empty-host check.
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string portText = text.substr(colon + 1);
        const auto value = NumberIn(portText, 1, 65535);
        if (!value) {
            return refused + "the port must be a number from 1 to 65535";
        }
        port = static_cast<uint16_t>(*value);
    }
    if (host.empty()) {
        return refused + "no host before the port";
    }
    // The endpoint is written only on success, and it starts from the built-in one, so fields
    // other than host and port keep their defaults.
    endpoint = BuiltInServer();
    endpoint.host = host;
    endpoint.port = port;
    return {};
}

Runtime::Runtime() : server_(BuiltInServer()) {}
Runtime::~Runtime() = default;

// The checks run in this order: channel options, --simulated-interfaces, --server, --replay, then
// --simulate. The first failure sets `error` and returns null.
std::unique_ptr<Runtime> Runtime::Create(const RuntimeOptions& options, std::string& error) {
    std::unique_ptr<Runtime> runtime(new Runtime());
    runtime->clock_ = options.clock != nullptr ? options.clock : &SystemClock();
    error = ParseChannelOptions(options, runtime->channel_);
    if (!error.empty()) {
        return nullptr;
    }
    std::size_t interfaces = 1;
    if (options.simulatedInterfaces) {
        const auto count = NumberIn(*options.simulatedInterfaces, 1, MaxSimulatedInterfaces);
        // A valid count still needs --simulate.
        if (!count || !options.simulate) {
            error = "--simulated-interfaces goes with --simulate and takes 1 to " +
                    std::to_string(MaxSimulatedInterfaces);
            return nullptr;
        }
        interfaces = *count;
    }
    if (options.server) {
        error = ParseServerOption(*options.server, runtime->server_);
        if (!error.empty()) {
            return nullptr;
        }
    }
    if (options.replay) {
        // A replay needs --simulate and excludes --server. It returns before any bench or
        // reference server is made, so the run talks only to the replay interface and the replay
        // sockets.
        if (!options.simulate || options.server) {
            error = "--replay goes with --simulate and without --server";
            return nullptr;
        }
        std::string path;
        int run = 0;
        logread::SplitReplayArgument(*options.replay, path, run);
        runtime->replayScript_ = std::make_unique<logread::ReplayScript>();
        if (!logread::LoadReplayScript(path, run, *runtime->replayScript_, error)) {
            return nullptr;
        }
        // The host is set to the replay name, and the context's replay sockets answer in place of
        // a real server.
        runtime->server_.host = sim::ReplayServerHost;
        runtime->replayVerdict_ = std::make_unique<sim::ReplayVerdict>();
        runtime->replayInterface_ = std::make_unique<sim::ReplayInterface>(
            *runtime->clock_, *runtime->replayScript_, *runtime->replayVerdict_);
        runtime->replaySockets_ =
            std::make_unique<sim::ReplaySockets>(*runtime->replayScript_, *runtime->replayVerdict_);
        return runtime;
    }
    if (options.simulate) {
        // --simulate with --server pairs the simulated bench with that real server, and no
        // reference server is started.
        runtime->bench_ = sim::DemoBench(*runtime->clock_, interfaces);
        if (!options.server) {
            runtime->referenceServer_ = std::make_unique<sim::ReferenceServer>();
            // Port 0 is passed, and the port actually used is read back from Port() for the
            // endpoint.
            if (!runtime->referenceServer_->Start("127.0.0.1", 0)) {
                error = "could not start the reference update server on 127.0.0.1";
                return nullptr;
            }
            runtime->server_.host = "127.0.0.1";
            runtime->server_.port = runtime->referenceServer_->Port();
        }
    }
    return runtime;
}

void Runtime::LogSimulatedInterface() const {
    if (!bench_) {
        return;
    }
    for (std::size_t i = 0; i < bench_->Size(); ++i) {
        const sim::SimulatedInterface& interface = bench_->At(i);
        // With one interface it is always logged. With several, those never opened are skipped.
        if (bench_->Size() > 1 && interface.Stats().opens == 0) {
            continue;  // only the one the run used
        }
        const auto count = [&](Part part) {
            return IntToText(static_cast<int32_t>(interface.BlockResults(part).size()));
        };
        WriteLog(WideText(log_text::SimulatedSummary.Wide()) + count(Part::St) + u" st blocks, " +
                 count(Part::J2534) + u" j2534 blocks, " +
                 IntToText(static_cast<int32_t>(interface.UnfinishedFrameBytes())) +
                 u" bytes of an unfinished frame");
    }
}

D2xxDriver& Runtime::Driver() {
    // The replay interface takes precedence, then the simulated bench, then the process's driver.
    if (replayInterface_) {
        return *replayInterface_;
    }
    return bench_ ? static_cast<D2xxDriver&>(*bench_) : ProcessDriver();
}

ProcedureContext Runtime::Context() {
    // replaySockets_ is null unless a replay was set up.
    ProcedureContext context{Driver(),         *clock_, SystemTone(),
                             HostSystemInfo(), server_, replaySockets_.get()};
    context.channel = channel_;
    return context;
}

std::vector<std::string> Runtime::ReplayIntro() const {
    std::vector<std::string> lines;
    if (!replayScript_) {
        return lines;
    }
    const logread::RunReport& run = replayScript_->run;
    lines.push_back("Replaying run " + std::to_string(run.index) + " of " + replayScript_->file +
                    " (lines " + std::to_string(run.firstLine) + " to " +
                    std::to_string(run.lastLine) + "):");
    lines.push_back("  recorded: " + logread::SummaryLine(run));
    for (const std::string& note : replayScript_->notes) {
        lines.push_back("  " + note);
    }
    return lines;
}

std::string Runtime::ReplayProblem() const {
    if (!replayVerdict_) {
        return {};
    }
    std::string why = replayVerdict_->Why();
    // The verdict's own reason comes first, then unmade writes, then unmade server transactions.
    // Create makes the verdict, interface and sockets together, so both pointers are set here.
    if (why.empty() && replayInterface_->WritesLeft() > 0) {
        why = "the program ended with " + std::to_string(replayInterface_->WritesLeft()) +
              " writes of the recording not made";
    }
    if (why.empty() && replaySockets_->TransactionsLeft() > 0) {
        why = "the program ended with " + std::to_string(replaySockets_->TransactionsLeft()) +
              " server transactions of the recording not made";
    }
    return why;
}

// Empty when no replay was set up. Otherwise it reports either why the replay stopped or the
// counts of a replay that reached its end.
std::string Runtime::ReplayVerdictText() const {
    if (!replayVerdict_) {
        return {};
    }
    const std::string why = ReplayProblem();
    if (!why.empty()) {
        return "Replay stopped: " + why;
    }
    return "Replay: the program followed the recording to its end (" +
           std::to_string(replayVerdict_->Writes()) + " writes, " +
           std::to_string(replayVerdict_->Transactions()) + " server transactions)";
}

}  // namespace zolt
