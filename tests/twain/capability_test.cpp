// Capability negotiation as an application does it: the containers it gets back, read here
// byte by byte from the standard's layout, and the values it may set.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/twain/twain_test_support.h"
#include "twain/capability_store.h"

namespace qvx::twain {
namespace {

using testing::Source;

// Fields in these containers follow each other without padding, so a number may lie at an odd
// boundary for its type; memcpy reads it where a pointer cast would need alignment.
std::uint16_t u16(const std::uint8_t* p, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, p + at, 2);
    return v;
}
// The same for 32 bits, as with the item count at offset 2, which is not a multiple of four.
std::uint32_t u32(const std::uint8_t* p, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}
// A TW_FIX32 at `at`: Whole (signed) + Frac / 65536.
double fix(const std::uint8_t* p, std::size_t at) {
    // Only the whole part carries the sign and the fraction is added to it: 8.5 is {8, 32768}, and
    // -1000 is {-1000, 0}.
    std::int16_t whole;
    std::uint16_t frac;
    std::memcpy(&whole, p + at, 2);
    std::memcpy(&frac, p + at + 2, 2);
    return whole + frac / 65536.0;
}
// The 32-bit field of a TW_FIX32.
std::uint32_t fix32_bits(std::int16_t whole, std::uint16_t frac = 0) {
    // The cast to an unsigned 16-bit value comes first, since a negative number would otherwise
    // spread its sign bits over the fraction. So -1 gives 0x0000FFFF, and 128 with a fraction of 1
    // gives 0x00010080.
    return static_cast<std::uint16_t>(whole) | (std::uint32_t{frac} << 16);
}

// The outcome of one capability operation: return code, condition code and, on success, the
// container, which the object owns. After a failure c() is null, so tests assert rc before they
// read through it. A pointer from c() is good only as long as its Answer lives.
struct Answer {
    TW_UINT16 rc = 0;
    TW_UINT16 cc = 0;
    TW_UINT16 con_type = 0;
    std::unique_ptr<std::uint8_t, FreeBlock> container;
    const std::uint8_t* c() const { return container.get(); }
};

// A capability operation that answers with a container (freed with free(), as the application
// must free it).
Answer ask(Source& source, TW_UINT16 cap, TW_UINT16 msg) {
    // Starts with a container type that is none of those tested for here and with a null handle,
    // so a value left over from the start cannot pass for an answer.
    TW_CAPABILITY capability{cap, 0xFFFF, nullptr};
    Answer a;
    a.rc = source.call(DG_CONTROL, DAT_CAPABILITY, msg, &capability);
    a.cc = source.status();
    if (a.rc == TWRC_SUCCESS) {
        a.con_type = capability.ConType;
        // From here on the Answer frees the block, as the application's side of the exchange
        // requires.
        a.container.reset(static_cast<std::uint8_t*>(capability.hContainer));
    } else {
        const TW_HANDLE untouched = capability.hContainer;  // a copy: the field is packed
        EXPECT_EQ(untouched, nullptr);
    }
    return a;
}

// MSG_SET with a container the application made: `bytes` as the container's content.
TwainResult set(Source& source, TW_UINT16 cap, TW_UINT16 con_type,
                const std::vector<std::uint8_t>& bytes) {
    // The block has 64 zeroed bytes after the content, so a look past the end of a short
    // container, such as item 0 of an enumeration without items, still stays inside the allocation
    // and finds zeros.
    std::unique_ptr<std::uint8_t, FreeBlock> container(
        static_cast<std::uint8_t*>(std::calloc(bytes.size() + 64, 1)));
    std::memcpy(container.get(), bytes.data(), bytes.size());
    TW_CAPABILITY capability{cap, con_type, container.get()};
    const TW_UINT16 rc = source.call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    // Copied out because EXPECT_EQ binds references, which a packed field does not allow.
    const TW_HANDLE kept = capability.hContainer;
    EXPECT_EQ(kept, container.get()) << "MSG_SET keeps the application's container";
    EXPECT_EQ(capability.ConType, con_type);
    return {rc, source.status()};
}

// Low byte first, which is the order that u16() reads back on a little-endian machine.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
// Shifts by 0, 8, 16 and 24, so 0x00010080 is stored as 80 00 01 00.
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// A one-value container is six bytes: the item type at 0 and a 32-bit item at 2. Smaller types sit
// in the low bytes of the item, and a TW_FIX32 goes in as the bits from fix32_bits().
std::vector<std::uint8_t> onevalue(TW_UINT16 type, std::uint32_t item) {
    std::vector<std::uint8_t> b;
    put16(b, type);
    put32(b, item);
    return b;
}
// Lays out the type at 0, the item count at 2, the current index at 6, the default index (0 here)
// at 10 and the 16-bit items from 14 on. Two items make 18 bytes. The current index is not checked
// against the list.
std::vector<std::uint8_t> enumeration16(TW_UINT16 type, const std::vector<std::uint16_t>& items,
                                        std::uint32_t current) {
    std::vector<std::uint8_t> b;
    put16(b, type);
    put32(b, static_cast<std::uint32_t>(items.size()));
    put32(b, current);
    put32(b, 0);
    for (auto v : items) put16(b, v);
    return b;
}

class Capabilities : public ::testing::Test {
  protected:
    // Each test gets its own Source and starts with it open. A failed open ends the test before
    // its body runs.
    void SetUp() override { ASSERT_EQ(source.open(), TWRC_SUCCESS); }
    Source source;
};

// --- The table ----------------------------------------------------------------------------------

struct Row {
    const char* name;
    TW_UINT16 cap;
    TW_UINT16 item_type;
    TW_UINT16 get_container;
    TW_UINT32 operations;
};
// Operation bits of the TWAIN standard: 0x0D is get (1), get default (4) and get current (8). ALL
// adds set (2) and reset (16), which makes 0x1F.
constexpr TW_UINT32 RO = 0x0D;
constexpr TW_UINT32 ALL = 0x1F;
// The order counts: SupportedCapsListsTheTableInOrder compares this table with the source's own
// list position by position.
constexpr Row TABLE[] = {
    {"SupportedCaps", CAP_SUPPORTEDCAPS, TWTY_UINT16, TWON_ARRAY, RO},
    {"FeederEnabled", CAP_FEEDERENABLED, TWTY_BOOL, TWON_ONEVALUE, ALL},
    {"XferMech", ICAP_XFERMECH, TWTY_UINT16, TWON_ENUMERATION, ALL},
    {"PixelFlavor", ICAP_PIXELFLAVOR, TWTY_UINT16, TWON_ENUMERATION, ALL},
    {"PlanarChunky", ICAP_PLANARCHUNKY, TWTY_UINT16, TWON_ENUMERATION, RO},
    {"Compression", ICAP_COMPRESSION, TWTY_UINT16, TWON_ENUMERATION, ALL},
    {"PhysicalWidth", ICAP_PHYSICALWIDTH, TWTY_FIX32, TWON_ONEVALUE, RO},
    {"PhysicalHeight", ICAP_PHYSICALHEIGHT, TWTY_FIX32, TWON_ONEVALUE, RO},
    {"MinimumHeight", ICAP_MINIMUMHEIGHT, TWTY_FIX32, TWON_ONEVALUE, RO},
    {"MinimumWidth", ICAP_MINIMUMWIDTH, TWTY_FIX32, TWON_ONEVALUE, RO},
    {"Units", ICAP_UNITS, TWTY_UINT16, TWON_ENUMERATION, ALL},
    {"DeviceOnline", CAP_DEVICEONLINE, TWTY_BOOL, TWON_ONEVALUE, RO},
    {"AutoFeed", CAP_AUTOFEED, TWTY_BOOL, TWON_ONEVALUE, RO},
    {"FeederLoaded", CAP_FEEDERLOADED, TWTY_BOOL, TWON_ONEVALUE, RO},
    {"AutoBright", ICAP_AUTOBRIGHT, TWTY_BOOL, TWON_ONEVALUE, ALL},
    {"Brightness", ICAP_BRIGHTNESS, TWTY_FIX32, TWON_RANGE, ALL},
    {"Contrast", ICAP_CONTRAST, TWTY_FIX32, TWON_RANGE, ALL},
    {"Highlight", ICAP_HIGHLIGHT, TWTY_FIX32, TWON_RANGE, ALL},
    {"Orientation", ICAP_ORIENTATION, TWTY_UINT16, TWON_ENUMERATION, ALL},
    {"Shadow", ICAP_SHADOW, TWTY_FIX32, TWON_RANGE, ALL},
    {"XScaling", ICAP_XSCALING, TWTY_FIX32, TWON_ENUMERATION, ALL},
    {"YScaling", ICAP_YSCALING, TWTY_FIX32, TWON_ENUMERATION, ALL},
    {"PixelType", ICAP_PIXELTYPE, TWTY_UINT16, TWON_ENUMERATION, ALL},
    {"BitDepth", ICAP_BITDEPTH, TWTY_UINT16, TWON_ENUMERATION, ALL},
    {"BitDepthReduction", ICAP_BITDEPTHREDUCTION, TWTY_UINT16, TWON_ENUMERATION, ALL},
    {"BitOrder", ICAP_BITORDER, TWTY_UINT16, TWON_ENUMERATION, RO},
    {"Halftones", ICAP_HALFTONES, TWTY_STR32, TWON_ENUMERATION, ALL},
    {"Threshold", ICAP_THRESHOLD, TWTY_FIX32, TWON_RANGE, ALL},
    {"Frames", ICAP_FRAMES, TWTY_FRAME, TWON_ONEVALUE, ALL},
    {"MaxFrames", ICAP_MAXFRAMES, TWTY_UINT16, TWON_ONEVALUE, RO},
    {"SupportedSizes", ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWON_ENUMERATION, ALL},
    {"XNativeResolution", ICAP_XNATIVERESOLUTION, TWTY_FIX32, TWON_ONEVALUE, RO},
    {"YNativeResolution", ICAP_YNATIVERESOLUTION, TWTY_FIX32, TWON_ONEVALUE, RO},
    {"XResolution", ICAP_XRESOLUTION, TWTY_FIX32, TWON_ENUMERATION, ALL},
    {"YResolution", ICAP_YRESOLUTION, TWTY_FIX32, TWON_ENUMERATION, ALL},
    {"XferCount", CAP_XFERCOUNT, TWTY_INT16, TWON_ONEVALUE, ALL},
    {"ImageFileFormat", ICAP_IMAGEFILEFORMAT, TWTY_UINT16, TWON_ENUMERATION, ALL},
    {"UndefinedImageSize", ICAP_UNDEFINEDIMAGESIZE, TWTY_BOOL, TWON_ONEVALUE, ALL},
    {"Indicators", CAP_INDICATORS, TWTY_BOOL, TWON_ONEVALUE, ALL},
    {"UiControllable", CAP_UICONTROLLABLE, TWTY_BOOL, TWON_ONEVALUE, RO},
};
// A capability added to the source without a row here stops the build, so none goes untested
// unnoticed.
static_assert(std::size(TABLE) == CAPABILITY_COUNT);

class TableRow : public ::testing::TestWithParam<Row> {};

// Asks one capability for everything but MSG_SET and checks container types, item types and the
// supported operations. The values themselves are the business of TableValues.
TEST_P(TableRow, AnswersItsContainersAndOperations) {
    const Row& row = GetParam();
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);

