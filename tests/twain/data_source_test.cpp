// The entry and the control operations of the state machine: identities, the other
// application's calls, the condition code, the message box of DAT_IDENTITY, the event hook,
// the notifications, and calls that carry no data.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/instance_lock.h"
#include "tests/support/case_name.h"
#include "tests/twain/twain_test_support.h"
#include "twain/source_identity.h"
#include "twain/source_messages.h"

namespace qvx::twain {
namespace {

using testing::APP_ID;
using testing::make_app_identity;
using testing::notifications_of;
using testing::Source;
using testing::SOURCE_ID;

// Reads at most 34 bytes, the size of a TW_STR32, so a field whose terminator is missing gives a
// 34-character string instead of a read past its end.
std::string str(const char* field) {
    return std::string(field, strnlen(field, 34));
}

TEST(Identity, GetAnswersTheSourcesIdentityInEveryState) {
    Source source;
    TW_IDENTITY id;
    // Filling the struct with a non-zero pattern means the zero Id and the zero last bytes checked
    // below can only come from the source writing them.
    std::memset(&id, 0x5A, sizeof id);
    ASSERT_EQ(source.call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
    // No MSG_OPENDS has happened yet, so there is no assigned Id to report.
    EXPECT_EQ(testing::value(id.Id), 0u);
    EXPECT_EQ(id.Version.MajorNum, 1);
    EXPECT_EQ(id.Version.MinorNum, 0);
    EXPECT_EQ(id.Version.Language, 1);
    EXPECT_EQ(id.Version.Country, 1);
    EXPECT_EQ(str(id.Version.Info), "Version 2.5.1.1 2004/12/30");
    EXPECT_EQ(id.ProtocolMajor, 1);
    EXPECT_EQ(id.ProtocolMinor, 6);
    // DG_CONTROL is 1 and DG_IMAGE is 2, and the mask 3 offers both.
    EXPECT_EQ(testing::value(id.SupportedGroups), 3u);
    EXPECT_EQ(str(id.Manufacturer), "ORVANE Co. Ltd");
    EXPECT_EQ(str(id.ProductFamily), "TWAIN");
    EXPECT_EQ(str(id.ProductName), "QVX TWAIN Data Source");
    // Every string is zero-padded in its field.
    EXPECT_EQ(id.ProductName[33], 0);
    EXPECT_EQ(id.Version.Info[33], 0);

    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    ASSERT_EQ(source.call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
    EXPECT_EQ(testing::value(id.Id), SOURCE_ID)
        << "the Id the source manager assigned at MSG_OPENDS";
}

// The source must copy both structs at MSG_OPENDS. If it kept the caller's pointer instead, the
// name and Id read back here would be the overwritten bytes.
TEST(Identity, OpenKeepsCopiesOfBothIdentities) {
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    // The test scribbles over its copy of the origin after every call.
    const TW_IDENTITY app = source.ds().app_identity();
    EXPECT_EQ(testing::value(app.Id), APP_ID);
    EXPECT_EQ(str(app.ProductName), "Test Host");
    EXPECT_EQ(testing::value(source.ds().source_identity().Id), SOURCE_ID);
}

TEST(Identity, OpenTwiceFailsAndTheFirstApplicationStaysConnected) {
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    const TW_IDENTITY second = make_app_identity(APP_ID + 1);
    TW_IDENTITY assigned{};
    // This Id differs from the first one, so the check on source_identity() below would notice if
    // the refused open had stored it.
    assigned.Id = SOURCE_ID + 1;
    // The same application once more, then another one (not even dispatched).
    EXPECT_EQ(source.open(), TWRC_FAILURE);
    // The code has to be read before the next call, because reading it clears it and another call
    // from the same application may replace it.
    EXPECT_EQ(source.status(), TWCC_SEQERROR);
    EXPECT_EQ(source.call_as(second, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &assigned),
              TWRC_FAILURE);
    EXPECT_EQ(testing::value(source.ds().app_identity().Id), APP_ID);
    EXPECT_EQ(testing::value(source.ds().source_identity().Id), SOURCE_ID);
    EXPECT_EQ(source.ds().source_state(), 4u);
    TW_UINT32 group = 0;
    // An ordinary call from the first application still succeeds, which shows that the refused
    // opens left the connection usable and not just the state number unchanged.
    EXPECT_EQ(source.call(DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), TWRC_SUCCESS);
}

TEST(Identity, OpenDeletesTheTraceFile) {
    Source source;
    const auto trace = source.temp() / "twsrc.log";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before MSG_OPENDS has to delete it.
    std::ofstream(trace) << "old trace";
    ASSERT_TRUE(std::filesystem::exists(trace));
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(trace));
}

TEST(Identity, CloseLetsAnotherApplicationOpen) {
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    ASSERT_EQ(source.close(), TWRC_SUCCESS);
    // Closing forgets the application, and an Id of 0 marks that nobody is connected. The same
    // kind of call from a second application was refused while the first was still connected.
    EXPECT_EQ(testing::value(source.ds().app_identity().Id), 0u);
    TW_IDENTITY other = make_app_identity(APP_ID + 5);
    TW_IDENTITY assigned{};
    assigned.Id = SOURCE_ID;
    EXPECT_EQ(source.call_as(other, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &assigned), TWRC_SUCCESS);
    EXPECT_EQ(testing::value(source.ds().app_identity().Id), APP_ID + 5);
}

TEST(Identity, AnotherMessageShowsTheGeneralFailureBox) {
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    TW_IDENTITY id{};
    // An unhandled message on DAT_IDENTITY fails like other unsupported calls but also shows a
    // box. The unsupported triplets further down must show none.
    EXPECT_EQ(source.call(DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADPROTOCOL);
    const auto boxes = source.boxes().boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The comparison is exact, including the two spaces that end the text. The owner is null
    // because no MSG_ENABLEDS has supplied a window yet.
    EXPECT_EQ(boxes[0],
              (SourceBox{"Error (TWN00001)", "General failure in response to DAT_IDENTITY.  ",
                         BoxIcon::INFORMATION, nullptr}));
}

TEST(Identity, TheBoxBelongsToTheWindowOfTheLastEnable) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    // The source has to be disabled first, since enabling is refused while it is already enabled.
    // Without this the new window would never reach it.
    ASSERT_EQ(source.disable(), TWRC_SUCCESS);
    // Only the address matters here. The variable serves as an opaque window handle that the test
    // can recognise again as the owner of the box.
    int window = 0;
    TW_USERINTERFACE ui{0, 0, &window};
    ASSERT_EQ(source.call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    // The count is cumulative: reach(6) already used up the first MSG_XFERREADY, so the scan of
    // this second enable is notification number two.
    ASSERT_TRUE(source.wait_xfer_ready(2));
    TW_IDENTITY id{};
    EXPECT_EQ(source.call(DG_CONTROL, DAT_IDENTITY, MSG_SET, &id), TWRC_FAILURE);
    const auto boxes = source.boxes().boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, &window);
}

// --- Another application ----------------------------------------------------------------------

struct ForeignCall {
    const char* name;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
};
// The rows are triplets whose dispatch would be noticed: closing, disabling or resetting the
// transfers would change the state, reading the status would use up the waiting code, and
// MSG_PROCESSEVENT would answer TWRC_NOTDSEVENT instead of TWRC_FAILURE.
constexpr ForeignCall FOREIGN_CALLS[] = {
    {"StatusGet", DG_CONTROL, DAT_STATUS, MSG_GET},
    {"CloseDs", DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS},
    {"IdentityGet", DG_CONTROL, DAT_IDENTITY, MSG_GET},
    {"DisableDs", DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS},
    {"CapabilityReset", DG_CONTROL, DAT_CAPABILITY, MSG_RESET},
    {"PendingReset", DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET},
    {"ProcessEvent", DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT},
    {"NativeXfer", DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET},
    {"Parent", DG_CONTROL, DAT_PARENT, MSG_GET},
};

class AnotherApplication : public ::testing::TestWithParam<ForeignCall> {};

// The source tells applications apart by the Id in the origin, so an identity with APP_ID + 1 is
// foreign even though it comes from the same helper. The refusal must also leave no trace in the
// state, the boxes or the first application's condition code.
TEST_P(AnotherApplication, IsNotDispatchedAndChangesNothing) {
    const ForeignCall& c = GetParam();
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    // A condition code is waiting for the first application.
    TW_UINT32 group = 0;
    // MSG_QUERYSUPPORT is not supported for the transfer group, so it fails and leaves
    // TWCC_BADPROTOCOL behind, which is read back at the end of the test.
    ASSERT_EQ(source.call(DG_CONTROL, DAT_XFERGROUP, MSG_QUERYSUPPORT, &group), TWRC_FAILURE);

    // One zeroed block, aligned for pointers and larger than the structs involved, is passed for
    // each triplet, so that a refusal cannot be blamed on missing data.
    alignas(8) std::array<std::uint8_t, 512> data{};
    // The capability row needs a plausible request at the start of the block: a capability, a
    // container type and a null handle.
    write_struct(data.data(), TW_CAPABILITY{ICAP_UNITS, TWON_ONEVALUE, nullptr});
    const TW_IDENTITY other = make_app_identity(APP_ID + 1);
    EXPECT_EQ(source.call_as(other, c.dg, c.dat, c.msg, data.data()), TWRC_FAILURE);

    // The check skips the first sizeof(TW_CAPABILITY) bytes because the test itself filled them;
    // the rest was zero and has to stay so.
    EXPECT_TRUE(std::all_of(data.begin() + sizeof(TW_CAPABILITY), data.end(), [](std::uint8_t b) {
        return b == 0;
    })) << "nothing was written for the other application";
    EXPECT_EQ(source.ds().source_state(), 6u);
    EXPECT_TRUE(source.boxes().boxes().empty());
    EXPECT_EQ(source.status(), TWCC_BADPROTOCOL) << "the first application's code is still there";
    EXPECT_EQ(testing::value(source.ds().app_identity().Id), APP_ID);
}

// The last argument generates the case names. GoogleTest requires them to be unique and made of
// letters, digits or underscores, so new rows need names of that form.
INSTANTIATE_TEST_SUITE_P(Calls, AnotherApplication, ::testing::ValuesIn(FOREIGN_CALLS),
                         test::CaseName{});

// A call without an origin is the source manager's: it reads the identity so when it loads the
// library, before MSG_OPENDS and while the source is open, and may do nothing else.
TEST(Entry, WithoutOriginOnlyTheIdentityIsAnswered) {
    // State 3 is loaded but not open, state 4 is open and state 6 has a transfer ready. The
    // answers must be the same in each, apart from the Id.
    for (const TW_UINT32 state : {3u, 4u, 6u}) {
        Source source;
        ASSERT_NO_FATAL_FAILURE(source.reach(state));
        TW_USERINTERFACE ui{};  // a condition code waiting for the application
        ASSERT_EQ(source.call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &ui),
                  TWRC_FAILURE);
        TW_IDENTITY id;
        std::memset(&id, 0x5A, sizeof id);
        EXPECT_EQ(source.ds().entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS)
            << state;
        EXPECT_EQ(str(id.ProductName), "QVX TWAIN Data Source");
        // The Id follows the connection: 0 in state 3 and the assigned one from state 4 on.
        EXPECT_EQ(testing::value(id.Id), state == 3 ? 0u : SOURCE_ID);
        // Null data is refused here too, but without setting TWCC_BADVALUE as it would for the
        // application. The status check at the end of the loop depends on that.
        EXPECT_EQ(source.ds().entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, nullptr),
                  TWRC_FAILURE);

        TW_STATUS status{};
        EXPECT_EQ(source.ds().entry(nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status),
                  TWRC_FAILURE);
        TW_IDENTITY assigned{};
        assigned.Id = SOURCE_ID;
        // In state 3 this open would be in sequence if it had an origin, so the state check below
        // shows that the missing origin alone stops it.
        EXPECT_EQ(source.ds().entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &assigned),
                  TWRC_FAILURE);
        EXPECT_EQ(source.ds().entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, nullptr),
                  TWRC_FAILURE);
        EXPECT_EQ(source.ds().source_state(), state);
        // This comes last because reading the status clears it. The code still comes from the
        // MSG_ENABLEDSUIONLY call, so none of the calls without an origin touched it.
        EXPECT_EQ(source.status(), TWCC_BADPROTOCOL) << "the application's code is still there";
    }
}

