/*
 * Tests for the simulated interface, driven either through the real channel class in a ChannelRig
 * or directly through its driver-style calls (OpenEx, Write, GetStatus, Read, Close). Each test
 * builds device frames with Block, sends them, and checks the answers, the blocks each part kept
 * and the result byte it gave each block. Virtual clocks, with whole milliseconds and optionally
 * fine counter time, move only when a test advances them, so line-rate timing can be checked at
 * exact byte boundaries. Options set up rejections and injected faults before the device is built.
 */
#include "sim/interface/simulated_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device/communication_ft32.h"
#include "protocol/device_frame.h"
#include "tests/device/channel_rig.h"

namespace zolt {
namespace {

using sim::SimulatedInterface;
using sim::SimulatedInterfaceOptions;
using testing::ChannelRig;

// Builds a frame whose payload is `code` followed by `dataBytes` bytes counting up from `seed` in
// steps of 7, wrapping mod 256. BuildDeviceFrame adds five bytes around the payload, and the code
// lands at index 4. For example, 994 data bytes make a 1,000-byte frame.
std::vector<uint8_t> Block(uint8_t code, std::size_t dataBytes, uint8_t seed) {
    std::vector<uint8_t> payload = {code};
    for (std::size_t i = 0; i < dataBytes; ++i) {
        payload.push_back(static_cast<uint8_t>(seed + i * 7));
    }
    return BuildDeviceFrame(payload);
}

// Sends a block and returns the answer's payload (empty when no frame came).
std::vector<uint8_t> SendBlock(CCommunicationFT32& channel, const std::vector<uint8_t>& block) {
    EXPECT_EQ(channel.WriteFrame(block.data(), static_cast<uint32_t>(block.size())), 0u);
    // 1,000 bytes holds every answer these tests expect, which are 7 or 15 bytes long.
    uint8_t answer[1000] = {};
    uint32_t length = 0;
    // A timeout or read failure yields an empty vector, so callers compare against an expected
    // payload without a separate status check.
    if (channel.ReadFrame(answer, sizeof answer, length, CommandTimeoutMs) != 0) {
        return {};
    }
    return {answer, answer + length};
}

TEST(SimulatedInterface, KeepsAndAnswersEachPartsBlocks) {
    SimulatedInterfaceOptions options;
    // The rejection index counts from zero, so this rejects the second block the J2534 part
    // receives and answers it with result 2.
    options.rejectBlock = sim::BlockRejection{Part::J2534, 1};
    ChannelRig rig(options);
    ASSERT_EQ(rig.channel.Open(), 0u);

    const std::vector<std::vector<uint8_t>> stBlocks = {Block(0x31, 100, 1), Block(0x32, 900, 2)};
    std::vector<uint8_t> corrupt = Block(0x33, 20, 3);
    // Flipping bits in the last byte breaks the check byte. The part still answers with result 1
    // and still keeps the block.
    corrupt.back() ^= 0x5A;  // wrong check byte
    const std::vector<std::vector<uint8_t>> jBlocks = {Block(0x41, 10, 4), Block(0x42, 10, 5),
                                                       Block(0x43, 10, 6)};

    // Reset1A and Reset2B switch which part the following blocks go to. Results and kept blocks
    // are therefore tracked separately per part.
    ASSERT_EQ(rig.channel.Reset1A(), 0u);
    for (const auto& block : stBlocks) {
        // A good block is answered with its own code, taken from index 4 of the frame, followed by
        // result 0.
        EXPECT_EQ(SendBlock(rig.channel, block), (std::vector<uint8_t>{block[4], 0x00}));
    }
    EXPECT_EQ(SendBlock(rig.channel, corrupt), (std::vector<uint8_t>{0x33, 0x01}));
    ASSERT_EQ(rig.channel.Reset2B(), 0u);
    std::vector<std::vector<uint8_t>> answers;
    for (const auto& block : jBlocks) {
        answers.push_back(SendBlock(rig.channel, block));
    }
    EXPECT_EQ(answers,
              (std::vector<std::vector<uint8_t>>{{0x41, 0x00}, {0x42, 0x02}, {0x43, 0x00}}));

    auto expectedSt = stBlocks;
    // The corrupt block is kept along with the good ones, so St holds three blocks with results 0,
    // 0, 1.
    expectedSt.push_back(corrupt);
    EXPECT_EQ(rig.device.ReceivedBlocks(Part::St), expectedSt);
    EXPECT_EQ(rig.device.ReceivedBlocks(Part::J2534), jBlocks);
    EXPECT_EQ(rig.device.BlockResults(Part::St), (std::vector<uint8_t>{0, 0, 1}));
    EXPECT_EQ(rig.device.BlockResults(Part::J2534), (std::vector<uint8_t>{0, 2, 0}));
}

TEST(SimulatedInterface, FaultRulesHitTheirOccurrenceOnly) {
    SimulatedInterfaceOptions options;
    // Unlike the rejection index, the fault occurrence here counts from one: 2 hits the second
    // block only, giving results 0, 1, 0.
    options.faults.push_back({sim::Fault::WrongResultByte, sim::Request::Block, 2, {}});
    ChannelRig rig(options);
    ASSERT_EQ(rig.channel.Open(), 0u);
    std::vector<uint8_t> results;
    for (uint8_t i = 0; i < 3; ++i) {
        const auto answer = SendBlock(rig.channel, Block(static_cast<uint8_t>(0x50 + i), 4, i));
        ASSERT_EQ(answer.size(), 2u);
        results.push_back(answer[1]);
    }
    EXPECT_EQ(results, (std::vector<uint8_t>{0, 1, 0}));
    uint8_t id[ChipIdSize];
    // GetChipId is a different request kind, so the Block rule does not touch it and it still
    // succeeds.
    EXPECT_EQ(rig.channel.GetChipId(id), 0u) << "a block rule leaves other requests alone";
}

TEST(SimulatedInterface, LineRateDelaysAnAnswerUntilBothCrossedTheLine) {
    // Two zeros make a clock that never moves on its own. Each Advance below lands at an exact
    // millisecond boundary.
    VirtualClock clock(0, 0);  // time moves only when the test says so
    SimulatedInterface device(clock, sim::DemoInterfaceOptions());
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(device.OpenEx("ZOLT", &handle), FT_OK);

    // 1,000 block bytes, then the 7-byte answer, at 86.8 us a byte: 86.8 ms, then 87.4 ms.
    const auto block = Block(0x31, 994, 9);
    ASSERT_EQ(block.size(), 1000u);
    uint32_t written = 0;
    ASSERT_EQ(device.Write(handle, block.data(), 1000, &written), FT_OK);
    EXPECT_EQ(written, 1000u);
    uint32_t rx = 0, tx = 0, event = 0;
    // At 86 ms the last of the 1,000 block bytes has not yet crossed (86.8 ms), so no answer byte
    // is readable.
    clock.Advance(86);  // the block is still crossing
    ASSERT_EQ(device.GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_EQ(rx, 0u);
    // At 87 ms the answer has been crossing for 0.2 ms, roughly two bytes, so the count sits
    // strictly between 0 and 7.
    clock.Advance(1);  // the answer is crossing
    ASSERT_EQ(device.GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_GT(rx, 0u);
    EXPECT_LT(rx, 7u);
    clock.Advance(1);
    ASSERT_EQ(device.GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_EQ(rx, 7u);

    // The reply to a chip-identifier request trickles in a byte at a time.
    const uint8_t request[] = {0x06, 0x00, 0x01, 0x00, 0xD1, 0xD6};
    uint8_t answer[7];
    // The seven answer bytes are drained first so the chip-id reply is counted alone. `written` is
    // reused to receive the read count.
    ASSERT_EQ(device.Read(handle, answer, 7, &written), FT_OK);
    ASSERT_EQ(device.Write(handle, request, 6, &written), FT_OK);
    // The request starts at 88 ms on an idle line. After 1 ms about 11.5 byte times have passed: 6
    // request bytes and 5 reply bytes.
    clock.Advance(1);  // 6 + 5 bytes have crossed
    ASSERT_EQ(device.GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_GT(rx, 0u);
    EXPECT_LT(rx, 15u);
    clock.Advance(1);
    ASSERT_EQ(device.GetStatus(handle, &rx, &tx, &event), FT_OK);
    // By 90 ms, 21 bytes times 86.8 µs (1.82 ms) have passed, so the whole 15-byte reply is
    // readable.
    EXPECT_EQ(rx, 15u);
    device.Close(handle);
}

TEST(SimulatedInterface, HowWritesSplitTheStreamDoesNotMatter) {
    // After a reset: a request, blocks (one corrupt, one rejected) and a short non-frame, as one
    // stream cut into writes in several ways.
    std::vector<uint8_t> stream = {0x06, 0x00, 0x01, 0x00, 0xD1, 0xD6};
    const auto append = [&](const std::vector<uint8_t>& bytes) {
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    };
    // Frame sizes in the stream: request 6, first block 1,101, corrupt block 306, non-frame 2,
    // then 46 and 7, for 1,468 bytes in all.
    append(Block(0x31, 1095, 1));
    auto corrupt = Block(0x32, 300, 2);
    corrupt.back() ^= 0x01;
    append(corrupt);
    append({0x02, 0x00});  // no frame: dropped
    append(Block(0x33, 40, 3));
    append(Block(0x34, 1, 4));

    struct Run {
        std::vector<uint8_t> replies;
        std::vector<std::vector<uint8_t>> blocks;
        std::vector<uint8_t> results;
    };
    // Each play builds its own clock and device, so runs share no state and can be compared field
    // by field.
    const auto play = [&](sim::Timing timing, const std::vector<std::size_t>& cuts) {
        VirtualClock clock(0, 0);
        SimulatedInterfaceOptions options;
        options.timing = timing;
        // The third St block, counting the corrupt one, is rejected. This gives results 0, 1, 2,
        // 0.
        options.rejectBlock = sim::BlockRejection{Part::St, 2};
        SimulatedInterface device(clock, options);
        FT_HANDLE handle = nullptr;
        EXPECT_EQ(device.OpenEx("ZOLT", &handle), FT_OK);
        const uint8_t reset[] = {0x03, 0x00, 0x1A};
        uint32_t n = 0;
        EXPECT_EQ(device.Write(handle, reset, 3, &n), FT_OK);
        // Bytes written before the part has restarted after a reset would be lost, as the
        // repeated-reset test shows.
        clock.Advance(100);  // the part has restarted
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            // Clamping lets a cut list end with stream.size() or exceed it without writing past
            // the end.
            cut = std::min(cut, stream.size());
            uint32_t written = 0;
            EXPECT_EQ(device.Write(handle, stream.data() + from, static_cast<uint32_t>(cut - from),
                                   &written),
                      FT_OK);
            from = cut;
        }
        // 1,000 ms covers the roughly 1,511 bytes exchanged after the reset at line rate, about
        // 131 ms, so every reply has arrived.
        clock.Advance(1'000);
        Run run;
        uint32_t rx = 0, tx = 0, event = 0;
        EXPECT_EQ(device.GetStatus(handle, &rx, &tx, &event), FT_OK);
        run.replies.resize(rx);
        uint32_t got = 0;
        EXPECT_EQ(device.Read(handle, run.replies.data(), rx, &got), FT_OK);
        run.blocks = device.ReceivedBlocks(Part::St);
        run.results = device.BlockResults(Part::St);
        device.Close(handle);
        return run;
    };

    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i <= stream.size(); ++i) {
        everyByte.push_back(i);
    }
    for (const auto timing : {sim::Timing::Immediate, sim::Timing::LineRate}) {
        // Writing one byte at a time is the reference that every other split must match exactly.
        const Run bytewise = play(timing, everyByte);
        EXPECT_EQ(bytewise.results, (std::vector<uint8_t>{0, 1, 2, 0}));
        // Each of the four frames is answered, corrupt and rejected included. The two-byte
        // non-frame gets no reply.
        EXPECT_EQ(bytewise.replies.size(), 7u + 15u + 4 * 7u);  // reset, chip id, blocks
        const std::vector<std::vector<std::size_t>> splits = {
            {stream.size()},
            {1, 2, 3, 7, 9, 10, 500, 1106, 1107, 1111, stream.size()},
            {4, 1200, stream.size() - 1, stream.size()}};
        for (const auto& cuts : splits) {
            const Run run = play(timing, cuts);
            EXPECT_EQ(run.replies, bytewise.replies);
            EXPECT_EQ(run.blocks, bytewise.blocks);
            EXPECT_EQ(run.results, bytewise.results);
        }
    }
}

TEST(SimulatedInterface, BlocksNeedNotBeKept) {
    SimulatedInterfaceOptions options;
    // With keeping off, result bytes are still recorded while the blocks themselves are discarded.
    options.keepBlocks = false;
    options.rejectBlock = sim::BlockRejection{Part::St, 1};
    ChannelRig rig(options);
    ASSERT_EQ(rig.channel.Open(), 0u);
    EXPECT_EQ(SendBlock(rig.channel, Block(0x31, 50, 1)), (std::vector<uint8_t>{0x31, 0x00}));
    EXPECT_EQ(SendBlock(rig.channel, Block(0x32, 50, 2)), (std::vector<uint8_t>{0x32, 0x02}));
    EXPECT_EQ(SendBlock(rig.channel, Block(0x33, 50, 3)), (std::vector<uint8_t>{0x33, 0x00}));
    EXPECT_TRUE(rig.device.ReceivedBlocks(Part::St).empty());
    EXPECT_EQ(rig.device.BlockResults(Part::St), (std::vector<uint8_t>{0, 2, 0}));
    rig.channel.Close();
}

TEST(SimulatedInterface, FineTimeMakesAnAnswerReadableAsSoonAsItCrossed) {
    // Whole milliseconds never move, so only the fine counter decides which bytes have crossed.
    VirtualClock clock(0, 0);  // whole milliseconds stay at 0
    VirtualPreciseTime fine;
    // At a frequency of 1e9 each counter tick is one nanosecond, and the write is stamped at tick
    // 5,000.
    fine.frequency = 1'000'000'000;
    fine.counter = 5'000;
    SimulatedInterfaceOptions options = sim::DemoInterfaceOptions();
    options.fineTime = &fine;
    SimulatedInterface device(clock, options);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(device.OpenEx("ZOLT", &handle), FT_OK);

    // 1,000 block bytes and the 7-byte answer: 1,007 x 86,806 ns = 87,413,642 ns.
    const auto block = Block(0x31, 994, 9);
    uint32_t written = 0;
    ASSERT_EQ(device.Write(handle, block.data(), 1000, &written), FT_OK);
    uint32_t rx = 0, tx = 0, event = 0;
    // One nanosecond short of 87,413,642 the seventh byte has not finished crossing, so six are
    // readable.
    fine.counter = 5'000 + 87'413'641;
    ASSERT_EQ(device.GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_EQ(rx, 6u);
    fine.counter += 1;
    ASSERT_EQ(device.GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_EQ(rx, 7u);
    device.Close(handle);
}

TEST(SimulatedInterface, ResetRestartLosesTheRepeatedFrame) {
    // Two reset frames back to back: the second arrives while the part restarts, so one reply.
    VirtualClock clock;
    SimulatedInterface device(clock);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(device.OpenEx("ZOLT", &handle), FT_OK);
    // Both frames go out before the clock moves. The second lands while the part restarts from the
    // first and is dropped, leaving one 7-byte reply.
    const uint8_t reset[] = {0x03, 0x00, 0x00};
    uint32_t n = 0;
    ASSERT_EQ(device.Write(handle, reset, 3, &n), FT_OK);
    ASSERT_EQ(device.Write(handle, reset, 3, &n), FT_OK);
    clock.Advance(100);
    uint32_t rx = 0, tx = 0, event = 0;
    ASSERT_EQ(device.GetStatus(handle, &rx, &tx, &event), FT_OK);
    EXPECT_EQ(rx, 7u);
}

TEST(SimulatedInterface, UnplugMakesTheHandleStaleUntilClosed) {
    VirtualClock clock;
    SimulatedInterface device(clock);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(device.OpenEx("ZOLT", &handle), FT_OK);
    FT_HANDLE again = nullptr;
    ASSERT_EQ(device.OpenEx("ZOLT", &again), FT_OK);
    // A repeated open of an already-open device returns the existing handle rather than failing.
    EXPECT_EQ(again, handle) << "already open: the same handle";

    device.Unplug();
    // `count` starts at 9 so the check proves ListDevices wrote zero rather than leaving it
    // unchanged.
    uint32_t count = 9, rx = 0, tx = 0, event = 0;
    EXPECT_EQ(device.ListDevices(&count), FT_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(device.GetStatus(handle, &rx, &tx, &event), FT_OK);
    uint8_t byte = 0;
    EXPECT_NE(device.Write(handle, &byte, 1, &count), FT_OK);
    EXPECT_NE(device.OpenEx("ZOLT", &again), FT_OK);
    // After unplugging, the handle is stale but still counts as open until Close releases it. A
    // second Close then reports an invalid handle.
    EXPECT_TRUE(device.HandleOpen());
    EXPECT_EQ(device.Close(handle), FT_OK);
    EXPECT_FALSE(device.HandleOpen());
    EXPECT_EQ(device.Close(handle), FT_INVALID_HANDLE);

    device.Plug();
    ASSERT_EQ(device.OpenEx("ZOLT", &again), FT_OK);
    // Reopening after Plug hands out a new handle, so the stale one cannot be mistaken for it.
    EXPECT_NE(again, handle);
    device.Close(again);
}

TEST(SimulatedInterface, CanBeInspectedWhileAWorkerUsesIt) {
    ChannelRig rig;
    std::atomic<bool> done{false};
    // The worker runs twenty rounds of reset, chip-id request and one block while the main thread
    // polls the device's inspection calls concurrently.
    std::thread worker([&] {
        CCommunicationFT32& channel = rig.channel;
        channel.Open();
        for (int round = 0; round < 20; ++round) {
            channel.Reset1A();
            uint8_t id[ChipIdSize];
            channel.GetChipId(id);
            SendBlock(channel, Block(0x31, 200, static_cast<uint8_t>(round)));
        }
        channel.Reset00();
        // `done` is atomic so the polling loop sees it without a data race and stops.
        done = true;
    });
    std::size_t seen = 0;
    while (!done) {
        seen = std::max(seen, rig.device.ReceivedBlocks(Part::St).size());
        (void)rig.device.HandleOpen();
        (void)rig.device.Stats();
    }
    worker.join();
    // One block per round gives 20. The polls never saw more than that, and the final Reset00
    // leaves no handle open without an explicit Close.
    EXPECT_EQ(rig.device.ReceivedBlocks(Part::St).size(), 20u);
    EXPECT_LE(seen, 20u);
    EXPECT_FALSE(rig.device.HandleOpen());
}

}  // namespace
}  // namespace zolt
