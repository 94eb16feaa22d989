/*
 * Checks how a text choice becomes a camera backend. camera_choice() settles the text from the
 * QVX_CAMERA environment variable, the caller's setting and the default; make_camera_kit() turns
 * such text into a kit or an error message; camera_backends() describes the known names. The
 * variable belongs to the whole process, so the test that sets it clears it again.
 */
#include "backends/camera_backends.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/case_name.h"

namespace qvx::backends {
namespace {

TEST(CameraChoice, EnvironmentWinsOverSettingWhichWinsOverDefault) {
    // A value inherited from the shell would win over both the setting and the default and fail
    // the next two checks.
    unsetenv("QVX_CAMERA");
    EXPECT_EQ(camera_choice(), "usb");
    EXPECT_EQ(camera_choice("sim:speed=full"), "sim:speed=full");
    setenv("QVX_CAMERA", "sim:busy=2", 1);
    EXPECT_EQ(camera_choice("usb"), "sim:busy=2");
    unsetenv("QVX_CAMERA");
}

struct ChoiceCase {
    const char* name;
    const char* choice;
    bool made;
    // A part of the message, not all of it: "sim:colour=blue" must give an error that mentions
    // "colour".
    const char* error_part;
};

class CameraKitChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(CameraKitChoice, MakesTheBackendOrSaysWhy) {
    const auto& c = GetParam();
    std::string error;
    auto kit = make_camera_kit(c.choice, &error);
    EXPECT_EQ(kit != nullptr, c.made) << error;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Choices, CameraKitChoice,
    ::testing::Values(ChoiceCase{"Usb", "usb", true, ""}, ChoiceCase{"Sim", "sim", true, ""},
                      ChoiceCase{"SimEmptyOptions", "sim:", true, ""},
                      ChoiceCase{"SimOptions", "sim:speed=full,busy=2", true, ""},
                      ChoiceCase{"SimBadOption", "sim:colour=blue", false, "colour"},
                      ChoiceCase{"UsbWithOptions", "usb:fast", false, "no options"},
                      ChoiceCase{"Unknown", "webcam", false, "unknown camera"},
                      ChoiceCase{"Empty", "", false, "unknown camera"}),
    test::CaseName());

TEST(CameraBackendTable, NamesTheUsbCameraFirstAndTheSimulatedCamera) {
    const auto table = camera_backends();
    // Stops the test on a wrong size, since the indexing below would run past a shorter table.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].name, "usb");
    EXPECT_FALSE(table[0].takes_options);
    EXPECT_EQ(table[1].name, "sim");
    EXPECT_TRUE(table[1].takes_options);
    for (const auto& backend : table) {
        EXPECT_FALSE(backend.description.empty()) << backend.name;
        EXPECT_EQ(backend.description.find('\n'), std::string_view::npos) << backend.name;
    }
}

TEST(CameraKitChoice, SimulatedCameraOpensAsHighSpeedDevice) {
    std::string error;
    auto kit = make_camera_kit("sim", &error);
    ASSERT_TRUE(kit);
    ASSERT_TRUE(kit->open());
    const auto endpoints = kit->endpoints();
    ASSERT_EQ(endpoints.size(), 3u);
    EXPECT_EQ(kit->endpoint_count(), 3);
    // At full speed a bulk or interrupt endpoint is limited to 64 bytes, so 512 shows the
    // high-speed setup.
    EXPECT_EQ(endpoints[1].max_packet_size, 512);
    EXPECT_TRUE(endpoints[2].is_in());
    EXPECT_EQ(endpoints[2].type, link::EndpointType::BULK);
}

}  // namespace
}  // namespace qvx::backends