    const Answer get = ask(source, row.cap, MSG_GET);
    ASSERT_EQ(get.rc, TWRC_SUCCESS);
    EXPECT_EQ(get.con_type, row.get_container);
    EXPECT_EQ(u16(get.c(), 0), row.item_type);

    // The current and the default value come as a one-value even where MSG_GET answers with an
    // enumeration or a range. The list of capabilities has no single value and stays an array.
    const TW_UINT16 value_container = row.cap == CAP_SUPPORTEDCAPS ? TWON_ARRAY : TWON_ONEVALUE;
    for (TW_UINT16 msg : {MSG_GETCURRENT, MSG_GETDEFAULT}) {
        const Answer a = ask(source, row.cap, msg);
        ASSERT_EQ(a.rc, TWRC_SUCCESS);
        EXPECT_EQ(a.con_type, value_container);
        EXPECT_EQ(u16(a.c(), 0), row.item_type);
    }

    const Answer query = ask(source, row.cap, MSG_QUERYSUPPORT);
    ASSERT_EQ(query.rc, TWRC_SUCCESS);
    EXPECT_EQ(query.con_type, TWON_ONEVALUE);
    EXPECT_EQ(u16(query.c(), 0), TWTY_UINT32);
    // The item of the one-value starts at offset 2, right after its 16-bit type.
    EXPECT_EQ(u32(query.c(), 2), row.operations);

