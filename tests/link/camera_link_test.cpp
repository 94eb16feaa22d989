/*
 * Checks the camera link's exchanges, failure reports and locking against a scripted kit and a
 * host that records messages and close requests. A test builds an opened link with make(), scripts
 * the answers in the order the exchanges will use them up, then compares the requests the kit saw
 * with what the host was told. Posted commands run on workers, so their results are read only
 * after wait_workers() or wait_for_close(). The captions tell the failing operation and the kind
 * of failure apart.
 */
#include "link/camera_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "link/messages.h"
#include "platform/clock.h"
#include "support/case_name.h"
#include "support/recording_host.h"
#include "support/scripted_kit.h"

namespace qvx::link {
namespace {

using test::RecordingHost;
using test::ScriptedKit;

// The two states differ in the CAM_BUSY bit alone, so nothing else in the word can decide how a
// wait ends.
constexpr std::uint32_t BUSY_STATE = 0x61800000u | (1u << CAM_BUSY);
constexpr std::uint32_t READY_STATE = 0x61800000u;

// With time divided by 1000, the full readiness wait of about ten seconds costs about ten
// milliseconds. kit_ borrows the kit that link_ owns and is valid only while the link lives.
class CameraLinkTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::set_time_divisor(1000); }
    void TearDown() override { platform::set_time_divisor(1); }

    // The default packet size of 512 makes the camera a high-speed one; the bus speed tests pass
    // endpoints of their own.
    CameraLink& make(std::vector<EndpointInfo> endpoints = ScriptedKit::default_endpoints(512)) {
        auto kit = std::make_unique<ScriptedKit>(std::move(endpoints));
        kit_ = kit.get();
        link_ = std::make_unique<CameraLink>(std::move(kit), host_);
        link_->open_device();
        return *link_;
    }
    // A scripted exchange holds whether the transfer succeeds, the reply bytes and a hook that
    // runs during the transfer. Helpers leave the hook empty.
    void push_reply(std::uint32_t value) { kit_->push({true, ScriptedKit::big_endian(value), {}}); }
    void push_failure() { kit_->push({false, {}, {}}); }

    RecordingHost host_;
    ScriptedKit* kit_ = nullptr;
    std::unique_ptr<CameraLink> link_;
};

TEST_F(CameraLinkTest, RequestCarriesFunctionAsValueAndArgumentAsIndex) {
    auto& link = make();
    // The word is split in halves: the high 16 bits, 0x0026, travel as the value and the low 16
    // bits, 0x0005, as the index.
    link.query_command(0x00260005);
    const auto requests = kit_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, 0xB0);
    EXPECT_EQ(requests[0].value, 0x0026);
    EXPECT_EQ(requests[0].index, 0x0005);
}

TEST_F(CameraLinkTest, FirstReplyByteIsMostSignificant) {
    auto& link = make();
    // The bytes are spelled out instead of going through push_reply(), so the expected order does
    // not depend on the helper's own conversion.
    kit_->push({true, {0x61, 0x80, 0x04, 0x04}, {}});
    const CameraStateWord state{link.query_command(CMD_QUERY_CAMERA_STATE)};
    EXPECT_EQ(state.raw, 0x61800404u);
    EXPECT_TRUE(state.valid());
    EXPECT_TRUE(state.lamp_on());
    EXPECT_TRUE(state.aperture_off());
    EXPECT_EQ(link.last_reply.load(), 0x61800404u);
}

TEST_F(CameraLinkTest, NoCameraGivesAhl00001AndDropsDevice) {
    auto& link = make();
    // Closing the kit stands for a camera that is not there; the link itself has not dropped the
    // device yet.
    kit_->set_open(false);
    EXPECT_FALSE(link.find_camera());
    ASSERT_EQ(host_.captions(), std::vector<std::string>{"Error (AHL00001)"});
    EXPECT_EQ(host_.messages()[0].text, LINK_LOST_TEXT);
    EXPECT_EQ(host_.messages()[0].icon, MessageIcon::WARNING);
    kit_->set_open(true);  // a camera plugged in later is not seen
    EXPECT_FALSE(link.is_device_open());
}

TEST_F(CameraLinkTest, OpenCameraIsFoundSilently) {
    auto& link = make();
    EXPECT_TRUE(link.find_camera());
    EXPECT_TRUE(host_.messages().empty());
}

