/*
 * Checks how the text of an auto-close setting becomes a number of milliseconds or a refusal. The
 * table drives parse_autoclose() directly and looks at both the number and the explanatory note.
 * The last test goes through the environment variable instead, where the note has to come out on
 * standard error, so it captures that stream around the calls.
 */
#include "desktop/autoclose_setting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/case_name.h"

namespace qvx::test {
namespace {

struct AutocloseCase {
    std::string name;
    std::string value;
    std::optional<int> ms;  // nullopt: the boxes stay until answered
    bool noted;             // the refusal is explained
};

class AutocloseValue : public ::testing::TestWithParam<AutocloseCase> {};

TEST_P(AutocloseValue, IsPlainDecimalMillisecondsOrNothing) {
    const AutocloseCase& row = GetParam();
    const desktop::AutocloseSetting setting = desktop::parse_autoclose(row.value);
    EXPECT_EQ(setting.ms, row.ms);
    // A missing number alone can't tell a refused value from an unset one; the note makes the
    // difference.
    EXPECT_EQ(!setting.note.empty(), row.noted) << setting.note;
    // The note must quote the refused text as given: "5ms" has to appear as
    // QVX_MESSAGE_AUTOCLOSE=5ms.
    if (row.noted) {
        EXPECT_NE(setting.note.find("QVX_MESSAGE_AUTOCLOSE=" + row.value), std::string::npos)
            << setting.note;
    }
}

// The upper bound is the largest 32-bit signed int: 2147483647 is accepted, and one more must be
// refused, not wrapped to a negative number.
INSTANTIATE_TEST_SUITE_P(
    Desktop, AutocloseValue,
    ::testing::Values(AutocloseCase{"plain", "10", 10, false},
                      AutocloseCase{"zero_closes_at_once", "0", 0, false},
                      // Leading zeros are decimal, not octal.
                      AutocloseCase{"leading_zero", "010", 10, false},
                      AutocloseCase{"largest_timer_interval", "2147483647", 2147483647, false},
                      AutocloseCase{"beyond_a_timer", "2147483648", std::nullopt, true},
                      AutocloseCase{"hexadecimal", "0x10", std::nullopt, true},
                      AutocloseCase{"with_a_unit", "5ms", std::nullopt, true},
                      AutocloseCase{"negative", "-5", std::nullopt, true},
                      AutocloseCase{"plus_sign", "+5", std::nullopt, true},
                      AutocloseCase{"leading_blank", " 5", std::nullopt, true},
                      AutocloseCase{"trailing_blank", "5 ", std::nullopt, true},
                      AutocloseCase{"exponent", "1e3", std::nullopt, true},
                      AutocloseCase{"word", "soon", std::nullopt, true},
                      AutocloseCase{"empty_is_unset", "", std::nullopt, false}),
    CaseName());

TEST(AutocloseEnvironment, ReadsTheVariableAndNotesARefusalOnStandardError) {
    ::setenv(desktop::AUTOCLOSE_VARIABLE, "010", 1);
    // Read as octal, 010 would give 8.
    EXPECT_EQ(desktop::autoclose_from_environment(), 10);

    ::setenv(desktop::AUTOCLOSE_VARIABLE, "0x10", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(desktop::autoclose_from_environment(), std::nullopt);
    // Fetching the text also ends the capture, so the next capture starts empty.
    const std::string note = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(note.find("QVX_MESSAGE_AUTOCLOSE=0x10 is ignored"), std::string::npos) << note;

    ::unsetenv(desktop::AUTOCLOSE_VARIABLE);
    ::testing::internal::CaptureStderr();
    // An unset variable gives the same nullopt as a refusal but must print nothing.
    EXPECT_EQ(desktop::autoclose_from_environment(), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace qvx::test
