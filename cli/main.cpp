// zolt-update-cli: the update procedures on a console.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_help.h"
#include "cli/console_window.h"
#include "cli/device_list.h"
#include "cli/doctor.h"
#include "cli/json_output.h"
#include "cli/log_command.h"
#include "frontend/failure_text.h"
#include "frontend/options.h"
#include "frontend/runtime.h"
#include "frontend/window_help.h"
#include "log/log.h"
#include "platform/console.h"
#include "protocol/log_texts.h"
#include "server/server_connection.h"

namespace {

using namespace zolt;

// The prefix of every message this program writes to stderr, and the name given to UsageErrorText.
constexpr char Program[] = "zolt-update-cli";

// SIGINT, SIGTERM and SIGHUP either end the program at once or, during an update, are held so
// that the block in flight finishes and the run stops as a failure; a second one then ends the
// program at once.
constexpr StopTexts StopMessages{
    "\nzolt-update-cli: stopping after the block in flight (again to stop at once)\n",
    "\nzolt-update-cli: interrupted\n", ExitInterrupted};

// The shared options come from frontend/options; the last three belong to this program. --json
// takes no value, --log takes FILE, and --quiet also has the short form -q.
constexpr OptionSpec Options[] = {
    HelpOption,           VersionOption,      SimulateOption,          ServerOption,
    ReplayOption,         SerialOption,       LatencyTimerOption,      SimulatedInterfacesOption,
    {"json", 0, nullptr}, {"log", 0, "FILE"}, {"quiet", 'q', nullptr},
};

constexpr char AdviceLog[] = "`zolt-update-cli log --last` explains the run step by step";
constexpr char AdviceChoose[] =
    "choose one with --serial SERIAL; `zolt-update-cli list` shows them";

// How a command ends: on stderr, or with --json as the last line on stdout.
class Ending {
  public:
    // The output mode is fixed once, from the command line, before any command runs.
    explicit Ending(bool json) : json_(json) {}
    bool Json() const { return json_; }

    // In JSON mode the outcome is written as one result line on stdout; in text mode nothing is
    // printed, so a success ends silently. Either way the status is returned, so callers can write
    // `return ending.Done(...)`.
    int Done(const std::string& outcome, int status, const std::string& reason = {},
             const std::string& advice = {}) const {
        if (json_) {
            PrintJsonLine(stdout, ResultJson(outcome, status, reason, advice));
        }
        return status;
    }
    // The reason on stderr as well (a script's log keeps it), then the ending.
    int Fail(const std::string& outcome, int status, const std::string& reason,
             const std::string& advice = {}) const {
        // The reason goes to stderr in both modes, prefixed with the program name.
        std::fprintf(stderr, "%s: %s\n", Program, reason.c_str());
        // Text mode prints the advice here; in JSON mode it travels in the result line instead.
        if (!advice.empty() && !json_) {
            std::fprintf(stderr, "%s\n", advice.c_str());
        }
        return Done(outcome, status, reason, advice);
    }
    // A usage error always ends with ExitUsage and points to the help command.
    int Usage(const std::string& message) const {
        std::fprintf(stderr, "%s\n", UsageErrorText(Program, message).c_str());
        return Done("usage", ExitUsage, message, "zolt-update-cli help");
    }