// --- The condition code -------------------------------------------------------------------------

TEST(Status, AfterAFailureReportsItsCodeOnce) {
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    TW_USERINTERFACE ui{};
    // Disabling in state 4 is out of sequence, which is a simple way to get a known condition
    // code.
    ASSERT_EQ(source.call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_SEQERROR);
    // The first read reset the code, so the second finds nothing left to report.
    EXPECT_EQ(source.status(), TWCC_SUCCESS);
}

TEST(Status, AfterAFailureAndASuccessReportsSuccess) {
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    TW_USERINTERFACE ui{};
    ASSERT_EQ(source.call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE);
    TW_UINT32 group = 0;
    // A successful call clears the code left by the failure before it, so an application has to
    // ask for the status right after the call that failed.
    ASSERT_EQ(source.call(DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), TWRC_SUCCESS);
    EXPECT_EQ(source.status(), TWCC_SUCCESS);
}

TEST(Status, AnotherMessageOfStatusFailsWithBadProtocol) {
    // The source is not opened here: DAT_STATUS is dispatched in state 3 as well, and its
    // unsupported messages set a code like any other failure.
    Source source;
    TW_STATUS status{};
    EXPECT_EQ(source.call(DG_CONTROL, DAT_STATUS, MSG_SET, &status), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADPROTOCOL);
}

