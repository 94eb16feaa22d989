/*
 * Feeds tables of inputs to parse_device_config and config_folders and compares what comes back
 * with the expected values. The file text and the environment values travel as plain arguments, so
 * the rows set no variable and write no file. The first table compares the camera choice, the USB
 * ids and the number of warnings, and a separate test looks at the wording of one warning. The
 * second table compares the ordered list of folders to search.
 */
#include "sane/device_config.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support/case_name.h"

namespace qvx::sane {
namespace {

// A null qvx_camera or qvx_usb_id stands for a variable that is not set, while "" stands for one
// that is set but empty. An empty sim means that no simulated camera is chosen.
struct ConfigCase {
    std::string name;
    std::string file;
    const char* qvx_camera;
    const char* qvx_usb_id;
    std::optional<std::string> sim;
    std::string usb_ids;
    std::size_t warnings;
};

// GoogleTest finds this by the namespace of its argument, so it must stay beside ConfigCase;
// otherwise a failure prints the row as raw bytes.
void PrintTo(const ConfigCase& row, std::ostream* out) {
    *out << row.name;
}

class Config : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(Config, OffersWhatTheFileAndTheEnvironmentAskFor) {
    const ConfigCase& c = GetParam();
    const DeviceConfig config = parse_device_config(c.file, c.qvx_camera, c.qvx_usb_id);
    EXPECT_EQ(config.sim_choice, c.sim);
    EXPECT_EQ(config.usb_ids, c.usb_ids);
    // Bad lines count one by one: the three unknown lines of UnknownLines give 3.
    EXPECT_EQ(config.warnings.size(), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Config,
    ::testing::Values(
        ConfigCase{"Nothing", "", nullptr, nullptr, std::nullopt, "", 0},
        ConfigCase{"CommentsAndBlanksOnly", "# sim\n\n   \t\n#sim:speed=full\n", nullptr, nullptr,
                   std::nullopt, "", 0},
        ConfigCase{"SimLine", "sim\n", nullptr, nullptr, "sim", "", 0},
        ConfigCase{"SimWithOptionsAndComment", "  sim:speed=full,busy=20  # slow\n", nullptr,
                   nullptr, "sim:speed=full,busy=20", "", 0},
        ConfigCase{"LastSimLineWins", "sim:speed=full\nsim\n", nullptr, nullptr, "sim", "", 0},
        ConfigCase{"UsbIds", "usb-id 04b4:1004, 04b4:8613\r\n", nullptr, nullptr, std::nullopt,
                   "04b4:1004, 04b4:8613", 0},
        ConfigCase{"EnvironmentIdsWin", "usb-id 04b4:1004\n", nullptr, "04b4:8613", std::nullopt,
                   "04b4:8613", 0},
        ConfigCase{"EnvironmentSimWins", "sim:speed=full\n", "sim:busy=0", nullptr, "sim:busy=0",
                   "", 0},
        ConfigCase{"EnvironmentUsbLeavesTheSimOut", "sim\n", "usb", nullptr, std::nullopt, "", 0},
        ConfigCase{"EnvironmentEmptyIsUnset", "sim\n", "", nullptr, "sim", "", 0},
        ConfigCase{"UnknownEnvironmentChoice", "sim\n", "webcam", nullptr, std::nullopt, "", 1},
        ConfigCase{"UnknownLines", "simulator\nusb-idx 1\nscanner\n", nullptr, nullptr,
                   std::nullopt, "", 3}),
    qvx::test::CaseName());

TEST(ConfigWarnings, NameTheLineAndWhatItShouldBe) {
    const DeviceConfig config = parse_device_config("sim\n\nsimulated\n", nullptr, nullptr);
    // Fatal, because the checks below index warnings[0].
    ASSERT_EQ(config.warnings.size(), 1u);
    EXPECT_NE(config.warnings[0].find("line 3"), std::string::npos) << config.warnings[0];
    EXPECT_NE(config.warnings[0].find("\"simulated\""), std::string::npos) << config.warnings[0];
    EXPECT_NE(config.warnings[0].find("sim[:OPTIONS]"), std::string::npos) << config.warnings[0];
}

struct FolderCase {
    std::string name;
    const char* sane_config_dir;
    std::vector<std::string> folders;
};

void PrintTo(const FolderCase& row, std::ostream* out) {
    *out << row.name;
}

class Folders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(Folders, FollowSanesRule) {
    // The order of the folders matters: "/tmp/a:" must give /tmp/a first, then the two defaults.
    EXPECT_EQ(config_folders(GetParam().sane_config_dir, "/etc/sane.d"), GetParam().folders);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Folders,
    ::testing::Values(
        FolderCase{"Unset", nullptr, {".", "/etc/sane.d"}},
        FolderCase{"Empty", "", {".", "/etc/sane.d"}}, FolderCase{"One", "/tmp/a", {"/tmp/a"}},
        FolderCase{"Two", "/tmp/a:/tmp/b", {"/tmp/a", "/tmp/b"}},
        FolderCase{"TrailingColonAddsTheDefaults", "/tmp/a:", {"/tmp/a", ".", "/etc/sane.d"}},
        FolderCase{"EmptyEntriesSkipped", "/tmp/a::/tmp/b", {"/tmp/a", "/tmp/b"}}),
    qvx::test::CaseName());

}  // namespace
}  // namespace qvx::sane
