// The state machine: in every state, every triplet that the state does not allow fails with
// its own condition code, which DAT_STATUS reports once, and the state stays as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/twain/twain_test_support.h"

namespace qvx::twain {
namespace {

using testing::Source;

// One operation and the states that accept it. Each state from 3 to 7 missing from `allowed`
// becomes a refusal case, so a wrong entry there turns into a test that expects the wrong answer.
struct Triplet {
    const char* name;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    std::vector<TW_UINT32> allowed;
    TW_UINT16 refused = TWCC_SEQERROR;  // the condition code outside `allowed`
    const char* box = "";               // the caption of the box a refusal shows
};

// The table is built on the first call and kept, so its rows can be handed out by reference;
// refused_cases() copies each row it uses.
const std::vector<Triplet>& triplets() {
    static const std::vector<Triplet> all = {
        {"OpenDs", DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, {3}},
        {"CloseDs", DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, {4, 5, 6, 7}},
        {"EnableDs", DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, {4}},
        {"DisableDs", DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, {5, 6, 7}},
        // The capability table is there only while the source is open.
        {"CapabilityGet", DG_CONTROL, DAT_CAPABILITY, MSG_GET, {4, 5, 6, 7}, TWCC_CAPUNSUPPORTED},
        {"PendingGet",
         DG_CONTROL,
         DAT_PENDINGXFERS,
         MSG_GET,
         {4, 5, 6, 7},
         TWCC_SEQERROR,
         "Error (TWN00006-1)"},
        {"PendingEndXfer", DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, {7}},
        {"PendingReset",
         DG_CONTROL,
         DAT_PENDINGXFERS,
         MSG_RESET,
         {6, 7},
         TWCC_SEQERROR,
         "Error (TWN00006-3)"},
        {"SetupMemGet",
         DG_CONTROL,
         DAT_SETUPMEMXFER,
         MSG_GET,
         {4, 5, 6},
         TWCC_SEQERROR,
         "Error (TWN00003)"},
        {"SetupFileGet", DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, {4, 5, 6}},
        {"SetupFileSet", DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, {4, 5, 6}},
        {"XferGroupGet", DG_CONTROL, DAT_XFERGROUP, MSG_GET, {4, 5, 6}},
        {"XferGroupSet", DG_CONTROL, DAT_XFERGROUP, MSG_SET, {4, 5, 6}},
        {"ImageInfo", DG_IMAGE, DAT_IMAGEINFO, MSG_GET, {6}},
        {"NativeXfer",
         DG_IMAGE,
         DAT_IMAGENATIVEXFER,
         MSG_GET,
         {6},
         TWCC_SEQERROR,
         "Error (TWN00006)"},
        // Outside state 6 there is no picture to copy from (state 7 here follows a native
        // transfer, which handed the picture over).
        {"MemoryXfer",
         DG_IMAGE,
         DAT_IMAGEMEMXFER,
         MSG_GET,
         {6},
         TWCC_OPERATIONERROR,
         "Error (TWN00005)"},
        {"FileXfer", DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, {6}},
        {"Palette8Get", DG_IMAGE, DAT_PALETTE8, MSG_GET, {4, 5, 6}},
        {"Palette8Set", DG_IMAGE, DAT_PALETTE8, MSG_SET, {4, 5, 6}},
    };
    return all;
}

// Whatever each triplet's data is, large enough and well-formed.
struct CallData {
    // Holds whichever structure the triplet's data pointer refers to, aligned for it. A fresh
    // CallData is all zero, which is what the tests that skip prepare() pass.
    alignas(8) std::array<std::uint8_t, 2048> bytes{};
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65535);

    // Fills the block for one triplet and returns a pointer into this object, which must therefore
    // outlive the call. Triplets without a branch here get an all-zero block.
    void* prepare(const Triplet& t, const std::filesystem::path& temp) {
        bytes.fill(0);
        if (t.dat == DAT_CAPABILITY) {
            write_struct(bytes.data(), TW_CAPABILITY{ICAP_XFERMECH, TWON_ONEVALUE, nullptr});
        } else if (t.dat == DAT_IMAGEMEMXFER) {
            TW_IMAGEMEMXFER xfer{};
            // The application owns the transfer buffer and passes it by plain pointer; the length
            // is the buffer's real 65535 bytes.
            xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()),
                           buffer.data()};
            write_struct(bytes.data(), xfer);
        } else if (t.dat == DAT_SETUPFILEXFER) {
            TW_SETUPFILEXFER setup{};
            const std::string name = (temp / "scan.bmp").string();
            // Copies the name without its terminator; the zeroed structure supplies it, as long as
            // the path is shorter than FileName.
            std::memcpy(setup.FileName, name.c_str(), name.size());
            write_struct(bytes.data(), setup);
        } else if (t.dat == DAT_IDENTITY) {
            TW_IDENTITY id{};
            id.Id = testing::SOURCE_ID;
            write_struct(bytes.data(), id);
        }
        return bytes.data();
    }
};

