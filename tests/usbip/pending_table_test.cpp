/*
 * Follows requests through a PendingTable: add puts them in a waiting queue, begin_completion
 * takes the oldest into completion, and finish ends it. An unlink can arrive at any of these
 * stages, and its answer depends on where the request is at that moment. The tests check this
 * order, the counts of both groups, and what clear gives back.
 */
#include "sim/usbip/pending_table.h"

#include <gtest/gtest.h>

namespace qvx::usbip {
namespace {

PendingTable table_with(std::initializer_list<std::uint32_t> seqnums) {
    PendingTable t;
    for (auto s : seqnums) EXPECT_TRUE(t.add({s, 512}));
    return t;
}

TEST(PendingTable, OldestFirst) {
    PendingTable t = table_with({5, 6, 7});
    ASSERT_NE(t.oldest(), nullptr);
    EXPECT_EQ(t.oldest()->seqnum, 5u);
    EXPECT_EQ(t.begin_completion()->seqnum, 5u);
    // Beginning a completion moves the request from one count to the other, so the next oldest
    // moves up at once.
    EXPECT_EQ(t.oldest()->seqnum, 6u);
    EXPECT_EQ(t.waiting(), 2u);
    EXPECT_EQ(t.completing(), 1u);
}

// A sequence number stays taken while its request is waiting and while it is in completion; finish
// frees it for reuse.
TEST(PendingTable, SeqnumAlreadyPendingIsRefused) {
    PendingTable t = table_with({5});
    EXPECT_FALSE(t.add({5, 64}));
    t.begin_completion();
    EXPECT_FALSE(t.add({5, 64})) << "still being completed";
    t.finish(5);
    EXPECT_TRUE(t.add({5, 64}));
}

struct UnlinkCase {
    const char* name;
    bool begin_first;  // the oldest request is in completion when the unlink comes
    std::uint32_t target;
    UnlinkOutcome outcome;
    // Three requests are added, so 3 wait at first. Beginning one leaves 2, and an unlink lowers
    // the count only when it finds its target still waiting.
    std::size_t waiting_after;
};

class PendingUnlink : public testing::TestWithParam<UnlinkCase> {};

TEST_P(PendingUnlink, AnswersByWhereTheRequestIs) {
    const UnlinkCase& c = GetParam();
    PendingTable t = table_with({1, 2, 3});
    if (c.begin_first) t.begin_completion();
    EXPECT_EQ(t.unlink(c.target, 100), c.outcome);
    EXPECT_EQ(t.waiting(), c.waiting_after);
}

INSTANTIATE_TEST_SUITE_P(
    Usbip, PendingUnlink,
    testing::Values(UnlinkCase{"waiting_oldest", false, 1, UnlinkOutcome::REMOVED, 2},
                    UnlinkCase{"waiting_behind", false, 3, UnlinkOutcome::REMOVED, 2},
                    UnlinkCase{"being_completed", true, 1, UnlinkOutcome::AFTER_REPLY, 2},
                    UnlinkCase{"unknown", false, 9, UnlinkOutcome::UNKNOWN, 3},
                    UnlinkCase{"unknown_while_completing", true, 9, UnlinkOutcome::UNKNOWN, 2}),
    [](const testing::TestParamInfo<UnlinkCase>& case_info) {
        return std::string(case_info.param.name);
    });

TEST(PendingTable, UnlinksDuringCompletionAreAnsweredAfterItInOrder) {
    PendingTable t = table_with({1, 2});
    t.begin_completion();
    EXPECT_EQ(t.unlink(1, 10), UnlinkOutcome::AFTER_REPLY);
    EXPECT_EQ(t.unlink(1, 11), UnlinkOutcome::AFTER_REPLY);
    EXPECT_EQ(t.finish(1), (std::vector<std::uint32_t>{10, 11}));
    // finish hands over the held unlinks once; a second call has none left to answer.
    EXPECT_TRUE(t.finish(1).empty());
    EXPECT_EQ(t.unlink(1, 12), UnlinkOutcome::UNKNOWN) << "answered already";
}

TEST(PendingTable, RemovedRequestIsNeverCompleted) {
    PendingTable t = table_with({1, 2});
    EXPECT_EQ(t.unlink(1, 10), UnlinkOutcome::REMOVED);
    EXPECT_EQ(t.begin_completion()->seqnum, 2u);
    EXPECT_FALSE(t.begin_completion());
    EXPECT_FALSE(t.contains(1));
}

TEST(PendingTable, ClearReturnsTheWaitingOnes) {
    PendingTable t = table_with({1, 2, 3});
    t.begin_completion();
    // Request 1 is in completion, so it is dropped as well but not returned.
    EXPECT_EQ(t.clear(), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(t.waiting(), 0u);
    EXPECT_EQ(t.completing(), 0u);
}

}  // namespace
}  // namespace qvx::usbip
