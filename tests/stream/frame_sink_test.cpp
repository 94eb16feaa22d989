// The frame sink's triple buffer, and the renderers' picture copies.

#include "pipeline/render/frame_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "pipeline/render/picture_copy.h"
#include "stream/stream_test_support.h"

namespace qvx::test {
namespace {

using render::ComposedFrame;
using render::FramePainter;
using render::FrameSink;

// Drives a FrameSink from both ends and checks two picture copy functions on tiny images. A writer
// gets a slot from begin_frame, fills it and hands it back through publish or abandon; the
// consumer calls take_newest, which gives null when nothing new has come. Most sink tests do both
// on one thread through this helper, while the torn-frame test runs the writer on a thread of its
// own.
void publish_filled(FrameSink& sink, QSize size, std::uint8_t value) {
    ComposedFrame* f = sink.begin_frame(size);
    // A failed ASSERT returns from this helper only, so the calling test goes on without the
    // frame.
    ASSERT_NE(f, nullptr);
    std::memset(f->image.bits(), value, static_cast<std::size_t>(f->image.sizeInBytes()));
    sink.publish(f, QRect(QPoint(1, 2), size), FramePainter::RENDER_A, 2);
}

TEST(FrameSink, TakesNothingBeforeTheFirstFrameAndNothingTwice) {
    FrameSink sink;
    EXPECT_EQ(sink.take_newest(), nullptr);
    EXPECT_EQ(sink.current(), nullptr);
    publish_filled(sink, QSize(8, 4), 7);
    const ComposedFrame* f = sink.take_newest();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->info.sequence, 1u);
    EXPECT_EQ(f->info.rect, QRect(1, 2, 8, 4));
    EXPECT_EQ(f->image.constBits()[0], 7);
    EXPECT_EQ(sink.take_newest(), nullptr);
    EXPECT_EQ(sink.current(), f);
}

TEST(FrameSink, TheNewestFrameWins) {
    FrameSink sink;
    // Nothing is taken between these publishes, so frames 1 to 4 are overtaken unseen, yet they
    // still count in the sequence and in published().
    for (std::uint8_t v = 1; v <= 5; ++v) publish_filled(sink, QSize(8, 4), v);
    const ComposedFrame* f = sink.take_newest();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->info.sequence, 5u);
    EXPECT_EQ(f->image.constBits()[0], 5);
    EXPECT_EQ(sink.published(), 5u);
}

TEST(FrameSink, ASecondWriterWhileOneComposesDropsItsFrame) {
    FrameSink sink;
    ComposedFrame* first = sink.begin_frame(QSize(8, 4));
    ASSERT_NE(first, nullptr);
    // The first slot is still out, so this call gets null and counts as dropped; publishing the
    // first lets a writer in again.
    EXPECT_EQ(sink.begin_frame(QSize(8, 4)), nullptr);
    EXPECT_EQ(sink.dropped(), 1u);
    sink.publish(first, QRect(0, 0, 8, 4), FramePainter::RENDER_B, 2);
    EXPECT_NE(sink.begin_frame(QSize(8, 4)), nullptr);
}

TEST(FrameSink, AnAbandonedSlotIsNotPublished) {
    FrameSink sink;
    ComposedFrame* f = sink.begin_frame(QSize(8, 4));
    // Abandoning must also free the writer's place, or the begin_frame below would return null.
    sink.abandon(f);
    EXPECT_EQ(sink.take_newest(), nullptr);
    EXPECT_NE(sink.begin_frame(QSize(8, 4)), nullptr);
}

TEST(FrameSink, ASlotTakesTheSizeAskedFor) {
    FrameSink sink;
    publish_filled(sink, QSize(8, 4), 1);
    publish_filled(sink, QSize(16, 12), 2);
    const ComposedFrame* f = sink.take_newest();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->image.size(), QSize(16, 12));
    EXPECT_EQ(f->image.format(), QImage::Format_BGR888);
}