// A triplet paired with a state that refuses it. The name carries the state because one triplet is
// refused in several states and GoogleTest needs unique names within a suite.
struct RefusedCase {
    TW_UINT32 state;
    Triplet triplet;
    std::string name;
};

// Crosses the states 3 to 7 with the table and keeps the pairs that must fail. OpenDs, allowed in
// 3 only, yields State4_OpenDs to State7_OpenDs; CloseDs, allowed in 4 to 7, yields just
// State3_CloseDs.
std::vector<RefusedCase> refused_cases() {
    std::vector<RefusedCase> out;
    for (TW_UINT32 state = 3; state <= 7; ++state) {
        for (const Triplet& t : triplets()) {
            if (std::find(t.allowed.begin(), t.allowed.end(), state) != t.allowed.end()) continue;
            out.push_back({state, t, "State" + std::to_string(state) + "_" + t.name});
        }
    }
    return out;
}

class RefusedTriplet : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTriplet, FailsWithItsConditionCodeReportedOnce) {
    const RefusedCase& c = GetParam();
    Source source;
    // A fatal assertion inside reach() returns from reach() alone, so this wrapper is what stops
    // the case when the starting state was not reached.
    ASSERT_NO_FATAL_FAILURE(source.reach(c.state));
    CallData data;
    const TW_UINT16 rc = source.call(c.triplet.dg, c.triplet.dat, c.triplet.msg,
                                     data.prepare(c.triplet, source.temp()));

    EXPECT_EQ(rc, TWRC_FAILURE);
    // The order matters: the first status call takes the code, and the second must find it
    // cleared.
    EXPECT_EQ(source.status(), c.triplet.refused);
    EXPECT_EQ(source.status(), TWCC_SUCCESS) << "DAT_STATUS reports a code once";
    EXPECT_EQ(source.ds().source_state(), c.state);
    const auto captions = source.boxes().captions();
    // With a caption in the table the list must hold exactly that one box, so a second box fails
    // the case as well; an empty caption means that no box may show.
    if (*c.triplet.box) {
        EXPECT_EQ(captions, std::vector<std::string>{c.triplet.box});
    } else {
        // The streamed message is evaluated only when the check fails, which is when the list has
        // a front element.
        EXPECT_TRUE(captions.empty()) << captions.front();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryState, RefusedTriplet, ::testing::ValuesIn(refused_cases()),
                         test::CaseName{});

// The triplets without a state check answer in every state.
struct FreeTriplet {
    const char* name;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
};
constexpr FreeTriplet FREE_TRIPLETS[] = {
    {"IdentityGet", DG_CONTROL, DAT_IDENTITY, MSG_GET},
    {"ImageLayoutGet", DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET},
    {"GrayResponseReset", DG_IMAGE, DAT_GRAYRESPONSE, MSG_RESET},
    {"RgbResponseReset", DG_IMAGE, DAT_RGBRESPONSE, MSG_RESET},
    {"CieColorGet", DG_IMAGE, DAT_CIECOLOR, MSG_GET},
    {"JpegCompressionGet", DG_IMAGE, DAT_JPEGCOMPRESSION, MSG_GET},
};

struct FreeCase {
    TW_UINT32 state;
    FreeTriplet triplet;
    std::string name;
};

// Crosses every state with every free triplet, without a filter: six triplets in five states make
// 30 cases.
std::vector<FreeCase> free_cases() {
    std::vector<FreeCase> out;
    for (TW_UINT32 state = 3; state <= 7; ++state) {
        for (const FreeTriplet& t : FREE_TRIPLETS) {
            out.push_back({state, t, "State" + std::to_string(state) + "_" + t.name});
        }
    }
    return out;
}

class FreeTripletInEveryState : public ::testing::TestWithParam<FreeCase> {};

TEST_P(FreeTripletInEveryState, Succeeds) {
    const FreeCase& c = GetParam();
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(c.state));
    CallData data;
    // The data is the untouched zero block, so these triplets must succeed without any field
    // filled in by the application.
    EXPECT_EQ(source.call(c.triplet.dg, c.triplet.dat, c.triplet.msg, data.bytes.data()),
              TWRC_SUCCESS);
    EXPECT_EQ(source.status(), TWCC_SUCCESS);
    EXPECT_EQ(source.ds().source_state(), c.state);
}