// --- Unsupported groups, arguments and messages
// ---------------------------------------------------

struct Unsupported {
    const char* name;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
};
// A data argument counts only inside its own group, and the group must match exactly. DG_CONTROL |
// DG_IMAGE is 1 | 2 = 3, which equals neither group and fails, although the same 3 is a valid
// SupportedGroups mask.
constexpr Unsupported UNSUPPORTED[] = {
    {"Parent", DG_CONTROL, DAT_PARENT, MSG_OPENDSM},
    {"Null", DG_CONTROL, DAT_NULL, MSG_XFERREADY},
    {"EventOtherThanProcess", DG_CONTROL, DAT_EVENT, MSG_GET},
    {"CustomDsData", DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET},
    {"ExtImageInfo", DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET},
    {"ImageDatInControl", DG_CONTROL, DAT_IMAGEINFO, MSG_GET},
    {"ControlDatInImage", DG_IMAGE, DAT_STATUS, MSG_GET},
    {"AudioGroup", DG_AUDIO, DAT_IDENTITY, MSG_GET},
    {"TwoGroupsAtOnce", DG_CONTROL | DG_IMAGE, DAT_IDENTITY, MSG_GET},
    {"EnableUiOnly", DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY},
};

class UnsupportedTriplet : public ::testing::TestWithParam<Unsupported> {};

