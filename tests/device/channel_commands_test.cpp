/*
 * Tests the channel's command calls (GetChipId, GetDeviceInfo, the three resets and a firmware
 * block exchange) on a ChannelRig whose simulated interface injects one fault per case.
 * FailureCases lists shared faults with the status, virtual-time span and DeviceStep each must
 * produce, and each command test adds an accepted case. Buffers are prefilled with Untouched so a
 * test can tell exactly which bytes a call wrote. LastCause is checked for the step, command name,
 * status and kept payload of the last failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <sstream>

#include "protocol/device_frame.h"
#include "tests/device/channel_rig.h"

namespace zolt {
namespace {

using sim::Fault;
using sim::Request;
using sim::SimulatedInterfaceOptions;
using testing::ChannelRig;
using testing::WithFault;

// Fill byte for destinations; any byte still equal to it was not written by the call under test.
constexpr uint8_t Untouched = 0xAB;

struct CommandCase {
    const char* name;
    SimulatedInterfaceOptions options;
    uint32_t status;
    // Bounds on the elapsed virtual milliseconds of the call.
    uint32_t minMs, maxMs;
    DeviceStep step;  // where the channel's cause puts the failure
};

// The same seven faults for any request kind; only the silent case takes long, between 22,000 and
// 22,030 ms, while the rest fail within 10 ms.
std::vector<CommandCase> FailureCases(Request on) {
    SimulatedInterfaceOptions unplugged;
    unplugged.unplugBeforeTransfer = 1;
    // A payload running past the frame is caught while the reply is read, so its step is Reply;
    // the other malformed replies arrive whole and fail at Check, and an unplug before the first
    // transfer fails at Send.
    return {
        {"wrong command code", WithFault(Fault::WrongCommandCode, on), DEVICE_COMMAND_FAILED, 0, 10,
         DeviceStep::Check},
        {"non-zero result byte", WithFault(Fault::WrongResultByte, on), DEVICE_COMMAND_FAILED, 0,
         10, DeviceStep::Check},
        {"payload one byte short", WithFault(Fault::ShortPayload, on), DEVICE_COMMAND_FAILED, 0, 10,
         DeviceStep::Check},
        {"payload past the frame", WithFault(Fault::PayloadPastFrame, on), DEVICE_COMMAND_FAILED, 0,
         10, DeviceStep::Reply},
        {"4-byte frame", WithFault(Fault::ShortFrame, on), DEVICE_COMMAND_FAILED, 0, 10,
         DeviceStep::Check},
        {"silent", WithFault(Fault::Silent, on), DEVICE_COMMAND_FAILED, 22000, 22030,
         DeviceStep::Reply},
        {"unplugged before the request", unplugged, DEVICE_COMMAND_FAILED, 0, 10, DeviceStep::Send},
    };
}

TEST(ChannelGetChipId, AcceptsOnlyAWellFormedReply) {
    auto cases = FailureCases(Request::ChipId);
    cases.push_back({"accepted", {}, 0, 0, 10, DeviceStep::None});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelRig rig(c.options);
        ASSERT_EQ(rig.channel.Open(), 0u);
        // Four bytes beyond the identifier catch a write past ChipIdSize.
        std::array<uint8_t, ChipIdSize + 4> id;
        id.fill(Untouched);
        const uint32_t start = rig.clock.Now();
        EXPECT_EQ(rig.channel.GetChipId(id.data()), c.status);
        EXPECT_EQ(rig.channel.LastCause().step, c.step);
        EXPECT_STREQ(rig.channel.LastCause().command, "GetChipId");
        EXPECT_GE(rig.ElapsedSince(start), c.minMs);
        EXPECT_LE(rig.ElapsedSince(start), c.maxMs);
        // On success the identifier matches the demo St part and the four extra bytes stay
        // untouched; on failure not one byte of the buffer may change.
        if (c.status == 0) {
            const auto expected = sim::DemoIdentity(Part::St).chipId;
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), id.begin()));
            EXPECT_TRUE(std::all_of(id.begin() + ChipIdSize, id.end(),
                                    [](uint8_t b) { return b == Untouched; }));
        } else {
            EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == Untouched; }))
                << "the caller's result is left untouched";
        }
    }
}

TEST(ChannelCommands, TheCauseSaysWhatCameAndWithWhichStatus) {
    // A silent device fails the call, but the kept cause records the underlying read time-out as
    // its status.
    ChannelRig silent(WithFault(Fault::Silent, Request::ChipId));
    ASSERT_EQ(silent.channel.Open(), 0u);
    uint8_t id[ChipIdSize] = {};
    ASSERT_NE(silent.channel.GetChipId(id), 0u);
    EXPECT_EQ(silent.channel.LastCause().status, DEVICE_READ_TIMEOUT);

    ChannelRig wrong(WithFault(Fault::WrongCommandCode, Request::ChipId));
    ASSERT_EQ(wrong.channel.Open(), 0u);
    ASSERT_NE(wrong.channel.GetChipId(id), 0u);
    const DeviceCause& cause = wrong.channel.LastCause();
    // ReplyProblemText explains the payload kept in the cause, so the wrong command code reads
    // back as this exact text.
    EXPECT_EQ(ReplyProblemText(Command::ChipId, cause.payload.data(), cause.length),
              "answer for command 2E instead of D1");

    SimulatedInterfaceOptions gone;
    gone.unplugBeforeTransfer = 1;
    ChannelRig unplugged(gone);
    ASSERT_EQ(unplugged.channel.Open(), 0u);
    EXPECT_EQ(unplugged.channel.Reset1A(), DEVICE_COMMAND_FAILED);
    EXPECT_STREQ(unplugged.channel.LastCause().command, "Reset1A");
    EXPECT_EQ(unplugged.channel.LastCause().step, DeviceStep::Send);  // its second frame
    EXPECT_EQ(unplugged.channel.LastCause().status, FT_IO_ERROR);     // the driver's own
}

TEST(ChannelGetChipId, LogsTheRequestAndTheReply) {
    ChannelRig rig;
    ASSERT_EQ(rig.channel.Open(), 0u);
    uint8_t id[ChipIdSize] = {};
    ASSERT_EQ(rig.channel.GetChipId(id), 0u);
    // Exactly one write line and one read line, the request and the whole reply, with nothing else
    // logged.
    EXPECT_EQ(rig.capture.Lines(), (std::vector<std::string>{
                                       "Write :  06 00 01 00 D1 D6",
                                       "Read  :  0F 00 0A 00 D1 00 53 54 32 30 19 07 21 01 EF",
                                   }));
}

TEST(ChannelGetDeviceInfo, AcceptsOnlyAWellFormedReply) {
    auto cases = FailureCases(Request::DeviceInfo);
    cases.push_back({"accepted", {}, 0, 0, 10, DeviceStep::None});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelRig rig(c.options);
        ASSERT_EQ(rig.channel.Open(), 0u);
        std::array<uint8_t, InfoRecordSize> record;
        record.fill(Untouched);
        EXPECT_EQ(rig.channel.GetDeviceInfo(record.data()), c.status);
        EXPECT_EQ(rig.channel.LastCause().step, c.step);
        // A good record starts with six fixed bytes followed by the demo St information bytes, and
        // stops short of InfoRecordFilled's end.
        if (c.status == 0) {
            const auto info = sim::DemoIdentity(Part::St).info;
            const uint8_t head[] = {0x3B, 0x00, 0x32, 0x00, 0xBE, 0x00};
            EXPECT_TRUE(std::equal(std::begin(head), std::end(head), record.begin()));
            EXPECT_TRUE(std::equal(info.begin(), info.end(), record.begin() + 6));
            EXPECT_TRUE(std::all_of(record.begin() + InfoRecordFilled, record.end(), [](uint8_t b) {
                return b == Untouched;
            })) << "bytes 54 to 60 belong to the caller";
        } else {
            EXPECT_TRUE(std::all_of(record.begin(), record.end(),
                                    [](uint8_t b) { return b == Untouched; }));
        }
    }
}

// Worked numbers: 54 information bytes make a 56-byte payload; its first two bytes land at
// record[4] and record[5], the next 48 at record[6] to record[53], 50 payload bytes in all. The
// last six are dropped, and from InfoRecordFilled on the record keeps its zero start.
TEST(ChannelGetDeviceInfo, KeepsTheFirstFiftyPayloadBytesOfALongerReply) {
    SimulatedInterfaceOptions options;
    options.st.info.resize(54);  // a 56-byte payload
    for (std::size_t i = 0; i < options.st.info.size(); ++i) {
        options.st.info[i] = static_cast<uint8_t>(0x40 + i);
    }
    ChannelRig rig(options);
    ASSERT_EQ(rig.channel.Open(), 0u);
    std::array<uint8_t, InfoRecordSize> record{};
    ASSERT_EQ(rig.channel.GetDeviceInfo(record.data()), 0u);
    EXPECT_EQ(record[4], 0xBE);
    EXPECT_EQ(record[5], 0x00);
    for (std::size_t i = 0; i < 48; ++i) {
        EXPECT_EQ(record[6 + i], 0x40 + i) << i;
    }
    EXPECT_TRUE(std::all_of(record.begin() + InfoRecordFilled, record.end(),
                            [](uint8_t b) { return b == 0; }));
}

// Parses the hex bytes after the first ":  " of a logged transfer line, so "Read  :  07 00 02 00
// 1A 00 1F" gives seven bytes; parsing stops at the first token that is not hex.
std::vector<uint8_t> BytesOfDump(const std::string& line) {
    std::istringstream in(line.substr(line.find(":  ") + 3));
    std::vector<uint8_t> bytes;
    unsigned value = 0;
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

TEST(ChannelCommands, AcceptAReplyWithAWrongCheckByte) {
    uint8_t id[ChipIdSize] = {};
    std::array<uint8_t, InfoRecordSize> record{};
    struct Case {
        const char* name;
        Request on;
        std::function<uint32_t(CCommunicationFT32&)> run;
    };
    // Each run is a function so one loop can fault every command kind; the lambdas that capture by
    // reference write into id and record, which outlive the loop.
    const Case cases[] = {
        {"chip identifier", Request::ChipId, [&](auto& ch) { return ch.GetChipId(id); }},
        {"information", Request::DeviceInfo,
         [&](auto& ch) { return ch.GetDeviceInfo(record.data()); }},
        {"reset 1A", Request::Reset, [](auto& ch) { return ch.Reset1A(); }},
        {"reset 2B", Request::Reset, [](auto& ch) { return ch.Reset2B(); }},
        {"reset 00", Request::Reset, [](auto& ch) { return ch.Reset00(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelRig rig(WithFault(Fault::WrongCheckByte, c.on));
        ASSERT_EQ(rig.channel.Open(), 0u);
        EXPECT_EQ(c.run(rig.channel), 0u);
        const auto reads = rig.ReadLines();
        ASSERT_FALSE(reads.empty());
        // The last logged read is the reply the call accepted.
        const auto reply = BytesOfDump(reads.back());
        ASSERT_GE(reply.size(), FrameOverhead);
        // The check byte computed over all but the last byte differs from the last byte, proving
        // the fault reached the reply that was accepted.
        EXPECT_NE(reply.back(), FrameCheckByte(std::span(reply).first(reply.size() - 1)))
            << "the reply taken had a wrong check byte";
    }
    // id and record keep the results of the chip identifier and information runs, so the accepted
    // data is checked after the loop.
    const auto expected = sim::DemoIdentity(Part::St).chipId;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), std::begin(id)));
    EXPECT_EQ(record[4], 0xBE);
}

TEST(ChannelFirmwareBlock, AnAnswerShorterThanAFrameCarriesNoPayload) {
    // A 3- or 4-byte answer completes the read but yields payload length 0, so it can never be
    // taken for an accepted block (command code and result byte).
    for (uint32_t shortLength : {3u, 4u}) {
        SCOPED_TRACE(shortLength);
        SimulatedInterfaceOptions options = WithFault(Fault::ShortFrame, Request::Block);
        options.shortFrameLength = shortLength;
        ChannelRig rig(options);
        ASSERT_EQ(rig.channel.Open(), 0u);
        const uint8_t payload[] = {0x31, 0x01, 0x02, 0x03};
        const auto block = BuildDeviceFrame(payload);
        ASSERT_EQ(rig.channel.WriteFrame(block.data(), static_cast<uint32_t>(block.size())), 0u);
        std::array<uint8_t, 1000> answer;
        answer.fill(Untouched);
        // length starts at 99 so an unwritten length would show; it must come back 0 with no byte
        // copied.
        uint32_t length = 99;
        EXPECT_EQ(rig.channel.ReadFrame(answer.data(), 1000, length, CommandTimeoutMs), 0u);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(answer[0], Untouched);
        EXPECT_EQ(rig.device.ReceivedBlocks(Part::St).size(), 1u);
    }
}

}  // namespace
}  // namespace zolt
