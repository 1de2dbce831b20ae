/*
 * Turns a window program's arguments into a WindowCommand, then builds the runtime and the two
 * button procedures the window runs. ParseWindowCommand settles help, version and usage errors
 * before any runtime starts. RunWindowProgram creates the Runtime only for Action::Run and hands
 * it to MakeWindowProcedures. The procedures and WindowSupport's functions share one WindowRuns.
 * The worker running a procedure writes its stop flag and last reason, and the window's thread
 * reads them through lastReason and helpText.
 */
#include "frontend/window_command.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "frontend/failure_text.h"
#include "frontend/options.h"
#include "frontend/window_help.h"
#include "log/log.h"

namespace zolt {
namespace {

// The options both window programs accept: the shared runtime options plus --press and
// --screenshot, which only the window programs take.
constexpr OptionSpec Options[] = {
    HelpOption,
    VersionOption,
    SimulateOption,
    ServerOption,
    SimulatedInterfacesOption,
    SerialOption,
    LatencyTimerOption,
    {"press", 0, "update|device-info"},
    {"screenshot", 0, "FILE"},
};

// Only action and error are set; every other field keeps its default.
WindowCommand UsageError(std::string message) {
    WindowCommand command;
    command.action = WindowCommand::Action::UsageError;
    command.error = std::move(message);
    return command;
}

}  // namespace

const char WindowOptionsHelp[] =
    "  --press update|device-info   press that button once the window is up\n"
    "  --screenshot FILE            after the pressed run, save a PNG of the window and close\n";

// The parse error and stray operands are checked before --help and --version, so --help with a bad
// option or an operand still gives a usage error.
WindowCommand ParseWindowCommand(const std::vector<std::string>& args) {
    const CommandLine line = ParseCommandLine(args, Options);
    if (!line.error.empty()) {
        return UsageError(line.error);
    }
    if (!line.operands.empty()) {
        return UsageError("unexpected argument '" + line.operands[0] + "'");
    }
    WindowCommand command;
    if (line.Has("help")) {
        command.action = WindowCommand::Action::Help;
        return command;
    }
    if (line.Has("version")) {
        command.action = WindowCommand::Action::Version;
        return command;
    }
    // Runtime options are offered to TakeRuntimeOption first and land in command.runtime. A later
    // --press or --screenshot overwrites an earlier one.
    for (const ParsedOption& option : line.options) {
        if (TakeRuntimeOption(option, command.runtime)) {
            continue;
        }
        if (option.name == "press") {
            if (option.value != "update" && option.value != "device-info") {
                return UsageError("--press takes update or device-info");
            }
            command.autoPress = option.value;
        } else if (option.name == "screenshot") {
            command.screenshot = option.value;
        }
    }
    return command;
}

namespace {

// What the window's runs share with the window: the stop flag of the running update and the
// last run's reason, set by the worker and read on the window's thread.
struct WindowRuns {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    // Stays false until the first run ends, so helpText gives the start help until then.
    bool ran = false;
    RunKind kind = RunKind::Update;
    std::string reason;
};

std::string LogPath() {
    return ToUtf8(ProcessLog().FilePath());
}

}  // namespace

WindowProcedures MakeWindowProcedures(std::unique_ptr<Runtime> owned) {
    // Released and never deleted: the lambdas below keep only a raw pointer, and the runtime must
    // live as long as the process.
    Runtime* runtime = owned.release();
    // Shared by the run lambda and the three support functions, so it lives as long as whichever
    // of them the window keeps last.
    auto runs = std::make_shared<WindowRuns>();
    const auto run = [runtime, runs](UpdateWindow& window, RunKind kind) {
        ProcedureContext context = runtime->Context();
        if (kind == RunKind::Update) {
            // Reset before each update so that a stop asked for during an earlier run does not end
            // this one; Device Info runs get no stop flag at all.
            runs->stop.store(false);
            context.stop = &runs->stop;
        }
        const RunOutcome outcome = kind == RunKind::Update ? UpdateThread(window, context)
                                                           : DeviceInfoThread(window, context);
        runtime->LogSimulatedInterface();
        // The console's words for the same outcome.
        std::string reason = FailureText(outcome, kind, runtime->Server());
        // For a device that was not found, the generic reason is replaced with advice that depends
        // on whether the driver library could be loaded.
        if (outcome.result == RunResult::DeviceNotFound) {
            reason = "device not found: " +
                     DeviceNotFoundAdvice(context.driver, runtime->DriverLibraryMissing());
        }
        // One lock over all three fields, so helpText never pairs the kind of one run with the
        // reason of another.
        const std::lock_guard<std::mutex> lock(runs->mutex);
        runs->ran = true;
        runs->kind = kind;
        runs->reason = reason;
        return 0u;  // the outcome shows in the window
    };
    const Rehearsal rehearsal = RehearsalOf(*runtime);
    WindowSupport support;
    support.titleSuffix = RehearsalTitleSuffix(rehearsal);
    support.rehearsalLogLine = RehearsalLogLine(rehearsal);
    support.stopUpdate = [runs] { runs->stop.store(true); };
    support.lastReason = [runs] {
        const std::lock_guard<std::mutex> lock(runs->mutex);
        return runs->reason;
    };
    support.helpText = [runs] {
        const std::lock_guard<std::mutex> lock(runs->mutex);
        return runs->ran ? WindowRunHelp(runs->kind, runs->reason, LogPath())
                         : WindowStartHelp(LogPath());
    };
    // The two procedures differ only in the RunKind they pass to the same run lambda.
    return WindowProcedures{
        [run](UpdateWindow& window) { return run(window, RunKind::Update); },
        [run](UpdateWindow& window) { return run(window, RunKind::DeviceInfo); },
        std::move(support),
    };
}

int RunWindowProgram(const std::vector<std::string>& args, const WindowProgram& program) {
    const WindowCommand command = ParseWindowCommand(args);
    // Help, version and usage errors return here, before any runtime is created.
    switch (command.action) {
        case WindowCommand::Action::UsageError:
            program.usageError(command.error);
            return ExitUsage;
        case WindowCommand::Action::Help:
            program.printHelp();
            return 0;
        case WindowCommand::Action::Version:
            program.printVersion();
            return 0;
        case WindowCommand::Action::Run:
            break;
    }
    std::string error;
    // A failed Create is reported like a bad option: its message goes to usageError and the exit
    // status is ExitUsage.
    auto runtime = Runtime::Create(command.runtime, error);
    if (!runtime) {
        program.usageError(error);
        return ExitUsage;
    }
    return program.runWindow(MakeWindowProcedures(std::move(runtime)), command);
}

}  // namespace zolt