// The triplets are sent in state 4 with a non-null block, so the expected code is neither the one
// for a wrong sequence nor the one for missing data.
TEST_P(UnsupportedTriplet, FailsWithBadProtocolAndNoBox) {
    const Unsupported& c = GetParam();
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    alignas(8) std::array<std::uint8_t, 512> data{};
    EXPECT_EQ(source.call(c.dg, c.dat, c.msg, data.data()), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADPROTOCOL);
    EXPECT_TRUE(source.boxes().boxes().empty());
    EXPECT_EQ(source.ds().source_state(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Entry, UnsupportedTriplet, ::testing::ValuesIn(UNSUPPORTED),
                         test::CaseName{});

// --- The event hook
// -------------------------------------------------------------------------------

TEST(ProcessEvent, IsNeverTheSourcesEventAndLeavesTheConditionCode) {
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    TW_USERINTERFACE ui{};
    // Leaves TWCC_SEQERROR waiting. The event calls that follow must neither clear it, as a
    // success would, nor replace it.
    ASSERT_EQ(source.call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE);
    int native_event = 0;
    // TWMessage starts with a real message, so MSG_NULL afterwards proves that the source wrote
    // it.
    TW_EVENT event{&native_event, MSG_XFERREADY};
    // Before MSG_ENABLEDS, whatever the group and argument say.
    EXPECT_EQ(source.call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
    EXPECT_EQ(event.TWMessage, MSG_NULL);
    // The message alone selects the event hook, even with the wrong group, DAT_NULL and no data. A
    // null pointer is therefore accepted here and must not be written through.
    EXPECT_EQ(source.call(DG_IMAGE, DAT_NULL, MSG_PROCESSEVENT, nullptr), TWRC_NOTDSEVENT);
    EXPECT_EQ(source.status(), TWCC_SEQERROR);

    ASSERT_EQ(source.enable(true), TWRC_SUCCESS);
    // The field is set again because the first call already left MSG_NULL in it. The answer has to
    // be the same once the source is enabled.
    event.TWMessage = MSG_CLOSEDSREQ;
    EXPECT_EQ(source.call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
    EXPECT_EQ(event.TWMessage, MSG_NULL);
}

// --- Enable, disable
// ------------------------------------------------------------------------------

TEST(UserInterface, EnableInState5FailsAndLeavesTheFrontAlone) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(5));
    // Taken as a baseline, so the check holds however many notifications reach(5) has already
    // caused.
    const int notes = stand_in_dsm_count();
    EXPECT_EQ(source.enable(true), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_SEQERROR);
    EXPECT_EQ(source.ds().source_state(), 5u);
    EXPECT_EQ(stand_in_dsm_count(), notes) << "no second scan was started";
}

TEST(UserInterface, CloseInState5SucceedsAndLetsTheCameraGo) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(5));
    // Closing is accepted without a MSG_DISABLEDS before it and goes straight from state 5 to
    // state 3, so it has to do the work of disabling as well.
    EXPECT_EQ(source.close(), TWRC_SUCCESS);
    EXPECT_EQ(source.ds().source_state(), 3u);
    // The front let go of the single-instance lock: the viewer could start now.
    platform::InstanceLock lock("qvx-twain-test-" + std::to_string(::getpid()));
    // The lock name contains the process id, which keeps test processes running side by side from
    // holding each other's lock.
    EXPECT_TRUE(lock.held());
}

