/*
 * These tests drive a FirmwareCamera directly, with no socket in between. Each one builds a camera
 * from an option text, calls attach as an import would, then sends vendor requests, plans and
 * makes bulk reads, or asks about the unplug state. The expected results come from the option
 * values or from a separate sim::Firmware that is given the same words. The camera keeps counts
 * between calls (busy answers, control requests, frames read), so the order of calls within a test
 * is part of what it checks.
 */
#include "sim/usbip/firmware_camera.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/camera_words.h"

namespace qvx::usbip {
namespace {

// A text that does not parse fails the test with the parser's message, but the test still runs on
// with default options, because a helper that returns a value cannot use ASSERT.
sim::SimOptions options(const std::string& text) {
    std::string error;
    const auto o = sim::SimOptions::parse(text, &error);
    EXPECT_TRUE(o) << error;
    return o.value_or(sim::SimOptions{});
}

// The command word travels in the two 16-bit fields of the setup packet, upper half first:
// 0x00310002 becomes 0x0031 and 0x0002. The 4 is the length of the reply. Type 0xC0 means device
// to host, vendor request, addressed to the device.
SetupPacket vendor(std::uint32_t word, std::uint8_t request = sim::SIM_VENDOR_REQUEST,
                   std::uint8_t type = 0xC0) {
    return {type, request, static_cast<std::uint16_t>(word >> 16),
            static_cast<std::uint16_t>(word & 0xFFFF), 4};
}

// Expects at least four bytes. The casts come before the shifts because a bare byte would be
// promoted to a signed int, which 0x80 << 24 does not fit.
std::uint32_t big_endian(const std::vector<std::uint8_t>& b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

TEST(FirmwareCamera, VendorRequestCarriesTheFirmwaresReplyBigEndian) {
    FirmwareCamera camera(options("busy=0"));
    ASSERT_TRUE(camera.attach(nullptr));
    // The reference gets the same words in the same order as the camera, so a word that changes
    // firmware state changes it on both sides.
    sim::Firmware reference{sim::FirmwareConfig{0}};
    for (const std::uint32_t word :
         {0x00610000u, 0x00620000u, 0x00690000u, 0x00650000u, 0x00030005u}) {
        const ControlResult r = camera.vendor_request(vendor(word), {});
        ASSERT_FALSE(r.stall) << std::hex << word;
        ASSERT_EQ(r.data.size(), 4u);
        EXPECT_EQ(big_endian(r.data), reference.handle_command(word)) << std::hex << word;
    }
    EXPECT_EQ(
        camera.command_words(),
        (std::vector<std::uint32_t>{0x00610000, 0x00620000, 0x00690000, 0x00650000, 0x00030005}));
}

TEST(FirmwareCamera, BusyAnswersComeFirst) {
    FirmwareCamera camera(options("busy=2"));
    ASSERT_TRUE(camera.attach(nullptr));
    // The same word is sent three times. With busy=2, polls 0 and 1 carry CAM_BUSY and poll 2 is
    // the first without it.
    for (int i = 0; i < 3; ++i) {
        const auto reply = big_endian(camera.vendor_request(vendor(0x00610000), {}).data);
        EXPECT_EQ((reply & sim::CAM_BUSY) != 0, i < 2) << "poll " << i;
    }
}

struct StallCase {
    const char* name;
    SetupPacket setup;
};

class FirmwareCameraStall : public testing::TestWithParam<StallCase> {};

// A stalled request must also leave no trace: the word is absent from command_words(), so that
// list holds accepted commands and not attempts.
TEST_P(FirmwareCameraStall, WhatTheCameraDoesNotKnow) {
    FirmwareCamera camera(options(""));
    ASSERT_TRUE(camera.attach(nullptr));
    EXPECT_TRUE(camera.vendor_request(GetParam().setup, {}).stall);
    EXPECT_TRUE(camera.command_words().empty());
}

// The last two cases keep the request number and change only the type byte. 0x40 clears the
// direction bit, and 0xA0 keeps the direction but turns the vendor type into the class type.
INSTANTIATE_TEST_SUITE_P(
    Usbip, FirmwareCameraStall,
    testing::Values(StallCase{"other_request", vendor(0x00610000, 0xB1)},
                    StallCase{"host_to_device", vendor(0x00610000, 0xB0, 0x40)},
                    StallCase{"class_request", vendor(0x00610000, 0xB0, 0xA0)}),
    [](const testing::TestParamInfo<StallCase>& case_info) {
        return std::string(case_info.param.name);
    });

// The failure is lasting: after two answered requests the third stalls, and so does the fourth.
// The bulk stall further down, by contrast, holds a single read.
TEST(FirmwareCamera, ControlFailsAfterTheConfiguredCount) {
    FirmwareCamera camera(options("fail_control_after=2"));
    ASSERT_TRUE(camera.attach(nullptr));
    EXPECT_FALSE(camera.vendor_request(vendor(0x00610000), {}).stall);
    EXPECT_FALSE(camera.vendor_request(vendor(0x00610000), {}).stall);
    EXPECT_TRUE(camera.vendor_request(vendor(0x00610000), {}).stall);
    EXPECT_TRUE(camera.vendor_request(vendor(0x00610000), {}).stall);
}

TEST(FirmwareCamera, LogHasOneLinePerAnsweredWord) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's log. The remove clears a file left by an earlier process with the same id.
    const auto path =
        std::filesystem::temp_directory_path() / ("qvx-usbip-log-" + std::to_string(::getpid()));
    std::filesystem::remove(path);
    {
        // The inner scope destroys the camera before the file is read, so the check does not
        // depend on when log lines are flushed.
        FirmwareCamera camera(options("log=" + path.string()));
        ASSERT_TRUE(camera.attach(nullptr));
        camera.vendor_request(vendor(0x00260005), {});
        camera.vendor_request(vendor(0x00260005, 0xB1), {});  // stalled: not logged
        camera.vendor_request(vendor(0x002F0005), {});
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // A log line is the word as eight upper-case hex digits with leading zeros, then a newline.
    EXPECT_EQ(text.str(), "00260005\n002F0005\n");
    std::filesystem::remove(path);
}

// A log that cannot be opened shows up as a failed attach and not at construction. The message has
// to name the path, so the user can tell which option was wrong.
TEST(FirmwareCamera, UnwritableLogFailsTheImport) {
    FirmwareCamera camera(options("log=/nonexistent-folder/camera.log"));
    std::string error;
    EXPECT_FALSE(camera.attach(&error));
    EXPECT_NE(error.find("/nonexistent-folder/camera.log"), std::string::npos);
}

TEST(FirmwareCamera, StallHoldsOneReadOnceTheFramesAreThrough) {
    FirmwareCamera camera(options("stall_after_frames=1,throughput=unlimited"));
    ASSERT_TRUE(camera.attach(nullptr));
    const std::size_t frame = camera.firmware().frame_bytes();
    // Two half reads make up one frame. This shows that the option counts frames read to the end,
    // not read calls.
    std::vector<std::uint8_t> half(frame / 2);
    EXPECT_EQ(camera.plan_bulk_in(half.size()).kind, BulkInPlan::Kind::SEND);
    camera.read_bulk_in(half);
    EXPECT_EQ(camera.plan_bulk_in(half.size()).kind, BulkInPlan::Kind::SEND)
        << "frame 1 is not through yet";
    camera.read_bulk_in(half);
    // Planning a read uses up the stall: the first plan after frame 1 is HOLD, and the same call
    // made again is SEND, with no read in between.
    EXPECT_EQ(camera.plan_bulk_in(half.size()).kind, BulkInPlan::Kind::HOLD);
    EXPECT_EQ(camera.plan_bulk_in(half.size()).kind, BulkInPlan::Kind::SEND)
        << "only one read stalls";
}

TEST(FirmwareCamera, UnplugsOnceTheFramesAreThrough) {
    FirmwareCamera camera(options("unplug_after_frames=2"));
    ASSERT_TRUE(camera.attach(nullptr));
    std::vector<std::uint8_t> frame(camera.firmware().frame_bytes());
    camera.read_bulk_in(frame);
    EXPECT_FALSE(camera.unplugged());
    camera.read_bulk_in(frame);
    EXPECT_TRUE(camera.unplugged());
    // Unplugging by frame count happens as the second frame is read, so there is no point in time
    // to wait for and the deadline stays empty.
    EXPECT_FALSE(camera.unplug_deadline());
}

TEST(FirmwareCamera, TimedUnplugCountsFromTheImport) {
    FirmwareCamera camera(options("unplug_after_ms=60000"));
    EXPECT_FALSE(camera.unplug_deadline()) << "no deadline before the import";
    // Taken before attach, so the deadline is at least this time plus 60 s, whenever attach reads
    // the clock.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(camera.attach(nullptr));
    ASSERT_TRUE(camera.unplug_deadline());
    EXPECT_GE(*camera.unplug_deadline(), before + std::chrono::seconds(60));
    EXPECT_FALSE(camera.unplugged());

    // A delay of zero has already run out when unplugged() is asked, without any transfer.
    FirmwareCamera at_once(options("unplug_after_ms=0"));
    ASSERT_TRUE(at_once.attach(nullptr));
    EXPECT_TRUE(at_once.unplugged());
}

TEST(FirmwareCamera, LongestTimedUnplugIsADeadlineInTheFuture) {
    // now() plus the option once overflowed the clock at the import (an abort under UBSan).
    FirmwareCamera camera(
        options("unplug_after_ms=" + std::to_string(sim::SIM_MAX_UNPLUG_AFTER_MS)));
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(camera.attach(nullptr));
    ASSERT_TRUE(camera.unplug_deadline());
    // 24 * 49 hours is 49 days. A sum that had wrapped round would lie before the import and fail
    // here.
    EXPECT_GT(*camera.unplug_deadline(), before + std::chrono::hours(24 * 49));
    EXPECT_FALSE(camera.unplugged());
}

struct PaceCase {
    const char* name;
    const char* options;
    std::size_t bytes;
    // Expected bus time in microseconds: bytes * 1,000,000 / bytes per second, so 1000 bytes at
    // 1,000,000 bytes per second take 1000. Unlimited throughput gives 0.
    std::uint64_t delay_us;
};

class FirmwareCameraPace : public testing::TestWithParam<PaceCase> {};

TEST_P(FirmwareCameraPace, ReadTakesItsBusTime) {
    FirmwareCamera camera(options(GetParam().options));
    ASSERT_TRUE(camera.attach(nullptr));
    const BulkInPlan plan = camera.plan_bulk_in(GetParam().bytes);
    EXPECT_EQ(plan.kind, BulkInPlan::Kind::SEND);
    EXPECT_EQ(plan.delay_us, GetParam().delay_us);
}

INSTANTIATE_TEST_SUITE_P(
    Usbip, FirmwareCameraPace,
    testing::Values(PaceCase{"unlimited", "throughput=unlimited", 1'572'864, 0},
                    PaceCase{"one_megabyte_a_second", "throughput=1000000", 1000, 1000},
                    PaceCase{"high_speed", "", 1'572'864,
                             1'572'864ull * 1'000'000 / sim::SIM_HIGH_SPEED_BYTES_PER_S},
                    PaceCase{"full_speed", "speed=full", 65'536,
                             65'536ull * 1'000'000 / sim::SIM_FULL_SPEED_BYTES_PER_S},
                    // A read longer than a frame is answered with one frame.
                    PaceCase{"longer_than_a_frame", "throughput=1000000", 3'000'000, 1'572'864}),
    [](const testing::TestParamInfo<PaceCase>& case_info) {
        return std::string(case_info.param.name);
    });

TEST(FirmwareCamera, ExportFollowsTheOptions) {
    EXPECT_EQ(camera_export(options("")).speed, UsbSpeed::HIGH);
    EXPECT_EQ(camera_export(options("speed=full")).speed, UsbSpeed::FULL);
    EXPECT_TRUE(camera_export(options("")).present);
    EXPECT_FALSE(camera_export(options("absent=1")).present);
    // The second argument sets the bus id under which the camera is exported. make_camera is a
    // factory that the test calls to get the camera itself.
    const ExportSetup setup = camera_export(options(""), "3-2");
    EXPECT_EQ(setup.busid, "3-2");
    ASSERT_TRUE(setup.make_camera);
    EXPECT_NE(setup.make_camera(), nullptr);
}

TEST(FirmwareCamera, FramesAreTheFirmwaresStream) {
    FirmwareCamera camera(options(""));
    ASSERT_TRUE(camera.attach(nullptr));
    sim::Firmware reference{sim::FirmwareConfig{}};
    camera.vendor_request(vendor(0x00310002), {});  // quarter frames
    reference.handle_command(0x00310002);
    // 98,304 bytes are one whole quarter frame. Both sides got the frame size word first, so their
    // streams must agree byte for byte.
    std::vector<std::uint8_t> got(98'304);
    std::vector<std::uint8_t> want(98'304);
    EXPECT_EQ(camera.read_bulk_in(got), got.size());
    reference.read_frame_bytes(want);
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace qvx::usbip
