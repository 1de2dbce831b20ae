/*
 * Checks the device-side byte formats with no device or network involved. FrameAssembler is fed a
 * frame in pieces, as a channel delivers it, and must report completion and payload length
 * correctly. The command helpers must build request frames that ParseDeviceFrame and
 * IsCommandRequest read back, and must judge replies and block answers by their leading code and
 * result bytes. The record-wire helpers must build the reply image layout and round-trip
 * little-endian 32-bit values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/device_commands.h"
#include "protocol/device_frame.h"
#include "protocol/frame_assembler.h"
#include "protocol/record_wire.h"

namespace zolt {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(FrameAssembler, PutsAFrameTogetherAsTheChannelDoes) {
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        bool complete;
        bool payloadFits;
        uint32_t payloadLength;
    };
    const Bytes whole = BuildDeviceFrame(Bytes{0xD1, 0x00, 1, 2, 3});
    // A frame completes only when the bytes received equal the length in its first two bytes.
    // Lengths 0 and 1 never complete, and a sixth byte after a 5-byte frame undoes completion. A
    // complete frame whose payload length points past its end reports false along with that
    // length. The last case declares 0x1770 = 6000 bytes, more than the assembler holds.
    const Case cases[] = {
        {"one piece", {whole}, true, true, 5},
        {"three pieces",
         {Bytes(whole.begin(), whole.begin() + 1), Bytes(whole.begin() + 1, whole.begin() + 7),
          Bytes(whole.begin() + 7, whole.end())},
         true,
         true,
         5},
        {"nothing yet", {}, false, true, 0},
        {"frame length 0", {{0x00, 0x00, 0x01, 0x00, 0xAA}}, false, true, 0},
        {"frame length 1", {{0x01}}, false, true, 0},
        {"extra bytes after the frame", {{0x05, 0x00, 0x00, 0x00, 0x05, 0xEE}}, false, true, 0},
        {"payload length past the frame", {{0x06, 0x00, 0x02, 0x00, 0xAA, 0xBB}}, true, false, 2},
        {"ten bytes, payload length 1",
         {{0x0A, 0x00, 0x01, 0x00, 7, 0, 0, 0, 0, 0}},
         true,
         true,
         1},
        {"a 2-byte frame carries no payload", {{0x02, 0x00}}, true, true, 0},
        {"a 4-byte frame carries no payload", {{0x04, 0x00, 0x09, 0x00}}, true, true, 0},
        {"longer than the area", {Bytes{0x70, 0x17}, Bytes(5998, 0)}, false, true, 0},
    };
    for (const Case& c : cases) {
        FrameAssembler assembler;
        for (const Bytes& piece : c.pieces) {
            assembler.Add(piece.data(), static_cast<uint32_t>(piece.size()));
        }
        EXPECT_EQ(assembler.Complete(), c.complete) << c.name;
        if (!c.complete) {
            continue;
        }
        uint32_t length = 0;
        EXPECT_EQ(assembler.PayloadLength(length), c.payloadFits) << c.name;
        EXPECT_EQ(length, c.payloadLength) << c.name;
    }
}

TEST(FrameAssembler, KeepsNoMoreThanItsAreaAndStartsOverAfterReset) {
    FrameAssembler assembler;
    const Bytes big(7000, 0x11);
    assembler.Add(big.data(), static_cast<uint32_t>(big.size()));
    // Bytes beyond AreaSize are dropped, yet Received still counts all 7,000. Reset then lets it
    // take a new frame from the start.
    EXPECT_EQ(assembler.Bytes().size(), FrameAssembler::AreaSize);
    EXPECT_EQ(assembler.Received(), 7000u);
    assembler.Reset();
    const Bytes frame = BuildDeviceFrame(Bytes{0xBE, 0x00});
    assembler.Add(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_TRUE(assembler.Complete());
    EXPECT_EQ(assembler.Payload()[0], 0xBE);
}

TEST(DeviceCommands, RequestsAreWellFormedFrames) {
    for (const Command command : {Command::ChipId, Command::DeviceInfo}) {
        const CommandBytes bytes = BytesOf(command);
        const ParsedFrame parsed = ParseDeviceFrame(bytes.request);
        ASSERT_TRUE(parsed.ok);
        ASSERT_EQ(parsed.payload.size(), 1u);
        EXPECT_EQ(parsed.payload[0], bytes.code);
        Command found{};
        EXPECT_TRUE(IsCommandRequest(bytes.request.data(), bytes.request.size(), found));
        EXPECT_EQ(found, command);
    }
    // This is the ChipId request on the wire. One byte short, it is no longer recognised as a
    // command request.
    const Bytes chipId = {0x06, 0x00, 0x01, 0x00, 0xD1, 0xD6};
    const auto request = BytesOf(Command::ChipId).request;
    EXPECT_EQ(Bytes(request.begin(), request.end()), chipId);
    Command found{};
    EXPECT_FALSE(IsCommandRequest(chipId.data(), chipId.size() - 1, found));
    const auto reset = ResetFrame(Reset2BCode);
    EXPECT_TRUE(IsResetFrame(reset.data(), reset.size()));
    // The third byte of a reset frame carries its code.
    EXPECT_EQ(reset[2], 0x2B);
}

TEST(DeviceCommands, ReplyRules) {
    struct Case {
        Command command;
        Bytes payload;
        ReplyCheck check;
    };
    Bytes info(50, 0x20);
    info[0] = 0xBE;
    info[1] = 0x00;
    Bytes infoShort(info.begin(), info.end() - 1);
    // A ChipId reply needs code 0xD1, result 0 and at least 8 bytes after them. A DeviceInfo reply
    // needs 50 bytes in all, starting with 0xBE, 0x00.
    const Case cases[] = {
        {Command::ChipId, {0xD1, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, ReplyCheck::Good},
        {Command::ChipId, {0xD1, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}, ReplyCheck::Good},
        {Command::ChipId, {0xD1, 0x00, 1, 2, 3, 4, 5, 6, 7}, ReplyCheck::TooShort},
        {Command::ChipId, {0xD2, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, ReplyCheck::WrongCode},
        {Command::ChipId, {0xD1, 0x01, 1, 2, 3, 4, 5, 6, 7, 8}, ReplyCheck::ResultNotZero},
        {Command::DeviceInfo, info, ReplyCheck::Good},
        {Command::DeviceInfo, infoShort, ReplyCheck::TooShort},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            CheckCommandReply(c.command, c.payload.data(), static_cast<uint32_t>(c.payload.size())),
            c.check)
            << ::testing::PrintToString(c.payload);
    }
}

TEST(DeviceCommands, BlockAnswerAcceptanceRules) {
    struct Case {
        Bytes answer;
        bool stage1;
        bool stage2;
    };
    // In these cases, stage 1 takes 0xA7 and 0xA8 answers whatever their second byte and length,
    // and takes 0xB1 only with result 0. Stage 2 takes only the exact two-byte answers 0xB1 0x00
    // and 0xA7 0x00. AcceptBlockAnswer applies the stage-1 rule to the St part and the stage-2
    // rule to J2534.
    const Case cases[] = {
        {{0xB1, 0x00}, true, true},
        {{0xB1, 0x01}, false, false},
        {{0xA7, 0x01}, true, false},
        {{0xA8, 0x05}, true, false},
        {{0xA7, 0x00}, true, true},
        {{0xB1, 0x00, 0x00}, true, false},
        {{0xA7, 0x01, 0x00}, true, false},
        {{0x00}, false, false},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        const auto n = static_cast<uint32_t>(c.answer.size());
        EXPECT_EQ(AcceptStage1Answer(c.answer.data(), n), c.stage1)
            << ::testing::PrintToString(c.answer);
        EXPECT_EQ(AcceptStage2Answer(c.answer.data(), n), c.stage2)
            << ::testing::PrintToString(c.answer);
        EXPECT_EQ(AcceptBlockAnswer(Part::St, c.answer.data(), n), c.stage1);
        EXPECT_EQ(AcceptBlockAnswer(Part::J2534, c.answer.data(), n), c.stage2);
    }
}

TEST(RecordWire, ReplyImageIsTheDesignedLayout) {
    const Bytes image = BuildReplyImage({{0x4F, 0x4B}});
    // 14 bytes = 4 for the total + 4 for the count + 4 for the one length + 2 record bytes, all
    // numbers little-endian.
    const Bytes expected = {0x0E, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x4F, 0x4B};
    EXPECT_EQ(image, expected);
    EXPECT_EQ(GetLe32(image.data()), 14u);
    uint8_t bytes[4];
    PutLe32(bytes, 0xE8030201u);
    EXPECT_EQ(GetLe32(bytes), 0xE8030201u);
    // GetLe32Signed reads the same bytes as a signed value, so four 0xFF bytes give -1.
    EXPECT_EQ(GetLe32Signed(Bytes{0xFF, 0xFF, 0xFF, 0xFF}.data()), -1);
}

}  // namespace
}  // namespace zolt