TEST(UserInterface, EnableWithoutAFrontFailsWithLowMemory) {
    Source::Setup setup;
    // With no front there is nothing to scan with. Opening still succeeds, and the failure appears
    // only at MSG_ENABLEDS, which must leave the source in state 4.
    setup.with_front = false;
    Source source(setup);
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    EXPECT_EQ(source.enable(false), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_LOWMEMORY);
    EXPECT_EQ(source.ds().source_state(), 4u);
}

TEST(UserInterface, DisableAndEnableAgainScansAgain) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    ASSERT_EQ(source.disable(), TWRC_SUCCESS);
    // Disabling drops the still that was waiting in state 6. If it stayed, the source would not be
    // idle and the next scan would be refused.
    EXPECT_TRUE(source.ds().scan_idle());
    ASSERT_EQ(source.enable(true), TWRC_SUCCESS);
    ASSERT_TRUE(source.wait_xfer_ready(2));
    EXPECT_EQ(source.ds().source_state(), 6u);
}

// --- Transfer group -----------------------------------------------------------------------------

struct GroupCase {
    const char* name;
    TW_UINT16 msg;
    TW_UINT32 before;
    TW_UINT32 after;
};
// Only the low 16 bits are replaced, by DG_IMAGE, which is 2: 0xABCD0001 becomes 0xABCD0002 and
// 0xFFFFFFFF becomes 0xFFFF0002. MSG_SET reports success but leaves the value alone, so the 4
// stays a 4.
constexpr GroupCase GROUP_CASES[] = {
    {"Get", MSG_GET, 0xABCD0001, 0xABCD0002},
    {"GetCurrent", MSG_GETCURRENT, 0x00000000, 0x00000002},
    {"GetDefault", MSG_GETDEFAULT, 0xFFFFFFFF, 0xFFFF0002},
    {"Reset", MSG_RESET, 0x12340004, 0x12340002},
    {"SetIsIgnored", MSG_SET, 0x00000004, 0x00000004},
};

