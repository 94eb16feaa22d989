/*
 * Checks the option table behind the backend without a camera: which options are active, what
 * values they take, and what scan they add up to. Most tests make a fresh ScanOptions, change it
 * through set() and then look at the descriptors, at get() or at the ScanRequest that request()
 * builds. The last table fills in a ScanRequest by hand and checks the SANE parameters worked out
 * from it. The order of set() calls matters, because the mode and the effect decide which other
 * options can be set at all.
 */
#include "sane/scan_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "pipeline/effect_settings.h"
#include "support/case_name.h"

namespace qvx::sane {
namespace {

// set() writes the value it took back into the caller's buffer, so the text is copied into
// writable memory first. The value must fit in 64 bytes with its terminating zero. The
// written-back text is dropped here; the Set tests call set() directly to see it.
SANE_Status set_text(ScanOptions& o, int option, const char* value, SANE_Int* info = nullptr) {
    char text[64];
    std::strcpy(text, value);
    return o.set(option, text, info);
}

// `value` is this function's own copy, so a number that set() adjusts does not reach the caller.
SANE_Status set_word(ScanOptions& o, int option, SANE_Word value, SANE_Int* info = nullptr) {
    return o.set(option, &value, info);
}

// `option` must be a valid index, since the descriptor is used without a null check.
bool active(const ScanOptions& o, int option) {
    return SANE_OPTION_IS_ACTIVE(o.descriptor(option)->cap);
}

// Which parameter options are active, as the viewer's dialog shows its sliders.
struct ActivityCase {
    std::string name;
    const char* mode;
    const char* effect;  // set first, in colour mode
    bool effect_active, threshold_active, rotation_active, sharpness_active;
};

// GoogleTest finds this overload by the argument's type and prints the row's name in messages;
// without it the struct would be dumped as raw bytes.
void PrintTo(const ActivityCase& row, std::ostream* out) {
    *out << row.name;
}

class Activity : public ::testing::TestWithParam<ActivityCase> {};

TEST_P(Activity, FollowsTheModeAndTheEffect) {
    const ActivityCase& c = GetParam();
    ScanOptions o;
    // The effect has to come before the mode: new options start in colour mode, and once the mode
    // is Gray or Lineart the effect is inactive and would be refused.
    ASSERT_EQ(set_text(o, OPT_EFFECT, c.effect), SANE_STATUS_GOOD);
    ASSERT_EQ(set_text(o, OPT_MODE, c.mode), SANE_STATUS_GOOD);
    EXPECT_EQ(active(o, OPT_EFFECT), c.effect_active);
    EXPECT_EQ(active(o, OPT_THRESHOLD), c.threshold_active);
    EXPECT_EQ(active(o, OPT_ROTATION), c.rotation_active);
    EXPECT_EQ(active(o, OPT_SHARPNESS), c.sharpness_active);
    // An inactive option cannot be set.
    if (!c.threshold_active) {
        // 100 lies within the threshold's range of 16 to 251, so a refusal can only come from the
        // option being inactive.
        EXPECT_EQ(set_word(o, OPT_THRESHOLD, 100), SANE_STATUS_INVAL);
    }
    if (!c.rotation_active) {
        EXPECT_EQ(set_word(o, OPT_ROTATION, 10), SANE_STATUS_INVAL);
    }
}

// The last two rows choose an effect that has a parameter of its own and then leave colour mode.
// They show that the mode hides the parameter along with the effect, although the effect had made
// it active.
INSTANTIATE_TEST_SUITE_P(
    Table, Activity,
    ::testing::Values(
        ActivityCase{"ColourNormal", "Color", "Normal", true, false, false, false},
        ActivityCase{"ColourRotate", "Color", "Rotate", true, false, true, false},
        ActivityCase{"ColourSharpness", "Color", "Sharpness", true, false, false, true},
        ActivityCase{"GreyHidesTheEffect", "Gray", "Rotate", false, false, false, false},
        ActivityCase{"LineArtShowsTheThreshold", "Lineart", "Sharpness", false, true, false,
                     false}),
    qvx::test::CaseName());

// The scan each choice asks for: the viewer's effect mode byte and the frame.
struct RequestCase {
    std::string name;
    std::vector<std::pair<int, std::string>> options;  // set in this order
    std::uint8_t effect_mode;
    link::FrameFormat frame;
    ScanMode mode;
};

void PrintTo(const RequestCase& row, std::ostream* out) {
    *out << row.name;
}

class Request : public ::testing::TestWithParam<RequestCase> {};

TEST_P(Request, IsTheViewersEffectModeAndFrame) {
    const RequestCase& c = GetParam();
    ScanOptions o;
    for (const auto& [option, value] : c.options) {
        const auto* d = o.descriptor(option);
        // Everything that is not a string is passed as a word, booleans included: the Preview
        // row's "1" becomes the number 1, which is SANE_TRUE.
        SANE_Status status = d->type == SANE_TYPE_STRING ? set_text(o, option, value.c_str())
                                                         : set_word(o, option, std::stoi(value));
        ASSERT_EQ(status, SANE_STATUS_GOOD) << d->name;
    }
    const ScanRequest r = o.request();
    EXPECT_EQ(r.effect_mode, c.effect_mode);
    EXPECT_EQ(r.frame, c.frame);
    EXPECT_EQ(r.mode, c.mode);
}

using namespace pipeline;
// Gray and line art each bring an effect mode of their own, which wins over a chosen effect:
// Emboss followed by Gray asks for EFFECT_BW. Resolutions 50 and 25 select the half and quarter
// frames. A preview takes the quarter frame although the resolution is still at its default, which
// by itself gives the full frame.
INSTANTIATE_TEST_SUITE_P(
    Table, Request,
    ::testing::Values(
        RequestCase{"Defaults", {}, EFFECT_NORMAL, link::FRAME_FULL, ScanMode::COLOR},
        RequestCase{"Grey", {{OPT_MODE, "Gray"}}, EFFECT_BW, link::FRAME_FULL, ScanMode::GRAY},
        RequestCase{"LineArt",
                    {{OPT_MODE, "Lineart"}},
                    EFFECT_BINARIZE,
                    link::FRAME_FULL,
                    ScanMode::LINEART},
        RequestCase{"Negative",
                    {{OPT_EFFECT, "Negative"}},
                    EFFECT_NEGATIVE,
                    link::FRAME_FULL,
                    ScanMode::COLOR},
        RequestCase{
            "Edge", {{OPT_EFFECT, "Edge Dect."}}, EFFECT_EDGE, link::FRAME_FULL, ScanMode::COLOR},
        RequestCase{
            "Emboss", {{OPT_EFFECT, "Emboss"}}, EFFECT_EMBOSS, link::FRAME_FULL, ScanMode::COLOR},
        RequestCase{
            "Rotate", {{OPT_EFFECT, "Rotate"}}, EFFECT_ROTATE, link::FRAME_FULL, ScanMode::COLOR},
        RequestCase{"Sharpness",
                    {{OPT_EFFECT, "Sharpness"}},
                    EFFECT_SHARPNESS,
                    link::FRAME_FULL,
                    ScanMode::COLOR},
        RequestCase{"GreyOverridesTheEffect",
                    {{OPT_EFFECT, "Emboss"}, {OPT_MODE, "Gray"}},
                    EFFECT_BW,
                    link::FRAME_FULL,
                    ScanMode::GRAY},
        RequestCase{
            "Half", {{OPT_RESOLUTION, "50"}}, EFFECT_NORMAL, link::FRAME_HALF, ScanMode::COLOR},
        RequestCase{"Quarter",
                    {{OPT_RESOLUTION, "25"}},
                    EFFECT_NORMAL,
                    link::FRAME_QUARTER,
                    ScanMode::COLOR},
        RequestCase{
            "Preview", {{OPT_PREVIEW, "1"}}, EFFECT_NORMAL, link::FRAME_QUARTER, ScanMode::COLOR}),
    qvx::test::CaseName());

TEST(Request, RotationIsKeptAsTheViewerKeepsIt) {
    ScanOptions o;
    ASSERT_EQ(set_text(o, OPT_EFFECT, "Rotate"), SANE_STATUS_GOOD);
    ASSERT_EQ(set_word(o, OPT_ROTATION, -90), SANE_STATUS_GOOD);
    EXPECT_EQ(o.request().rotation, 90);  // -90 degrees plus 180
    // rotation_hundredths() undoes the offset and scales to hundredths of a degree: (90 - 180) *
    // 100 = -9000.
    EXPECT_EQ(rotation_hundredths(o.request().rotation), -9000);
}

// Values that cannot be taken as they are.
struct SetCase {
    std::string name;
    int option;
    std::string value;  // a number for number options
    SANE_Status status;
    std::string taken;  // written back
    // The SANE_INFO_ bits set() must report, compared for equality so that an extra bit fails too.
    // Like `taken`, it is looked at only when the status is GOOD; the refused rows merely fill in
    // "" and 0.
    SANE_Int info;
};

void PrintTo(const SetCase& row, std::ostream* out) {
    *out << row.name;
}

class Set : public ::testing::TestWithParam<SetCase> {};

TEST_P(Set, TakesTheNearestValueOrRefuses) {
    const SetCase& c = GetParam();
    ScanOptions o;
    // It also makes the mode rows a real change, from Lineart to Gray, which is why they expect
    // both reload bits.
    ASSERT_EQ(set_text(o, OPT_MODE, "Lineart"), SANE_STATUS_GOOD);  // threshold active
    // The null check comes first because one row passes OPTION_COUNT, which is one past the last
    // index. Groups, buttons and that index all go down the number path.
    const bool text = o.descriptor(c.option) && o.descriptor(c.option)->type == SANE_TYPE_STRING;
    char buffer[64] = {};
    SANE_Word word = 0;
    void* value = buffer;
    if (text) {
        std::strcpy(buffer, c.value.c_str());
    } else {
        word = std::stoi(c.value);
        value = &word;
    }
    // -1 is none of the expected results, so a set() that left `info` alone would fail even in the
    // ThresholdInRange row, which expects 0.
    SANE_Int info = -1;
    EXPECT_EQ(o.set(c.option, value, &info), c.status);
    // A refused value has nothing to read back, and get() need not work for such an option.
    if (c.status != SANE_STATUS_GOOD) return;
    EXPECT_EQ(text ? std::string(buffer) : std::to_string(word), c.taken);
    EXPECT_EQ(info, c.info);
    char stored[64] = {};
    SANE_Word stored_word = 0;
    // The value is read into separate storage, so what set() wrote back and what it stored are
    // checked independently; a frontend relies on the two agreeing.
    ASSERT_EQ(o.get(c.option, text ? static_cast<void*>(stored) : &stored_word), SANE_STATUS_GOOD);
    EXPECT_EQ(text ? std::string(stored) : std::to_string(stored_word), c.taken);
}

// A new resolution changes the picture's size and nothing else, so a frontend has to reload just
// the parameters. A new mode also switches other options on or off, so the descriptors must be
// reloaded as well.
constexpr SANE_Int PARAMS = SANE_INFO_RELOAD_PARAMS;
constexpr SANE_Int BOTH = SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
// Resolutions snap to the nearest of the offered ones: 30 is 5 away from 25 and 20 away from 50,
// so 25 is taken. Thresholds are clamped, 0 to 16 and 255 to 251. Mode names match in any case,
// but "GRAY" is written back as "Gray". Each such adjustment adds SANE_INFO_INEXACT, and a
// threshold that fits reports 0, since it affects neither the parameters nor other options.
INSTANTIATE_TEST_SUITE_P(
    Table, Set,
    ::testing::Values(
        SetCase{"ResolutionOffered", OPT_RESOLUTION, "50", SANE_STATUS_GOOD, "50", PARAMS},
        SetCase{"ResolutionNearest", OPT_RESOLUTION, "300", SANE_STATUS_GOOD, "100",
                PARAMS | SANE_INFO_INEXACT},
        SetCase{"ResolutionNearestBelow", OPT_RESOLUTION, "30", SANE_STATUS_GOOD, "25",
                PARAMS | SANE_INFO_INEXACT},
        SetCase{"ThresholdInRange", OPT_THRESHOLD, "200", SANE_STATUS_GOOD, "200", 0},
        SetCase{"ThresholdClampedLow", OPT_THRESHOLD, "0", SANE_STATUS_GOOD, "16",
                SANE_INFO_INEXACT},
        SetCase{"ThresholdClampedHigh", OPT_THRESHOLD, "255", SANE_STATUS_GOOD, "251",
                SANE_INFO_INEXACT},
        SetCase{"ModeExact", OPT_MODE, "Gray", SANE_STATUS_GOOD, "Gray", BOTH},
        SetCase{"ModeInAnotherCase", OPT_MODE, "GRAY", SANE_STATUS_GOOD, "Gray",
                BOTH | SANE_INFO_INEXACT},
        SetCase{"ModeUnknown", OPT_MODE, "Halftone", SANE_STATUS_INVAL, "", 0},
        SetCase{"PreviewNotABool", OPT_PREVIEW, "2", SANE_STATUS_INVAL, "", 0},
        SetCase{"NumberOfOptionsIsReadOnly", OPT_NUM_OPTS, "3", SANE_STATUS_INVAL, "", 0},
        SetCase{"GroupHasNoValue", OPT_STANDARD_GROUP, "1", SANE_STATUS_INVAL, "", 0},
        SetCase{"ButtonIsNotAValue", OPT_LAMP_ON, "1", SANE_STATUS_INVAL, "", 0},
        SetCase{"OutOfRangeIndex", OPTION_COUNT, "1", SANE_STATUS_INVAL, "", 0}),
    qvx::test::CaseName());

TEST(Descriptors, UseSanesStandardNamesAndUnits) {
    ScanOptions o;
    EXPECT_STREQ(o.descriptor(OPT_MODE)->name, "mode");
    EXPECT_STREQ(o.descriptor(OPT_RESOLUTION)->name, "resolution");
    EXPECT_EQ(o.descriptor(OPT_RESOLUTION)->unit, SANE_UNIT_DPI);
    EXPECT_STREQ(o.descriptor(OPT_PREVIEW)->name, "preview");
    EXPECT_EQ(o.descriptor(OPT_PREVIEW)->type, SANE_TYPE_BOOL);
    EXPECT_STREQ(o.descriptor(OPT_THRESHOLD)->name, "threshold");
    EXPECT_STREQ(o.descriptor(OPT_AUTOFOCUS)->name, "autofocus");
    SANE_Word count = 0;
    // A SANE frontend learns from this option how many descriptors it may ask for, so the number
    // must match the table.
    ASSERT_EQ(o.get(OPT_NUM_OPTS, &count), SANE_STATUS_GOOD);
    EXPECT_EQ(count, OPTION_COUNT);
    for (int i = 0; i < OPTION_COUNT; ++i) {
        const auto* d = o.descriptor(i);
        if (d->type == SANE_TYPE_STRING) {
            // Each string option must carry a list of its choices ended by a null pointer; the
            // loop follows that list without checking the constraint's type.
            for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s) {
                // `size` is the buffer a frontend provides and includes the terminating zero,
                // hence strictly less.
                EXPECT_LT(std::strlen(*s), static_cast<std::size_t>(d->size)) << d->name;
            }
        }
        // Both directions are checked: a button without a camera command fails, and so does a
        // command attached to an option that is not a button.
        EXPECT_EQ(camera_button(i).has_value(), d->type == SANE_TYPE_BUTTON) << i;
    }
}

struct ParameterCase {
    std::string name;
    ScanMode mode;
    link::FrameFormat frame;
    SANE_Frame format;
    int depth;
    int bytes_per_line;
};

void PrintTo(const ParameterCase& row, std::ostream* out) {
    *out << row.name;
}

class Parameters : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(Parameters, DescribeOneFrameOfTheChosenFormat) {
    const ParameterCase& c = GetParam();
    ScanRequest r;
    r.mode = c.mode;
    r.frame = c.frame;
    // The parameters follow from the request alone, so neither a ScanOptions nor an open device is
    // needed.
    const SANE_Parameters p = scan_parameters(r);
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.depth, c.depth);
    EXPECT_EQ(p.bytes_per_line, c.bytes_per_line);
    EXPECT_EQ(p.pixels_per_line, c.frame.width);
    EXPECT_EQ(p.lines, c.frame.height);
    // Colour arrives as one interleaved RGB frame, not as three separate ones; without this flag a
    // frontend would start another frame for the same picture.
    EXPECT_EQ(p.last_frame, SANE_TRUE);
}

// Bytes per line are width * channels * depth / 8: 1024 * 3 = 3072 for full colour, 512 for
// half-size grey, and 256 / 8 = 32 for quarter-size line art, which packs eight pixels into a
// byte.
INSTANTIATE_TEST_SUITE_P(Table, Parameters,
                         ::testing::Values(ParameterCase{"ColourFull", ScanMode::COLOR,
                                                         link::FRAME_FULL, SANE_FRAME_RGB, 8, 3072},
                                           ParameterCase{"GreyHalf", ScanMode::GRAY,
                                                         link::FRAME_HALF, SANE_FRAME_GRAY, 8, 512},
                                           ParameterCase{"LineArtQuarter", ScanMode::LINEART,
                                                         link::FRAME_QUARTER, SANE_FRAME_GRAY, 1,
                                                         32}),
                         qvx::test::CaseName());

}  // namespace
}  // namespace qvx::sane