    // The operation bits and the real behaviour have to agree: where the reset bit is missing,
    // MSG_RESET itself must fail, and with the code for an unsupported operation.
    const Answer reset = ask(source, row.cap, MSG_RESET);
    if (row.operations & TWQC_RESET) {
        EXPECT_EQ(reset.rc, TWRC_SUCCESS);
    } else {
        EXPECT_EQ(reset.rc, TWRC_FAILURE);
        EXPECT_EQ(reset.cc, TWCC_CAPBADOPERATION);
    }
}

INSTANTIATE_TEST_SUITE_P(Forty, TableRow, ::testing::ValuesIn(TABLE), test::CaseName{});

// The values of every number capability at load, as MSG_GET, MSG_GETCURRENT and MSG_GETDEFAULT
// answer them: for a one-value its current value, for an enumeration its list with the current
// and default positions, for a range its minimum, maximum and step. (The strings, the frame and
// the list of capabilities have tests of their own below.)
struct ValuesRow {
    const char* name;
    TW_UINT16 cap;
    std::vector<double> items;  // one-value: the value; range: minimum, maximum, step
    double current;
    double default_value;
};

const std::vector<ValuesRow>& values_rows() {
    // A function-local static is built on the first call, so it is ready when the registration of
    // the suite below asks for it during start-up.
    static const std::vector<ValuesRow> rows = {
        {"FeederEnabled", CAP_FEEDERENABLED, {0}, 0, 0},
        {"XferMech", ICAP_XFERMECH, {0, 1, 2}, 0, 0},
        {"PixelFlavor", ICAP_PIXELFLAVOR, {0, 1}, 0, 0},
        {"PlanarChunky", ICAP_PLANARCHUNKY, {0, 1}, 0, 0},
        {"Compression", ICAP_COMPRESSION, {0}, 0, 0},
        {"PhysicalWidth", ICAP_PHYSICALWIDTH, {8.5}, 8.5, 8.5},
        {"PhysicalHeight", ICAP_PHYSICALHEIGHT, {11}, 11, 11},
        {"MinimumHeight", ICAP_MINIMUMHEIGHT, {1}, 1, 1},
        {"MinimumWidth", ICAP_MINIMUMWIDTH, {1}, 1, 1},
        {"Units", ICAP_UNITS, {0, 1, 5}, 0, 0},
        {"DeviceOnline", CAP_DEVICEONLINE, {1}, 1, 1},
        {"AutoFeed", CAP_AUTOFEED, {0}, 0, 0},
        // A transfer is pending from the library's load on.
        {"FeederLoaded", CAP_FEEDERLOADED, {1}, 1, 0},
        {"AutoBright", ICAP_AUTOBRIGHT, {0}, 0, 0},
        {"Brightness", ICAP_BRIGHTNESS, {-1000, 1000, 1000}, 0, 0},
        {"Contrast", ICAP_CONTRAST, {-1000, 1000, 1000}, 0, 0},
        {"Highlight", ICAP_HIGHLIGHT, {0, 255, 1}, 128, 128},
        {"Orientation", ICAP_ORIENTATION, {0, 1, 2, 3}, 0, 0},
        {"Shadow", ICAP_SHADOW, {0, 255, 1}, 128, 128},
        {"XScaling", ICAP_XSCALING, {100}, 100, 100},
        {"YScaling", ICAP_YSCALING, {100}, 100, 100},
        {"PixelType", ICAP_PIXELTYPE, {2}, 2, 2},
        {"BitDepth", ICAP_BITDEPTH, {24}, 24, 24},
        {"BitDepthReduction", ICAP_BITDEPTHREDUCTION, {0, 1, 3}, 0, 0},
        {"BitOrder", ICAP_BITORDER, {1, 0}, 1, 1},
        {"Threshold", ICAP_THRESHOLD, {0, 255, 1}, 128, 128},
        {"MaxFrames", ICAP_MAXFRAMES, {1}, 1, 1},
        {"SupportedSizes", ICAP_SUPPORTEDSIZES, {3}, 3, 3},
        {"XNativeResolution", ICAP_XNATIVERESOLUTION, {100}, 100, 100},
        {"YNativeResolution", ICAP_YNATIVERESOLUTION, {100}, 100, 100},
        {"XResolution", ICAP_XRESOLUTION, {100}, 100, 100},
        {"YResolution", ICAP_YRESOLUTION, {100}, 100, 100},
        {"XferCount", CAP_XFERCOUNT, {-1}, -1, -1},
        {"ImageFileFormat", ICAP_IMAGEFILEFORMAT, {0, 2}, 2, 2},
        {"UndefinedImageSize", ICAP_UNDEFINEDIMAGESIZE, {0}, 0, 0},
        {"Indicators", CAP_INDICATORS, {1}, 1, 1},
        {"UiControllable", CAP_UICONTROLLABLE, {1}, 1, 1},
    };
    return rows;
}