class XferGroup : public ::testing::TestWithParam<GroupCase> {};

TEST_P(XferGroup, AnswersTheImageGroupKeepingTheHighBits) {
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    TW_UINT32 group = GetParam().before;
    EXPECT_EQ(source.call(DG_CONTROL, DAT_XFERGROUP, GetParam().msg, &group), TWRC_SUCCESS);
    EXPECT_EQ(group, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Messages, XferGroup, ::testing::ValuesIn(GROUP_CASES), test::CaseName{});

// --- Calls without data -------------------------------------------------------------------------

struct NullCase {
    const char* name;
    // The state to reach before the call. It must be one where the triplet is in sequence, or the
    // call could fail for the wrong reason: MSG_OPENDS runs in state 3 because in state 4 it would
    // give TWCC_SEQERROR.
    TW_UINT32 state;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
};
constexpr NullCase NULL_CASES[] = {
    {"IdentityGet", 4, DG_CONTROL, DAT_IDENTITY, MSG_GET},
    {"OpenDs", 3, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS},
    {"EnableDs", 4, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS},
    {"CapabilityGet", 4, DG_CONTROL, DAT_CAPABILITY, MSG_GET},
    {"CapabilitySet", 4, DG_CONTROL, DAT_CAPABILITY, MSG_SET},
    {"StatusGet", 4, DG_CONTROL, DAT_STATUS, MSG_GET},
    {"PendingGet", 6, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET},
    {"PendingEndXfer", 7, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER},
    {"SetupMemGet", 4, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET},
    {"SetupFileGet", 4, DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET},
    {"SetupFileSet", 4, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET},
    {"XferGroupGet", 4, DG_CONTROL, DAT_XFERGROUP, MSG_GET},
    {"ImageInfo", 6, DG_IMAGE, DAT_IMAGEINFO, MSG_GET},
    {"ImageLayout", 4, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET},
    {"NativeXfer", 6, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET},
    {"MemoryXfer", 6, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET},
    {"Palette8Get", 4, DG_IMAGE, DAT_PALETTE8, MSG_GET},
    {"GrayResponseSet", 4, DG_IMAGE, DAT_GRAYRESPONSE, MSG_SET},
    {"RgbResponseSet", 4, DG_IMAGE, DAT_RGBRESPONSE, MSG_SET},
    {"CieColor", 4, DG_IMAGE, DAT_CIECOLOR, MSG_GET},
};

class NullData : public ::testing::TestWithParam<NullCase> {};

// The pointer has to be checked before the call has any effect. MSG_ENDXFER in state 7, for
// example, must not finish the transfer and then find that it has nowhere to put the count.
TEST_P(NullData, FailsWithBadValueAndChangesNoState) {
    const NullCase& c = GetParam();
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(c.state));
    EXPECT_EQ(source.call(c.dg, c.dat, c.msg, nullptr), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADVALUE);
    EXPECT_EQ(source.ds().source_state(), c.state);
}

INSTANTIATE_TEST_SUITE_P(Entry, NullData, ::testing::ValuesIn(NULL_CASES), test::CaseName{});

// --- Notifications ------------------------------------------------------------------------------

