/*
 * Drives a simulated USB camera through its transfer calls and checks replies, pacing, counters
 * and failures. Option text is parsed and handed to make_sim_kit(); after open(), send() exchanges
 * 32-bit command words over the control endpoint and read_bytes() takes picture data from the bulk
 * endpoint. Where a transfer must be interrupted, it runs on a second thread while the test thread
 * unplugs or aborts, and its result is collected before the kit is destroyed. Limits on the
 * elapsed time then show which event ended the wait.
 */
#include "sim/sim_kit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "sim/camera_words.h"
#include "tests/sim/sim_test_support.h"

namespace qvx::sim {
namespace {

using link::EndpointInfo;
using link::EndpointType;
using testing::TimeDivisor;
using testing::word;

// Parse and open failures are recorded with EXPECT, so the test goes on: bad option text falls
// back to the defaults, and the kit is returned even if it didn't open. Tests that expect open()
// to fail therefore call make_sim_kit() themselves.
std::unique_ptr<SimKit> open_kit(const std::string& text) {
    std::string error;
    const auto options = SimOptions::parse(text, &error);
    EXPECT_TRUE(options) << error;
    auto kit = make_sim_kit(options.value_or(SimOptions{}));
    EXPECT_TRUE(kit->open()) << kit->open_error();
    return kit;
}

// A command word through the kit; nullopt when the transfer failed.
std::optional<std::uint32_t> send(SimKit& kit, std::uint32_t w, std::uint8_t request = 0xB0) {
    std::array<std::uint8_t, 4> reply{};
    if (!kit.control_in(request, static_cast<std::uint16_t>(w >> 16),
                        static_cast<std::uint16_t>(w & 0xFFFF), reply)) {
        return std::nullopt;
    }
    // The bytes are widened to unsigned before shifting; a plain byte would become a signed int,
    // where a shift by 24 can reach the sign bit.
    return (std::uint32_t{reply[0]} << 24) | (std::uint32_t{reply[1]} << 16) |
           (std::uint32_t{reply[2]} << 8) | reply[3];
}

bool read_bytes(SimKit& kit, std::size_t n) {
    std::vector<std::uint8_t> buffer(n);
    return kit.bulk_in(buffer);
}

std::string temp_path(const char* name) {
    // The process id keeps test processes running side by side from sharing a file. The leading ::
    // selects GoogleTest's namespace, because plain testing:: names the simulator's test helpers
    // here.
    return std::string(::testing::TempDir()) + "/" + name + "_" + std::to_string(::getpid());
}

TEST(SimKit, EndpointsTellTheBusSpeed) {
    struct Case {
        const char* options;
        std::uint16_t bulk_packet;
    };
    // Bulk packets are 512 bytes at high speed and 64 at full speed, as USB defines them. Empty
    // text must behave like speed=high.
    for (const Case& c : {Case{"", 512}, Case{"speed=high", 512}, Case{"speed=full", 64}}) {
        SCOPED_TRACE(c.options);
        auto kit = open_kit(c.options);
        EXPECT_TRUE(kit->is_open());
        ASSERT_EQ(kit->endpoint_count(), 3);
        const std::vector<EndpointInfo> expected = {
            {0x00, EndpointType::CONTROL, 64},
            {0x02, EndpointType::BULK, c.bulk_packet},
            {0x86, EndpointType::BULK, c.bulk_packet},
        };
        EXPECT_EQ(kit->endpoints(), expected);
        // In USB, the top bit of an endpoint address marks the direction towards the host. Only
        // 0x86 has it set, so the frame entry must be the last of the three.
        EXPECT_TRUE(kit->endpoints()[link::FRAME_ENDPOINT_ENTRY].is_in());
        EXPECT_TRUE(kit->open_error().empty());
    }
}

TEST(SimKit, NothingWorksBeforeOpen) {
    SimKit kit(SimOptions{});
    EXPECT_FALSE(kit.is_open());
    EXPECT_EQ(kit.endpoint_count(), 0);
    EXPECT_FALSE(send(kit, word(FN_QUERY_CAMERA_STATE, 0)));
    EXPECT_FALSE(read_bytes(kit, 98'304));
    // An attempt on a kit that isn't open doesn't count as a transfer, unlike the failed transfers
    // on an open kit further down.
    EXPECT_EQ(kit.control_transfers(), 0u);
}

TEST(SimKit, AbsentCameraDoesNotOpen) {
    SimOptions o;
    o.absent = true;
    auto kit = make_sim_kit(o);
    EXPECT_FALSE(kit->open());
    EXPECT_FALSE(kit->is_open());
    EXPECT_FALSE(kit->open_error().empty());
    EXPECT_TRUE(kit->endpoints().empty());
    EXPECT_FALSE(send(*kit, word(FN_QUERY_CAMERA_STATE, 0)));
}

TEST(SimKit, RepliesTravelBigEndian) {
    // With busy=0 the busy flag stays out of the state reply, so all four bytes can be compared
    // exactly.
    auto kit = open_kit("busy=0,control_us=0");
    std::array<std::uint8_t, 4> reply{};
    ASSERT_TRUE(kit->control_in(0xB0, FN_QUERY_IRIS, 0, reply));
    EXPECT_EQ(reply, (std::array<std::uint8_t, 4>{0x65, 0x80, 0x00, IRIS_DEFAULT}));
    ASSERT_TRUE(kit->control_in(0xB0, FN_LAMP, ARG_5, reply));
    ASSERT_TRUE(kit->control_in(0xB0, FN_APERTURE, ARG_A, reply));
    ASSERT_TRUE(kit->control_in(0xB0, FN_QUERY_CAMERA_STATE, 0, reply));
    EXPECT_EQ(reply, (std::array<std::uint8_t, 4>{0x61, 0x80, 0x04, 0x04}));
}

TEST(SimKit, StartsBusyForTheConfiguredQueries) {
    auto kit = open_kit("busy=5,control_us=0");
    int busy = 0;
    // The limit of 200 ends the loop if the camera never becomes ready. A failed transfer makes
    // value() throw, which fails the test instead of passing for "not busy".
    while (busy < 200 && (send(*kit, word(FN_QUERY_CAMERA_STATE, 0)).value() & CAM_BUSY) != 0) {
        ++busy;
    }
    EXPECT_EQ(busy, 5);
}

TEST(SimKit, OnlyTheVendorRequestIsAnswered) {
    auto kit = open_kit("control_us=0");
    EXPECT_FALSE(send(*kit, word(FN_QUERY_ZOOM, 0), 0xB1));
    EXPECT_TRUE(kit->is_open());  // a stall is not an unplug
    EXPECT_TRUE(send(*kit, word(FN_QUERY_ZOOM, 0)));
    // The refused request leaves no trace in the list; only the accepted word is kept.
    EXPECT_EQ(kit->command_words(), (std::vector<std::uint32_t>{word(FN_QUERY_ZOOM, 0)}));
}

TEST(SimKit, FailControlAfterFailsEveryLaterTransfer) {
    auto kit = open_kit("fail_control_after=2,control_us=0");
    EXPECT_TRUE(send(*kit, word(FN_QUERY_ZOOM, 0)));
    EXPECT_TRUE(send(*kit, word(FN_LAMP, ARG_5)));
    EXPECT_FALSE(send(*kit, word(FN_LAMP, ARG_A)));
    EXPECT_FALSE(send(*kit, word(FN_QUERY_ZOOM, 0)));
    EXPECT_TRUE(kit->state().picture.lamp_on);  // the failed word never reached the camera
    // Failed transfers are counted too: two that worked and two that didn't.
    EXPECT_EQ(kit->control_transfers(), 4u);
    EXPECT_TRUE(read_bytes(*kit, 1024));  // the bulk pipe still works
}

TEST(SimKit, InvalidRepliesOption) {
    auto kit = open_kit("invalid_replies=1,busy=0,control_us=0");
    const std::uint32_t state = send(*kit, word(FN_QUERY_CAMERA_STATE, 0)).value();
    // The top byte still names the query being answered; only the valid flag is missing.
    EXPECT_EQ(state >> 24, 0x61u);
    EXPECT_EQ(state & REPLY_VALID, 0u);
}

TEST(SimKit, MemoryAbsentOption) {
    auto kit = open_kit("memory_absent=1,busy=0,control_us=0");
    EXPECT_NE(send(*kit, word(FN_QUERY_CAMERA_STATE, 0)).value() & CAM_MEMORY_ABSENT, 0u);
}

TEST(SimKit, CommandWordsAreKeptInOrderAndCounted) {
    auto kit = open_kit("control_us=0");
    const std::vector<std::uint32_t> words = {word(FN_FRAME_SIZE, 0), word(FN_ZOOM, ARG_5),
                                              word(FN_STOP, ARG_5), word(FN_QUERY_CAMERA_STATE, 0)};
    for (std::uint32_t w : words) ASSERT_TRUE(send(*kit, w));
    EXPECT_EQ(kit->command_words(), words);
    EXPECT_EQ(kit->control_transfers(), words.size());
    EXPECT_EQ(kit->overlapping_control_transfers(), 0u);
}

TEST(SimKit, LogFileGetsOneLinePerCommandWord) {
    const std::string path = temp_path("sim_log");
    {
        // The inner scope closes this stream, so the line is on disk before the kit opens the same
        // file. The kit must append to it, not truncate it.
        std::ofstream earlier(path);
        earlier << "earlier line\n";
    }
    {
        auto kit = open_kit("control_us=0,log=" + path);
        ASSERT_TRUE(send(*kit, word(FN_QUERY_CAMERA_STATE, 0)));
        ASSERT_TRUE(send(*kit, word(FN_ZOOM, ARG_5)));
        ASSERT_TRUE(send(*kit, word(FN_FREE, ARG_5)));
        EXPECT_FALSE(send(*kit, word(FN_QUERY_ZOOM, 0), 0x01));  // stalled: not a command word
        // Flushed per line: readable while the kit is still open.
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // A word is logged as eight upper-case hex digits, function first: 00260005 is function
        // 0x0026 with argument 5.
        EXPECT_EQ(lines,
                  (std::vector<std::string>{"earlier line", "00610000", "00260005", "001F0005"}));
    }
    std::remove(path.c_str());
}

TEST(SimKit, UnopenableLogFailsTheOpenAndSaysWhy) {
    SimOptions o;
    o.log_path = "/nonexistent-folder/sim.log";
    auto kit = make_sim_kit(o);
    EXPECT_FALSE(kit->open());
    EXPECT_NE(kit->open_error().find("/nonexistent-folder/sim.log"), std::string::npos);
}

TEST(SimKit, FramesOfTheChosenSizeArriveWholeOrInChunks) {
    auto kit = open_kit("throughput=unlimited,control_us=0");
    ASSERT_TRUE(send(*kit, word(FN_FRAME_SIZE, FRAME_SIZE_FULL)));
    // A full frame is 1024 x 768 pixels at two bytes each, 1,572,864 bytes, which is also 24
    // chunks of 65,536.
    std::vector<std::uint8_t> whole(1'572'864);
    ASSERT_TRUE(kit->bulk_in(whole));
    EXPECT_EQ(kit->state().frames_completed, 1u);
    std::vector<std::uint8_t> chunks;
    std::vector<std::uint8_t> chunk(65'536);
    for (int i = 0; i < 24; ++i) {
        ASSERT_TRUE(kit->bulk_in(chunk));
        chunks.insert(chunks.end(), chunk.begin(), chunk.end());
    }
    // No setting changes between the two frames, so the chunks put together must equal the frame
    // read whole. A chunk that began at the wrong offset would show here.
    EXPECT_TRUE(chunks == whole);
    EXPECT_EQ(kit->state().frames_completed, 2u);
    EXPECT_EQ(kit->bulk_reads(), 25u);
    EXPECT_EQ(kit->max_concurrent_bulk_reads(), 1u);

    // One byte over the limit for a single read is refused outright.
    std::vector<std::uint8_t> too_big(link::MAX_BULK_BYTES + 1);
    EXPECT_FALSE(kit->bulk_in(too_big));
}

TEST(SimKit, BulkReadsArePacedToTheThroughput) {
    TimeDivisor fast(100);
    struct Case {
        const char* options;
        std::size_t bytes;
        std::uint64_t at_least_ms;
    };
    // The bounds sit a little below the computed times: 65,536 bytes at 1 MB/s take about 65 ms,
    // 1,572,864 at 35 MB/s about 45 ms, and 98,304 at 100,000 bytes per second about 983 ms. There
    // is no upper bound, since a loaded machine can only make a read longer.
    const Case cases[] = {
        {"speed=full", 65'536, 60},     // 1 MB/s
        {"speed=high", 1'572'864, 40},  // 35 MB/s
        {"throughput=100000", 98'304, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        auto kit = open_kit(c.options);
        const std::uint64_t start = platform::now_ms();
        EXPECT_TRUE(read_bytes(*kit, c.bytes));
        EXPECT_GE(platform::now_ms() - start, c.at_least_ms);
    }
}

TEST(SimKit, UnplugNowEndsEverything) {
    auto kit = open_kit("control_us=0");
    kit->unplug_now();
    EXPECT_FALSE(kit->is_open());
    EXPECT_TRUE(kit->endpoints().empty());
    EXPECT_FALSE(send(*kit, word(FN_QUERY_CAMERA_STATE, 0)));
    EXPECT_FALSE(read_bytes(*kit, 1024));
}

// A read that waits for data (here: a stall) ends at once when the cable is pulled, long
// before the transfer time-out.
TEST(SimKit, UnplugDuringABlockedReadFailsTheReadPromptly) {
    auto kit = open_kit("stall_after_frames=0");
    const std::uint64_t start = platform::now_ms();
    // launch::async is needed: a deferred call wouldn't start until get(), after the unplug, and
    // so would never be blocked.
    auto read = std::async(std::launch::async, [&kit] { return read_bytes(*kit, 98'304); });
    // Gives the other thread time to get into the read before the cable is pulled.
    platform::sleep_ms(50);
    kit->unplug_now();
    EXPECT_FALSE(read.get());
    EXPECT_LT(platform::now_ms() - start, link::TRANSFER_TIMEOUT_MS);
}

TEST(SimKit, UnplugDuringAControlTransferFailsItPromptly) {
    // The exchange would take 8 seconds if left alone, so finishing sooner shows that the unplug
    // ended it.
    auto kit = open_kit("control_us=8000000");
    const std::uint64_t start = platform::now_ms();
    auto query = std::async(std::launch::async,
                            [&kit] { return send(*kit, word(FN_QUERY_CAMERA_STATE, 0)); });
    platform::sleep_ms(50);
    kit->unplug_now();
    EXPECT_FALSE(query.get());
    EXPECT_LT(platform::now_ms() - start, 8000u);
}

TEST(SimKit, UnplugAfterFrames) {
    auto kit = open_kit("unplug_after_frames=2,throughput=unlimited");
    // A quarter of the 393,216-byte frame. Reads are not frames: only the second read completes
    // frame 1, so two successful reads must not trigger the unplug yet.
    EXPECT_TRUE(read_bytes(*kit, 98'304));
    EXPECT_TRUE(read_bytes(*kit, 393'216 - 98'304));  // the rest of frame 1
    EXPECT_TRUE(kit->is_open());
    EXPECT_TRUE(read_bytes(*kit, 393'216));  // frame 2 arrives, then the camera is gone
    EXPECT_FALSE(kit->is_open());
    EXPECT_FALSE(read_bytes(*kit, 393'216));
    EXPECT_FALSE(send(*kit, word(FN_QUERY_CAMERA_STATE, 0)));
}

TEST(SimKit, UnplugAfterMilliseconds) {
    TimeDivisor fast(100);
    auto kit = open_kit("unplug_after_ms=3000,stall_after_frames=0");
    EXPECT_TRUE(kit->is_open());
    // A stalled read is ended by the timed unplug, not by the transfer time-out.
    const std::uint64_t start = platform::now_ms();
    EXPECT_FALSE(read_bytes(*kit, 1024));
    const std::uint64_t waited = platform::now_ms() - start;
    // The deadline runs from the open and start is taken later, so the read may wait somewhat less
    // than 3000 ms. The lower bound leaves room for that and still rules out an immediate failure.
    EXPECT_GE(waited, 2000u);
    EXPECT_LT(waited, link::TRANSFER_TIMEOUT_MS);
    EXPECT_FALSE(kit->is_open());
}

TEST(SimKit, LongestTimedUnplugLeavesTheCameraPluggedIn) {
    // The deadline is the open time plus the option: at its largest value it must not wrap
    // round into the past, even with the time seam's divisor.
    TimeDivisor fast(100);
    auto kit = open_kit("unplug_after_ms=" + std::to_string(SIM_MAX_UNPLUG_AFTER_MS));
    EXPECT_TRUE(kit->is_open());
    EXPECT_TRUE(send(*kit, word(FN_QUERY_CAMERA_STATE, 0)));
    EXPECT_TRUE(kit->is_open());
}

TEST(SimKit, StalledReadEndsOnAbortAndOnlyThatReadStalls) {
    // The first frame is delivered normally and the read after it stalls.
    auto kit = open_kit("stall_after_frames=1,throughput=unlimited");
    ASSERT_TRUE(read_bytes(*kit, 393'216));
    std::atomic<bool> done{false};
    auto read = std::async(std::launch::async, [&] {
        const bool ok = read_bytes(*kit, 393'216);
        done = true;
        return ok;
    });
    platform::sleep_ms(50);
    EXPECT_FALSE(done.load());  // still pending
    kit->abort(0);              // the control endpoint's abort leaves it alone
    kit->abort(1);
    platform::sleep_ms(20);
    EXPECT_FALSE(done.load());
    // Only an abort on the frame endpoint releases the read. It also has to come before get(),
    // which would otherwise wait for the transfer time-out.
    kit->abort(link::FRAME_ENDPOINT_ENTRY);
    EXPECT_FALSE(read.get());
    EXPECT_TRUE(kit->is_open());
    EXPECT_TRUE(read_bytes(*kit, 393'216));  // later reads work again
}

TEST(SimKit, StalledReadTimesOutAfterTheTransferTimeout) {
    TimeDivisor fast(500);
    auto kit = open_kit("stall_after_frames=0");
    const std::uint64_t start = platform::now_ms();
    EXPECT_FALSE(read_bytes(*kit, 1024));
    // The 50 ms of slack allows for rounding in the measured time. A time-out ends the read but
    // leaves the camera plugged in.
    EXPECT_GE(platform::now_ms() - start, link::TRANSFER_TIMEOUT_MS - 50);
    EXPECT_TRUE(kit->is_open());
}

TEST(SimKit, AbortCancelsAPendingControlTransfer) {
    auto kit = open_kit("control_us=8000000");
    const std::uint64_t start = platform::now_ms();
    auto query =
        std::async(std::launch::async, [&kit] { return send(*kit, word(FN_LAMP, ARG_5)); });
    platform::sleep_ms(50);
    kit->abort(0);
    EXPECT_FALSE(query.get());
    EXPECT_LT(platform::now_ms() - start, 8000u);
    // The cancelled word must have no effect: the lamp stays off and no command is recorded, so a
    // word may not be applied before its transfer time has passed.
    EXPECT_FALSE(kit->state().picture.lamp_on);
    EXPECT_TRUE(kit->command_words().empty());
}

TEST(SimKit, CountsOverlappingControlTransfers) {
    auto kit = open_kit("control_us=20000");
    // Two threads that start together and each hold the endpoint for 20 ms overlap; try a few
    // times in case the scheduler ran them one after the other.
    for (int attempt = 0; attempt < 20 && kit->overlapping_control_transfers() == 0; ++attempt) {
        // A latch can be used only once, so each attempt makes its own. Neither worker goes on
        // until both have arrived.
        std::latch start(2);
        auto worker = [&] {
            start.arrive_and_wait();
            send(*kit, word(FN_QUERY_ZOOM, 0));
        };
        std::thread a(worker);
        std::thread b(worker);
        a.join();
        b.join();
    }
    EXPECT_GT(kit->overlapping_control_transfers(), 0u);
}

TEST(SimKit, CountsConcurrentBulkReads) {
    auto kit = open_kit("throughput=2000000");  // 50 ms per quarter frame
    for (int attempt = 0; attempt < 20 && kit->max_concurrent_bulk_reads() < 2; ++attempt) {
        std::latch start(2);
        auto worker = [&] {
            start.arrive_and_wait();
            read_bytes(*kit, 98'304);
        };
        std::thread a(worker);
        std::thread b(worker);
        a.join();
        b.join();
    }
    // With two workers at most two reads can be pending, so the maximum must be exactly 2 once an
    // attempt overlaps.
    EXPECT_EQ(kit->max_concurrent_bulk_reads(), 2u);
}

TEST(SimKit, ControlAndBulkTransfersRunAtTheSameTime) {
    auto kit = open_kit("throughput=1000000,control_us=0");  // ~390 ms for the half frame
    std::atomic<bool> read_done{false};
    auto read = std::async(std::launch::async, [&] {
        const bool ok = read_bytes(*kit, 393'216);
        read_done = true;
        return ok;
    });
    platform::sleep_ms(20);
    // The exchange completes while the frame is still on its way.
    EXPECT_TRUE(send(*kit, word(FN_QUERY_CAMERA_STATE, 0)));
    // If control transfers had to wait for the bulk pipe, the read would already be finished here.
    EXPECT_FALSE(read_done.load());
    EXPECT_TRUE(read.get());
    EXPECT_EQ(kit->overlapping_control_transfers(), 0u);
}

}  // namespace
}  // namespace qvx::sim