struct ReadyCase {
    const char* name;
    int busy_replies;   // probes answered busy before the ready one
    int fail_probe_at;  // 1-based probe that fails, 0 for none
    bool memory_absent;
    bool ready;
    // For example, five busy answers, one ready answer and the final query make 7. A wait that
    // fails has no final query, so there the number is that of the probes.
    std::size_t transfers;  // probes plus the final query
};

class ReadinessWait : public CameraLinkTest, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(ReadinessWait, PollsUntilReadyOrGivesUp) {
    const auto c = GetParam();
    auto& link = make();
    const int probes = c.busy_replies + 1;
    for (int i = 1; i <= probes; ++i) {
        if (i == c.fail_probe_at) {
            push_failure();
            // A failed probe ends the wait, so no further probe answers are scripted. The reply
            // pushed after the loop then stays unused.
            break;
        }
        push_reply(i <= c.busy_replies ? BUSY_STATE : READY_STATE);
    }
    // Only this last reply can carry the memory bit; the ready probe before it never does. A link
    // that took the bit from the probe would fail the BusyFiveTimes case.
    push_reply(READY_STATE | (c.memory_absent ? 1u << CAM_MEMORY_ABSENT : 0));

    EXPECT_EQ(link.wait_camera_ready(), c.ready);
    EXPECT_EQ(kit_->requests().size(), c.transfers);
    EXPECT_TRUE(host_.messages().empty()) << "a probe never shows a message";
    EXPECT_EQ(host_.close_requests(), 0);
    // The memory flag is compared only after success, since a wait that gave up never read the
    // bit.
    if (c.ready) {
        EXPECT_EQ(link.memory_functions_off.load(), c.memory_absent ? 1 : 0);
    }
    if (c.fail_probe_at) {
        EXPECT_EQ(link.link_ok.load(), 0u);
        EXPECT_FALSE(link.is_device_open());
    }
}

// The limit is 101 probes. A hundred busy answers leave the 101st to be the ready one, and the
// final query makes 102 transfers; with 200 busy answers the wait stops at 101 and sends no query.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadinessWait,
    ::testing::Values(ReadyCase{"ReadyAtOnce", 0, 0, false, true, 2},
                      ReadyCase{"BusyFiveTimes", 5, 0, true, true, 7},
                      ReadyCase{"BusyHundredTimesStillMakesIt", 100, 0, false, true, 102},
                      ReadyCase{"BusyForeverGivesUpAfter101Polls", 200, 0, false, false, 101},
                      ReadyCase{"ProbeFailsMidWait", 10, 3, false, false, 3},
                      ReadyCase{"FirstProbeFails", 10, 1, false, false, 1}),
    test::CaseName());

TEST_F(CameraLinkTest, ReadinessWaitTakesAboutTenSecondsOfCameraTime) {
    auto& link = make();
    // A responder answers every request alike, so this camera stays busy however often it is
    // polled and no queue can run out.
    kit_->set_responder([](std::uint16_t, std::uint16_t) { return BUSY_STATE; });
    const auto start = platform::now_ms();
    EXPECT_FALSE(link.wait_camera_ready());
    // 101 polls of 100 ms each make 10,100 ms. The clock read here runs in camera time, so the
    // divisor does not shorten the figure.
    EXPECT_GE(platform::now_ms() - start, 101u * 100u);
}

struct SpeedCase {
    std::uint16_t packet;
    std::uint32_t high_speed;
};

class BusSpeed : public CameraLinkTest, public ::testing::WithParamInterface<SpeedCase> {};

