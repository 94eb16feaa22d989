/*
 * Checks how comma-separated name=value text becomes a SimOptions value. SimOptions::parse()
 * returns an empty result on failure and describes the problem through the error pointer, if it
 * was given one. Tables of text drive the tests: accepted rows carry a check on the parsed
 * options, malformed rows a fragment the error must contain, and out-of-range rows the complete
 * message. The last tests cover the inclusive ends of the ranges and a null error pointer.
 */
#include "sim/sim_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qvx::sim {
namespace {

// Empty text is valid and means that nothing was overridden. Row order and throughput aren't set
// here either: they follow from the default high speed, which gives bottom-up rows and the
// high-speed rate.
TEST(SimOptions, EmptyTextGivesTheDefaults) {
    std::string error;
    const auto o = SimOptions::parse("", &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->speed, BusSpeed::HIGH);
    EXPECT_EQ(o->busy_queries, 3u);  // a few busy answers so that the readiness wait runs
    EXPECT_FALSE(o->busy_forever);
    // The frame and time triggers are off when unset, which differs from being 0:
    // stall_after_frames=0 is a setting of its own and stalls the very first read.
    EXPECT_FALSE(o->unplug_after_frames);
    EXPECT_FALSE(o->unplug_after_ms);
    EXPECT_FALSE(o->stall_after_frames);
    EXPECT_FALSE(o->fail_control_after);
    EXPECT_FALSE(o->invalid_replies);
    EXPECT_FALSE(o->absent);
    EXPECT_FALSE(o->memory_absent);
    EXPECT_EQ(o->bytes_per_second(), SIM_HIGH_SPEED_BYTES_PER_S);
    EXPECT_TRUE(o->rows_bottom_up());
    EXPECT_TRUE(o->log_path.empty());
}

// One accepted text with the expectations for its result. The check looks only at the fields the
// row is about, so a changed default elsewhere doesn't break it.
struct GoodCase {
    const char* text;
    std::function<void(const SimOptions&)> check;
};

// Some rows test how options interact. speed=full alone also selects top-down rows and the
// full-speed rate, but an explicit rows or throughput setting overrides what the speed implies. An
// unlimited throughput is reported as 0 bytes per second.
TEST(SimOptions, AcceptsEveryOption) {
    const GoodCase cases[] = {
        {"speed=full",
         [](const SimOptions& o) {
             EXPECT_EQ(o.speed, BusSpeed::FULL);
             EXPECT_EQ(o.bytes_per_second(), SIM_FULL_SPEED_BYTES_PER_S);
             EXPECT_FALSE(o.rows_bottom_up());
         }},
        {"speed=high", [](const SimOptions& o) { EXPECT_EQ(o.speed, BusSpeed::HIGH); }},
        {"busy=20",
         [](const SimOptions& o) {
             EXPECT_EQ(o.busy_queries, 20u);
             EXPECT_FALSE(o.busy_forever);
         }},
        {"busy=0", [](const SimOptions& o) { EXPECT_EQ(o.busy_queries, 0u); }},
        {"busy=forever", [](const SimOptions& o) { EXPECT_TRUE(o.busy_forever); }},
        {"unplug_after_frames=300",
         [](const SimOptions& o) { EXPECT_EQ(o.unplug_after_frames, 300u); }},
        {"unplug_after_ms=1500", [](const SimOptions& o) { EXPECT_EQ(o.unplug_after_ms, 1500u); }},
        {"stall_after_frames=0", [](const SimOptions& o) { EXPECT_EQ(o.stall_after_frames, 0u); }},
        {"fail_control_after=5", [](const SimOptions& o) { EXPECT_EQ(o.fail_control_after, 5u); }},
        {"invalid_replies=1", [](const SimOptions& o) { EXPECT_TRUE(o.invalid_replies); }},
        {"invalid_replies=0", [](const SimOptions& o) { EXPECT_FALSE(o.invalid_replies); }},
        {"absent=1", [](const SimOptions& o) { EXPECT_TRUE(o.absent); }},
        {"memory_absent=1", [](const SimOptions& o) { EXPECT_TRUE(o.memory_absent); }},
        {"throughput=unlimited", [](const SimOptions& o) { EXPECT_EQ(o.bytes_per_second(), 0u); }},
        {"throughput=1000", [](const SimOptions& o) { EXPECT_EQ(o.bytes_per_second(), 1000u); }},
        {"speed=full,throughput=unlimited",
         [](const SimOptions& o) { EXPECT_EQ(o.bytes_per_second(), 0u); }},
        {"control_us=0", [](const SimOptions& o) { EXPECT_EQ(o.control_us, 0u); }},
        {"rows=top_down", [](const SimOptions& o) { EXPECT_FALSE(o.rows_bottom_up()); }},
        {"speed=full,rows=bottom_up", [](const SimOptions& o) { EXPECT_TRUE(o.rows_bottom_up()); }},
        {"log=/tmp/some file.log",
         [](const SimOptions& o) { EXPECT_EQ(o.log_path, "/tmp/some file.log"); }},
        {"speed=full,busy=20,unplug_after_frames=300",
         [](const SimOptions& o) {
             EXPECT_EQ(o.speed, BusSpeed::FULL);
             EXPECT_EQ(o.busy_queries, 20u);
             EXPECT_EQ(o.unplug_after_frames, 300u);
         }},
        {"busy=forever,busy=2",
         [](const SimOptions& o) {
             EXPECT_FALSE(o.busy_forever);  // the later setting wins
             EXPECT_EQ(o.busy_queries, 2u);
         }},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto o = SimOptions::parse(c.text, &error);
        // Stops at the first text that fails to parse, since the check below dereferences the
        // result.
        ASSERT_TRUE(o) << error;
        // Success must leave the error string untouched, so callers may pass one in without
        // clearing it afterwards.
        EXPECT_TRUE(error.empty());
        c.check(*o);
    }
}

struct BadCase {
    const char* text;
    // A fragment is enough here, so the rest of the wording can change freely. For an unknown name
    // the fragment includes the quotation marks the message puts round it.
    const char* named;  // the error must contain this
};

// Numbers must be plain digits from start to end: a sign, a leading blank or a unit such as 3ms is
// refused, and 4294967296 is one more than 32 bits can hold. Names are case-sensitive.
// throughput=0 is an error although 0 stands for unlimited in the result; that has to be written
// as a word. A stray comma counts as an empty option, even though wholly empty text is accepted.
TEST(SimOptions, RejectsMalformedTextNamingTheOption) {
    const BadCase cases[] = {
        {"speed=fast", "speed"},
        {"speed=", "speed"},
        {"speed", "speed"},
        {"busy=abc", "busy"},
        {"busy=", "busy"},
        {"busy=-1", "busy"},
        {"busy=4294967296", "busy"},
        {"busy=3ms", "busy"},
        {"unplug_after_frames=1x", "unplug_after_frames"},
        {"unplug_after_ms= 5", "unplug_after_ms"},
        {"stall_after_frames=", "stall_after_frames"},
        {"fail_control_after=ten", "fail_control_after"},
        {"invalid_replies=yes", "invalid_replies"},
        {"absent=2", "absent"},
        {"memory_absent=true", "memory_absent"},
        {"throughput=0", "throughput"},
        {"throughput=fast", "throughput"},
        {"control_us=99999999999", "control_us"},
        {"rows=sideways", "rows"},
        {"log=", "log"},
        {"foo=1", "\"foo\""},
        {"Speed=full", "\"Speed\""},
        {"=1", "without a name"},
        {"speed=full,", "empty option"},
        {",speed=full", "empty option"},
        {"speed=full,,busy=1", "empty option"},
        {"speed=full,bogus=2", "\"bogus\""},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(SimOptions::parse(c.text, &error));
        // The error is printed on failure, because a wrong message can't be judged from the
        // position alone.
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

struct RangeCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must differ from the other rows.
    const char* name;
    std::string text;
    std::string message;  // the whole error: the option, the value and the allowed range
};

// Gives each row a test of its own, so that one bad range is reported by name and the others still
// run.
class SimOptionsRange : public testing::TestWithParam<RangeCase> {};

// A deadline of "now" plus a huge time overflowed (the USB/IP camera's steady clock) or wrapped
// round to the past (the in-process camera unplugged at once): such values are refused.
TEST_P(SimOptionsRange, RefusesValuesOutOfRangeNamingTheRange) {
    std::string error;
    EXPECT_FALSE(SimOptions::parse(GetParam().text, &error));
    // The whole message is compared, including the value as it was typed. Values such as
    // 18446744073709551616 don't fit in 64 bits, so the message has to be built from the text and
    // not from a converted number.
    EXPECT_EQ(error, GetParam().message);
}

// Rows sit just past a limit as well as far beyond it: 4294967296 is one over the 32-bit maximum
// and 10000001 one over the limit for control_us. In one row a valid option comes first, and the
// message must still name only the offending one.
INSTANTIATE_TEST_SUITE_P(
    SimOptions, SimOptionsRange,
    testing::Values(
        RangeCase{"unplug_ms_ten_trillion", "unplug_after_ms=10000000000000",
                  "option unplug_after_ms: 10000000000000 is out of range (0 to 4294967295 "
                  "milliseconds)"},
        RangeCase{"unplug_ms_two_to_the_64_minus_1",
                  "speed=full,unplug_after_ms=18446744073709551615",
                  "option unplug_after_ms: 18446744073709551615 is out of range (0 to 4294967295 "
                  "milliseconds)"},
        RangeCase{"unplug_ms_just_over", "unplug_after_ms=4294967296",
                  "option unplug_after_ms: 4294967296 is out of range (0 to 4294967295 "
                  "milliseconds)"},
        RangeCase{"frames_past_64_bits", "unplug_after_frames=18446744073709551616",
                  "option unplug_after_frames: 18446744073709551616 is out of range (0 to "
                  "18446744073709551615 frames)"},
        RangeCase{"busy_past_32_bits", "busy=4294967296",
                  "option busy: 4294967296 is out of range (0 to 4294967295 queries)"},
        RangeCase{"control_us_too_long", "control_us=10000001",
                  "option control_us: 10000001 is out of range (0 to 10000000 microseconds)"},
        RangeCase{"throughput_past_64_bits", "throughput=99999999999999999999",
                  "option throughput: 99999999999999999999 is out of range (0 to "
                  "18446744073709551615 bytes per second)"}),
    [](const testing::TestParamInfo<RangeCase>& row) { return std::string(row.param.name); });

// Both ends are inclusive. The upper ends are the largest 32-bit and 64-bit unsigned values, so a
// parser that went through a signed or narrower type would fail here.
TEST(SimOptions, AcceptsTheEndsOfEachRange) {
    std::string error;
    auto o = SimOptions::parse(
        "unplug_after_ms=4294967295,unplug_after_frames=18446744073709551615", &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->unplug_after_ms, SIM_MAX_UNPLUG_AFTER_MS);
    EXPECT_EQ(o->unplug_after_frames, 18446744073709551615u);
    o = SimOptions::parse("unplug_after_ms=0,control_us=10000000", &error);
    ASSERT_TRUE(o) << error;
    // Zero has to arrive as a value that was set; an unset option would not compare equal to 0.
    EXPECT_EQ(o->unplug_after_ms, 0u);
    EXPECT_EQ(o->control_us, 10'000'000u);
}

// Callers that don't want the message may pass null; the text must still be refused.
TEST(SimOptions, ErrorPointerMayBeNull) {
    EXPECT_FALSE(SimOptions::parse("speed=x", nullptr));
}

}  // namespace
}  // namespace qvx::sim
