// The console program's commands and their help: `help [COMMAND]`, `COMMAND --help`, and the
// closest command for one mistyped.
#pragma once

#include <cstdio>
#include <string>

namespace zolt {

// Exit statuses of zolt-update-cli.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitDeviceNotFound = 2;
inline constexpr int ExitDoctorProblem = 3;
inline constexpr int ExitStOnly = 4;
inline constexpr int ExitSeveralInterfaces = 5;
inline constexpr int ExitInterrupted = 130;

// True for update, info, doctor, list, log and help.
bool IsCommand(const std::string& name);
// The command closest to a mistyped one; empty when none is close.
std::string ClosestCommand(const std::string& given);

// The general help, with the log's path.
void PrintGeneralHelp(std::FILE* out, const std::string& logPath);
// One command's usage, options and examples.
void PrintCommandHelp(std::FILE* out, const std::string& command);

}  // namespace zolt