// The test is for equality, not for a minimum: 1024 is reported as not high speed, just like 511.
// A packet size other than 512 is an answer, not an error, so no message appears.
TEST_P(BusSpeed, OnlyExactly512IsHighSpeed) {
    auto& link = make(ScriptedKit::default_endpoints(GetParam().packet));
    EXPECT_EQ(link.detect_bus_speed(), GetParam().high_speed);
    EXPECT_EQ(link.is_high_speed.load(), GetParam().high_speed);
    EXPECT_TRUE(host_.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(PacketSizes, BusSpeed,
                         ::testing::Values(SpeedCase{512, 1}, SpeedCase{64, 0}, SpeedCase{1024, 0},
                                           SpeedCase{8, 0}, SpeedCase{0, 0}, SpeedCase{511, 0}),
                         [](const auto& row) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ within the suite; the packet sizes do.
                             return "packet_" + std::to_string(row.param.packet);
                         });

TEST_F(CameraLinkTest, BusSpeedOnClosedDeviceGivesAhl00002) {
    auto& link = make();
    // A zero from detect_bus_speed() can also mean a full-speed camera, so only the message, the
    // close request and the dropped device show that this one is a failure.
    kit_->set_open(false);
    EXPECT_EQ(link.detect_bus_speed(), 0u);
    ASSERT_EQ(host_.captions(), std::vector<std::string>{"Error (AHL00002)"});
    EXPECT_EQ(host_.messages()[0].text, BUS_SPEED_FAILED_TEXT);
    EXPECT_EQ(host_.close_requests(), 1);
    EXPECT_FALSE(link.is_device_open());
}

TEST_F(CameraLinkTest, BusSpeedWithoutEndpointOneFailsInsteadOfReadingPastTheList) {
    // The list has a single entry, the control endpoint, so there is no endpoint at position one
    // to take a packet size from.
    auto& link = make({{0x00, EndpointType::CONTROL, 64}});
    EXPECT_EQ(link.detect_bus_speed(), 0u);
    EXPECT_EQ(host_.captions(), std::vector<std::string>{"Error (AHL00002)"});
}

struct FailureCase {
    const char* name;
    bool query;        // query_command, else post_command
    bool device_open;  // else the device was dropped before
    const char* caption;
    // Counts only the transfers of the failing command; the query that sets last_reply adds one
    // more, hence the 1 + below.
    std::size_t transfers;
};

class ExchangeFailure : public CameraLinkTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExchangeFailure, ReportsLinkLostDropsAndAsksToClose) {
    const auto c = GetParam();
    auto& link = make();
    // This known value must survive the failure: it is both what a failed query returns and what
    // last_reply still holds at the end.
    push_reply(0x12345678);
    link.query_command(CMD_QUERY_ZOOM);  // sets last_reply
    if (c.device_open) {
        push_failure();
    } else {
        link.drop_device();
    }
    if (c.query) {
        EXPECT_EQ(link.query_command(CMD_QUERY_CAMERA_STATE), 0x12345678u)
            << "a failed query returns the unchanged last reply";
    } else {
        link.post_command(CMD_AF);
    }
    ASSERT_TRUE(host_.wait_for_close(5000));
    // The close request can be seen while a worker is still finishing, so the workers are waited
    // for before messages and requests are counted.
    link.wait_workers();
    EXPECT_EQ(host_.captions(), std::vector<std::string>{c.caption});
    EXPECT_EQ(host_.messages()[0].text, LINK_LOST_TEXT);
    EXPECT_EQ(host_.close_requests(), 1);
    EXPECT_FALSE(link.is_device_open());
    EXPECT_EQ(kit_->requests().size(), 1 + c.transfers);
    EXPECT_EQ(link.last_reply.load(), 0x12345678u);
}

// AHL captions stand for a device that was not open, where nothing is sent; AEP captions stand for
// a transfer that was tried and failed. The number tells a post (00003) from a query (00004).
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeFailure,
    ::testing::Values(FailureCase{"PostNotOpen", false, false, "Error (AHL00003)", 0},
                      FailureCase{"PostTransferFails", false, true, "Error (AEP00003)", 1},
                      FailureCase{"QueryNotOpen", true, false, "Error (AHL00004)", 0},
                      FailureCase{"QueryTransferFails", true, true, "Error (AEP00004)", 1}),
    test::CaseName());

TEST_F(CameraLinkTest, UnplugWhileQueryWaitsWakesTheCaller) {
    auto& link = make();
    platform::AutoResetEvent in_transfer;
    platform::AutoResetEvent unplugged;
    // The hook holds the transfer open: it first reports that the transfer has begun, then blocks
    // until the test has unplugged the camera. That fixes the order without any sleeping.
    kit_->push({false, {}, [&] {
                    in_transfer.set();
                    unplugged.wait();
                }});
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        link.query_command(CMD_QUERY_CAMERA_STATE);
        returned = true;
    });
    in_transfer.wait();
    // The transfer cannot end before unplugged is set, so a caller that is already back did not
    // wait for its reply.
    EXPECT_FALSE(returned.load());
    // The device is closed before the transfer is let go, so the failure is handled with the
    // camera already gone.
    kit_->set_open(false);
    unplugged.set();
    caller.join();
    ASSERT_TRUE(host_.wait_for_close(5000));
    EXPECT_EQ(host_.captions(), std::vector<std::string>{"Error (AEP00004)"});
}

