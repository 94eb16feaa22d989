/*
 * Checks that a thread's body runs with each priority hint, and that joining a worker set also
 * covers workers added by its own workers. Both tests read their atomic only after the join, so a
 * body that was skipped or not waited for shows in the value.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/auto_reset_event.h"
#include "platform/worker_set.h"

namespace qvx::platform {
namespace {

class ThreadPriorityTest : public ::testing::TestWithParam<ThreadPriority> {};

// Every hint is accepted whatever the process may do: the body always runs.
TEST_P(ThreadPriorityTest, BodyRunsWithEveryHint) {
    std::atomic<bool> ran{false};
    auto thread = start_thread(GetParam(), [&] { ran = true; });
    thread.join();
    EXPECT_TRUE(ran);
}

INSTANTIATE_TEST_SUITE_P(AllHints, ThreadPriorityTest,
                         ::testing::Values(ThreadPriority::HIGHEST, ThreadPriority::NORMAL,
                                           ThreadPriority::LOWEST, ThreadPriority::IDLE),
                         [](const auto& row) -> std::string {
                             switch (row.param) {
                                 case ThreadPriority::HIGHEST:
                                     return "highest";
                                 case ThreadPriority::NORMAL:
                                     return "normal";
                                 case ThreadPriority::LOWEST:
                                     return "lowest";
                                 case ThreadPriority::IDLE:
                                     return "idle";
                             }
                             // Reached only by a value outside the cases above; the index keeps
                             // the test's name unique.
                             return "hint_" + std::to_string(row.index);
                         });

TEST(WorkerSet, JoinAllWaitsAlsoForWorkersStartedByWorkers) {
    std::atomic<int> done{0};
    WorkerSet set;
    for (int i = 0; i < 8; ++i) {
        set.start(ThreadPriority::NORMAL, [&] {
            // May run while join_all is already waiting, so a join over just the first eight
            // workers could return too early.
            set.start(ThreadPriority::NORMAL, [&] { ++done; });
            ++done;
        });
    }
    set.join_all();
    // Eight outer bodies and eight inner ones add one each.
    EXPECT_EQ(done.load(), 16);
}

}  // namespace
}  // namespace qvx::platform