INSTANTIATE_TEST_SUITE_P(EveryState, FreeTripletInEveryState, ::testing::ValuesIn(free_cases()),
                         test::CaseName{});

// The transitions of the state table, each from the state where it starts.
TEST(StateTable, EveryTransition) {
    // Walks one source through the whole cycle, so each step depends on the one before; a failed
    // ASSERT ends the walk instead of testing later transitions from a wrong state.
    Source source;
    EXPECT_EQ(source.ds().source_state(), 3u);
    ASSERT_EQ(source.open(), TWRC_SUCCESS);  // 3 -> 4
    EXPECT_EQ(source.ds().source_state(), 4u);
    ASSERT_EQ(source.enable(false), TWRC_SUCCESS);  // 4 -> 5, then 6 with the still
    // The still arrives some time after enable() returns. State 5 is not checked before this wait
    // because the source may already have moved on to 6.
    ASSERT_TRUE(source.wait_xfer_ready());
    EXPECT_EQ(source.ds().source_state(), 6u);
    TW_HANDLE handle = nullptr;
    ASSERT_EQ(source.native(&handle), TWRC_XFERDONE);  // 6 -> 7
    // After TWRC_XFERDONE the picture belongs to the application, so the test frees it.
    std::free(handle);
    EXPECT_EQ(source.ds().source_state(), 7u);
    // Ending the transfer leads back to 6, not to 5, so it takes the reset below to leave the
    // transfer states.
    ASSERT_EQ(source.pending(MSG_ENDXFER), TWRC_SUCCESS);  // 7 -> 6
    EXPECT_EQ(source.ds().source_state(), 6u);
    ASSERT_EQ(source.pending(MSG_RESET), TWRC_SUCCESS);  // 6 -> 5
    EXPECT_EQ(source.ds().source_state(), 5u);
    ASSERT_EQ(source.disable(), TWRC_SUCCESS);  // 5 -> 4
    EXPECT_EQ(source.ds().source_state(), 4u);
    ASSERT_EQ(source.close(), TWRC_SUCCESS);  // 4 -> 3
    EXPECT_EQ(source.ds().source_state(), 3u);
}

// A request that leaves a state directly, skipping the steps in between: CloseFrom7 goes from 7 to
// 3 with no end of transfer, reset or disable before it.
struct LeaveCase {
    const char* name;
    TW_UINT32 from;
    TW_UINT16 dat;
    TW_UINT16 msg;
    TW_UINT32 to;
};
constexpr LeaveCase LEAVE_CASES[] = {
    {"DisableFrom5", 5, DAT_USERINTERFACE, MSG_DISABLEDS, 4},
    {"DisableFrom6", 6, DAT_USERINTERFACE, MSG_DISABLEDS, 4},
    {"DisableFrom7", 7, DAT_USERINTERFACE, MSG_DISABLEDS, 4},
    {"CloseFrom5", 5, DAT_IDENTITY, MSG_CLOSEDS, 3},
    {"CloseFrom6", 6, DAT_IDENTITY, MSG_CLOSEDS, 3},
    {"CloseFrom7", 7, DAT_IDENTITY, MSG_CLOSEDS, 3},
    {"ResetFrom7", 7, DAT_PENDINGXFERS, MSG_RESET, 5},
};

class Leave : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(Leave, GoesToItsState) {
    const LeaveCase& c = GetParam();
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(c.from));
    CallData data;
    // The group is fixed because the three data types in LEAVE_CASES all belong to DG_CONTROL. The
    // block stays zero, so MSG_CLOSEDS has to succeed here even with an identity whose id is 0.
    EXPECT_EQ(source.call(DG_CONTROL, c.dat, c.msg, data.bytes.data()), TWRC_SUCCESS);
    EXPECT_EQ(source.ds().source_state(), c.to);
    EXPECT_EQ(source.status(), TWCC_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(StateTable, Leave, ::testing::ValuesIn(LEAVE_CASES), test::CaseName{});

}  // namespace
}  // namespace qvx::twain