TEST_F(CameraLinkTest, ProbeFailureIsSilent) {
    auto& link = make();
    push_failure();
    // A probe that fails clears link_ok and drops the device as other commands do, but leaves the
    // host alone. That is what lets the readiness wait fail quietly.
    link.probe_command(CMD_QUERY_CAMERA_STATE);
    link.wait_workers();
    EXPECT_TRUE(host_.messages().empty());
    EXPECT_EQ(host_.close_requests(), 0);
    EXPECT_EQ(link.link_ok.load(), 0u);
    EXPECT_FALSE(link.is_device_open());
}

TEST_F(CameraLinkTest, PostReturnsBeforeItsTransferStarts) {
    auto& link = make();
    // wait() takes the endpoint and set() below gives it back. Without that set() the posted
    // command could never send and wait_workers() would not return.
    link.command_lock.wait();  // hold the control endpoint
    link.post_command(CMD_AWC);
    EXPECT_TRUE(kit_->requests().empty()) << "the caller was not held up by the busy endpoint";
    link.command_lock.set();
    link.wait_workers();
    ASSERT_EQ(kit_->requests().size(), 1u);
    EXPECT_EQ(kit_->requests()[0].value, FN_AWC);
}

TEST_F(CameraLinkTest, ConcurrentSendersNeverOverlapTransfers) {
    auto& link = make();
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Odd threads post and even ones query, so transfers started by workers compete
                // with those that callers wait for. Four threads of 20 commands make the 80
                // requests.
                if (t % 2) {
                    link.post_command(CMD_AF);
                } else {
                    link.query_command(CMD_QUERY_IMAGE_STATE);
                }
            }
        });
    }
    for (auto& s : senders) s.join();
    link.wait_workers();
    EXPECT_EQ(kit_->requests().size(), 80u);
    EXPECT_EQ(kit_->max_concurrent_control(), 1);
}

TEST_F(CameraLinkTest, EachQueryReturnsTheReplyOfItsOwnExchange) {
    auto& link = make();
    // The reply echoes the request, so a reply delivered to the wrong caller shows.
    kit_->set_responder([](std::uint16_t value, std::uint16_t index) {
        // The word is rebuilt from its halves: value 2 and index 7 give 0x00020007, the very word
        // make_command(2, 7) sent. Each word is used once, so a swapped reply cannot match by
        // chance.
        return (std::uint32_t{value} << 16) | index;
    });
    std::atomic<int> mismatches{0};
    std::vector<std::thread> callers;
    for (std::uint16_t t = 1; t <= 4; ++t) {
        callers.emplace_back([&, t] {
            for (std::uint16_t i = 0; i < 25; ++i) {
                const CommandWord word = make_command(t, i);
                if (link.query_command(word) != word) ++mismatches;
            }
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(CameraLinkTest, QueuedWordIsReplacedAndTakenOnce) {
    auto& link = make();
    CommandWord word = 0;
    EXPECT_FALSE(link.take_queued_command(word));
    link.queue_command(CMD_AF);
    // There is room for one queued word, so this one replaces CMD_AF, which is never sent.
    link.queue_command(CMD_AWC);
    ASSERT_TRUE(link.take_queued_command(word));
    EXPECT_EQ(word, CMD_AWC);
    EXPECT_FALSE(link.take_queued_command(word));
    EXPECT_TRUE(kit_->requests().empty()) << "queueing sends nothing";
}

TEST_F(CameraLinkTest, TheQueuedWordIsPostedOnceAndOnlyTheNewestOfSeveral) {
    auto& link = make();
    EXPECT_FALSE(link.post_queued_command());
    link.queue_command(CMD_AF);
    link.queue_command(CMD_AWC);
    // The return value says whether a word was waiting. Posting it empties the place, which is why
    // the next call returns false.
    EXPECT_TRUE(link.post_queued_command());
    EXPECT_FALSE(link.post_queued_command()) << "the word went out already";
    // The word goes out on a worker, so the request list is complete only after this wait.
    link.wait_workers();
    const auto requests = kit_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].value, function_of(CMD_AWC));
    EXPECT_EQ(requests[0].index, argument_of(CMD_AWC));
    EXPECT_TRUE(host_.messages().empty());
}

}  // namespace
}  // namespace qvx::link