// One number of `type` at `at`, as the standard lays it out.
double number(const std::uint8_t* p, std::size_t at, TW_UINT16 type) {
    // The item type decides how the same bytes are read: 0xFFFF is -1 as TWTY_INT16, the initial
    // transfer count, but 65535 as TWTY_UINT16.
    if (type == TWTY_FIX32) return fix(p, at);
    if (type == TWTY_INT16) return static_cast<std::int16_t>(u16(p, at));
    return u16(p, at);  // TWTY_UINT16, TWTY_BOOL
}

class TableValues : public ::testing::TestWithParam<ValuesRow> {};

// Reads MSG_GET according to its container type and compares it with the row, then checks that
// MSG_GETCURRENT and MSG_GETDEFAULT tell the same values.
TEST_P(TableValues, AreTheInitialValues) {
    const ValuesRow& row = GetParam();
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    const Answer get = ask(source, row.cap, MSG_GET);
    ASSERT_EQ(get.rc, TWRC_SUCCESS);
    // Taken from the answer, as the row carries no type; TableRow checks that it is the right one.
    const TW_UINT16 type = u16(get.c(), 0);
    if (get.con_type == TWON_ONEVALUE) {
        ASSERT_EQ(row.items.size(), 1u);
        // An exact comparison works because the values in the table, such as 8.5, 11 or -1000,
        // have exact binary forms.
        EXPECT_EQ(number(get.c(), 2, type), row.items[0]);
    } else if (get.con_type == TWON_RANGE) {
        ASSERT_EQ(row.items.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(number(get.c(), 2 + 4 * i, type), row.items[i]);
        // In a range the default value (14) comes before the current one (18), the reverse of the
        // two indices in an enumeration, current at 6 and default at 10.
        EXPECT_EQ(number(get.c(), 14, type), row.default_value);
        EXPECT_EQ(number(get.c(), 18, type), row.current);
    } else {
        ASSERT_EQ(get.con_type, TWON_ENUMERATION);
        const std::size_t size = type == TWTY_FIX32 ? 4 : 2;
        // An assertion, not an expectation: the loop below reads as many items as the row has, and
        // a shorter list would send it past the container.
        ASSERT_EQ(u32(get.c(), 2), row.items.size());
        std::vector<double> items;
        for (std::size_t i = 0; i < row.items.size(); ++i) {
            items.push_back(number(get.c(), 14 + size * i, type));
        }
        EXPECT_EQ(items, row.items);
        // Turns a value into its place in the row's list, since an enumeration reports indices: in
        // {0, 2} the value 2 has index 1. A value that is not in the list gives the list's length,
        // which is no valid index, so the comparison would fail.
        const auto position = [&row](double v) {
            return static_cast<std::uint32_t>(std::find(row.items.begin(), row.items.end(), v) -
                                              row.items.begin());
        };
        EXPECT_EQ(u32(get.c(), 6), position(row.current)) << "CurrentIndex";
        EXPECT_EQ(u32(get.c(), 10), position(row.default_value)) << "DefaultIndex";
    }
    // The temporary Answer lives until the end of the full expression, so the pointer is still
    // good while number() reads it. This also catches a current value that differs from the
    // default, as with FeederLoaded, 1 against 0.
    EXPECT_EQ(number(ask(source, row.cap, MSG_GETCURRENT).c(), 2, type), row.current);
    EXPECT_EQ(number(ask(source, row.cap, MSG_GETDEFAULT).c(), 2, type), row.default_value);
}

INSTANTIATE_TEST_SUITE_P(Forty, TableValues, ::testing::ValuesIn(values_rows()), test::CaseName{});

TEST_F(Capabilities, SupportedCapsListsTheTableInOrder) {
    for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT}) {
        const Answer a = ask(source, CAP_SUPPORTEDCAPS, msg);
        ASSERT_EQ(a.rc, TWRC_SUCCESS);
        ASSERT_EQ(a.con_type, TWON_ARRAY);
        // An array has its count at 2 and its items from 6 on, with no indices between them. The
        // last of the 40 entries is at 6 + 2 * 39 = 84.
        ASSERT_EQ(u32(a.c(), 2), 40u);
        for (std::size_t i = 0; i < std::size(TABLE); ++i) {
            EXPECT_EQ(u16(a.c(), 6 + 2 * i), TABLE[i].cap) << "item " << i;
        }
    }
}

TEST_F(Capabilities, OutsideAnOpenSourceEveryCapabilityIsUnsupported) {
    // The fixture has opened the source, so the test closes it first. ICAP_XFERMECH is supported
    // while open, so the refusal comes from the state and not from the capability.
    ASSERT_EQ(source.close(), TWRC_SUCCESS);
    const Answer a = ask(source, ICAP_XFERMECH, MSG_GET);
    EXPECT_EQ(a.rc, TWRC_FAILURE);
    EXPECT_EQ(a.cc, TWCC_CAPUNSUPPORTED);
}

// --- Values
// ---------------------------------------------------------------------------------------

