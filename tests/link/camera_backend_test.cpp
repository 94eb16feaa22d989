// The camera link's lookup of a backend by name, over a table of its own: the link knows no
// backend, so every name, option and refusal here comes from the table.

#include "link/camera_backend.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/case_name.h"
#include "support/scripted_kit.h"

namespace qvx::link {
namespace {

// What the last make_kit call of the table saw (the records hold plain function pointers).
std::string g_options_seen;
// Together with the text above, this separates a backend that was asked and refused from one that
// was never asked; the null pointer looks the same in both cases.
int g_made = 0;

// The unnamed error parameter is never written and a kit is always returned, so this function
// cannot refuse. The refusal of "plain:fast" therefore has to come from the lookup itself.
std::unique_ptr<UsbKit> make_plain(std::string_view options, std::string*) {
    g_options_seen = std::string(options);
    ++g_made;
    return std::make_unique<test::ScriptedKit>();
}

std::unique_ptr<UsbKit> make_picky(std::string_view options, std::string* error) {
    g_options_seen = std::string(options);
    ++g_made;
    if (options == "good") return std::make_unique<test::ScriptedKit>();
    if (error) *error = "picky camera: \"" + std::string(options) + "\" is not good";
    return nullptr;
}

// "plain" and "loose" share one function and differ in the flag, so the flag alone must decide
// whether options are let through. It also shapes the list of choices in the refusal text: "plain"
// stands bare, the others carry "[:options]".
constexpr std::array<CameraBackend, 3> TABLE{
    CameraBackend{"plain", "a camera without options", false, &make_plain},
    CameraBackend{"picky", "a camera that reads its options", true, &make_picky},
    CameraBackend{"loose", "a camera that takes anything", true, &make_plain},
};

struct LookupCase {
    const char* name;
    const char* choice;
    bool made;
    const char* options_seen;  // what the backend got; null: it was not asked
    const char* error;         // the whole text; empty when made
};

class CameraBackendLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(CameraBackendLookup, BuildsTheNamedBackendWithItsOptionsOrSaysWhy) {
    const auto& c = GetParam();
    // Both globals outlive a case, so they are reset here; otherwise values left by an earlier
    // case could pass for this one's.
    g_options_seen = "(not asked)";
    g_made = 0;
    std::string error;
    auto kit = make_camera_kit(TABLE, c.choice, &error);
    EXPECT_EQ(kit != nullptr, c.made) << error;
    EXPECT_EQ(error, c.error);
    if (c.options_seen) {
        EXPECT_EQ(g_made, 1);
        EXPECT_EQ(g_options_seen, c.options_seen);
    } else {
        EXPECT_EQ(g_made, 0) << "the backend must not be asked";
    }
}

// The choice is split at its first colon only: "loose:a=1,b=2:3" gives the name "loose" and the
// options "a=1,b=2:3". "plain" and "plain:" both count as having no options.
INSTANTIATE_TEST_SUITE_P(
    Choices, CameraBackendLookup,
    ::testing::Values(
        LookupCase{"Plain", "plain", true, "", ""},
        LookupCase{"PlainEmptyOptions", "plain:", true, "", ""},
        LookupCase{"PlainWithOptions", "plain:fast", false, nullptr,
                   "the plain camera takes no options (got \"fast\")"},
        LookupCase{"OptionsPassedWhole", "loose:a=1,b=2:3", true, "a=1,b=2:3", ""},
        LookupCase{"BackendAccepts", "picky:good", true, "good", ""},
        LookupCase{"BackendRefuses", "picky:bad", false, "bad",
                   "picky camera: \"bad\" is not good"},
        LookupCase{"Unknown", "webcam", false, nullptr,
                   "unknown camera \"webcam\": use plain, picky[:options] or loose[:options]"},
        LookupCase{"UnknownWithOptions", "webcam:x", false, nullptr,
                   "unknown camera \"webcam\": use plain, picky[:options] or loose[:options]"},
        LookupCase{"Empty", "", false, nullptr,
                   "unknown camera \"\": use plain, picky[:options] or loose[:options]"},
        LookupCase{"NameIsCaseSensitive", "Plain", false, nullptr,
                   "unknown camera \"Plain\": use plain, picky[:options] or loose[:options]"}),
    test::CaseName());

// The search takes a bare name, so the options must be cut off before it. The result points into
// the caller's table, which has to outlive it.
TEST(CameraBackendLookup, FindsRecordsByNameOnly) {
    EXPECT_EQ(find_camera_backend(TABLE, "picky"), &TABLE[1]);
    EXPECT_EQ(find_camera_backend(TABLE, "picky:good"), nullptr);
    EXPECT_EQ(find_camera_backend(TABLE, ""), nullptr);
    EXPECT_EQ(find_camera_backend({}, "plain"), nullptr);
}

}  // namespace
}  // namespace qvx::link