TEST(Notifications, XferReadyCarriesBothIdentitiesAndNoData) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    StandInNotification note{};
    // Exactly one notification is expected on the way to state 6, so index 0 below is certain to
    // be the MSG_XFERREADY.
    ASSERT_EQ(stand_in_dsm_count(), 1);
    ASSERT_TRUE(stand_in_dsm_get(0, &note));
    // The direction is reversed compared with a call: the source is the origin and the application
    // the destination.
    EXPECT_EQ(note.origin_id, SOURCE_ID);
    EXPECT_EQ(note.dest_id, APP_ID);
    EXPECT_EQ(note.dg, DG_CONTROL);
    EXPECT_EQ(note.dat, DAT_NULL);
    EXPECT_EQ(note.msg, MSG_XFERREADY);
    EXPECT_TRUE(note.data_is_null);
    EXPECT_EQ(str(note.origin_product), "QVX TWAIN Data Source");
}

TEST(Notifications, CloseRequestOnlyWhileAnApplicationHasTheSourceOpen) {
    Source source;
    // In state 3 there is no application to address, so the request is dropped. It is not kept for
    // later either: after the open, only the second request is counted.
    source.ds().request_close();
    EXPECT_EQ(stand_in_dsm_count(), 0);
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    source.ds().request_close();
    ASSERT_EQ(notifications_of(MSG_CLOSEDSREQ), 1);
    // The request only asks. The source stays open until the application itself sends MSG_CLOSEDS.
    EXPECT_EQ(source.ds().source_state(), 4u) << "a close request changes no state";
}

TEST(Notifications, AMissingSourceManagerIsSilent) {
    DataSourceOptions options;
    // No library of this name can be loaded. The open below must succeed all the same, and
    // request_close() must return normally with nobody to notify.
    options.source_manager = std::make_unique<DsmLibraryLink>("libqvx-no-such-manager.so.9");
    options.boxes = std::make_unique<testing::RecordingBoxes>();
    DataSource source(std::move(options));
    TW_IDENTITY app = make_app_identity(APP_ID);
    TW_IDENTITY assigned{};
    assigned.Id = SOURCE_ID;
    ASSERT_EQ(source.entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &assigned), TWRC_SUCCESS);
    source.request_close();
    EXPECT_EQ(source.source_state(), 4u);
}

// --- The scan action
// ------------------------------------------------------------------------------

std::shared_ptr<const ScanPicture> grey_still(int width, int height) {
    auto still = std::make_shared<ScanPicture>();
    still->width = width;
    still->height = height;
    // Three bytes per pixel with equal values give grey. The cast comes first so that the product
    // is computed as size_t: 512 x 384 x 3 is 589824 bytes.
    still->pixels.assign(static_cast<std::size_t>(width) * height * 3, 0x40);
    return still;
}

TEST(ScanAction, IsRefusedUnlessTheSourceIsEnabledAndIdle) {
    Source source;
    EXPECT_FALSE(source.ds().deliver_scan(grey_still(512, 384))) << "state 3";
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    EXPECT_FALSE(source.ds().deliver_scan(grey_still(512, 384))) << "state 4";
    EXPECT_EQ(stand_in_dsm_count(), 0);

    ASSERT_EQ(source.enable(false), TWRC_SUCCESS);
    ASSERT_TRUE(source.wait_xfer_ready());
    EXPECT_FALSE(source.ds().scan_idle());
    EXPECT_FALSE(source.ds().deliver_scan(grey_still(512, 384))) << "a still waits";
    // Has a size but no pixels. It is delivered only once the source is idle, so its refusal is
    // due to the missing pixels and not to a still that is waiting.
    auto incomplete = std::make_shared<ScanPicture>();
    incomplete->width = 512;
    incomplete->height = 384;
    TW_UINT16 count = 0;
    ASSERT_EQ(source.pending(MSG_ENDXFER, &count), TWRC_FAILURE);  // state 6: ends it anyway
    EXPECT_TRUE(source.ds().scan_idle());
    EXPECT_FALSE(source.ds().deliver_scan(incomplete));
    EXPECT_TRUE(source.ds().deliver_scan(grey_still(256, 192)));
    // One notification comes from the scan at enable and one from the accepted delivery. The
    // refused deliveries sent none.
    EXPECT_EQ(notifications_of(MSG_XFERREADY), 2);
}

