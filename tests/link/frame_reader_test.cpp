// The camera link's frame reader: a read per begin(), the watchdog, the cancel on the frame
// endpoint, and a read that outlives its watchdog writing only into memory that still lives.

#include "link/frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/thread.h"

namespace qvx::link {
namespace {

// A kit whose bulk reads do what the test says: succeed (filling the buffer with FILL_GOOD),
// fail at once, block until the frame endpoint is cancelled, or block until cancelled and then
// let go by the test, writing the whole buffer late (as a kit that finishes a transfer after its
// caller gave up would).
class BulkScriptKit : public UsbKit {
  public:
    enum class Read { SUCCEED, FAIL, UNTIL_CANCELLED, LATE };
    static constexpr std::uint8_t FILL_GOOD = 0x11;
    static constexpr std::uint8_t FILL_LATE = 0x5A;

    void script(Read read) {
        std::lock_guard lock(mutex_);
        next_ = read;
    }
    void let_late_read_finish() {
        std::lock_guard lock(mutex_);
        late_go_ = true;
        changed_.notify_all();
    }
    bool wait_late_read_done() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return late_done_; });
    }
    int aborts(int entry) const {
        std::lock_guard lock(mutex_);
        return aborts_[static_cast<std::size_t>(entry)];
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

    bool open() override { return true; }
    bool is_open() const override { return true; }
    int endpoint_count() const override { return 3; }
    std::vector<EndpointInfo> endpoints() const override { return {}; }
    bool control_in(std::uint8_t, std::uint16_t, std::uint16_t,
                    std::array<std::uint8_t, 4>&) override {
        return false;
    }
    bool bulk_in(std::span<std::uint8_t> buffer) override {
        std::unique_lock lock(mutex_);
        ++reads_;
        // Any cancel of the frame endpoint counts, also one that came before this read got
        // going (the reader's thread may start it late): each test makes at most one such read.
        const auto cancelled = [&] { return aborts_[FRAME_ENDPOINT_ENTRY] > 0; };
        switch (next_) {
            case Read::SUCCEED:
                std::fill(buffer.begin(), buffer.end(), FILL_GOOD);
                return true;
            case Read::FAIL:
                return false;
            case Read::UNTIL_CANCELLED:
                changed_.wait(lock, cancelled);
                return false;
            case Read::LATE:
                changed_.wait(lock, [&] { return cancelled() && late_go_; });
                std::fill(buffer.begin(), buffer.end(), FILL_LATE);
                late_done_ = true;
                changed_.notify_all();
                return false;
        }
        return false;
    }
    void abort(int entry) override {
        std::lock_guard lock(mutex_);
        ++aborts_[static_cast<std::size_t>(entry)];
        changed_.notify_all();
    }
    std::string open_error() const override { return {}; }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Read next_ = Read::SUCCEED;
    std::array<int, 3> aborts_{};
    int reads_ = 0;
    bool late_go_ = false;
    bool late_done_ = false;
};

// A reader on its own thread, as the stream and the recorder run it.
struct ReaderRig {
    ReaderRig() : reader(std::make_shared<FrameReader>(kit)) {
        thread =
            platform::start_thread(platform::ThreadPriority::NORMAL, [r = reader] { r->run(); });
    }
    ~ReaderRig() {
        reader->finish();
        if (thread.joinable()) thread.join();
    }
    BulkScriptKit kit;
    std::shared_ptr<FrameReader> reader;
    std::thread thread;
};

constexpr std::size_t LENGTH = 4096;

// The 5 s of the watchdog in 50 ms, for the tests whose reads only a cancel ends.
class FastWatchdog {
  public:
    FastWatchdog() { platform::set_time_divisor(100); }
    ~FastWatchdog() { platform::set_time_divisor(1); }
    FastWatchdog(const FastWatchdog&) = delete;
    FastWatchdog& operator=(const FastWatchdog&) = delete;
};

