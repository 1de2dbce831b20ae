// zolt-update-cli run as a process: exit codes, what it prints where, and how it takes signals
// and a closed output. Each test runs a copy of the program in a directory of its own, so that
// its log lands there.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "doubles/child_process.h"
#include "sim/server/reference_server.h"
#include "tests/support/test_support.h"

namespace zolt {
namespace {

// The program copied into a directory of its own, run with stdout on a pipe and stderr in a file.
class Cli {
  public:
    // Copies the program into this object's own temporary directory, so each Cli has its own
    // working directory and default log. The copy is made once per Cli, and later Start() calls
    // reuse it.
    Cli() {
        program_ = dir_.path() / "zolt-update-cli";
        std::filesystem::copy_file(ZOLT_CLI_PATH, program_);
    }

    // Splits `arguments` on whitespace, so no single argument can contain a space. An empty string
    // starts the program with no arguments at all, which the "" case below expects to end with 64.
    void Start(const std::string& arguments) {
        std::vector<std::string> args{program_.string()};
        std::istringstream words(arguments);
        for (std::string word; words >> word;) {
            args.push_back(word);
        }
        // The working directory is the copy's directory, and stderr goes to the file "stderr"
        // beside it, which Errors() reads back. An ASSERT here ends only Start() on failure, not
        // the calling test.
        ASSERT_TRUE(child_.Start(args, {.workingDirectory = dir_.path().string(),
                                        .errorFile = (dir_.path() / "stderr").string()}));
    }