TEST(ScanAction, SetsTheScanValuesOfTheCapabilities) {
    Source source;
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    // Each value is chosen to differ from what a scan leaves behind, so the checks below cannot
    // pass on values that were simply never changed.
    source.ds().with_capabilities([](CapabilityStore& store) {
        store.set_feeder_enabled(true);
        store.set_x_resolution(300.0f);
        store.set_pixel_type(TWPT_GRAY);
    });
    ASSERT_EQ(source.enable(false), TWRC_SUCCESS);
    ASSERT_TRUE(source.wait_xfer_ready());
    // Read only after MSG_XFERREADY has arrived, because the scan runs on another thread and sets
    // these values before it notifies.
    source.ds().with_capabilities([](CapabilityStore& store) {
        EXPECT_FALSE(store.feeder_enabled());
        EXPECT_EQ(store.x_resolution(), 100.0f);
        EXPECT_EQ(store.pixel_type(), TWPT_RGB);
        EXPECT_EQ(store.bit_depth(TWPT_RGB), 24);
    });
}

// The application may call the source from its callback, on the front's thread, while the
// source is sending the notification.
struct Reentry {
    Source* source = nullptr;
    // Not a return code of the source, so a callback that never ran cannot be mistaken for
    // TWRC_SUCCESS, which is 0.
    TW_UINT16 info_rc = 0xFFFF;
    TW_UINT16 disable_rc = 0xFFFF;
    TW_IMAGEINFO info{};
    // Guards done. The callback stores its results before it takes the lock, so once the test has
    // seen done under the same lock it can read them without a race.
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

TEST(Notifications, TheApplicationMayCallBackFromItsCallback) {
    Source source;
    Reentry reentry;
    reentry.source = &source;
    stand_in_dsm_set_callback(
        [](void* context, const StandInNotification* note) {
            auto* r = static_cast<Reentry*>(context);
            if (note->msg != MSG_XFERREADY) return;
            // Succeeds only if the source is already in state 6 when it notifies and holds no lock
            // that its own entry needs; otherwise this nested call would fail or block.
            r->info_rc = r->source->call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &r->info);
            TW_USERINTERFACE ui{};
            // This disables the source from the very thread that is delivering its scan. That
            // thread cannot join itself, so the join has to wait until a later call.
            r->disable_rc = r->source->call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
            std::lock_guard lock(r->mutex);
            r->done = true;
            r->changed.notify_all();
        },
        &reentry);
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    ASSERT_EQ(source.enable(false), TWRC_SUCCESS);
    {
        std::unique_lock lock(reentry.mutex);
        // The predicate covers both a callback that finished before the wait began and a spurious
        // wakeup.
        ASSERT_TRUE(reentry.changed.wait_for(lock,
                                             std::chrono::milliseconds(testing::NOTIFY_WAIT_MS),
                                             [&] { return reentry.done; }));
    }
    EXPECT_EQ(reentry.info_rc, TWRC_SUCCESS);
    EXPECT_EQ(testing::value(reentry.info.ImageWidth), 512);
    EXPECT_EQ(reentry.disable_rc, TWRC_SUCCESS);
    EXPECT_EQ(source.ds().source_state(), 4u);
    // Enabled again, the front scans again (it joins the thread that disabled it first).
    stand_in_dsm_set_callback(nullptr, nullptr);
    // The callback had to be removed before this, or the next MSG_XFERREADY would disable the
    // source once more from inside the notification.
    ASSERT_EQ(source.enable(false), TWRC_SUCCESS);
    ASSERT_TRUE(source.wait_xfer_ready(2));
}

}  // namespace
}  // namespace qvx::twain