  private:
    bool json_;
};

std::string DriverName(Runtime& runtime) {
    return runtime.Driver().Name();
}

// A driver that cannot list the devices gives ExitFailed. In JSON mode each device becomes one
// line on stdout before the result line.
int List(Runtime& runtime, const Ending& ending) {
    std::vector<AttachedDevice> devices;
    const FT_STATUS listed = runtime.Driver().ListAttached(devices);
    if (listed != FT_OK) {
        return ending.Fail("failed", ExitFailed,
                           "the driver (" + DriverName(runtime) +
                               ") cannot list the devices: " + DriverStatusText(listed));
    }
    if (ending.Json()) {
        for (const AttachedDevice& d : devices) {
            PrintJsonLine(stdout, DeviceJson(d, DriverName(runtime)));
        }
    } else {
        for (const std::string& line : ListLines(devices, DriverName(runtime))) {
            std::printf("%s\n", line.c_str());
        }
    }
    // An empty list is not a success: it ends with ExitDeviceNotFound and a hint about the driver.
    return devices.empty()
               ? ending.Done("device not found", ExitDeviceNotFound, "no FTDI device is attached",
                             "Hint: " + DeviceNotFoundAdvice(runtime.Driver()))
               : ending.Done("success", ExitSuccess);
}

// Before a command touches a device: a chosen serial number must be attached, and without one
// at most one interface may be. An exit status when the command must not go on.
std::optional<int> CheckChoice(Runtime& runtime, const std::string& command, const Ending& ending) {
    // A replay has no attached devices to check, so the choice is not checked at all.
    if (runtime.Replaying()) {
        return std::nullopt;
    }
    const std::string& serial = runtime.Channel().serial;
    // The call is qualified so that it reaches the library's check rather than this function,
    // which has the same name.
    const ChoiceCheck check = zolt::CheckChoice(runtime.Driver(), serial);
    switch (check.verdict) {
        case ChoiceCheck::Verdict::Go:
            return std::nullopt;
        // The reason lists every attached device, so the user can see which serial numbers are
        // available.
        case ChoiceCheck::Verdict::SerialNotAttached: {
            std::string attached;
            for (const std::string& line : ListLines(check.devices, DriverName(runtime))) {
                attached += "\n  " + line;
            }
            return ending.Fail("device not found", ExitDeviceNotFound,
                               "device not found: no FTDI device with the serial number \"" +
                                   serial + "\" is attached. Attached:" + attached);
        }
        case ChoiceCheck::Verdict::SerialInUse:
            return ending.Fail("failed", ExitFailed,
                               "the interface with the serial number \"" + serial +
                                   "\" is in use by another program; it was not opened",
                               "wait for the other program, or close it");
        // This is the only verdict that continues to the refusal below.
        case ChoiceCheck::Verdict::SeveralInterfaces:
            break;
    }
    // The refusal lines are joined with newlines, with none before the first.
    std::string text;
    for (const std::string& line : RefusalLines(check.candidates, command)) {
        text += (text.empty() ? "" : "\n") + line;
    }
    std::fprintf(stderr, "%s: %s\n", Program, text.c_str());  // it says how to choose
    // Done is used instead of Fail because Fail would also print AdviceChoose in text mode, and
    // the refusal already says how to choose; JSON mode still carries the advice.
    return ending.Done("several interfaces", ExitSeveralInterfaces, text, AdviceChoose);
}

// Each check line is printed as text or as a JSON object of type "check". Any failed verdict ends
// with ExitDoctorProblem.
int Doctor(Runtime& runtime, const Ending& ending) {
    const DoctorVerdict verdict = RunDoctor(DoctorSetup{
        runtime.Driver(), DriverName(runtime), runtime.Server(), SystemSockets(),
        ProcessLog().FilePath(), runtime.Channel().serial, runtime.DriverLibraryMissing()});
    std::string advice;
    for (const auto& line : verdict.lines) {
        if (ending.Json()) {
            PrintJsonLine(stdout, "{\"type\":\"check\",\"text\":" + logread::JsonText(line) + "}");
        } else {
            std::printf("%s\n", line.c_str());
        }
        // Only the first line containing "next: " supplies the advice. For example, "driver:
        // missing; next: install it" gives the advice "install it", since 6 is the length of
        // "next: ".
        if (const auto next = line.find("next: "); advice.empty() && next != std::string::npos) {
            advice = line.substr(next + 6);
        }
    }
    return verdict.Ok() ? ending.Done("success", ExitSuccess)
                        : ending.Done("doctor found a problem", ExitDoctorProblem,
                                      "the doctor found a problem", advice);
}

int RunProcedure(Runtime& runtime, RunKind kind, bool quiet, const Ending& ending) {
    for (const std::string& line : runtime.ReplayIntro()) {
        // In JSON mode the replay's lines go to stderr, so stdout carries only JSON lines.
        std::fprintf(ending.Json() ? stderr : stdout, "%s\n", line.c_str());
    }
    WriteLog(StartLineText(VersionText));
    // A rehearsal says so, once, on stderr and in the log.
    if (const Rehearsal rehearsal = RehearsalOf(runtime); rehearsal != Rehearsal::None) {
        std::fprintf(stderr, "%s: %s\n", Program, RehearsalNotice(rehearsal).c_str());
        WriteLog(RehearsalLogLine(rehearsal));
    }
    const int columns = TerminalColumns(STDOUT_FILENO);
    ConsoleWindow console(stdout, ConsoleStyle{columns, STDOUT_FILENO, quiet});
    // Both windows are built, but only one is used. The same object also observes the blocks, so
    // progress reports reach the window that draws them.
    JsonWindow json(stdout, SystemClock());
    UpdateWindow& window = ending.Json() ? static_cast<UpdateWindow&>(json) : console;
    ProcedureContext context = runtime.Context();
    context.blocks = ending.Json() ? static_cast<BlockObserver*>(&json) : &console;
    const bool update = kind == RunKind::Update;
    // An update holds the stop, so the block in flight can finish; reading the device info stops
    // at once. The returned object is stored in the context for the procedure to poll.
    context.stop = &AcceptStopRequests(update ? StopMode::Held : StopMode::Immediate, StopMessages);

    const RunOutcome outcome =
        update ? UpdateThread(window, context) : DeviceInfoThread(window, context);
    if (!ending.Json()) {
        // Only text mode has a console bar to close. It closes as successful for a full success
        // and for an update of the st part alone.
        console.Finish(outcome.result == RunResult::Success ||
                       outcome.result == RunResult::StOnlyUpdated);
    }
    runtime.LogSimulatedInterface();

    // The reason is worded before the replay check because the switch below uses it too.
    const std::string reason = FailureText(outcome, kind, runtime.Server());
    if (runtime.Replaying()) {
        // A replay that left its recording has failed, whatever the procedure made of it.
        std::fprintf(ending.Json() ? stderr : stdout, "%s\n", runtime.ReplayVerdictText().c_str());
        // A replay that strayed from its recording overrides every outcome, including a success.
        if (!runtime.ReplayProblem().empty()) {
            return ending.Fail("failed", ExitFailed, runtime.ReplayProblem());
        }
    }
    switch (outcome.result) {
        case RunResult::Success:
            return ending.Done("success", ExitSuccess);
        case RunResult::StOnlyUpdated:
            return ending.Fail("st only", ExitStOnly, reason,
                               "run the update again to update the j2534 part");
        // This reason is a fixed text rather than FailureText's, and the hint also considers
        // whether the driver library is missing.
        case RunResult::DeviceNotFound:
            return ending.Fail(
                "device not found", ExitDeviceNotFound, "device not found.",
                "Hint: " + DeviceNotFoundAdvice(context.driver, runtime.DriverLibraryMissing()));
        case RunResult::Interrupted:
            return ending.Fail("interrupted", ExitInterrupted, reason,
                               "run the update again when the interface can stay connected");
        case RunResult::Failed:
            // Failed, like any other result that does not return above, ends with the generic
            // failure and points to the log.
            break;
    }
    return ending.Fail("failed", ExitFailed, reason, AdviceLog);
}

}  // namespace