TEST_F(Capabilities, BrightnessGetSetReset) {
    const Answer range = ask(source, ICAP_BRIGHTNESS, MSG_GET);
    ASSERT_EQ(range.con_type, TWON_RANGE);
    EXPECT_EQ(u16(range.c(), 0), TWTY_FIX32);
    EXPECT_EQ(fix(range.c(), 2), -1000.0);  // MinValue
    EXPECT_EQ(fix(range.c(), 6), 1000.0);   // MaxValue
    EXPECT_EQ(fix(range.c(), 10), 1000.0);  // StepSize
    EXPECT_EQ(fix(range.c(), 14), 0.0);     // DefaultValue
    EXPECT_EQ(fix(range.c(), 18), 0.0);     // CurrentValue
    // Compares the bits too: the expected pattern is 0x0000FC18, a whole part of -1000 and a
    // fraction of zero.
    EXPECT_EQ(u32(range.c(), 2), fix32_bits(-1000)) << "-1000 is {-1000, 0}, not {-1000, 1}";

    // Zero is the current and the default value, yet a set to it is refused. In this test it comes
    // back through MSG_RESET, further down.
    EXPECT_EQ(set(source, ICAP_BRIGHTNESS, TWON_ONEVALUE, onevalue(TWTY_FIX32, fix32_bits(0))),
              (TwainResult{TWRC_FAILURE, TWCC_BADVALUE}));
    EXPECT_EQ(set(source, ICAP_BRIGHTNESS, TWON_ONEVALUE, onevalue(TWTY_FIX32, fix32_bits(1000))),
              (TwainResult{TWRC_SUCCESS, TWCC_SUCCESS}));
    EXPECT_EQ(fix(ask(source, ICAP_BRIGHTNESS, MSG_GETCURRENT).c(), 2), 1000.0);
    // The minimum as the source itself reported it is accepted back.
    EXPECT_EQ(set(source, ICAP_BRIGHTNESS, TWON_ONEVALUE, onevalue(TWTY_FIX32, u32(range.c(), 2))),
              (TwainResult{TWRC_SUCCESS, TWCC_SUCCESS}));

    // MSG_RESET answers with the value after the reset, so 0 is checked in its own answer and
    // again by a separate MSG_GETCURRENT.
    const Answer reset = ask(source, ICAP_BRIGHTNESS, MSG_RESET);
    ASSERT_EQ(reset.rc, TWRC_SUCCESS);
    EXPECT_EQ(reset.con_type, TWON_ONEVALUE);
    EXPECT_EQ(fix(reset.c(), 2), 0.0);
    EXPECT_EQ(fix(ask(source, ICAP_BRIGHTNESS, MSG_GETCURRENT).c(), 2), 0.0);
}

struct ThresholdCase {
    const char* name;
    std::int16_t value;
    std::uint16_t frac;
    bool accepted;
};
// MSG_GET describes a range from 0 to 255 in steps of 1, but a set takes just 0, 1, 128 and 255.
// The refused values lie right beside the accepted ones or outside the range, and HalfAndABit is
// 128 + 1/65536, so a match on the whole part is not enough.
constexpr ThresholdCase THRESHOLDS[] = {
    {"Zero", 0, 0, true},           {"One", 1, 0, true},
    {"Half", 128, 0, true},         {"Full", 255, 0, true},
    {"Two", 2, 0, false},           {"Between", 127, 0, false},
    {"AboveHalf", 129, 0, false},   {"BelowFull", 254, 0, false},
    {"Beyond", 256, 0, false},      {"Negative", -1, 0, false},
    {"HalfAndABit", 128, 1, false},
};

class Threshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(Threshold, AcceptsExactlyTheOfferedValues) {
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    const ThresholdCase& c = GetParam();
    const auto result = set(source, ICAP_THRESHOLD, TWON_ONEVALUE,
                            onevalue(TWTY_FIX32, fix32_bits(c.value, c.frac)));
    EXPECT_EQ(result.rc, c.accepted ? TWRC_SUCCESS : TWRC_FAILURE);
    EXPECT_EQ(result.cc, c.accepted ? TWCC_SUCCESS : TWCC_BADVALUE);
    const double current = fix(ask(source, ICAP_THRESHOLD, MSG_GETCURRENT).c(), 2);
    // A refused set must leave the initial 128 in place, so each refused case checks the stored
    // value as well as the codes.
    EXPECT_EQ(current, c.accepted ? c.value : 128.0);
}

INSTANTIATE_TEST_SUITE_P(Capabilities, Threshold, ::testing::ValuesIn(THRESHOLDS),
                         test::CaseName{});

TEST_F(Capabilities, TheResolutionsShareTheirValue) {
    EXPECT_EQ(set(source, ICAP_XRESOLUTION, TWON_ONEVALUE, onevalue(TWTY_FIX32, fix32_bits(100))),
              (TwainResult{TWRC_SUCCESS, TWCC_SUCCESS}));
    EXPECT_EQ(fix(ask(source, ICAP_YRESOLUTION, MSG_GETCURRENT).c(), 2), 100.0);
    // 100 is the one value on offer. Its neighbours 99 and 101 show that nothing is rounded to it,
    // and both capabilities have to refuse alike.
    for (std::int16_t dpi : {72, 150, 200, 300, 99, 101}) {
        EXPECT_EQ(
            set(source, ICAP_XRESOLUTION, TWON_ONEVALUE, onevalue(TWTY_FIX32, fix32_bits(dpi))).cc,
            TWCC_BADVALUE)
            << dpi;
        EXPECT_EQ(
            set(source, ICAP_YRESOLUTION, TWON_ONEVALUE, onevalue(TWTY_FIX32, fix32_bits(dpi))).cc,
            TWCC_BADVALUE)
            << dpi;
    }
    // After all the refused sets the list is still one item long, with the current index 0
    // pointing at 100.
    const Answer y = ask(source, ICAP_YRESOLUTION, MSG_GET);
    ASSERT_EQ(y.con_type, TWON_ENUMERATION);
    EXPECT_EQ(u32(y.c(), 2), 1u);
    EXPECT_EQ(u32(y.c(), 6), 0u);
    EXPECT_EQ(fix(y.c(), 14), 100.0);
}

