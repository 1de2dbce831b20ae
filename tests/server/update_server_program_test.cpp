// The program zolt-update-server, run as a separate process: its help, its answers to each
// request code, its report of what it received and answered, and its stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "doubles/child_process.h"
#include "doubles/fixed_system.h"
#include "server/exchange_records.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_support.h"

namespace zolt {
namespace {

// zolt-update-server with `args`, its standard output on a pipe.
class Program {
  public:
    explicit Program(std::vector<std::string> args) {
        args.insert(args.begin(), ZOLT_UPDATE_SERVER_PROGRAM);
        child_.Start(args);
    }

    bool Running() const { return child_.Running(); }

    // Output until `text` appears, the program closes its output, or `ms` pass.
    std::string ReadUntil(const std::string& text, int ms = 5000) {
        return child_.ReadUntil(text, ms);
    }

    // The exit status after `signal` (0: none sent), or -1 when it did not end within `ms`.
    int Wait(int signal, int ms = 5000) {
        if (signal != 0) {
            child_.Signal(signal);
        }
        return child_.Wait(ms);
    }

  private:
    doubles::ChildProcess child_;
};

TEST(UpdateServerProgram, HelpExplainsTheOptions) {
    Program help({"--help"});
    ASSERT_TRUE(help.Running());
    const std::string text = help.ReadUntil("--version ");
    EXPECT_EQ(help.Wait(0), 0);
    for (const char* option :
         {"--address", "--port", "--blocks", "--block-size", "--st", "--j2534", "--info-no-zero",
          "--break-off", "--break-off-times", "--silent", "--close-without-answer",
          "--wrong-total-length", "--too-short", "--broken-length-table", "--count-above-40000",
          "--length-above-1100", "--oversize", "SIGTERM"}) {
        EXPECT_NE(text.find(option), std::string::npos) << option;
    }
    Program wrong({"--no-such-option"});
    EXPECT_EQ(wrong.Wait(0), 64);
}

TEST(UpdateServerProgram, AnswersEachRequestCodeAndStopsOnSigterm) {
    testing::ScopedTestLog log;
    Program server({"--port", "0", "--blocks", "5", "--block-size", "200"});
    ASSERT_TRUE(server.Running());
    const std::string banner = server.ReadUntil("\n");
    const auto colon = banner.find("127.0.0.1:");
    ASSERT_NE(colon, std::string::npos) << banner;
    const auto port = static_cast<uint16_t>(std::stoi(banner.substr(colon + 10)));

    doubles::FixedSystem name(WideText(u"PC1"));
    for (const uint8_t code : {uint8_t{0x04}, uint8_t{0x01}, uint8_t{0x02}}) {
        SCOPED_TRACE(static_cast<int>(code));
        RecordList request(RecordList::RequestSlots, RecordList::RequestSlotCapacity);
        RecordList reply(RecordList::ReplySlots, RecordList::ReplySlotCapacity);
        request.Slot(0)[0] = 0x0A;
        request.Slot(0)[1] = code;
        request.lengths[0] = 2;
        EXPECT_EQ(ExchangeRecords(request, 1, reply, testing::Loopback(port), name), 0);
        EXPECT_EQ(reply.count, code == 0x04 ? 1 : 5);
        if (code != 0x04) {
            EXPECT_EQ(reply.lengths[4], 200);
        }
    }
    const std::string report = server.ReadUntil("transaction 3: answered");
    EXPECT_NE(report.find("transaction 1: received 43 bytes, 3 records, resume offset 0, "
                          "request code 0x04"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("request code 0x02"), std::string::npos) << report;
    EXPECT_EQ(server.Wait(SIGTERM), 0);
}

}  // namespace
}  // namespace zolt
