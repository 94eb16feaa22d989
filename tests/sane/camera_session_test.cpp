#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "platform/clock.h"
#include "platform/instance_lock.h"
#include "sane/camera_access.h"
#include "sane/sane_test_support.h"
#include "support/case_name.h"

namespace qvx::sane {
namespace {

// The camera session on the simulated camera in fast system time: the 5 s watchdog and the
// 10 s readiness wait pass in a hundredth of that.
class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", folder_.run().c_str(), 1);
        setenv("QVX_MESSAGE_LOG", messages().c_str(), 1);
        platform::set_time_divisor(100);
    }
    void TearDown() override {
        platform::set_time_divisor(1);
        forget_simulated_cameras();
        unsetenv("QVX_MESSAGE_LOG");
    }
    std::string messages() const { return (folder_.root() / "messages.log").string(); }
    std::string logged_messages() const { return test::Child::read_all(messages()); }

    test::ScanFolder folder_;
};

struct OpenCase {
    std::string name;
    std::string setting;
    bool hold_lock;
    OpenResult result;
    std::string in_why;
};

void PrintTo(const OpenCase& row, std::ostream* out) {
    *out << row.name;
}

class Open : public Session, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(Open, SaysWhatHappened) {
    const OpenCase& c = GetParam();
    std::optional<platform::InstanceLock> other;
    if (c.hold_lock) other.emplace();
    OpenResult result = OpenResult::OPENED;
    std::string why;
    const auto session = CameraSession::open({CameraKind::SIM, c.setting}, result, why);
    EXPECT_EQ(result, c.result) << why;
    EXPECT_EQ(session != nullptr, c.result == OpenResult::OPENED);
    EXPECT_NE(why.find(c.in_why), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Open,
    ::testing::Values(OpenCase{"Ready", "sim", false, OpenResult::OPENED, ""},
                      OpenCase{"HeldByAnotherProgram", "sim", true, OpenResult::BUSY,
                               "another program"},
                      OpenCase{"Absent", "sim:absent=1", false, OpenResult::NO_CAMERA, ""},
                      OpenCase{"NeverReady", "sim:busy=forever", false, OpenResult::FAILED,
                               "did not become ready"},
                      OpenCase{"StopsAnsweringWhileStarting", "sim:fail_control_after=1", false,
                               OpenResult::FAILED, "stopped answering"}),
    qvx::test::CaseName());

struct StallCase {
    std::string name;
    std::string setting;
    std::string caption;
};

void PrintTo(const StallCase& row, std::ostream* out) {
    *out << row.name;
}

class Stall : public Session, public ::testing::WithParamInterface<StallCase> {};

// The camera stops sending: the read is given up after its watchdog, the transfer cancelled,
// and the session is no longer usable.
TEST_P(Stall, GivesTheReadUpAfterTheWatchdog) {
    const StallCase& c = GetParam();
    OpenResult result = OpenResult::FAILED;
    std::string why;
    auto session = CameraSession::open({CameraKind::SIM, c.setting}, result, why);
    ASSERT_TRUE(session) << why;
    RawStill still;
    EXPECT_EQ(session->grab(link::FRAME_QUARTER, session->cancel_count(), still),
              GrabResult::LINK_LOST);
    EXPECT_FALSE(session->usable());
    EXPECT_EQ(session->grab(link::FRAME_QUARTER, session->cancel_count(), still),
              GrabResult::LINK_LOST);
    EXPECT_NE(logged_messages().find(c.caption), std::string::npos) << logged_messages();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Stall,
    ::testing::Values(StallCase{"HighSpeed", "sim:busy=0,stall_after_frames=0", "Error (ABK00005)"},
                      StallCase{"FullSpeed", "sim:busy=0,speed=full,stall_after_frames=0",
                                "Error (ABK00006)"}),
    qvx::test::CaseName());

TEST_F(Session, AGrabOnAFailedControlChannelSaysTheDeviceIsGone) {
    OpenResult result = OpenResult::FAILED;
    std::string why;
    // Start-up takes two control transfers (a single readiness poll and the state query after
    // it); the frame-size command is the third.
    auto session =
        CameraSession::open({CameraKind::SIM, "sim:busy=0,fail_control_after=2"}, result, why);
    ASSERT_TRUE(session) << why;
    RawStill still;
    EXPECT_EQ(session->grab(link::FRAME_QUARTER, session->cancel_count(), still),
              GrabResult::LINK_LOST);
    EXPECT_NE(logged_messages().find("Error (AHL00005)"), std::string::npos) << logged_messages();
}

TEST_F(Session, TheSimulatedCameraOutlivesTheSessionUntilForgotten) {
    // In system time: this grab must succeed, and its watchdog in fast time is 50 ms, less than
    // a busy machine (a sanitizer build under load) may take to draw the simulated frame.
    platform::set_time_divisor(1);
    const CameraChoice choice{CameraKind::SIM, "sim:busy=0,unplug_after_frames=1"};
    OpenResult result = OpenResult::FAILED;
    std::string why;
    {
        auto session = CameraSession::open(choice, result, why);
        ASSERT_TRUE(session) << why;
        RawStill still;
        ASSERT_EQ(session->grab(link::FRAME_QUARTER, session->cancel_count(), still),
                  GrabResult::DONE);
        EXPECT_EQ(still.bytes->size(), link::FRAME_QUARTER.bytes);
        EXPECT_TRUE(still.bottom_up);
    }
    // Unplugged after that frame: gone for the rest of the session of the backend.
    EXPECT_FALSE(camera_present(choice, &why));
    EXPECT_FALSE(CameraSession::open(choice, result, why));
    EXPECT_EQ(result, OpenResult::NO_CAMERA);
    forget_simulated_cameras();
    EXPECT_TRUE(camera_present(choice, &why)) << why;
}

}  // namespace
}  // namespace qvx::sane