TEST_F(Capabilities, TheScalingsShareTheirValue) {
    // 100 is the only scaling on offer, so a set through the interface could not show that the two
    // are shared. The test writes 50 straight into the X value, reads it through Y, then resets Y
    // and finds X back at 100.
    source.ds().with_capabilities([](CapabilityStore& store) {
        const float odd = 50.0f;
        // The store keeps this value as a four-byte float, not in the TW_FIX32 form that the
        // containers use.
        std::memcpy(store.find(ICAP_XSCALING)->current_value, &odd, 4);
    });
    EXPECT_EQ(fix(ask(source, ICAP_YSCALING, MSG_GETCURRENT).c(), 2), 50.0);
    ASSERT_EQ(ask(source, ICAP_YSCALING, MSG_RESET).rc, TWRC_SUCCESS);
    EXPECT_EQ(fix(ask(source, ICAP_XSCALING, MSG_GETCURRENT).c(), 2), 100.0);
}

// One MSG_SET: the container type the application claims, the raw bytes it passes and the pair of
// codes expected back.
struct SetCase {
    const char* name;
    TW_UINT16 cap;
    TW_UINT16 con_type;
    std::vector<std::uint8_t> container;
    TwainResult result;
};

std::vector<SetCase> set_cases() {
    const TwainResult ok{TWRC_SUCCESS, TWCC_SUCCESS};
    const TwainResult bad{TWRC_FAILURE, TWCC_BADVALUE};
    // A well-formed range of 2 + 5 * 4 = 22 bytes whose five fields all hold an offered value, so
    // the refusal can only be due to the container type. The array below is built to the same end.
    std::vector<std::uint8_t> range;
    put16(range, TWTY_UINT16);
    for (int i = 0; i < 5; ++i) put32(range, TWSX_FILE);
    std::vector<std::uint8_t> array;
    put16(array, TWTY_UINT16);
    put32(array, 1);
    put16(array, TWSX_FILE);
    // Apart from the transfer count, feeder and pixel type rows, the cases vary one thing about
    // ICAP_XFERMECH at a time. In 0xABCD0000 | TWSX_FILE the low 16 bits are the value and the
    // rest is ignored. A transfer count of 0xFFFF is -1 and accepted, as is 5, while 0 and 26 are
    // refused.
    return {
        {"OneValueOfTheItemType", ICAP_XFERMECH, TWON_ONEVALUE, onevalue(TWTY_UINT16, TWSX_MEMORY),
         ok},
        {"OneValueOfAnotherItemType", ICAP_XFERMECH, TWON_ONEVALUE,
         onevalue(TWTY_UINT32, TWSX_MEMORY), bad},
        {"NotOffered", ICAP_XFERMECH, TWON_ONEVALUE, onevalue(TWTY_UINT16, 4), bad},
        {"HighBytesIgnoredFor16Bits", ICAP_XFERMECH, TWON_ONEVALUE,
         onevalue(TWTY_UINT16, 0xABCD0000u | TWSX_FILE), ok},
        {"EnumerationTakesItemZero", ICAP_XFERMECH, TWON_ENUMERATION,
         enumeration16(TWTY_UINT16, {TWSX_FILE, TWSX_MEMORY}, 1), ok},
        {"EnumerationOfAnotherItemType", ICAP_XFERMECH, TWON_ENUMERATION,
         enumeration16(TWTY_INT16, {TWSX_FILE}, 0), bad},
        {"EnumerationWithoutItems", ICAP_XFERMECH, TWON_ENUMERATION,
         enumeration16(TWTY_UINT16, {}, 0), bad},
        {"Range", ICAP_XFERMECH, TWON_RANGE, range, bad},
        {"Array", ICAP_XFERMECH, TWON_ARRAY, array, bad},
        {"UnknownContainer", ICAP_XFERMECH, 9, onevalue(TWTY_UINT16, TWSX_FILE), bad},
        {"BoolFeederTrue", CAP_FEEDERENABLED, TWON_ONEVALUE, onevalue(TWTY_BOOL, TW_TRUE), ok},
        {"BoolFeederFalseNotOffered", CAP_FEEDERENABLED, TWON_ONEVALUE,
         onevalue(TWTY_BOOL, TW_FALSE), bad},
        {"XferCountFive", CAP_XFERCOUNT, TWON_ONEVALUE, onevalue(TWTY_INT16, 5), ok},
        {"XferCountAll", CAP_XFERCOUNT, TWON_ONEVALUE, onevalue(TWTY_INT16, 0xFFFF), ok},
        {"XferCountTooMany", CAP_XFERCOUNT, TWON_ONEVALUE, onevalue(TWTY_INT16, 26), bad},
        {"XferCountZero", CAP_XFERCOUNT, TWON_ONEVALUE, onevalue(TWTY_INT16, 0), bad},
        {"PixelTypeGrayNotOffered", ICAP_PIXELTYPE, TWON_ONEVALUE, onevalue(TWTY_UINT16, TWPT_GRAY),
         bad},
    };
}

class SetValue : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetValue, ChecksContainerItemTypeAndOfferedValues) {
    const SetCase& c = GetParam();
    Source source;
    // A new source for each case, so an accepted set cannot influence the next one.
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    EXPECT_EQ(set(source, c.cap, c.con_type, c.container), c.result);
}

