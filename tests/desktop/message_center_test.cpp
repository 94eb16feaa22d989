// The message center: who shows a box when, in which order, with which owner, and what the log
// gets. The presenter records what happens, so a box never waits for a person.

#include "desktop/message_center.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/case_name.h"

namespace qvx::test {
namespace {

using desktop::Message;
using desktop::MessageCenter;

// Records "shown X" when a box comes up and "answered X" when it goes; `while_shown` runs in
// between, as whatever happens while a person looks at the box.
class ScriptedPresenter : public desktop::MessagePresenter {
  public:
    // Blocks its caller for as long as the step takes, like a real box, so whatever the step
    // causes to be logged lands between the two entries of this box.
    void present(const Message& message, QWidget* owner) override {
        log.push_back("shown " + message.caption);
        owners.push_back(owner);
        // A lookup with operator[] would insert an empty function for a caption without a step,
        // and calling that throws.
        if (auto step = while_shown.find(message.caption); step != while_shown.end()) {
            step->second();
        }
        log.push_back("answered " + message.caption);
    }
    std::vector<std::string> log;
    std::vector<QWidget*> owners;
    std::map<std::string, std::function<void()>> while_shown;
};

class MessageCenterTest : public ::testing::Test {
  protected:
    MessageCenterTest() {
        center.set_owner(&window);
        // Closes go into the presenter's log, so that one list gives the order of boxes and closes
        // together.
        center.set_close_handler([this] { presenter.log.push_back("close"); });
    }
    // From a thread of its own, as a stream or command worker calls it.
    void from_worker(const std::function<void()>& calls) { std::thread(calls).join(); }
    // Runs the event loop until the log holds that many entries or 10 seconds have passed. A box
    // counts for two entries, a close or a turn for one.
    bool settle(std::size_t entries) {
        return QTest::qWaitFor([&] { return presenter.log.size() >= entries; }, 10'000);
    }

    QWidget window;
    ScriptedPresenter presenter;
    // Declared last and so destroyed first, while the presenter it refers to and the owner window
    // still exist.
    MessageCenter center{presenter};
};

using Log = std::vector<std::string>;

// No event loop runs here, so both entries have to come from inside the call.
TEST_F(MessageCenterTest, AWindowThreadBoxIsShownAtOnceAndTheCallReturnsWhenItWasAnswered) {
    center.show_message("A", "text", link::MessageIcon::WARNING);
    EXPECT_EQ(presenter.log, (Log{"shown A", "answered A"}));
}

struct OwnerCase {
    std::string name;
    bool unowned;
    bool from_worker;
};

class MessageOwner : public MessageCenterTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(MessageOwner, IsTheOwnerWindowUnlessTheBoxHasNone) {
    // The same request serves both threads: on the window thread it has been answered when ask
    // returns, from a worker it is queued and needs settle() to run the loop.
    auto ask = [&] {
        if (GetParam().unowned) {
            center.show_unowned_message("A", "text", link::MessageIcon::ERROR);
        } else {
            center.show_message("A", "text", link::MessageIcon::ERROR);
        }
    };
    if (GetParam().from_worker) {
        from_worker(ask);
        ASSERT_TRUE(settle(2));
    } else {
        ask();
    }
    // Ends the test here if no box came up, since the next line reads the first owner.
    ASSERT_EQ(presenter.owners.size(), 1u);
    EXPECT_EQ(presenter.owners[0], GetParam().unowned ? nullptr : &window);
}

INSTANTIATE_TEST_SUITE_P(Desktop, MessageOwner,
                         ::testing::Values(OwnerCase{"owned_window_thread", false, false},
                                           OwnerCase{"owned_worker", false, true},
                                           OwnerCase{"unowned_window_thread", true, false},
                                           OwnerCase{"unowned_worker", true, true}),
                         CaseName());

TEST_F(MessageCenterTest, AnOwnerThatWentAwayLeavesTheBoxWithoutOne) {
    auto gone = std::make_unique<QWidget>();
    center.set_owner(gone.get());
    // The center is not told that the widget is gone; it has to hand over a null owner instead of
    // the old pointer.
    gone.reset();
    center.show_message("A", "text", link::MessageIcon::WARNING);
    ASSERT_EQ(presenter.owners.size(), 1u);
    EXPECT_EQ(presenter.owners[0], nullptr);
}

TEST_F(MessageCenterTest, OtherThreadsQueueBoxesClosesAndTurnsInTheOrderTheyWereMade) {
    from_worker([&] {
        center.show_message("A", "text", link::MessageIcon::WARNING);
        center.request_close();
        center.show_message("B", "text", link::MessageIcon::WARNING);
        center.run_in_turn([&] { presenter.log.push_back("turn"); });
    });
    // The worker has been joined and no event loop has run yet. A call that waited for the window
    // thread would have hung in that join.
    EXPECT_TRUE(presenter.log.empty()) << "a worker never waits for the window thread";
    // Two boxes at two entries each, one close and one turn make 6.
    ASSERT_TRUE(settle(6));
    EXPECT_EQ(presenter.log,
              (Log{"shown A", "answered A", "close", "shown B", "answered B", "turn"}));
}

TEST_F(MessageCenterTest, WhatOtherThreadsAskWhileABoxIsOpenWaitsUntilItWasAnswered) {
    // The step runs on the window thread inside present() for A, and the worker is joined there,
    // so both requests are made while A is still open.
    presenter.while_shown["A"] = [&] {
        from_worker([&] {
            center.request_close();
            center.show_message("B", "text", link::MessageIcon::WARNING);
        });
        // The box's own loop runs meanwhile.
        QTest::qWait(50);
        // If the queue were handled here, "close" and "shown B" would stand before "answered A" in
        // the log.
        QCoreApplication::processEvents();
    };
    from_worker([&] { center.show_message("A", "text", link::MessageIcon::WARNING); });
    ASSERT_TRUE(settle(5));
    EXPECT_EQ(presenter.log, (Log{"shown A", "answered A", "close", "shown B", "answered B"}));
}

TEST_F(MessageCenterTest, AWindowThreadBoxAskedForWhileAnotherIsOpenIsShownOverIt) {
    // Called on the window thread from inside A's present(), so the second box is not queued: its
    // two entries nest between those of A.
    presenter.while_shown["A"] = [&] {
        center.show_message("own", "text", link::MessageIcon::INFORMATION);
    };
    from_worker([&] { center.show_message("A", "text", link::MessageIcon::WARNING); });
    ASSERT_TRUE(settle(4));
    EXPECT_EQ(presenter.log, (Log{"shown A", "shown own", "answered own", "answered A"}));
}

TEST_F(MessageCenterTest, AWindowThreadBoxComesBeforeWhatWorkersQueuedAndTheQueueFollows) {
    from_worker([&] {
        center.show_message("A", "text", link::MessageIcon::WARNING);
        center.request_close();
    });
    center.show_message("own", "text", link::MessageIcon::INFORMATION);
    EXPECT_EQ(presenter.log, (Log{"shown own", "answered own"}))
        << "the queue waits for the event loop, after the caller went on";
    // Three entries are still to come from the queue: two for A and one for the close.
    ASSERT_TRUE(settle(5));
    EXPECT_EQ(presenter.log, (Log{"shown own", "answered own", "shown A", "answered A", "close"}));
}

TEST_F(MessageCenterTest, AWindowThreadCloseRequestFollowsWhatWasQueuedBeforeIt) {
    from_worker([&] { center.show_message("A", "text", link::MessageIcon::WARNING); });
    // Handles the queue within the call: A is shown and answered before the close handler runs,
    // with no event loop in between.
    center.request_close();
    EXPECT_EQ(presenter.log, (Log{"shown A", "answered A", "close"}));
}

TEST_F(MessageCenterTest, FlushHandlesTheQueueWithoutAnEventLoop) {
    from_worker([&] {
        center.show_message("A", "text", link::MessageIcon::WARNING);
        center.request_close();
    });
    center.flush();
    EXPECT_EQ(presenter.log, (Log{"shown A", "answered A", "close"}));
}

TEST(MessageCenterLifetime, WhatIsStillQueuedWhenItGoesIsDropped) {
    ScriptedPresenter presenter;
    auto center = std::make_unique<MessageCenter>(presenter);
    std::thread([&] { center->show_message("A", "text", link::MessageIcon::WARNING); }).join();
    // A is queued for certain by now, as the worker was joined; the wait that follows would let a
    // leftover delivery reach the presenter.
    center.reset();
    QTest::qWait(20);
    EXPECT_TRUE(presenter.log.empty());
}

TEST_F(MessageCenterTest, EveryBoxIsLoggedWhenAskedForAndCloseRequestsAreNot) {
    const std::string path =
        ::testing::TempDir() + "qvx-message-log-" + std::to_string(::getpid()) + ".txt";
    // Clears a leftover of the same name, so that the text compared below comes from this test
    // alone.
    std::remove(path.c_str());
    ::setenv("QVX_MESSAGE_LOG", path.c_str(), 1);
    from_worker([&] {
        center.show_message("Error (AHL00004)", "two\nlines", link::MessageIcon::WARNING);
        center.request_close();
    });
    // Shown at once, ahead of the worker's box that is still queued, yet its log line comes second
    // because lines follow the order of asking.
    center.show_unowned_message("Error (AIG00002)", "one line  ", link::MessageIcon::ERROR);
    ::unsetenv("QVX_MESSAGE_LOG");
    // Read before the event loop has run, so the queued box must have been logged when it was
    // asked for, not when it is shown.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // A tab parts caption and text, a line break in the text is written as a backslash and an n so
    // that a box keeps to one line, and trailing spaces stay.
    EXPECT_EQ(text.str(), "Error (AHL00004)\ttwo\\nlines\nError (AIG00002)\tone line  \n");
    std::remove(path.c_str());
    // Lets the queued box and the close finish: two entries for each box and one for the close.
    ASSERT_TRUE(settle(5));
}

}  // namespace
}  // namespace qvx::test
