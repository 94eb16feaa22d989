// The camera link against the simulated camera: the same exchanges a program makes, with the
// camera's own counters and log as the witness.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "link/camera_link.h"
#include "platform/clock.h"
#include "sim/sim_kit.h"
#include "support/recording_host.h"

namespace qvx::link {
namespace {

// The link owns the simulated kit; sim_ only borrows it, so it may be used just as long as link_
// lives.
class CameraLinkOnSim : public ::testing::Test {
  protected:
    void SetUp() override { platform::set_time_divisor(50); }
    void TearDown() override {
        // The link is destroyed first, while the shortened time still applies; the divisor is then
        // put back for the tests that follow.
        link_.reset();
        platform::set_time_divisor(1);
    }
    CameraLink& start(const std::string& options) {
        std::string error;
        auto parsed = sim::SimOptions::parse(options, &error);
        EXPECT_TRUE(parsed) << error;
        auto kit = sim::make_sim_kit(*parsed);
        // The pointer is taken before the move below, which leaves kit empty.
        sim_ = kit.get();
        link_ = std::make_unique<CameraLink>(std::move(kit), host_);
        link_->open_device();
        return *link_;
    }
    test::RecordingHost host_;
    sim::SimKit* sim_ = nullptr;
    std::unique_ptr<CameraLink> link_;
};

TEST_F(CameraLinkOnSim, StartUpChecksOnAHighSpeedCamera) {
    auto& link = start("busy=4");
    ASSERT_TRUE(link.find_camera());
    ASSERT_TRUE(link.wait_camera_ready());
    // The bus speed was asked before this count, so the six words also show that detecting the
    // speed sends no command.
    EXPECT_EQ(link.detect_bus_speed(), 1u);
    // Four busy answers, the ready one, then the query that reads the memory bit.
    EXPECT_EQ(sim_->command_words(), std::vector<std::uint32_t>(6, CMD_QUERY_CAMERA_STATE));
    EXPECT_TRUE(host_.messages().empty());
}

TEST_F(CameraLinkOnSim, FullSpeedCameraAndAbsentMemory) {
    auto& link = start("speed=full,busy=0,memory_absent=1");
    ASSERT_TRUE(link.wait_camera_ready());
    EXPECT_EQ(link.memory_functions_off.load(), 1);
    EXPECT_EQ(link.detect_bus_speed(), 0u);
}

TEST_F(CameraLinkOnSim, AbsentCameraGivesAhl00001) {
    auto& link = start("absent=1");
    EXPECT_FALSE(link.find_camera());
    EXPECT_EQ(host_.captions(), std::vector<std::string>{"Error (AHL00001)"});
}

TEST_F(CameraLinkOnSim, CameraBusyForeverFailsAfter101Polls) {
    auto& link = start("busy=forever");
    EXPECT_FALSE(link.wait_camera_ready());
    // All 101 are probes. The further query for the memory bit follows only a ready answer, which
    // never comes here.
    EXPECT_EQ(sim_->control_transfers(), 101u);
    EXPECT_TRUE(host_.messages().empty());
}

TEST_F(CameraLinkOnSim, UnplugDuringReadinessWaitEndsItInThatAttempt) {
    auto& link = start("busy=forever,fail_control_after=5");
    EXPECT_FALSE(link.wait_camera_ready());
    EXPECT_EQ(sim_->command_words().size(), 5u) << "the sixth probe failed and ended the wait";
    // A failed probe clears link_ok but stays silent towards the host; telling the user is left to
    // the caller.
    EXPECT_EQ(link.link_ok.load(), 0u);
    EXPECT_TRUE(host_.messages().empty());
}

TEST_F(CameraLinkOnSim, ManyThreadsSendingNeverOverlapOnTheControlEndpoint) {
    auto& link = start("busy=0");
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                if (t % 2) {
                    link.post_command(CMD_AF);
                } else {
                    link.query_command(CMD_QUERY_ZOOM);
                }
            }
        });
    }
    for (auto& s : senders) s.join();
    // Posted commands may still be under way when their senders have ended, so the count of 4 x 25
    // = 100 transfers holds only after this wait.
    link.wait_workers();
    EXPECT_EQ(sim_->control_transfers(), 100u);
    EXPECT_EQ(sim_->overlapping_control_transfers(), 0u);
    EXPECT_TRUE(host_.messages().empty());
}

TEST_F(CameraLinkOnSim, UnplugWhileAQueryWaitsWakesItWithAep00004) {
    // An exchange of 8 s of real time to unplug inside, however late this thread gets to it.
    auto& link = start("busy=0,control_us=8000000");
    // At a divisor of 50 the 8 s exchange would shrink to 160 ms, which a late thread could miss.
    platform::set_time_divisor(1);
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        link.query_command(CMD_QUERY_CAMERA_STATE);
        returned = true;
    });
    while (sim_->control_transfers() == 0) std::this_thread::yield();
    // The loop above holds this back until a transfer has been counted. An unplug before that
    // could take the path for a device that is not open, which gives AHL00004 instead of AEP00004.
    sim_->unplug_now();
    caller.join();
    EXPECT_TRUE(returned.load());
    ASSERT_TRUE(host_.wait_for_close(test::WAIT_MS));
    EXPECT_EQ(host_.captions(), std::vector<std::string>{"Error (AEP00004)"});
    EXPECT_FALSE(link.is_device_open());
}

TEST_F(CameraLinkOnSim, QueryAfterTheDropMakesNoTransfer) {
    auto& link = start("busy=0");
    // The device is dropped on purpose, so the query fails before it reaches the kit: the caption
    // is the one for "not open" and the transfer count stays at zero.
    link.drop_device();
    link.query_command(CMD_QUERY_CAMERA_STATE);
    ASSERT_TRUE(host_.wait_for_close(test::WAIT_MS));
    EXPECT_EQ(host_.captions(), std::vector<std::string>{"Error (AHL00004)"});
    EXPECT_EQ(sim_->control_transfers(), 0u);
}

TEST_F(CameraLinkOnSim, ZoomRunsWhileHeldAndStops) {
    auto& link = start("busy=0");
    const auto before = value_of(link.query_command(CMD_QUERY_ZOOM));
    link.post_command(make_command(FN_ZOOM, ARG_ZOOM_TELE));
    platform::sleep_ms(500);
    link.post_command(CMD_STOP);
    // post_command() returns before its transfer is done. Without this wait the query below could
    // overtake the stop and read a position that is still moving.
    link.wait_workers();
    const auto stopped = value_of(link.query_command(CMD_QUERY_ZOOM));
    // This gives a zoom that ignored the stop time to move on, which the second reading would
    // show.
    platform::sleep_ms(300);
    EXPECT_GT(stopped, before);
    EXPECT_EQ(value_of(link.query_command(CMD_QUERY_ZOOM)), stopped);
    // last_reply still holds the answer to the zoom query one line up, so this checks a zoom
    // reply.
    EXPECT_TRUE(zoom_reply_usable(link.last_reply.load()));
}

}  // namespace
}  // namespace qvx::link