    // Standard output until `text` appears, the output ends, or `ms` pass.
    const std::string& ReadUntil(const std::string& text, int ms = 20'000) {
        // Returns a reference to the output gathered so far. A caller wraps this in Contains() to
        // tell whether `text` really appeared or the wait ended first.
        return child_.ReadUntil(text, ms);
    }
    // The reader goes away, as `| head -3` does.
    void CloseOutput() { child_.CloseOutput(); }
    // Used by the signal tests below. Each call delivers one signal to the running copy.
    void Signal(int signal) { child_.Signal(signal); }
    // The exit status, or -1 when the program did not end within `ms`.
    int Wait(int ms = 30'000) { return child_.Wait(ms); }

    // Reads the stderr file fresh on each call, so it reflects whatever the last run left there.
    std::string Errors() const { return testing::ReadFile(dir_.path() / "stderr"); }
    // The program's own directory, also its working directory.
    const std::filesystem::path& Dir() const { return dir_.path(); }
    // log.bin in the program's own directory, where the program logs when no --log is given; the
    // parallel test below relies on that name being absent.
    std::string Log() const { return testing::ReadFile(dir_.path() / "log.bin"); }
    // The stdout the child process captured through the pipe.
    const std::string& Output() const { return child_.Output(); }

  private:
    // Holds the directory for this object's lifetime; the copied program, "stderr" and log.bin all
    // live in it.
    testing::TempDir dir_;
    std::filesystem::path program_;
    // Declared after `dir_`, so it is destroyed before the directory is.
    doubles::ChildProcess child_;
};

// A substring test: expected texts are fragments of the output, never whole outputs.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each case names arguments, an exit code and fragments expected on stdout and on stderr. The exit
// codes seen are 0 success, 1 failure, 2 unknown serial number, 3 doctor not ready, 5 several
// interfaces and 64 wrong usage.
TEST(CliProgram, ExitCodesAndWhatGoesWhere) {
    sim::ReferenceServerOptions empty;
    // The server answers every request with these fixed 13 bytes, which the comment calls no
    // records. Against it "info" fails with 1, while "doctor" still reports ready.
    empty.fixedReply = std::vector<uint8_t>{13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // no records
    sim::ReferenceServer refusing(empty);
    ASSERT_TRUE(refusing.Start());
    // A prefix that later cases extend with a command, pointing the simulated run at the local
    // server.
    const std::string noRecords =
        "--simulate --server 127.0.0.1:" + std::to_string(refusing.Port());

    // `out` fragments must appear in stdout and `err` fragments in stderr. An empty list checks
    // nothing on that stream.
    struct Case {
        std::string arguments;
        int exitCode;
        std::vector<std::string> out;
        std::vector<std::string> err;
    };
    const Case cases[] = {
        {"--simulate info",
         0,
         {"Get device info...\n", "Device information:\n", "Chip ID: 5354"},
         {}},
        {noRecords + " info", 1, {"Get device info failed.\n"}, {"sent no device information"}},
        {noRecords + " doctor", 0, {"Verdict: ready to update"}, {}},
        {"--simulate --server 127.0.0.1:1 doctor",
         3,
         {"Windows Sockets error 10061, connection refused", "Verdict: not ready"},
         {}},
        {"--simulate --server 127.0.0.1:1 info",
         1,
         {"Get device info failed.\n"},
         {"the update server 127.0.0.1:1 refused the connection (Windows Sockets error 10061"}},
        {"--simulate --server update.zolt-update.invalid info",
         1,
         {},
         {"this build names no update server (update.zolt-update.invalid): use --server"}},
        {"frobnicate", 64, {}, {"unknown command 'frobnicate' (see --help)"}},
        {"", 64, {}, {"give a command: update, info, doctor, list, log or help"}},
        {"updte", 64, {}, {"unknown command 'updte'; did you mean 'update'?"}},
        {"--seral X info", 64, {}, {"unknown option '--seral'; did you mean '--serial'?"}},
        {"--latency-timer 256 info", 64, {}, {"--latency-timer \"256\": give the milliseconds"}},
        {"help update",
         0,
         {"Usage: zolt-update-cli [OPTIONS] update", "--latency-timer MS", "Examples:\n"},
         {}},
        {"update --help", 0, {"Usage: zolt-update-cli [OPTIONS] update", "Examples:\n"}, {}},
        {"help lst", 64, {}, {"did you mean 'list'?"}},
        // Two interfaces attached: listed; never guessed between; a serial number chooses.
        {"--simulate --simulated-interfaces 2 list",
         0,
         {"\"ZOLT\"       ZS000001  1-1       yes        available",
          "\"ZOLT\"       ZS000002  1-2       yes        available"},
         {}},
        {"--simulate --simulated-interfaces 2 update",
         5,
         {},
         {"2 interfaces are attached; none was touched. Choose one with --serial:",
          "zolt-update-cli --serial ZS000002 update    # \"ZOLT\" at 1-2"}},
        {"--simulate --simulated-interfaces 2 --serial ZS000003 info",
         2,
         {},
         {"no FTDI device with the serial number \"ZS000003\" is attached", "ZS000002"}},
        {"--simulate --simulated-interfaces 2 --serial ZS000002 info", 0, {"Chip ID: 5354"}, {}},
        {"info extra", 64, {}, {"unexpected argument 'extra'"}},
        {"--server", 64, {}, {"--server needs HOST[:PORT] (see --help)"}},
        {"--server ::1 info", 64, {}, {"IPv4"}},
        {"--server h:70000 info", 64, {}, {"1 to 65535"}},
        {"--version --bogus", 64, {}, {"unknown option '--bogus'"}},
        {"--bogus --version", 64, {}, {"unknown option '--bogus'"}},
        {"-V", 0, {"zolt-update-cli 1.0.6\n"}, {}},
        {"--help",
         0,
         {"doctor", "list", "--replay FILE[:RUN]", "--quiet", "130  interrupted", "5    several",
          "Log: every transfer"},
         {}},
        {"--simulate --quiet info", 0, {"Device information:\n"}, {}},
    };
    // All cases run one after another from the same copy and directory.
    Cli cli;
    for (const auto& c : cases) {
        cli.Start(c.arguments);
        const int code = cli.Wait();
        // The trace is set after Wait(), so it carries the finished output and stderr of this
        // case.
        SCOPED_TRACE(c.arguments + "\nstdout:\n" + cli.Output() + "stderr:\n" + cli.Errors());
        EXPECT_EQ(code, c.exitCode);
        for (const auto& part : c.out) {
            EXPECT_TRUE(Contains(cli.Output(), part)) << part;
        }
        for (const auto& part : c.err) {
            EXPECT_TRUE(Contains(cli.Errors(), part)) << part;
        }
    }
    // The table can only check that text is present. Here the absence of the progress line under
    // --quiet is checked with a separate run.
    cli.Start("--simulate --quiet info");
    cli.Wait();
    EXPECT_FALSE(Contains(cli.Output(), "Get device info..."));
    // A new Cli gives an empty directory, so the log read below holds only this one refused run.
    Cli fresh;
    fresh.Start("--simulate --simulated-interfaces 2 info");
    EXPECT_EQ(fresh.Wait(), 5);
    EXPECT_EQ(fresh.Output(), "") << "the refusal touches nothing and prints only on stderr";
    // No "reset" in the log shows the refusal sent nothing to either interface.
    EXPECT_FALSE(Contains(fresh.Log(), "reset")) << fresh.Log();
}

// The keys of a flat JSON object, in order; empty when the line is not one.
std::vector<std::string> Keys(const std::string& line) {
    // Example: {"type":"status","text":"a,b"} gives type, text. The comma inside the quoted value
    // is skipped because it is read while inString is set.
    std::vector<std::string> keys;
    // Anything not wrapped in braces, such as a plain text line, yields no keys. The test treats
    // that as a line that is not JSON.
    if (line.size() < 2 || line.front() != '{' || line.back() != '}') {
        return keys;
    }
    bool inString = false;
    bool key = true;
    std::string text;
    // Starts after the '{' and stops before the final '}'.
    for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            // Takes the character after a backslash as it is, so an escaped quote does not end the
            // string.
            if (c == '\\') {
                text += line[++i];
            } else if (c == '"') {
                inString = false;
                // A string counts as a key only while `key` is set, which is from the start or a
                // ',' until the next ':'. After that, strings are values.
                if (key) {
                    keys.push_back(text);
                }
            } else {
                text += c;
            }
        } else if (c == '"') {
            inString = true;
            text.clear();
        } else if (c == ':') {
            key = false;
        } else if (c == ',') {
            key = true;
        }
    }
    return keys;
}

// The value text of `key` in a flat JSON line ("12", "\"st\"", "null").
std::string Value(const std::string& line, const std::string& key) {
    // Example: for {"type":"progress","percent":12}, Value(line, "percent") finds "\"percent\":"
    // and returns "12". String values keep their quotes, and a missing key gives "".
    const auto at = line.find("\"" + key + "\":");
    if (at == std::string::npos) {
        return {};
    }
    // Skips the key plus its two quotes and the colon: 3 characters beyond key.size().
    const auto start = at + key.size() + 3;
    return line.substr(start, line.find_first_of(",}", start) - start);
}

// Every line of --json is one object of a documented type with the documented fields, for a
// whole simulated update, a listing and the doctor; the last line is the result.
TEST(CliProgram, JsonLinesCarryTheDocumentedFields) {
    // For each "type" value, the set of keys a line of that type may carry. Every key found must
    // be in its type's set.
    const std::map<std::string, std::set<std::string>> documented = {
        {"status", {"type", "text"}},
        {"info", {"type", "text"}},
        {"progress",
         {"type", "percent", "part", "block", "of", "bytes_per_second", "seconds_left"}},
        {"device", {"type", "description", "serial", "location", "interface", "access", "driver"}},
        {"check", {"type", "text"}},
        {"result", {"type", "outcome", "exit", "reason", "advice"}},
    };
    Cli cli;
    // The list also covers a refused two-interface update and a usage error. That way a result
    // line is checked on failure as well as on success.
    for (const std::string arguments :
         {"--simulate --json update", "--simulate --simulated-interfaces 2 list --json",
          "--simulate --json doctor", "--simulate --simulated-interfaces 2 --json update",
          "--json --bogus"}) {
        SCOPED_TRACE(arguments);
        cli.Start(arguments);
        const int code = cli.Wait();
        std::istringstream lines(cli.Output());
        std::vector<std::string> all;
        for (std::string line; std::getline(lines, line);) {
            all.push_back(line);
        }
        ASSERT_FALSE(all.empty());
        // Counts progress lines that give a time estimate, that is, whose seconds_left is not
        // null.
        int withTimeLeft = 0;
        for (const std::string& line : all) {
            const std::vector<std::string> keys = Keys(line);
            ASSERT_FALSE(keys.empty()) << line;
            // "type" must be the first key of every line.
            EXPECT_EQ(keys[0], "type") << line;
            const std::string type = Value(line, "type");
            // Strips the quotes Value() keeps: "\"status\"" becomes "status" via substr(1, size -
            // 2).
            const auto fields = documented.find(type.substr(1, type.size() - 2));
            ASSERT_NE(fields, documented.end()) << line;
            for (const std::string& k : keys) {
                EXPECT_TRUE(fields->second.count(k)) << k << " in " << line;
            }
            // Progress lines for blocks are recognised by "part". Each must carry all seven
            // documented progress fields, none left out.
            if (Contains(line, "\"part\":")) {
                EXPECT_EQ(keys.size(), 7u) << "all block figures together: " << line;
                withTimeLeft += Value(line, "seconds_left") != "null";
            }
        }
        // The last line must be the result, and its "exit" must equal the process's real exit
        // code.
        EXPECT_EQ(Value(all.back(), "type"), "\"result\"");
        EXPECT_EQ(Value(all.back(), "exit"), std::to_string(code));
        if (arguments == "--simulate --json update") {
            EXPECT_EQ(code, 0);
            // At least 40 block lines must show a time left, since only the first block of each
            // part may have none.
            EXPECT_GE(withTimeLeft, 40) << "each block after the first of each part";
            EXPECT_TRUE(
                Contains(cli.Output(), "{\"type\":\"status\",\"text\":\"Update success\"}"));
        }
    }
}

// One process per interface, each with its serial number and its own log, at the same time:
// both succeed and each log holds only its own run.
TEST(CliProgram, TwoUpdatesInParallelEachWithItsOwnLog) {
    Cli first;
    Cli second;
    // Both logs are put in the first copy's directory. The second copy's default log.bin is simply
    // never created.
    const auto logA = (first.Dir() / "a.bin").string();
    const auto logB = (first.Dir() / "b.bin").string();
    // Both are started before either is waited on, so the two updates run at the same time.
    first.Start("--simulate --simulated-interfaces 2 --serial ZS000001 --log " + logA + " update");
    second.Start("--simulate --simulated-interfaces 2 --serial ZS000002 --log " + logB + " update");
    EXPECT_EQ(first.Wait(), 0) << first.Errors();
    EXPECT_EQ(second.Wait(), 0) << second.Errors();
    const std::string a = testing::ReadFile(logA);
    const std::string b = testing::ReadFile(logB);
    EXPECT_TRUE(Contains(a, "Interface serial number: ZS000001"));
    EXPECT_FALSE(Contains(a, "ZS000002"));
    EXPECT_TRUE(Contains(b, "Interface serial number: ZS000002"));
    EXPECT_FALSE(Contains(b, "ZS000001"));
    for (const std::string* log : {&a, &b}) {
        // Every '\n' must come with a '\r', meaning every line of the log ends in CRLF.
        EXPECT_EQ(std::count(log->begin(), log->end(), '\n'),
                  std::count(log->begin(), log->end(), '\r'));
        const std::string start = "ZOLT Update 1.0.6 start";
        EXPECT_NE(log->find(start), std::string::npos);
        // find and rfind agree only when the start line occurs exactly once.
        EXPECT_EQ(log->find(start), log->rfind(start)) << "one run";
    }
    EXPECT_FALSE(std::filesystem::exists(first.Dir() / "log.bin")) << "--log replaces it";
}

// The log's summary of what the simulated interface received, for example
// "Simulated interface: 9 st blocks, 0 j2534 blocks, 0 bytes of an unfinished frame".
std::string Summary(const std::string& log) {
    // Uses rfind, so the last summary in the log is returned. The line is cut at its '\r'; with no
    // summary the result is "".
    const auto at = log.rfind("Simulated interface: ");
    return at == std::string::npos ? "" : log.substr(at, log.find('\r', at) - at);
}

// A "Device Info" run whose server refused the connection, as the program logged it.
const char RefusedRun[] =
    "[2026-12-11 14:11:57:520|    -   ]ZOLT Update 1.0.6 start\r\n"
    "[2026-12-11 14:11:57:521|0.000394]---------------------------  reset 1A\r\n"
    "[2026-12-11 14:11:57:524|0.003272]open 1.\r\n"
    "[2026-12-11 14:11:57:524|0.000020]open 2.\r\n"
    "[2026-12-11 14:11:57:524|0.000020]Write :  03 00 1A\r\n"
    "[2026-12-11 14:11:57:552|0.027893]Read  :  07 00 02 00 1A 00 1F\r\n"
    "[2026-12-11 14:11:57:552|0.000043]Write :  03 00 1A\r\n"
    "[2026-12-11 14:11:57:573|0.020902]Read  :  07 00 02 00 1A 00 1F\r\n"
    "[2026-12-11 14:11:57:573|0.000041]Write :  06 00 01 00 D1 D6\r\n"
    "[2026-12-11 14:11:57:574|0.000957]Read  :  0F 00 0A 00 D1\r\n"
    "[2026-12-11 14:11:57:575|0.001000]Read  :  00 53 54 32 30 19 07 21 01 EF\r\n"
    "[2026-12-11 14:11:57:575|0.000018]Write :  06 00 01 00 BE B9\r\n"
    "[2026-12-11 14:11:57:588|0.013266]Read  :  37 00 32 00 BE\r\n"
    "[2026-12-11 14:11:57:588|0.000134]Read  :  00 5A 4F 4C 54 20 73 74 20 66 69 72 6D 77 61 72 65 "
    "20 32 2E 34 2E 31 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 B7\r\n"
    "[2026-12-11 14:11:57:588|0.000014]---------------------------  reset 00\r\n"
    "[2026-12-11 14:11:57:592|0.003848]Write :  03 00 00\r\n"
    "[2026-12-11 14:11:57:592|0.000032]Write :  03 00 00\r\n"
    "[2026-12-11 14:11:57:620|0.027858]Read  :  07 00 02 00 00 00 05\r\n"
    "[2026-12-11 14:11:57:621|0.000781]Host ip : 127.0.0.1\r\n"
    "[2026-12-11 14:11:57:621|0.000096]Socket connect failed with error: 10061\r\n";

// Writes a recorded log and a file that is not a log, then checks "log" reading and "--replay".
// Each case's expected lines may appear on either stdout or stderr.
TEST(CliProgram, LogExplainsAndReplays) {
    Cli cli;
    // Opens in binary mode so the CRLF line ends of the recording are written unchanged.
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream out(cli.Dir() / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    write("refused.bin", RefusedRun);
    // A byte string with embedded zero bytes, standing for a file that is not a log of this
    // program.
    static const char elf[] =
        "\x7f"
        "ELF\x02\x01\x01\x00\x00\x00\xff\xfe";
    // The length is given explicitly, minus the terminating zero, because building from the bare
    // pointer would stop at the first embedded zero.
    write("foreign.bin", std::string(elf, sizeof elf - 1));

    struct Case {
        std::string arguments;
        int exitCode;
        std::vector<std::string> lines;  // on stdout or stderr
    };
    // A run number past the end, a foreign file or a missing file gives 1. A bad argument, or
    // --replay without --simulate, gives 64.
    const Case cases[] = {
        {"log refused.bin",
         0,
         {"#1  2026-12-11 14:11  Device Info  failed: update server refused the connection "
          "(Windows Sockets 10061)\n"}},
        {"log refused.bin --last",
         0,
         {"Run 1: Device Info, failed\n", "failed at           asking the update server\n",
          "\"ZOLT st firmware 2.4.1\"", "reset 00            answered"}},
        {"log refused.bin 1 --json", 0, {"\"outcome\":\"failed\"", "\"socket_error\":10061"}},
        {"log refused.bin 2", 1, {"holds 1 runs, not run 2"}},
        {"log foreign.bin", 1, {"not a log of this program"}},
        {"log missing.bin", 1, {"cannot read missing.bin"}},
        {"log refused.bin --frobnicate", 64, {"unknown argument"}},
        {"--simulate --replay refused.bin:1 info",
         1,
         {"recorded: #1  2026-12-11 14:11  Device Info  failed", "Get device info failed.\n",
          "Replay: the program followed the recording to its end (6 writes, 1 server "
          "transactions)"}},
        {"--replay refused.bin info", 64, {"--replay goes with --simulate"}},
        {"--simulate --replay refused.bin:4 info", 64, {"holds 1 runs, not run 4"}},
    };
    for (const auto& c : cases) {
        cli.Start(c.arguments);
        const int code = cli.Wait();
        // stdout and stderr are joined, since a case's lines may be on either.
        const std::string all = cli.Output() + cli.Errors();
        SCOPED_TRACE(c.arguments + "\n" + all);
        EXPECT_EQ(code, c.exitCode);
        for (const auto& line : c.lines) {
            EXPECT_TRUE(Contains(all, line)) << line;
        }
    }
}

TEST(CliProgram, ASignalDuringAnUpdateFinishesTheBlockInFlightThenStops) {
    // Each signal gets its own Cli and directory, so each log holds only that signal's run.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Cli cli;
        cli.Start("--simulate update");
        // Waits for 30% so the signal lands while blocks are being sent. If the output ends first,
        // the test stops.
        ASSERT_TRUE(Contains(cli.ReadUntil("Progress: 30%"), "Progress: 30%")) << cli.Output();
        cli.Signal(signal);
        // 130 is the exit code for an interrupted run.
        EXPECT_EQ(cli.Wait(), 130);
        const std::string log = cli.Log();
        SCOPED_TRACE(cli.Output() + cli.Errors());
        EXPECT_TRUE(Contains(log, "]Update interrupted: stopping after block "));
        const std::string summary = Summary(log);
        EXPECT_TRUE(Contains(summary, " st blocks, 0 j2534 blocks, 0 bytes of an unfinished frame"))
            << summary;
        // The st block count must fall short of 24, showing the update stopped before sending
        // every block.
        EXPECT_FALSE(Contains(summary, ": 24 st blocks")) << summary;  // it did stop early
        EXPECT_TRUE(Contains(log, "---------------------------  reset 00"));
        EXPECT_TRUE(Contains(cli.Output(), "Update failed.\n"));
        EXPECT_TRUE(Contains(cli.Errors(), "may hold incomplete firmware and need the update"));
    }
}

// Two signals during an update, and then one signal while waiting for a server that never answers,
// must each end the program at once.
TEST(CliProgram, ASecondSignalOrOneDuringDeviceInfoStopsAtOnce) {
    Cli cli;
    cli.Start("--simulate update");
    ASSERT_TRUE(Contains(cli.ReadUntil("Progress: 10%"), "Progress: 10%"));
    cli.Signal(SIGINT);
    // The pause keeps the two signals from arriving as one, so the second is really a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // two signals, not one merged
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(), 130);
    // No "Simulated interface:" summary was logged, so the program ended without finishing the
    // run.
    EXPECT_EQ(Summary(cli.Log()), "");  // ended before the run could close