INSTANTIATE_TEST_SUITE_P(Capabilities, SetValue, ::testing::ValuesIn(set_cases()),
                         test::CaseName{});

TEST_F(Capabilities, EnumerationSetTakesTheFirstItemWhateverCurrentIndexSays) {
    // Index 1 of this list names TWSX_MEMORY, while item 0 is TWSX_FILE. The source has to end up
    // with the file mechanism.
    ASSERT_EQ(set(source, ICAP_XFERMECH, TWON_ENUMERATION,
                  enumeration16(TWTY_UINT16, {TWSX_FILE, TWSX_MEMORY}, 1))
                  .rc,
              TWRC_SUCCESS);
    const Answer current = ask(source, ICAP_XFERMECH, MSG_GETCURRENT);
    EXPECT_EQ(u32(current.c(), 2), TWSX_FILE);
    const Answer get = ask(source, ICAP_XFERMECH, MSG_GET);
    // The indices refer to the source's own list {0, 1, 2}, not to the two items that were sent.
    EXPECT_EQ(u32(get.c(), 6), 1u);   // CurrentIndex: TWSX_FILE
    EXPECT_EQ(u32(get.c(), 10), 0u);  // DefaultIndex: TWSX_NATIVE
}

TEST_F(Capabilities, ASetWithoutContainerIsRefused) {
    // A valid capability and container type with a null handle, so the missing container is the
    // only reason to refuse.
    TW_CAPABILITY capability{ICAP_XFERMECH, TWON_ONEVALUE, nullptr};
    EXPECT_EQ(source.call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADVALUE);
}

struct ProtocolCase {
    const char* name;
    TW_UINT16 protocol_minor;
    TW_UINT16 cap;
    TW_UINT16 msg;
    TW_UINT16 cc;
};
// The pairs show one refusal under two protocol versions: an application of 1.6 gets the specific
// code, TWCC_CAPBADOPERATION or TWCC_CAPUNSUPPORTED, and one of 1.5 gets TWCC_BADCAP for either.
constexpr ProtocolCase PROTOCOL_CASES[] = {
    {"PlanarChunkySet16", 6, ICAP_PLANARCHUNKY, MSG_SET, TWCC_CAPBADOPERATION},
    {"PlanarChunkySet15", 5, ICAP_PLANARCHUNKY, MSG_SET, TWCC_BADCAP},
    {"PlanarChunkyReset16", 6, ICAP_PLANARCHUNKY, MSG_RESET, TWCC_CAPBADOPERATION},
    {"DuplexGet16", 6, CAP_DUPLEX, MSG_GET, TWCC_CAPUNSUPPORTED},
    {"DuplexGet15", 5, CAP_DUPLEX, MSG_GET, TWCC_BADCAP},
    {"DuplexQuerySupport16", 6, CAP_DUPLEX, MSG_QUERYSUPPORT, TWCC_CAPUNSUPPORTED},
    {"UnknownMessage16", 6, ICAP_XFERMECH, MSG_GETFIRST, TWCC_CAPUNSUPPORTED},
    {"UnknownMessage15", 5, ICAP_XFERMECH, MSG_GETNEXT, TWCC_BADCAP},
    // TWCC_BADVALUE is below the capability codes and stays as it is.
    {"BadValue15", 5, ICAP_XFERMECH, MSG_SET, TWCC_BADVALUE},
};

class Protocol : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(Protocol, GivesTheConditionCodeTheApplicationKnows) {
    const ProtocolCase& c = GetParam();
    Source::Setup setup;
    // The version belongs to the setup, so it has to be filled in before the Source is made from
    // it.
    setup.protocol_minor = c.protocol_minor;
    Source source(setup);
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    // The null handle is what makes BadValue15 fail. PlanarChunkySet16 passes the same handle and
    // still expects TWCC_CAPBADOPERATION, so the operation has to be checked before the container.
    TW_CAPABILITY capability{c.cap, TWON_ONEVALUE, nullptr};
    EXPECT_EQ(source.call(DG_CONTROL, DAT_CAPABILITY, c.msg, &capability), TWRC_FAILURE);
    EXPECT_EQ(source.status(), c.cc);
}

INSTANTIATE_TEST_SUITE_P(Capabilities, Protocol, ::testing::ValuesIn(PROTOCOL_CASES),
                         test::CaseName{});

TEST_F(Capabilities, QuerySupport) {
    // Spelled out as numbers, independent of RO and ALL, so a slip in those constants would show
    // here.
    EXPECT_EQ(u32(ask(source, CAP_UICONTROLLABLE, MSG_QUERYSUPPORT).c(), 2), 0x0Du);
    EXPECT_EQ(u32(ask(source, ICAP_XFERMECH, MSG_QUERYSUPPORT).c(), 2), 0x1Fu);
}

