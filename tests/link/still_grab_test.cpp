// The camera link's one still grab on the simulated camera: the frame-size command, one read of
// the whole frame at high speed or the full-speed chunks, and each way it can fail.

#include "link/still_grab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "link/command_set.h"
#include "link/frame_reader.h"
#include "link/messages.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "sim/sim_kit.h"
#include "sim/sim_options.h"
#include "support/case_name.h"
#include "support/recording_host.h"

namespace qvx::link {
namespace {

// The simulated camera with the length of every bulk read written down; its reads can be made
// to fail at once.
class ReadLog final : public UsbKit {
  public:
    explicit ReadLog(std::unique_ptr<sim::SimKit> inner) : inner_(std::move(inner)) {}
    sim::SimKit& sim() { return *inner_; }
    std::atomic<bool> fail_reads{false};
    std::vector<std::size_t> lengths() const {
        std::lock_guard lock(mutex_);
        return lengths_;
    }

    bool open() override { return inner_->open(); }
    bool is_open() const override { return inner_->is_open(); }
    int endpoint_count() const override { return inner_->endpoint_count(); }
    std::vector<EndpointInfo> endpoints() const override { return inner_->endpoints(); }
    bool control_in(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                    std::array<std::uint8_t, 4>& reply) override {
        return inner_->control_in(request, value, index, reply);
    }
    bool bulk_in(std::span<std::uint8_t> buffer) override {
        {
            std::lock_guard lock(mutex_);
            lengths_.push_back(buffer.size());
        }
        return !fail_reads.load() && inner_->bulk_in(buffer);
    }
    void abort(int entry) override { inner_->abort(entry); }
    std::string open_error() const override { return inner_->open_error(); }

  private:
    std::unique_ptr<sim::SimKit> inner_;
    mutable std::mutex mutex_;
    std::vector<std::size_t> lengths_;
};

struct Camera {
    explicit Camera(const std::string& options) {
        auto parsed = sim::SimOptions::parse(options, nullptr);
        EXPECT_TRUE(parsed.has_value()) << options;
        auto kit = std::make_unique<ReadLog>(sim::make_sim_kit(parsed.value_or(sim::SimOptions{})));
        log = kit.get();
        link = std::make_unique<CameraLink>(std::move(kit), host);
        EXPECT_TRUE(link->open_device());
        high_speed = link->detect_bus_speed() != 0;
    }
    // The bytes of one frame of `format` read straight from a camera of the same options, the
    // frame that a grab on a fresh camera gets.
    static FrameBytes reference(const std::string& options, const FrameFormat& format) {
        auto kit = sim::make_sim_kit(*sim::SimOptions::parse(options, nullptr));
        EXPECT_TRUE(kit->open());
        std::array<std::uint8_t, 4> reply{};
        EXPECT_TRUE(kit->control_in(CAMERA_REQUEST, FN_FRAME_SIZE, format.size_argument, reply));
        FrameBytes bytes(format.bytes);
        EXPECT_TRUE(kit->bulk_in(bytes));
        return bytes;
    }

