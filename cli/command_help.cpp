/*
 * Keeps one constant table of the console commands and reads it for every kind of help: exact
 * lookup by name, the candidate names handed to ClosestName for a mistyped command, the general
 * help that prints each entry's name and summary in table order, and one command's page built from
 * all five of its texts. Nothing is kept between calls, since each function walks the table anew.
 */
#include "cli/command_help.h"

#include <vector>

#include "frontend/options.h"
#include "frontend/runtime.h"

namespace zolt {
namespace {

// One row per command. The summary is written lower-case and without a full stop, because the
// general help prints it as is while the command help capitalises it and adds the stop.
struct CommandText {
    const char* name;
    const char* summary;
    const char* usage;
    const char* options;  // beyond the common ones
    const char* examples;
};

// Shared by update and info, and printed once more in the general help's Options block, so a
// change here shows in all three places.
constexpr char RunOptions[] =
    "  --log FILE            write the diagnostic log to FILE instead\n"
    "  --json                one JSON object a line on stdout (docs/json.md)\n"
    "  -q, --quiet           print only the result\n";

// The order here is the order of the general help's command list and of the names ClosestName
// compares.
constexpr CommandText Commands[] = {
    {"update", "update the firmware of both parts of the interface",
     "zolt-update-cli [OPTIONS] update", RunOptions,
     "  zolt-update-cli update\n"
     "  zolt-update-cli --serial FT5XK2AB --latency-timer 1 update\n"
     "  zolt-update-cli --serial A --log a.bin update & zolt-update-cli --serial B --log b.bin "
     "update\n"
     "  zolt-update-cli --simulate --json update\n"},
    {"info", "show what the update server knows of the interface", "zolt-update-cli [OPTIONS] info",
     RunOptions,
     "  zolt-update-cli info\n"
     "  zolt-update-cli --serial FT5XK2AB info\n"
     "  zolt-update-cli --simulate --server 127.0.0.1:4006 info\n"},
    {"doctor", "check the set-up (driver, device, permissions, server, log)",
     "zolt-update-cli [OPTIONS] doctor",
     "  --json                one JSON object a line on stdout (docs/json.md)\n",
     "  zolt-update-cli doctor\n"
     "  zolt-update-cli --serial FT5XK2AB doctor\n"
     "  zolt-update-cli --simulate --simulated-interfaces 2 doctor\n"},
    {"list", "list the attached FTDI devices, their serial numbers and places",
     "zolt-update-cli [OPTIONS] list",
     "  --json                one JSON object a line on stdout (docs/json.md)\n",
     "  zolt-update-cli list\n"
     "  zolt-update-cli list --json\n"
     "  zolt-update-cli --simulate --simulated-interfaces 2 list\n"},
    {"log", "explain the diagnostic log, run by run",
     "zolt-update-cli log [FILE] [--last | N] [--json]",
     "  --last                the last run in detail\n"
     "  N                     run N in detail\n"
     "  --json                the same as JSON\n",
     "  zolt-update-cli log\n"
     "  zolt-update-cli log --last\n"
     "  zolt-update-cli log log.bin 3 --json\n"},
    {"help", "show the help, or one command's", "zolt-update-cli help [COMMAND]", "",
     "  zolt-update-cli help update\n"},
};

// Exact, case-sensitive match; any name not in the table, the empty one included, gives null.
const CommandText* Find(const std::string& name) {
    for (const CommandText& command : Commands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

}  // namespace

bool IsCommand(const std::string& name) {
    return Find(name) != nullptr;
}

// The candidates are the table's names, in table order.
std::string ClosestCommand(const std::string& given) {
    std::vector<std::string> names;
    for (const CommandText& command : Commands) {
        names.emplace_back(command.name);
    }
    return ClosestName(given, names);
}

void PrintGeneralHelp(std::FILE* out, const std::string& logPath) {
    std::fprintf(out,
                 "Usage: zolt-update-cli [OPTIONS] COMMAND\n"
                 "\n"
                 "Identifies the connected interface and updates its firmware.\n"
                 "\n"
                 "Commands:\n");
    for (const CommandText& command : Commands) {
        std::fprintf(out, "  %-20s  %s\n", command.name, command.summary);
    }
    // The exit statuses listed here restate the Exit constants of cli/command_help.h and must be
    // kept in step with them by hand; the four option blocks print in the order the arguments
    // give.
    std::fprintf(out,
                 "`zolt-update-cli help COMMAND` or `COMMAND --help` shows a command's options "
                 "and examples.\n"
                 "\n"
                 "Options:\n"
                 "%s"
                 "%s"
                 "%s"
                 "%s"
                 "\n"
                 "Exit status:\n"
                 "  0    success\n"
                 "  1    the update or the information request failed (the reason on stderr)\n"
                 "  2    device not found\n"
                 "  3    doctor found a problem\n"
                 "  4    only the st part was updated; the j2534 part was not\n"
                 "  5    several interfaces are attached and none was chosen: nothing was\n"
                 "       touched; choose one with --serial\n"
                 "  64   bad usage\n"
                 "  130  interrupted (SIGINT, SIGTERM or SIGHUP): during an update the block in\n"
                 "       flight is finished first; a second signal stops at once\n"
                 "\n"
                 "Log: every transfer and server step goes to %s\n",
                 RuntimeOptionsHelp, RuntimeReplayHelp, RunOptions, CommonOptionsHelp,
                 logPath.c_str());
}

void PrintCommandHelp(std::FILE* out, const std::string& name) {
    const CommandText* command = Find(name);
    if (command == nullptr) {
        return;
    }
    // Capitalises by ASCII arithmetic, so every summary must start with a lower-case letter a to
    // z: "update the firmware of both parts of the interface" prints as "Update the firmware of
    // both parts of the interface."
    std::fprintf(out, "Usage: %s\n\n%s%s.\n", command->usage,
                 std::string(1, static_cast<char>(command->summary[0] - 'a' + 'A')).c_str(),
                 command->summary + 1);
    // The help command's options text is empty, so its page gets no Options heading.
    if (command->options[0] != '\0') {
        std::fprintf(out, "\nOptions:\n%s", command->options);
    }
    // The runtime options follow the command's own options without a heading of their own; log and
    // help leave them out.
    if (name != "log" && name != "help") {
        std::fprintf(out, "%s", RuntimeOptionsHelp);
    }
    std::fprintf(out, "\nExamples:\n%s", command->examples);
}

}  // namespace zolt
