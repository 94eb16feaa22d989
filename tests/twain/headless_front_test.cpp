// The headless front on the simulated camera: the still it grabs at both bus speeds, and how
// its start-up and link failures end in a message and a close request.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/convert.h"
#include "platform/instance_lock.h"
#include "sim/picture.h"
#include "tests/support/case_name.h"
#include "tests/twain/twain_test_support.h"
#include "twain/source_messages.h"

namespace qvx::twain {
namespace {

using testing::notifications_of;
using testing::Source;

Source::Setup camera(const std::string& choice) {
    Source::Setup setup;
    setup.camera = choice;
    return setup;
}

// The process id keeps test programs running side by side from blocking each other. The name has
// to match the lock the source takes, since the tests below use it both to block the source and to
// see whether it holds the lock.
std::string lock_name() {
    return "qvx-twain-test-" + std::to_string(::getpid());
}

// The still a fresh camera gives, bottom row first, whatever order the frame's rows come in.
std::vector<std::uint8_t> expected_half_still() {
    // Width and height stay at the recipe's defaults, so the buffers below rely on those being 512
    // by 384: two bytes a pixel in the frame (393216), three in the still (589824).
    sim::FrameRecipe recipe;
    recipe.bottom_up = true;
    std::vector<std::uint8_t> frame(512 * 384 * 2);
    sim::RenderScratch scratch;
    sim::render_frame(recipe, frame, scratch);
    std::vector<std::uint8_t> still(512 * 384 * 3);
    pipeline::convert_color(still.data(), frame.data(), frame.size());
    return still;
}

struct SpeedCase {
    const char* name;
    const char* camera;
};
// The same still is expected from all of these, so neither the bus speed nor a few not-ready polls
// may change the pixels.
constexpr SpeedCase SPEEDS[] = {
    {"HighSpeed", "sim:busy=0"},
    {"FullSpeed", "sim:busy=0,speed=full"},
    {"ReadyAfterThreePolls", "sim:busy=3"},
};

class Grab : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(Grab, DeliversTheHalfViewStillBottomRowFirst) {
    Source source(camera(GetParam().camera));
    // A fatal assertion inside reach() returns from the helper alone; the wrapper makes this test
    // stop too, before it asks for a picture in the wrong state.
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    TW_HANDLE handle = nullptr;
    ASSERT_EQ(source.native(&handle), TWRC_XFERDONE);
    // The caller owns the block that the native transfer hands over, so it is freed here even when
    // a later check fails.
    std::unique_ptr<std::uint8_t, FreeBlock> dib(static_cast<std::uint8_t*>(handle));
    const auto still = expected_half_still();
    // The pixels follow the 40-byte bitmap header. A row is 512 * 3 = 1536 bytes, already a
    // multiple of four, so there is no row padding and one comparison covers the whole picture.
    EXPECT_EQ(std::memcmp(dib.get() + 40, still.data(), still.size()), 0);
    EXPECT_TRUE(source.boxes().boxes().empty());
    EXPECT_EQ(notifications_of(MSG_CLOSEDSREQ), 0);
}

INSTANTIATE_TEST_SUITE_P(HeadlessFront, Grab, ::testing::ValuesIn(SPEEDS), test::CaseName{});

struct FailureCase {
    const char* name;
    const char* camera;
    const char* caption;
    std::string_view text;
    BoxIcon icon;
};
// A stalled frame has a different code at each speed, ABK00005 or ABK00006, under the same text. A
// malformed camera choice is reported just like an absent camera.
const FailureCase FAILURES[] = {
    {"NoCamera", "sim:absent=1", "Error (AHL00001)", TEXT_DEVICE_NOT_FOUND, BoxIcon::WARNING},
    {"NeverReady", "sim:busy=forever", "Error (AWN00003)", TEXT_DEVICE_NOT_FOUND, BoxIcon::WARNING},
    {"FrameStalls", "sim:busy=0,stall_after_frames=0", "Error (ABK00005)", TEXT_COMMUNICATION,
     BoxIcon::WARNING},
    {"FrameStallsAtFullSpeed", "sim:busy=0,speed=full,stall_after_frames=0", "Error (ABK00006)",
     TEXT_COMMUNICATION, BoxIcon::WARNING},
    {"MalformedChoice", "sim:nonsense=1", "Error (AHL00001)", TEXT_DEVICE_NOT_FOUND,
     BoxIcon::WARNING},
};

class LinkFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LinkFailure, ShowsTheMessageAndAsksToClose) {
    const FailureCase& c = GetParam();
    Source source(camera(c.camera));
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    ASSERT_EQ(source.enable(false), TWRC_SUCCESS);
    // Enabling succeeds even though the link is going to fail; the failure arrives later as a
    // close request. The checks below need this wait, or they could run before the box is shown.
    ASSERT_TRUE(source.wait_close_request());
    EXPECT_EQ(notifications_of(MSG_XFERREADY), 0);
    EXPECT_EQ(source.ds().source_state(), 5u) << "enabled, waiting for the application";
    const auto boxes = source.boxes().boxes();
    // Fatal, because front() on an empty list is undefined.
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front().caption, c.caption);
    EXPECT_EQ(boxes.front().text, c.text);
    EXPECT_EQ(boxes.front().icon, c.icon);
    // The application answers the close request.
    EXPECT_EQ(source.disable(), TWRC_SUCCESS);
    EXPECT_EQ(source.close(), TWRC_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(HeadlessFront, LinkFailure, ::testing::ValuesIn(FAILURES),
                         test::CaseName{});

TEST(HeadlessFront, AnotherProgramOnTheCameraGivesAwn00001) {
    // Taken before the source is enabled and held to the end of the test, so the source finds the
    // lock occupied.
    platform::InstanceLock viewer(lock_name());
    ASSERT_TRUE(viewer.held());
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    int window = 0;
    // A real window is passed so that the null owner expected below shows the source left it out,
    // not that none was given.
    TW_USERINTERFACE ui{1, 0, &window};
    ASSERT_EQ(source.call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    ASSERT_TRUE(source.wait_close_request());
    EXPECT_EQ(notifications_of(MSG_XFERREADY), 0);
    // Comparing the whole list also proves that no second box followed.
    EXPECT_EQ(source.boxes().boxes(),
              (std::vector<SourceBox>{
                  {"Error (AWN00001)", std::string(TEXT_AWN00001), BoxIcon::ERROR, nullptr}}))
        << "a box without owner";
}

TEST(HeadlessFront, TheBoxesOfTheLinkBelongToTheApplicationsWindow) {
    Source source(camera("sim:absent=1"));
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    int window = 0;
    // The address of a local serves as a window handle that can be recognised again in the box's
    // owner.
    TW_USERINTERFACE ui{0, 0, &window};
    ASSERT_EQ(source.call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    ASSERT_TRUE(source.wait_close_request());
    ASSERT_FALSE(source.boxes().boxes().empty());
    EXPECT_EQ(source.boxes().boxes().front().owner, &window);
}

TEST(HeadlessFront, DisablingDuringTheReadinessWaitEndsQuietly) {
    // A camera that never becomes ready keeps the front waiting, so the disable below lands during
    // that wait.
    Source source(camera("sim:busy=forever"));
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    ASSERT_EQ(source.enable(false), TWRC_SUCCESS);
    ASSERT_EQ(source.disable(), TWRC_SUCCESS);  // joins the front's thread
    // With the thread joined, nothing can still be on its way, so these zero counts are final.
    EXPECT_EQ(notifications_of(MSG_CLOSEDSREQ), 0);
    EXPECT_EQ(notifications_of(MSG_XFERREADY), 0);
    EXPECT_TRUE(source.boxes().boxes().empty());
    platform::InstanceLock lock(lock_name());
    EXPECT_TRUE(lock.held()) << "the camera and the lock were let go";
}

TEST(HeadlessFront, HoldsTheLockWhileEnabled) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    {
        // The inner scope ends this attempt before the source is disabled, leaving the source as
        // the one holder whose release is tested afterwards.
        platform::InstanceLock other(lock_name());
        EXPECT_FALSE(other.held());
    }
    ASSERT_EQ(source.disable(), TWRC_SUCCESS);
    platform::InstanceLock after(lock_name());
    EXPECT_TRUE(after.held());
}

}  // namespace
}  // namespace qvx::twain