    test::RecordingHost host;
    ReadLog* log = nullptr;
    std::unique_ptr<CameraLink> link;
    bool high_speed = true;
};

struct GrabCase {
    friend void PrintTo(const GrabCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string options;
    FrameFormat format;
    std::size_t read_length;  // every read's
    std::size_t reads;
};

class StillGrab : public ::testing::TestWithParam<GrabCase> {};

TEST_P(StillGrab, SendsTheFrameSizeAndReadsTheFrameInOneOrInChunks) {
    const GrabCase& c = GetParam();
    Camera camera(c.options);
    const StillBytes still = grab_still(*camera.link, c.format, camera.high_speed);
    ASSERT_EQ(still.failure, StillFailure::NONE);
    ASSERT_NE(still.bytes, nullptr);
    EXPECT_TRUE(*still.bytes == Camera::reference(c.options, c.format));
    EXPECT_EQ(camera.log->sim().command_words(),
              std::vector<std::uint32_t>{frame_size_command(c.format)});
    EXPECT_EQ(camera.log->lengths(), std::vector<std::size_t>(c.reads, c.read_length));
    EXPECT_TRUE(camera.host.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, StillGrab,
    ::testing::Values(GrabCase{"high_full", "busy=0,throughput=unlimited", FRAME_FULL,
                               FRAME_FULL.bytes, 1},
                      GrabCase{"high_quarter", "busy=0,throughput=unlimited", FRAME_QUARTER,
                               FRAME_QUARTER.bytes, 1},
                      GrabCase{"full_speed_half", "busy=0,speed=full,throughput=unlimited",
                               FRAME_HALF, 65'536, 6},
                      GrabCase{"full_speed_quarter", "busy=0,speed=full,throughput=unlimited",
                               FRAME_QUARTER, 32'768, 3}),
    test::CaseName());

struct FailureCase {
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string options;
    bool reads_fail;
    StillFailure failure;
    std::size_t reads;
};

class StillGrabFailure : public ::testing::TestWithParam<FailureCase> {};

// The grab tells nothing itself: its caller does, in its own terms.
TEST_P(StillGrabFailure, SaysWhyAndShowsNothing) {
    const FailureCase& c = GetParam();
    Camera camera(c.options);
    camera.log->fail_reads.store(c.reads_fail);
    const StillBytes still = grab_still(*camera.link, FRAME_HALF, camera.high_speed);
    EXPECT_EQ(still.failure, c.failure);
    EXPECT_EQ(still.bytes, nullptr);
    EXPECT_EQ(camera.log->lengths().size(), c.reads);
    camera.link->wait_workers();
    EXPECT_TRUE(camera.host.messages().empty());
    EXPECT_EQ(camera.host.close_requests(), 0);
    EXPECT_EQ(camera.link->is_device_open(), c.failure != StillFailure::NOT_OPEN);
}

INSTANTIATE_TEST_SUITE_P(Faults, StillGrabFailure,
                         ::testing::Values(
                             // The frame-size command is the first control transfer here.
                             FailureCase{"frame_size_fails", "busy=0,fail_control_after=0", false,
                                         StillFailure::NOT_OPEN, 0},
                             FailureCase{"read_fails", "busy=0,throughput=unlimited", true,
                                         StillFailure::READ_FAILED, 1},
                             // At full speed the first failed chunk ends the grab.
                             FailureCase{"chunk_fails", "busy=0,speed=full,throughput=unlimited",
                                         true, StillFailure::READ_FAILED, 1}),
                         test::CaseName());

TEST(StillGrab, AStalledReadIsGivenUpAfterTheWatchdogAndCancelled) {
    Camera camera("busy=0,stall_after_frames=0");
    platform::set_time_divisor(2);  // the 5 s watchdog in 2.5 s, 2.5 s before the kit's time-out
    const StillBytes still = grab_still(*camera.link, FRAME_QUARTER, true);
    platform::set_time_divisor(1);
    EXPECT_EQ(still.failure, StillFailure::READ_FAILED);
    EXPECT_EQ(camera.log->lengths().size(), 1u);
    // Back from the kit (the grab joined its reader), by the cancel and not the kit's time-out.
    EXPECT_EQ(camera.log->sim().bulk_reads_in_flight(), 0u);
    EXPECT_EQ(camera.log->sim().timed_out_transfers(), 0u);
    EXPECT_TRUE(camera.link->is_device_open()) << "a read failure is the caller's to tell";
}

// The cancel check is asked before the command, before every read and after a failed one.
struct CancelCase {
    friend void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    int cancel_at_call;  // the check's call (1 = the first) from which it says "cancelled"
    std::size_t reads;
    std::size_t words;
};

class StillGrabCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(StillGrabCancel, StopsAtTheNextCheck) {
    const CancelCase& c = GetParam();
    Camera camera("busy=0,speed=full,throughput=unlimited");
    int calls = 0;
    const StillBytes still =
        grab_still(*camera.link, FRAME_QUARTER, false, [&] { return ++calls >= c.cancel_at_call; });
    EXPECT_EQ(still.failure, StillFailure::CANCELLED);
    EXPECT_EQ(camera.log->lengths().size(), c.reads);
    EXPECT_EQ(camera.log->sim().command_words().size(), c.words);
    EXPECT_TRUE(camera.link->is_device_open()) << "a cancel is not a failure of the link";
}

INSTANTIATE_TEST_SUITE_P(Checks, StillGrabCancel,
                         ::testing::Values(CancelCase{"before_the_command", 1, 0, 0},
                                           CancelCase{"before_the_first_chunk", 2, 0, 1},
                                           CancelCase{"before_the_third_chunk", 4, 2, 1},
                                           CancelCase{"after_the_last_chunk", 5, 3, 1}),
                         test::CaseName());

// The grab on a reader that its caller keeps (the stream's, a scanning session's) leaves the
// reader ready for the next grab.
TEST(StillGrab, OnTheCallersReaderGrabsAgain) {
    Camera camera("busy=0,throughput=unlimited");
    auto reader = std::make_shared<FrameReader>(camera.link->kit());
    std::thread thread =
        platform::start_thread(platform::ThreadPriority::HIGHEST, [reader] { reader->run(); });
    for (const FrameFormat& format : {FRAME_HALF, FRAME_QUARTER}) {
        const StillBytes still = grab_still(*camera.link, *reader, format, true);
        EXPECT_EQ(still.failure, StillFailure::NONE);
        ASSERT_NE(still.bytes, nullptr);
        EXPECT_EQ(still.bytes->size(), format.bytes);
    }
    reader->finish();
    thread.join();
    EXPECT_EQ(camera.log->lengths(),
              (std::vector<std::size_t>{FRAME_HALF.bytes, FRAME_QUARTER.bytes}));
}

}  // namespace
}  // namespace qvx::link
