/*
 * Hands closures to a GuiPost from worker threads and from the window thread, then checks where,
 * when and whether they run. The closures write their results into locals captured by reference,
 * so each test drains the queue through a Qt event loop, or destroys the GuiPost, before those
 * locals go out of scope.
 */
#include "desktop/gui_post.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qvx::test {
namespace {

TEST(GuiPost, RunsWorkFromEveryThreadOnItsOwnThreadInEachThreadsOrder) {
    desktop::GuiPost post;
    constexpr int THREADS = 4;
    constexpr int ITEMS = 200;
    std::vector<std::vector<int>> seen(THREADS);  // window thread only
    // Atomic because closures on wrong threads could count at the same time; seen and ran need no
    // lock while this stays 0.
    std::atomic<int> off_thread{0};
    int ran = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < ITEMS; ++i) {
                post.post([&, t, i] {
                    if (QThread::currentThread() != post.thread()) ++off_thread;
                    seen[t].push_back(i);
                    ++ran;
                });
            }
        });
    }
    // Without the join, the quit posted below could overtake items that a worker has yet to post.
    for (auto& w : workers) w.join();
    // Everything posted so far runs before this.
    QEventLoop loop;
    post.post([&] { loop.quit(); });
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(ran, THREADS * ITEMS);
    EXPECT_EQ(off_thread.load(), 0);
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t{ITEMS});
        for (int i = 0; i < ITEMS; ++i) EXPECT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(GuiPost, WorkThatRunsANestedLoopLetsTheRestOfTheQueueRunInIt) {
    desktop::GuiPost post;
    bool second_ran = false;
    bool second_ran_inside = false;
    post.post([&] {
        // As a modal box does.
        QEventLoop loop;
        QTimer::singleShot(5'000, &loop, &QEventLoop::quit);
        // Lands behind the closure that sets second_ran, which was posted before any loop ran, so
        // the flag is set by the time this quits the nested loop.
        post.post([&] { loop.quit(); });
        loop.exec();
        second_ran_inside = second_ran;
    });
    post.post([&] { second_ran = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return second_ran; }, 10'000));
    EXPECT_TRUE(second_ran_inside);
}

TEST(GuiPost, WorkStillQueuedWhenItGoesNeverRuns) {
    auto post = std::make_unique<desktop::GuiPost>();
    bool ran = false;
    // The join guarantees that the work is queued, and this thread runs no event loop before the
    // reset that could take it.
    std::thread([&] { post->post([&] { ran = true; }); }).join();
    post.reset();
    QTest::qWait(20);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace qvx::test