int main(int argc, char** argv) {
    // The locale comes from the environment, so that conversions such as ToUtf8 follow the user's
    // settings.
    std::setlocale(LC_ALL, "");
    IgnoreBrokenPipe();  // a closed stdout only fails the writes; it never ends a run
    // The path is computed before dispatch because both `log` and the general help use it.
    const std::string logPath = ToUtf8(ProcessLog().FilePath());
    // `log` reads the log and touches nothing else.
    if (argc >= 2 && std::strcmp(argv[1], "log") == 0) {
        // Everything after `log` is handed over unparsed, so the options above do not apply to it.
        return RunLogCommand(std::vector<std::string>(argv + 2, argv + argc), logPath, stdout,
                             stderr);
    }

    const CommandLine line = ParseCommandLine(argc, argv, Options);
    // The parser records --json even on a line with an error, so a usage error is JSON too.
    const Ending ending(line.Has("json"));
    // This check comes before the loop over options, so a bad line never reaches the runtime.
    if (!line.error.empty()) {
        return ending.Usage(line.error);
    }
    RuntimeOptions options;
    bool quiet = false;
    std::optional<std::string> logFile;
    for (const ParsedOption& option : line.options) {
        // The runtime and replay layers take their options first; only quiet and log are left for
        // this loop. Json, help and version are read later through line.Has.
        if (TakeRuntimeOption(option, options) || TakeReplayOption(option, options)) {
            continue;
        }
        if (option.name == "quiet") {
            quiet = true;
        } else if (option.name == "log") {
            logFile = option.value;
        }
    }

    // The commands, each with what it runs.
    const std::string command = line.operands.empty() ? "" : line.operands[0];
    // Both `help update` and `update --help` show the help for update. `help` alone, or --help
    // with no command, shows the general help.
    if (command == "help" || line.Has("help")) {
        const std::string topic =
            command == "help" ? (line.operands.size() > 1 ? line.operands[1] : "") : command;
        if (topic.empty()) {
            PrintGeneralHelp(stdout, logPath);
        } else if (IsCommand(topic)) {
            PrintCommandHelp(stdout, topic);
        } else {
            const std::string closest = ClosestCommand(topic);
            return ending.Usage("unknown command '" + topic + "'" +
                                (closest.empty() ? "" : "; did you mean '" + closest + "'?"));
        }
        return ExitSuccess;
    }
    // --version is checked only after help, so `--help --version` prints the help.
    if (line.Has("version")) {
        std::printf("%s %s\n%s\n", Program, ToUtf8(VersionText).c_str(), BuildServerText().c_str());
        return ExitSuccess;
    }
    const bool known = IsCommand(command);
    // The messages are tried in order: no command, an unknown command (with the closest match when
    // there is one), then an extra operand, as in `update now`.
    if (!known || line.operands.size() > 1) {
        const std::string closest = ClosestCommand(command);
        const std::string message =
            command.empty() ? "give a command: update, info, doctor, list, log or help"
            : !known        ? "unknown command '" + command + "'" +
                           (closest.empty() ? "" : "; did you mean '" + closest + "'?")
                     : "unexpected argument '" + line.operands[1] + "'";
        return ending.Usage(message);
    }
    // `log` reaches this point only when it is not the first argument, as in `--json log`.
    if (command == "log") {
        return ending.Usage("give `log` first: zolt-update-cli log [FILE] [--last | N]");
    }
    // The log file is switched before the runtime is created, so everything the runtime writes
    // goes to the chosen file.
    if (logFile) {
        ProcessLog().SetFile(FromUtf8(*logFile));
    }

    DeferStopRequests();  // until the procedure runs, and for the threads started meanwhile
    std::string error;
    auto runtime = Runtime::Create(options, error);
    if (!runtime) {
        // A runtime that cannot be created, for example because its options conflict, ends as a
        // usage error.
        return ending.Usage(error);
    }
    // Listing comes before the choice check, because listing needs no single interface.
    if (command == "list") {
        return List(*runtime, ending);
    }
    if (const auto refused = CheckChoice(*runtime, command, ending)) {
        return *refused;
    }
    if (command == "doctor") {
        // The doctor takes stop requests at once; it has no block to protect.
        AcceptStopRequests(StopMode::Immediate, StopMessages);
        return Doctor(*runtime, ending);
    }
    // Every remaining command runs a procedure: `update` runs the update, and any other runs the
    // device-info procedure.
    return RunProcedure(*runtime, command == "update" ? RunKind::Update : RunKind::DeviceInfo,
                        quiet, ending);
}