TEST_F(Capabilities, HalftonesAreTwoStrings) {
    const Answer a = ask(source, ICAP_HALFTONES, MSG_GET);
    ASSERT_EQ(a.con_type, TWON_ENUMERATION);
    EXPECT_EQ(u16(a.c(), 0), TWTY_STR32);
    ASSERT_EQ(u32(a.c(), 2), 2u);
    EXPECT_EQ(u32(a.c(), 6), 0u);
    EXPECT_EQ(u32(a.c(), 10), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.c() + 14)), "FLOYD/STEINBURG");
    // A TWTY_STR32 item takes 34 bytes, so the second string starts at 14 + 34 = 48.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.c() + 14 + 34)), "ORDERED");

    // onevalue() has room for 32 bits only, so this container is put together by hand: the type,
    // the text and zeros up to 2 + 34 = 36 bytes.
    std::vector<std::uint8_t> ordered;
    put16(ordered, TWTY_STR32);
    const std::string text = "ORDERED";
    ordered.insert(ordered.end(), text.begin(), text.end());
    ordered.resize(2 + 34, 0);
    EXPECT_EQ(set(source, ICAP_HALFTONES, TWON_ONEVALUE, ordered).rc, TWRC_SUCCESS);
    // MSG_GET now reports current index 1, the place of ORDERED in the list.
    EXPECT_EQ(u32(ask(source, ICAP_HALFTONES, MSG_GET).c(), 6), 1u);
    const Answer current = ask(source, ICAP_HALFTONES, MSG_GETCURRENT);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(current.c() + 2)), "ORDERED");
}

TEST_F(Capabilities, FramesAreOneLetterPage) {
    const Answer a = ask(source, ICAP_FRAMES, MSG_GET);
    ASSERT_EQ(a.con_type, TWON_ONEVALUE);
    // A TW_FRAME is four TW_FIX32 in the order left, top, right, bottom, here at 2, 6, 10 and 14.
    // The result is a page of 8.5 by 11 from the origin.
    EXPECT_EQ(fix(a.c(), 2), 0.0);
    EXPECT_EQ(fix(a.c(), 6), 0.0);
    EXPECT_EQ(fix(a.c(), 10), 8.5);
    EXPECT_EQ(fix(a.c(), 14), 11.0);
}

TEST_F(Capabilities, SixteenBitValuesAreZeroExtended) {
    const Answer count = ask(source, CAP_XFERCOUNT, MSG_GET);
    // The item field is 32 bits wide. The 16-bit -1 must leave its upper half zero; sign extension
    // would give 0xFFFFFFFF.
    EXPECT_EQ(u32(count.c(), 2), 0x0000FFFFu);  // -1
    const Answer online = ask(source, CAP_DEVICEONLINE, MSG_GETCURRENT);
    EXPECT_EQ(u32(online.c(), 2), 1u);
}

TEST_F(Capabilities, UnitsSurviveCloseAndOpen) {
    // Centimetres differ from the initial unit, so the check at the end cannot pass on a source
    // that starts afresh when it is opened.
    ASSERT_EQ(set(source, ICAP_UNITS, TWON_ONEVALUE, onevalue(TWTY_UINT16, TWUN_CENTIMETERS)).rc,
              TWRC_SUCCESS);
    ASSERT_EQ(source.close(), TWRC_SUCCESS);
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    EXPECT_EQ(u32(ask(source, ICAP_UNITS, MSG_GETCURRENT).c(), 2), TWUN_CENTIMETERS);
}

TEST_F(Capabilities, FeederLoadedBeforeAndAfterTheFirstTransfer) {
    EXPECT_EQ(u32(ask(source, CAP_FEEDERLOADED, MSG_GET).c(), 2), TW_TRUE);
    EXPECT_EQ(u32(ask(source, CAP_FEEDERLOADED, MSG_GETCURRENT).c(), 2), TW_TRUE);
    // The flag follows the pending transfer, so a real one is run in order: enable, wait for the
    // ready message, fetch the picture, end the transfer.
    ASSERT_EQ(source.enable(false), TWRC_SUCCESS);
    ASSERT_TRUE(source.wait_xfer_ready());
    TW_HANDLE handle = nullptr;
    ASSERT_EQ(source.native(&handle), TWRC_XFERDONE);
    // The picture handle belongs to the application once the transfer is done, and this test has
    // no use for its content.
    std::free(handle);
    // Fetching the picture is not enough: the flag drops when MSG_ENDXFER has ended the transfer.
    EXPECT_EQ(u32(ask(source, CAP_FEEDERLOADED, MSG_GET).c(), 2), TW_TRUE) << "not ended yet";
    ASSERT_EQ(source.pending(MSG_ENDXFER), TWRC_SUCCESS);
    EXPECT_EQ(u32(ask(source, CAP_FEEDERLOADED, MSG_GETCURRENT).c(), 2), TW_FALSE);
    EXPECT_EQ(u32(ask(source, CAP_FEEDERLOADED, MSG_GET).c(), 2), TW_FALSE);
    // The default was false from the start, so after the transfer the default and the current
    // value agree.
    EXPECT_EQ(u32(ask(source, CAP_FEEDERLOADED, MSG_GETDEFAULT).c(), 2), TW_FALSE);
}

// An allocator that has no memory for answers.
class NoMemory : public HandleAllocator {
  public:
    void* allocate(std::size_t) override { return nullptr; }
};

TEST(CapabilityMemory, NoMemoryForTheAnswerIsLowMemory) {
    // Declared before the Source, so it is destroyed after it; the setup holds only a pointer to
    // it.
    NoMemory none;
    Source::Setup setup;
    setup.allocator = &none;
    Source source(setup);
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    // ICAP_UNITS supports each of these five messages, so the failure cannot come from an
    // unsupported operation.
    for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_RESET, MSG_QUERYSUPPORT}) {
        // The type and the handle are recognisable markers. The handle points at nothing usable
        // and serves only as a value that is not null.
        TW_CAPABILITY capability{ICAP_UNITS, 0x1234, reinterpret_cast<TW_HANDLE>(0x10)};
        EXPECT_EQ(source.call(DG_CONTROL, DAT_CAPABILITY, msg, &capability), TWRC_FAILURE);
        EXPECT_EQ(source.status(), TWCC_LOWMEMORY);
        EXPECT_EQ(capability.ConType, 0x1234) << "nothing is written on failure";
    }
}

}  // namespace
}  // namespace qvx::twain