// The consumer never sees a frame that is being written: every frame is filled with one value
// throughout, and what the consumer reads is always uniform and never older than before.
TEST(FrameSink, TheConsumerNeverSeesATornFrame) {
    FrameSink sink;
    constexpr int FRAMES = 4000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 1; i <= FRAMES; ++i) {
            ComposedFrame* f = sink.begin_frame(QSize(64, 32));
            // A skipped turn would put i ahead of the sequence, and the value check and the final
            // count would both fail. With a single writer each begin_frame is therefore expected
            // to succeed.
            if (!f) continue;
            std::memset(f->image.bits(), i & 0xFF,
                        static_cast<std::size_t>(f->image.sizeInBytes()));
            sink.publish(f, QRect(0, 0, 64, 32), FramePainter::RENDER_A, 2);
        }
        done.store(true);
    });
    std::uint64_t last = 0;
    int taken = 0;
    while (!done.load() || last < static_cast<std::uint64_t>(FRAMES)) {
        const ComposedFrame* f = sink.take_newest();
        if (!f) {
            // Without this exit the loop would spin forever if the writer had ended and the last
            // frame never came.
            if (done.load()) break;
            std::this_thread::yield();
            continue;
        }
        ++taken;
        // Sequences may jump, as the consumer can miss frames, but must not repeat. EXPECT is used
        // because an ASSERT would leave the test with the writer still joinable, which ends the
        // program.
        EXPECT_GT(f->info.sequence, last);
        last = f->info.sequence;
        const std::uint8_t* p = f->image.constBits();
        const std::uint8_t v = p[0];
        // The writer's value is the low byte of the frame number: frame 300 is filled with 44.
        EXPECT_EQ(v, static_cast<std::uint8_t>(f->info.sequence & 0xFF));
        for (qsizetype i = 0; i < f->image.sizeInBytes(); ++i) {
            if (p[i] != v) {
                ADD_FAILURE() << "torn frame " << f->info.sequence;
                break;
            }
        }
    }
    writer.join();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(sink.published(), static_cast<std::uint64_t>(FRAMES));
}

TEST(PictureCopy, RowsReversedTurnsTheCamerasOrderUpright) {
    const std::uint8_t rows[] = {1, 1, 1, 2, 2, 2,   // row 0: two pixels
                                 3, 3, 3, 4, 4, 4,   // row 1
                                 5, 5, 5, 6, 6, 6};  // row 2
    QImage image(2, 3, QImage::Format_BGR888);
    // Image row 0 comes from source row 2, so its first pixel is 5; pixel (1, 2) comes from source
    // row 0 and is 2.
    render::copy_rows_reversed(image, rows, 2, 3);
    EXPECT_EQ(pixel_at(image, 0, 0).b, 5);
    EXPECT_EQ(pixel_at(image, 1, 2).b, 2);
}

TEST(PictureCopy, StretchKeepsEveryNthRowAndColumn) {
    std::vector<std::uint8_t> source(8 * 4 * 3);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            // All three channels hold 10 * y + x, so a value read back names the source pixel it
            // came from.
            for (int k = 0; k < 3; ++k)
                source[static_cast<std::size_t>((y * 8 + x) * 3 + k)] =
                    static_cast<std::uint8_t>(10 * y + x);
        }
    }
    QImage half(4, 2, QImage::Format_BGR888);
    render::stretch_nearest(half, source.data(), 8, 4);
    EXPECT_EQ(pixel_at(half, 0, 0).g, 0);
    EXPECT_EQ(pixel_at(half, 1, 0).g, 2);
    // Halving doubles both coordinates: (3, 1) reads source pixel (6, 2), which holds 26.
    EXPECT_EQ(pixel_at(half, 3, 1).g, 26);
    QImage same(8, 4, QImage::Format_BGR888);
    render::stretch_nearest(same, source.data(), 8, 4);
    EXPECT_EQ(pixel_at(same, 7, 3).r, 37);
}

}  // namespace
}  // namespace qvx::test