TEST(FrameReader, AGoodReadFillsTheBufferAndCancelsNothing) {
    ReaderRig rig;
    auto buffer = std::make_shared<FrameBytes>(LENGTH + 16, std::uint8_t{0});
    ASSERT_TRUE(rig.reader->begin(buffer, LENGTH));
    EXPECT_TRUE(rig.reader->wait());
    EXPECT_EQ((*buffer)[0], BulkScriptKit::FILL_GOOD);
    EXPECT_EQ((*buffer)[LENGTH - 1], BulkScriptKit::FILL_GOOD);
    EXPECT_EQ((*buffer)[LENGTH], 0) << "only `length` bytes are read";
    EXPECT_EQ(rig.kit.aborts(FRAME_ENDPOINT_ENTRY), 0);
    // The same reader serves the next frame.
    ASSERT_TRUE(rig.reader->begin(buffer, LENGTH));
    EXPECT_TRUE(rig.reader->wait());
    EXPECT_EQ(rig.kit.reads(), 2);
}

TEST(FrameReader, AFailedReadCancelsTheFrameEndpointOnly) {
    ReaderRig rig;
    rig.kit.script(BulkScriptKit::Read::FAIL);
    auto buffer = std::make_shared<FrameBytes>(LENGTH);
    ASSERT_TRUE(rig.reader->begin(buffer, LENGTH));
    EXPECT_FALSE(rig.reader->wait());
    EXPECT_EQ(rig.kit.aborts(FRAME_ENDPOINT_ENTRY), 1);
    EXPECT_EQ(rig.kit.aborts(0), 0);
    EXPECT_EQ(rig.kit.aborts(1), 0);
}

TEST(FrameReader, AReadLongerThanItsBufferIsNotMade) {
    ReaderRig rig;
    auto buffer = std::make_shared<FrameBytes>(LENGTH);
    ASSERT_TRUE(rig.reader->begin(buffer, LENGTH + 1));
    EXPECT_FALSE(rig.reader->wait());
    EXPECT_EQ(rig.kit.reads(), 0);
}

TEST(FrameReader, AStuckReadIsCancelledAfterTheWatchdog) {
    const FastWatchdog fast;
    {
        ReaderRig rig;
        rig.kit.script(BulkScriptKit::Read::UNTIL_CANCELLED);
        auto buffer = std::make_shared<FrameBytes>(LENGTH);
        ASSERT_TRUE(rig.reader->begin(buffer, LENGTH));
        // The read never ends by itself: only the watchdog ends the wait.
        EXPECT_FALSE(rig.reader->wait());
        EXPECT_EQ(rig.kit.aborts(FRAME_ENDPOINT_ENTRY), 1);
        EXPECT_EQ(rig.kit.aborts(1), 0);
    }  // the cancelled read came back, so the reader's thread ends and is joined
}

TEST(FrameReader, AReadThatOutlivesItsWatchdogWritesIntoLiveMemoryOnly) {
    const FastWatchdog fast;
    {
        ReaderRig rig;
        rig.kit.script(BulkScriptKit::Read::LATE);
        std::weak_ptr<FrameBytes> watched;
        {
            auto buffer = std::make_shared<FrameBytes>(LENGTH, std::uint8_t{0});
            watched = buffer;
            ASSERT_TRUE(rig.reader->begin(buffer, LENGTH));
            EXPECT_FALSE(rig.reader->wait());
        }
        // The caller let go of its buffer; the read still holds it.
        EXPECT_FALSE(watched.expired());
        // While it runs, no second read starts (at most one per reader) ...
        auto other = std::make_shared<FrameBytes>(LENGTH);
        EXPECT_FALSE(rig.reader->begin(other, LENGTH));
        EXPECT_FALSE(rig.reader->wait());
        // ... and when it comes back it writes its whole buffer (AddressSanitizer watches) and
        // then lets it go.
        rig.kit.let_late_read_finish();
        ASSERT_TRUE(rig.kit.wait_late_read_done());
        rig.reader->finish();
        rig.thread.join();
        EXPECT_TRUE(watched.expired());
        EXPECT_EQ(rig.kit.reads(), 1);
    }
}

TEST(FrameReader, AfterFinishNothingIsRead) {
    ReaderRig rig;
    rig.reader->finish();
    rig.thread.join();
    auto buffer = std::make_shared<FrameBytes>(LENGTH);
    EXPECT_FALSE(rig.reader->begin(buffer, LENGTH));
    EXPECT_FALSE(rig.reader->wait());
    EXPECT_EQ(rig.kit.reads(), 0);
}

}  // namespace
}  // namespace qvx::link