    sim::ReferenceServerOptions silentOptions;
    // This server never answers, so "info" blocks waiting for the server's reply.
    silentOptions.silent = true;
    sim::ReferenceServer silent(silentOptions);
    ASSERT_TRUE(silent.Start());
    cli.Start("--simulate --server 127.0.0.1:" + std::to_string(silent.Port()) + " info");
    ASSERT_TRUE(Contains(cli.ReadUntil("Get device info..."), "Get device info..."));
    // Gives the program time to be inside that wait before the signal arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // waiting for the server
    const auto before = std::chrono::steady_clock::now();
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(), 130);
    // The signal must end the wait within 5 seconds instead of waiting for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

TEST(CliProgram, AClosedOutputNeverEndsTheUpdate) {
    sim::ReferenceServerOptions few;
    // Six blocks of each firmware keep the run short; the summary below expects exactly these
    // counts.
    few.stFirmware = sim::DemoFirmware(sim::RequestStFirmware, 6, 1100);
    few.j2534Firmware = sim::DemoFirmware(sim::RequestJ2534Firmware, 6, 1100);
    sim::ReferenceServer server(few);
    ASSERT_TRUE(server.Start());
    Cli cli;
    cli.Start("--simulate --server 127.0.0.1:" + std::to_string(server.Port()) + " update");
    // Only waits for the update to begin; the output returned is not checked.
    cli.ReadUntil("Progress: 0%");
    // From here on, every line the program prints goes to a pipe that nobody reads.
    cli.CloseOutput();  // as `zolt-update-cli --simulate update | head -3`
    EXPECT_EQ(cli.Wait(), 0);
    // Both counts at six show the update ran to its end despite the closed output.
    EXPECT_EQ(Summary(cli.Log()),
              "Simulated interface: 6 st blocks, 6 j2534 blocks, 0 bytes of an unfinished frame");
    // Nothing on stderr: the closed output raised no complaint.
    EXPECT_EQ(cli.Errors(), "");
}

}  // namespace
}  // namespace zolt
