// The frame stream on the simulated camera, with the real renderers and frame sink.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "link/command_set.h"
#include "link/messages.h"
#include "link/stream_types.h"
#include "platform/sanitizer_build.h"
#include "stream/stream_test_support.h"
#include "support/case_name.h"

namespace qvx::test {
namespace {

using link::CommandWord;
using render::FramePainter;

std::vector<CommandWord> words_with_function(const std::vector<CommandWord>& words,
                                             std::uint16_t function) {
    std::vector<CommandWord> out;
    for (CommandWord w : words) {
        if (link::function_of(w) == function) out.push_back(w);
    }
    return out;
}

// The per-frame exchanges: every word after the first FN_FRAME_SIZE, up to the next one.
std::vector<CommandWord> exchanges_of_first_stream(const std::vector<CommandWord>& words) {
    std::vector<CommandWord> out;
    bool started = false;
    for (CommandWord w : words) {
        if (link::function_of(w) == link::FN_FRAME_SIZE) {
            if (started) break;
            started = true;
            continue;
        }
        if (started) out.push_back(w);
    }
    return out;
}

bool is_painter(const render::ComposedFrame& f, std::initializer_list<FramePainter> painters) {
    return std::find(painters.begin(), painters.end(), f.info.painter) != painters.end();
}

// --- High speed: order of reads and paints ----------------------------------------------------

TEST(FrameStreamHighSpeed, FramesAlternateABWithOneReadOutstanding) {
    StreamRig rig("speed=high");
    rig.start(link::VIEW_HALF);
    ASSERT_TRUE(rig.wait_frames(16, WAIT_MS));
    rig.stream->shutdown();

    const auto painters = rig.painters.painters();
    ASSERT_GE(painters.size(), 16u);
    for (std::size_t i = 0; i < painters.size(); ++i) {
        EXPECT_EQ(painters[i], i % 2 == 0 ? FramePainter::RENDER_A : FramePainter::RENDER_B)
            << "frame " << i;
    }
    EXPECT_EQ(rig.kit->sim().max_concurrent_bulk_reads(), 1u);
    EXPECT_EQ(rig.kit->sim().overlapping_control_transfers(), 0u);
    // Every read is one whole half frame.
    for (std::uint32_t length : rig.kit->lengths()) EXPECT_EQ(length, link::FRAME_HALF.bytes);
    EXPECT_TRUE(rig.messages.messages().empty());
}

TEST(FrameStreamHighSpeed, EachReadCarriesOneExchangePollingTheReadersOwnWord) {
    StreamRig rig("speed=high");
    rig.start(link::VIEW_HALF);
    ASSERT_TRUE(rig.wait_frames(12, WAIT_MS));
    rig.stream->shutdown();

    const auto words = rig.words();
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.front(), link::make_command(link::FN_FRAME_SIZE, link::ARG_FRAME_HALF));
    const auto exchanges = exchanges_of_first_stream(words);
    // One exchange per read (the last read's exchange may still have been on its way).
    const auto reads = rig.kit->reads();
    EXPECT_GE(exchanges.size() + 1, reads);
    EXPECT_LE(exchanges.size(), reads);
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        // The controller polls the camera state, the partner the image state, in turn.
        EXPECT_EQ(exchanges[i],
                  i % 2 == 0 ? link::CMD_QUERY_CAMERA_STATE : link::CMD_QUERY_IMAGE_STATE)
            << "exchange " << i;
    }
    EXPECT_EQ(rig.host.resets.load(), 1);
}

TEST(FrameStreamHighSpeed, RenderBAloneAsksForAPanelRefreshAfterEachFrame) {
    StreamRig rig("speed=high");
    rig.start(link::VIEW_QUARTER);
    ASSERT_TRUE(rig.wait_frames(12, WAIT_MS));
    ASSERT_TRUE(wait_until([&] { return rig.host.refreshes.load() >= 1; }, WAIT_MS))
        << "the panel-refresh worker runs";
    rig.stream->shutdown();
    const auto painters = rig.painters.painters();
    const auto b_frames = std::count(painters.begin(), painters.end(), FramePainter::RENDER_B);
    EXPECT_GE(b_frames, 5);
    EXPECT_EQ(rig.stream->panel_refresh_requests(), static_cast<std::uint64_t>(b_frames));
}

TEST(FrameStreamHighSpeed, ShownValuesArePolledInsteadOfTheStateWords) {
    StreamRig rig("speed=high");
    rig.context.zoom_shown.store(true);
    rig.context.iris_shown.store(true);
    rig.start(link::VIEW_QUARTER);
    ASSERT_TRUE(rig.wait_frames(8, WAIT_MS));
    rig.stream->shutdown();
    const auto exchanges = exchanges_of_first_stream(rig.words());
    ASSERT_GE(exchanges.size(), 6u);
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        EXPECT_EQ(exchanges[i], i % 2 == 0 ? link::CMD_QUERY_ZOOM : link::CMD_QUERY_IRIS) << i;
    }
    EXPECT_TRUE(link::zoom_reply_usable(rig.context.zoom_value.load()));
}

TEST(FrameStreamHighSpeed, QueuedKeyGoesOutWithTheNextReadOfEitherReader) {
    StreamRig rig("speed=high");
    rig.start(link::VIEW_HALF);
    ASSERT_TRUE(rig.wait_frames(4, WAIT_MS));

    bool carried_by_a = false;
    bool carried_by_b = false;
    for (std::uint16_t n = 1; n <= 8; ++n) {
        const CommandWord key = link::make_command(link::FN_PRESET_EXECUTE, n);
        const std::size_t before = exchanges_of_first_stream(rig.words()).size();
        rig.link->queue_command(key);
        std::size_t at = 0;
        ASSERT_TRUE(wait_until(
            [&] {
                const auto ex = exchanges_of_first_stream(rig.words());
                const auto it = std::find(ex.begin(), ex.end(), key);
                if (it == ex.end()) return false;
                at = static_cast<std::size_t>(it - ex.begin());
                return true;
            },
            WAIT_MS));
        // The read in progress may already have polled; then the next read of the other reader
        // carries it.
        EXPECT_LE(at, before + 1) << "key " << n;
        (at % 2 == 0 ? carried_by_a : carried_by_b) = true;
        // Vary the moment of the next press against the frame rhythm.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 5 * (n % 4)));
    }
    rig.stream->shutdown();

    const auto exchanges = exchanges_of_first_stream(rig.words());
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const CommandWord w = exchanges[i];
        if (link::function_of(w) == link::FN_PRESET_EXECUTE) continue;
        // A key takes the place of a poll and shifts nothing.
        EXPECT_EQ(w, i % 2 == 0 ? link::CMD_QUERY_CAMERA_STATE : link::CMD_QUERY_IMAGE_STATE) << i;
    }
    for (std::uint16_t n = 1; n <= 8; ++n) {
        EXPECT_EQ(std::count(exchanges.begin(), exchanges.end(),
                             link::make_command(link::FN_PRESET_EXECUTE, n)),
                  1)
            << "key " << n << " goes out exactly once";
    }
    EXPECT_TRUE(carried_by_a);
    EXPECT_TRUE(carried_by_b);
}

// --- View changes -----------------------------------------------------------------------------

struct ViewChangeCase {
    friend void PrintTo(const ViewChangeCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    link::ViewMode to;
    std::uint16_t size_argument;
    std::string layout;
    QRect rect;
    bool full_keys;
};

class FrameStreamViewChange : public testing::TestWithParam<ViewChangeCase> {};

TEST_P(FrameStreamViewChange, StopsLaysOutAndRestartsWithTheNewFrameSize) {
    const ViewChangeCase& c = GetParam();
    StreamRig rig("speed=high,throughput=unlimited");
    rig.view.screen_x.store(448);
    rig.view.screen_y.store(156);
    rig.start(link::VIEW_HALF);
    ASSERT_TRUE(rig.wait_frames(4, WAIT_MS));
    const std::size_t words_before = rig.words().size();

    ASSERT_TRUE(rig.stream->request_view_change(c.to));
    const auto* frame = rig.wait_frame(
        [&](const render::ComposedFrame& f) {
            return f.info.view_mode == c.to &&
                   is_painter(f, {FramePainter::RENDER_A, FramePainter::RENDER_B});
        },
        WAIT_MS);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->info.rect, c.rect);
    EXPECT_EQ(frame->image.size(), c.rect.size());
    EXPECT_EQ(rig.context.view_mode.load(), c.to);
    EXPECT_FALSE(rig.context.view_change_pending.load());
    rig.stream->shutdown();

    const auto words = rig.words();
    const std::vector<CommandWord> later(words.begin() + static_cast<std::ptrdiff_t>(words_before),
                                         words.end());
    const auto sizes = words_with_function(later, link::FN_FRAME_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(link::argument_of(sizes.front()), c.size_argument);
    EXPECT_TRUE(rig.log.contains(c.layout));
    EXPECT_EQ(rig.log.contains("full keys on"), c.full_keys);
    // The keys of a live picture come on again with the new stream.
    EXPECT_TRUE(rig.log.contains("camera keys on"));
}

INSTANTIATE_TEST_SUITE_P(
    Views, FrameStreamViewChange,
    testing::Values(ViewChangeCase{"half_to_quarter", link::VIEW_QUARTER, link::ARG_FRAME_QUARTER,
                                   "normal layout", QRect(172, 142, 256, 192), false},
                    ViewChangeCase{"half_to_full", link::VIEW_FULL, link::ARG_FRAME_FULL,
                                   "full layout", QRect(0, 0, 1024, 768), true},
                    ViewChangeCase{"half_to_screen", link::VIEW_SCREEN, link::ARG_FRAME_FULL,
                                   "screen layout", QRect(448, 156, 1024, 768), false}),
    CaseName{});

TEST(FrameStreamViewChangeRequest, TheSameViewChangesNothing) {
    StreamRig rig("speed=high");
    rig.context.view_mode.store(link::VIEW_HALF);
    EXPECT_FALSE(rig.stream->request_view_change(link::VIEW_HALF));
    EXPECT_FALSE(rig.context.view_change_pending.load());
    EXPECT_EQ(rig.context.next_view_mode.load(), link::VIEW_HALF);
}

// A second view key while the first change is still under way (held here in its layout step, at
// the end of its pause, where a quick double click on Quar or Full then Scr. lands): the second
// is refused, and the flag of the first lasts until its new stream runs, never under a live
// picture. Then Capture works as it should: at full speed it comes back on after the first
// frame, at high speed it freezes and the picture stays frozen.
struct SecondViewKeyCase {
    friend void PrintTo(const SecondViewKeyCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string sim;
    link::ViewMode first;
    link::ViewMode second;
};

class FrameStreamSecondViewKey : public testing::TestWithParam<SecondViewKeyCase> {};

TEST_P(FrameStreamSecondViewKey, IsRefusedUntilTheNewStreamRuns) {
    const SecondViewKeyCase& c = GetParam();
    StreamRig rig(c.sim);
    rig.start(link::VIEW_HALF);
    ASSERT_TRUE(rig.wait_frames(2, WAIT_MS));
    const bool high_speed = rig.link->is_high_speed.load() != 0;

    rig.host.hold_layouts();
    ASSERT_TRUE(rig.stream->request_view_change(c.first));
    ASSERT_TRUE(wait_until([&] { return rig.host.layouts_waiting.load() == 1; }, WAIT_MS));
    EXPECT_FALSE(rig.stream->request_view_change(c.second));
    EXPECT_TRUE(rig.context.view_change_pending.load());
    EXPECT_EQ(rig.context.next_view_mode.load(), c.first);
    rig.host.release_layouts();

    ASSERT_NE(rig.wait_frame(
                  [&](const render::ComposedFrame& f) {
                      return f.info.view_mode == c.first &&
                             is_painter(f, {FramePainter::RENDER_A, FramePainter::RENDER_B,
                                            FramePainter::CHUNK_RENDERER});
                  },
                  WAIT_MS),
              nullptr);
    EXPECT_TRUE(rig.context.live.load());
    EXPECT_FALSE(rig.context.view_change_pending.load());
    EXPECT_EQ(rig.context.view_mode.load(), c.first);

    if (!high_speed) {
        EXPECT_TRUE(wait_until([&] { return rig.host.capture_enabled.load(); }, WAIT_MS))
            << "Capture comes back on after the new stream's first frame";
    } else {
        ASSERT_NE(rig.freeze(FramePainter::FROZEN_HIGH_SPEED), nullptr);
        // Some rounds of the frozen picture later it is still frozen: no change undid it.
        ASSERT_TRUE(rig.wait_frames(3, WAIT_MS));
        EXPECT_TRUE(rig.context.frozen.load());
        EXPECT_FALSE(rig.context.live.load());
        EXPECT_EQ(rig.context.view_mode.load(), c.first);
    }
    rig.stream->shutdown();
    const auto sizes = words_with_function(rig.words(), link::FN_FRAME_SIZE);
    // The first stream's, the changed view's (and at high speed the still's): no third stream.
    EXPECT_EQ(sizes.size(), high_speed ? 3u : 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Views, FrameStreamSecondViewKey,
    testing::Values(SecondViewKeyCase{"high_quarter_twice", "speed=high,throughput=unlimited",
                                      link::VIEW_QUARTER, link::VIEW_QUARTER},
                    SecondViewKeyCase{"high_full_then_screen", "speed=high,throughput=unlimited",
                                      link::VIEW_FULL, link::VIEW_SCREEN},
                    SecondViewKeyCase{"full_quarter_twice", "speed=full,throughput=unlimited",
                                      link::VIEW_QUARTER, link::VIEW_QUARTER},
                    SecondViewKeyCase{"full_full_then_screen", "speed=full,throughput=unlimited",
                                      link::VIEW_FULL, link::VIEW_SCREEN}),
    CaseName{});

// What no view change may start from: a frozen picture, a stream that is still winding down.
TEST(FrameStreamViewChangeRequest, IsRefusedUnlessThePictureIsLive) {
    StreamRig rig("speed=high,throughput=unlimited");
    rig.start(link::VIEW_HALF);
    ASSERT_TRUE(rig.wait_frames(2, WAIT_MS));
    rig.stream->toggle_live();
    EXPECT_FALSE(rig.stream->request_view_change(link::VIEW_QUARTER));
    EXPECT_FALSE(rig.context.view_change_pending.load());
    ASSERT_NE(rig.wait_frame(
                  [](const render::ComposedFrame& f) {
                      return f.info.painter == FramePainter::FROZEN_HIGH_SPEED;
                  },
                  WAIT_MS),
              nullptr);
    EXPECT_FALSE(rig.stream->request_view_change(link::VIEW_QUARTER));
    EXPECT_TRUE(rig.context.frozen.load());
    rig.stream->shutdown();
}

// --- Full speed -------------------------------------------------------------------------------

struct FullSpeedCase {
    friend void PrintTo(const FullSpeedCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    link::ViewMode view;
    bool always_full;
    std::uint16_t size_argument;
    std::uint32_t chunk_bytes;
    std::size_t chunks;  // per frame
    QSize shown;
};

class FrameStreamFullSpeed : public testing::TestWithParam<FullSpeedCase> {};

TEST_P(FrameStreamFullSpeed, ReadsFramesInChunksAndPollsByChunkIndex) {
    const FullSpeedCase& c = GetParam();
    StreamRig rig("speed=full,throughput=unlimited");
    rig.settings.always_full.store(c.always_full);
    rig.start(c.view);
    const auto* frame = rig.wait_frame(
        [](const render::ComposedFrame& f) {
            return f.info.painter == FramePainter::CHUNK_RENDERER;
        },
        WAIT_MS);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->info.rect.size(), c.shown);
    // Capture comes on once a whole frame has arrived.
    EXPECT_TRUE(wait_until([&] { return rig.host.capture_enabled.load(); }, WAIT_MS));
    const std::size_t chunks = c.chunks;
    // Past the first frame's end, into the second.
    ASSERT_TRUE(wait_until([&] { return rig.kit->reads() >= chunks + 2; }, WAIT_MS));
    rig.stream->shutdown();

    const auto words = rig.words();
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.front(), link::make_command(link::FN_FRAME_SIZE, c.size_argument));
    for (std::uint32_t length : rig.kit->lengths()) EXPECT_EQ(length, c.chunk_bytes);
    EXPECT_EQ(rig.kit->sim().max_concurrent_bulk_reads(), 1u);

    const auto exchanges = exchanges_of_first_stream(words);
    ASSERT_GE(exchanges.size(), chunks + 1);
    for (std::size_t n = 0; n < exchanges.size(); ++n) {
        const std::size_t i = n % chunks;  // the chunk index within its frame
        EXPECT_EQ(exchanges[n],
                  i % 2 == 1 ? link::CMD_QUERY_CAMERA_STATE : link::CMD_QUERY_IMAGE_STATE)
            << "exchange " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FrameStreamFullSpeed,
    testing::Values(
        // AlwaysFull: the half view reads 24 chunks of 65,536 bytes and asks for full frames.
        FullSpeedCase{"half_always_full", link::VIEW_HALF, true, link::ARG_FRAME_FULL, 65'536, 24,
                      QSize(512, 384)},
        FullSpeedCase{"half", link::VIEW_HALF, false, link::ARG_FRAME_HALF, 65'536, 6,
                      QSize(512, 384)},
        FullSpeedCase{"quarter", link::VIEW_QUARTER, false, link::ARG_FRAME_QUARTER, 32'768, 3,
                      QSize(256, 192)},
        FullSpeedCase{"quarter_always_full", link::VIEW_QUARTER, true, link::ARG_FRAME_FULL, 65'536,
                      24, QSize(256, 192)}),
    CaseName{});

TEST(FrameStreamFullSpeed, TheChunkRendererAsksForAPanelRefreshAfterEachChunk) {
    StreamRig rig("speed=full,throughput=unlimited");
    rig.start(link::VIEW_QUARTER);
    ASSERT_TRUE(rig.wait_frames(7, WAIT_MS));
    ASSERT_TRUE(wait_until([&] { return rig.host.refreshes.load() >= 1; }, WAIT_MS))
        << "the panel-refresh worker runs";
    rig.stream->shutdown();
    EXPECT_GE(rig.sink.published(), 7u);
    EXPECT_EQ(rig.stream->panel_refresh_requests(), rig.sink.published());
}

// --- Capture ----------------------------------------------------------------------------------

struct CaptureCase {
    friend void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    bool always_full;
    std::uint16_t grab_argument;
    std::uint32_t grab_bytes;
    QSize saved;
    link::ViewMode saved_mode;
};

class FrameStreamCapture : public testing::TestWithParam<CaptureCase> {};

TEST_P(FrameStreamCapture, ShowsANewlyReadFrameAndSavesIt) {
    const CaptureCase& c = GetParam();
    StreamRig rig("speed=high,throughput=unlimited");
    rig.settings.always_full.store(c.always_full);
    rig.start(link::VIEW_HALF);
    ASSERT_TRUE(rig.wait_frames(6, WAIT_MS));
    const std::size_t words_before = rig.words().size();

    rig.stream->toggle_live();
    EXPECT_TRUE(rig.context.frozen.load());
    EXPECT_FALSE(rig.context.live.load());
    const auto* frozen = rig.wait_frame(
        [](const render::ComposedFrame& f) {
            return f.info.painter == FramePainter::FROZEN_HIGH_SPEED;
        },
        WAIT_MS);
    ASSERT_NE(frozen, nullptr);
    EXPECT_EQ(frozen->info.rect, QRect(44, 46, 512, 384));
    EXPECT_TRUE(rig.context.freeze_view_started.load());

    // The still is a frame of its own, read after the live stream stopped.
    const auto words = rig.words();
    const auto later = words_with_function(
        std::vector<CommandWord>(words.begin() + static_cast<std::ptrdiff_t>(words_before),
                                 words.end()),
        link::FN_FRAME_SIZE);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(link::argument_of(later.front()), c.grab_argument);
    const auto lengths = rig.kit->lengths();
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(lengths.back(), c.grab_bytes);

    rig.view.save_requested.store(true);
    ASSERT_TRUE(wait_until([&] { return !rig.view.save_requested.load(); }, WAIT_MS));
    const auto calls = rig.output.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "save_bitmap");
    EXPECT_EQ(calls[0].size, c.saved);
    EXPECT_EQ(calls[0].view_mode, c.saved_mode);
    EXPECT_FALSE(calls[0].quick);

    // Capture again: live, with the view's own frame size asked for again.
    rig.stream->toggle_live();
    const auto* live = rig.wait_frame(
        [](const render::ComposedFrame& f) {
            return is_painter(f, {FramePainter::RENDER_A, FramePainter::RENDER_B});
        },
        WAIT_MS);
    ASSERT_NE(live, nullptr);
    EXPECT_FALSE(rig.context.freeze_view_started.load());
    rig.stream->shutdown();
    const auto all_sizes = words_with_function(rig.words(), link::FN_FRAME_SIZE);
    EXPECT_EQ(link::argument_of(all_sizes.back()), link::ARG_FRAME_HALF);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FrameStreamCapture,
    testing::Values(CaptureCase{"always_full", true, link::ARG_FRAME_FULL,
                                static_cast<std::uint32_t>(link::FRAME_FULL.bytes),
                                QSize(1024, 768), link::VIEW_FULL},
                    CaptureCase{"view_frame", false, link::ARG_FRAME_HALF,
                                static_cast<std::uint32_t>(link::FRAME_HALF.bytes), QSize(512, 384),
                                link::VIEW_HALF}),
    CaseName{});

TEST(FrameStreamQuickSave, SavesTheFreshFrameOnceAndReturnsToLive) {
    StreamRig rig("speed=high,throughput=unlimited");
    rig.settings.always_full.store(true);
    rig.start(link::VIEW_HALF);
    ASSERT_TRUE(rig.wait_frames(4, WAIT_MS));

    rig.view.quick_save_requested.store(true);
    rig.view.quick_save_busy.store(true);
    rig.stream->toggle_live();
    ASSERT_TRUE(wait_until([&] { return !rig.view.quick_save_busy.load(); }, WAIT_MS));
    ASSERT_TRUE(wait_until([&] { return rig.context.live.load(); }, WAIT_MS));
    EXPECT_FALSE(rig.view.quick_save_requested.load());
    EXPECT_FALSE(rig.context.frozen.load());
    const auto* live = rig.wait_frame(
        [](const render::ComposedFrame& f) {
            return is_painter(f, {FramePainter::RENDER_A, FramePainter::RENDER_B});
        },
        WAIT_MS);
    EXPECT_NE(live, nullptr);
    rig.stream->shutdown();

    const auto calls = rig.output.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "save_bitmap");
    EXPECT_TRUE(calls[0].quick);
    EXPECT_EQ(calls[0].size, QSize(1024, 768));
    EXPECT_EQ(calls[0].view_mode, link::VIEW_FULL);
}

// Esc (or Capture) right after Capture at high speed, while the frozen picture is still reading
// its still: the live picture does not start a second read beside the grab's; it comes once the
// grab is over, and the grabbed still is never shown.
struct BackDuringGrabCase {
    friend void PrintTo(const BackDuringGrabCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    bool esc;  // resume_live (Esc), else toggle_live (Capture)
};

class FrameStreamBackDuringGrab : public testing::TestWithParam<BackDuringGrabCase> {};

TEST_P(FrameStreamBackDuringGrab, WaitsForTheGrabWithOneReadOutstanding) {
    StreamRig rig("speed=high,throughput=unlimited");
    rig.settings.always_full.store(true);  // the still is a full frame, the stream's half
    rig.start(link::VIEW_HALF);
    ASSERT_TRUE(rig.wait_frames(3, WAIT_MS));

    rig.kit->hold_read_after_frame_size();  // the grab's read waits
    rig.stream->toggle_live();
    ASSERT_TRUE(rig.kit->wait_read_held(WAIT_MS));
    EXPECT_TRUE(rig.context.freeze_view_started.load());
    EXPECT_TRUE(GetParam().esc ? rig.stream->resume_live() : rig.stream->toggle_live());
    // Asked for, not started: the grab still holds the bulk endpoint.
    EXPECT_FALSE(rig.context.live.load());
    EXPECT_FALSE(rig.context.frozen.load());
    EXPECT_EQ(words_with_function(rig.words(), link::FN_FRAME_SIZE).size(), 2u);
    // A second key meanwhile asks for nothing more.
    EXPECT_FALSE(rig.stream->toggle_live());
    const std::uint64_t painted = rig.sink.published();
    rig.kit->release_held_read();

    // The new stream's first frame (the old stream's are all painted by now).
    ASSERT_TRUE(rig.wait_frames(1, WAIT_MS));
    EXPECT_TRUE(rig.context.live.load());
    rig.stream->shutdown();
    const auto painters = rig.painters.painters();
    ASSERT_GT(painters.size(), painted);
    EXPECT_EQ(painters[painted], FramePainter::RENDER_A);
    EXPECT_EQ(rig.kit->sim().max_concurrent_bulk_reads(), 1u);
    const auto sizes = words_with_function(rig.words(), link::FN_FRAME_SIZE);
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(link::argument_of(sizes[0]), link::ARG_FRAME_HALF);
    EXPECT_EQ(link::argument_of(sizes[1]), link::ARG_FRAME_FULL);  // the grab
    EXPECT_EQ(link::argument_of(sizes[2]), link::ARG_FRAME_HALF);
    for (FramePainter p : rig.painters.painters()) EXPECT_NE(p, FramePainter::FROZEN_HIGH_SPEED);
    EXPECT_TRUE(rig.messages.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, FrameStreamBackDuringGrab,
                         testing::Values(BackDuringGrabCase{"esc", true},
                                         BackDuringGrabCase{"capture", false}),
                         CaseName{});

// A quick save goes live again by itself while the window thread may go live too (Esc) or
// freeze again (Capture, F2): whatever the order, one stream reads at a time and the picture
// ends live or frozen, never both and never neither.
TEST(FrameStreamQuickSave, ReturningLiveBesideTheWindowsKeysKeepsOneReader) {
#if QVX_ADDRESS_SANITIZER || QVX_THREAD_SANITIZER
    constexpr int ROUNDS = 6;
#else
    constexpr int ROUNDS = 20;
#endif
    StreamRig rig("speed=high,throughput=unlimited");
    rig.start(link::VIEW_QUARTER);
    for (int round = 0; round < ROUNDS; ++round) {
        ASSERT_TRUE(rig.wait_frames(1, WAIT_MS)) << round;
        ASSERT_TRUE(wait_until([&] { return rig.context.live.load(); }, WAIT_MS)) << round;
        rig.view.quick_save_requested.store(true);
        rig.view.quick_save_busy.store(true);
        rig.stream->toggle_live();
        // The window thread's key while the quick save returns: Esc keeps trying to go live.
        while (rig.view.quick_save_busy.load()) {
            rig.stream->resume_live();
            std::this_thread::yield();
        }
        if (round % 2 == 1) rig.stream->toggle_live();  // and a Capture after it
        ASSERT_TRUE(wait_until(
            [&] {
                const bool live = rig.context.live.load();
                const bool frozen = rig.context.frozen.load();
                return live != frozen;
            },
            WAIT_MS))
            << round;
        if (rig.context.frozen.load()) {
            ASSERT_TRUE(wait_until([&] { return rig.host.save_print_enabled.load(); }, WAIT_MS));
            rig.stream->toggle_live();
        }
    }
    shutdown_within(rig, 2 * WAIT_MS);
    EXPECT_EQ(rig.kit->sim().max_concurrent_bulk_reads(), 1u);
    EXPECT_TRUE(rig.messages.messages().empty());
}

TEST(FrameStreamFullSpeedCapture, ShowsTheLastPictureAndSavesIt) {
    StreamRig rig("speed=full,throughput=unlimited");
    rig.start(link::VIEW_QUARTER);
    ASSERT_TRUE(wait_until([&] { return rig.host.capture_enabled.load(); }, WAIT_MS));
    const auto* frozen = rig.freeze(FramePainter::FROZEN_FULL_SPEED);
    ASSERT_NE(frozen, nullptr);
    EXPECT_EQ(frozen->info.rect, QRect(172, 142, 256, 192));
    rig.view.print_requested.store(true);
    ASSERT_TRUE(wait_until([&] { return !rig.view.print_requested.load(); }, WAIT_MS));
    rig.stream->shutdown();
    const auto calls = rig.output.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "print_picture");
    EXPECT_EQ(calls[0].size, QSize(256, 192));
    EXPECT_EQ(calls[0].view_mode, link::VIEW_QUARTER);
}

// The frozen picture at either speed: the camera's setting and the painter of the still.
struct FrozenPath {
    friend void PrintTo(const FrozenPath& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string sim;
    FramePainter painter;
};

const FrozenPath FROZEN_PATHS[] = {
    {"high_speed", "speed=high,throughput=unlimited", FramePainter::FROZEN_HIGH_SPEED},
    {"full_speed", "speed=full,throughput=unlimited", FramePainter::FROZEN_FULL_SPEED},
};

class FrameStreamFrozenPoll : public testing::TestWithParam<FrozenPath> {};

TEST_P(FrameStreamFrozenPoll, TheFrozenPictureKeepsPollingTheCameraState) {
    const FrozenPath& c = GetParam();
    StreamRig rig(c.sim);
    rig.start(link::VIEW_QUARTER);
    ASSERT_TRUE(rig.wait_frames(3, WAIT_MS));
    ASSERT_NE(rig.freeze(c.painter), nullptr);
    const std::size_t shown_at = rig.words().size();
    const auto polls = [&] {
        const auto words = rig.words();
        return std::count(words.begin() + static_cast<std::ptrdiff_t>(shown_at), words.end(),
                          link::CMD_QUERY_CAMERA_STATE);
    };
    EXPECT_TRUE(wait_until([&] { return polls() >= 3; }, WAIT_MS));
    rig.stream->shutdown();
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameStreamFrozenPoll, testing::ValuesIn(FROZEN_PATHS), CaseName{});

// --- Keys of start_live and toggle_live -------------------------------------------------------

struct KeysCase {
    friend void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string sim;
    link::ViewMode view;
    std::vector<std::string> freeze_keys;
    std::vector<std::string> live_keys;
};

class FrameStreamKeys : public testing::TestWithParam<KeysCase> {};

TEST_P(FrameStreamKeys, FreezeAndLiveSwitchTheKeys) {
    const KeysCase& c = GetParam();
    StreamRig rig(c.sim);
    rig.start(c.view);
    ASSERT_TRUE(rig.wait_frames(2, WAIT_MS));
    // At full speed Capture comes on after the first whole frame: that must be behind us.
    if (rig.link->is_high_speed.load() == 0) {
        ASSERT_TRUE(wait_until([&] { return rig.host.capture_enabled.load(); }, WAIT_MS));
    }
    rig.log.clear();
    rig.stream->toggle_live();
    const auto freeze = rig.log.entries();
    ASSERT_GE(freeze.size(), c.freeze_keys.size());
    EXPECT_EQ(std::vector<std::string>(freeze.begin(), freeze.begin() + static_cast<std::ptrdiff_t>(
                                                                            c.freeze_keys.size())),
              c.freeze_keys);
    ASSERT_TRUE(wait_until([&] { return rig.context.freeze_view_started.load(); }, WAIT_MS));
    // Let the frozen-picture thread switch its keys first.
    ASSERT_TRUE(wait_until([&] { return rig.host.save_print_enabled.load(); }, WAIT_MS));
    rig.log.clear();
    EXPECT_TRUE(rig.stream->toggle_live());
    // At once, or as soon as the frozen picture has let go of its grab.
    ASSERT_TRUE(
        wait_until([&] { return rig.log.entries().size() >= c.live_keys.size(); }, WAIT_MS));
    const auto live = rig.log.entries();
    EXPECT_EQ(std::vector<std::string>(
                  live.begin(), live.begin() + static_cast<std::ptrdiff_t>(c.live_keys.size())),
              c.live_keys);
    EXPECT_TRUE(rig.context.live.load());
    EXPECT_FALSE(rig.context.frozen.load());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FrameStreamKeys,
    testing::Values(KeysCase{"high_half",
                             "speed=high,throughput=unlimited",
                             link::VIEW_HALF,
                             {"capture off", "camera keys off"},
                             {"save/print off", "capture on", "camera keys on"}},
                    KeysCase{"high_full",
                             "speed=high,throughput=unlimited",
                             link::VIEW_FULL,
                             {"capture off", "camera keys off", "full keys off"},
                             {"save/print off", "capture on", "full keys on", "camera keys on"}},
                    // At full speed Capture waits for the first whole frame.
                    KeysCase{"full_quarter",
                             "speed=full,throughput=unlimited",
                             link::VIEW_QUARTER,
                             {"capture off", "camera keys off"},
                             {"save/print off", "capture on", "camera keys on", "capture off"}}),
    CaseName{});

// --- Failures ---------------------------------------------------------------------------------

struct UnplugCase {
    friend void PrintTo(const UnplugCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string sim;
    link::ViewMode view;
    std::string caption;
};

class FrameStreamUnplug : public testing::TestWithParam<UnplugCase> {};

// One box, the stream's: the failed poll of the frame (AHL00004 of the command channel) is the
// stream's to tell, not a box of its own before the stream's.
TEST_P(FrameStreamUnplug, ReportsTheBulkFailureAloneAndAsksToClose) {
    const UnplugCase& c = GetParam();
    StreamRig rig(c.sim);
    rig.start(c.view);
    ASSERT_TRUE(rig.wait_frames(2, WAIT_MS));
    const std::uint64_t unplugged_at = platform::now_ms();
    rig.kit->sim().unplug_now();
    ASSERT_TRUE(rig.messages.wait_for_close(WAIT_MS));
    // Within the 5 s of the watchdog, however the read failed.
    EXPECT_LE(platform::now_ms() - unplugged_at, link::BULK_READ_WATCHDOG_MS);
    rig.stream->shutdown();
    rig.link->wait_workers();  // every report there is to come has come
    EXPECT_EQ(rig.messages.captions(), std::vector<std::string>{c.caption});
    EXPECT_EQ(rig.messages.close_requests(), 1);
    EXPECT_TRUE(rig.context.link_error.load());
    EXPECT_FALSE(rig.context.live.load());
    EXPECT_FALSE(rig.link->is_device_open());
    for (const auto& m : rig.messages.messages()) {
        EXPECT_EQ(m.text, std::string(link::LINK_LOST_TEXT));
        EXPECT_EQ(m.icon, link::MessageIcon::WARNING);
    }
}

// Unplugged while a still is shown: the frozen picture's poll fails once, that one failure is
// told once, and the picture polls the failed link no more however long it stays.
class FrameStreamFrozenUnplug : public testing::TestWithParam<FrozenPath> {};

TEST_P(FrameStreamFrozenUnplug, ShowsOneBoxAndStopsPolling) {
    const FrozenPath& c = GetParam();
    StreamRig rig(c.sim);
    rig.start(link::VIEW_QUARTER);
    ASSERT_TRUE(rig.wait_frames(3, WAIT_MS));
    ASSERT_NE(rig.freeze(c.painter), nullptr);
    rig.kit->sim().unplug_now();
    ASSERT_TRUE(rig.messages.wait_for_close(WAIT_MS));
    // Every round of the frozen picture paints it once and would poll once.
    ASSERT_TRUE(rig.wait_frames(5, WAIT_MS));
    EXPECT_TRUE(rig.link->has_failed());
    rig.stream->shutdown();
    rig.link->wait_workers();
    // The poll's caption: the camera was gone before it (AHL00004) or went during it (AEP00004).
    const auto captions = rig.messages.captions();
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_TRUE(captions[0] == link::CAPTION_AHL00004 || captions[0] == link::CAPTION_AEP00004)
        << captions[0];
    EXPECT_EQ(rig.messages.close_requests(), 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameStreamFrozenUnplug, testing::ValuesIn(FROZEN_PATHS),
                         CaseName{});

// The grab's frame-size command fails: the still is not read, and the one box is the grab's.
TEST(FrameStreamGrab, AFailedFrameSizeCommandIsTheGrabsOneBox) {
    StreamRig rig("speed=high,throughput=unlimited");
    rig.settings.always_full.store(true);  // the still would be a full frame, the stream's half
    rig.start(link::VIEW_HALF);
    ASSERT_TRUE(rig.wait_frames(3, WAIT_MS));
    rig.kit->fail_next_frame_size();  // the next one is the grab's
    rig.stream->toggle_live();
    ASSERT_TRUE(rig.messages.wait_for_close(WAIT_MS));
    rig.stream->shutdown();
    rig.link->wait_workers();
    const auto lengths = rig.kit->lengths();
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(lengths.back(), link::FRAME_HALF.bytes) << "no still was read";
    EXPECT_EQ(rig.messages.captions(),
              std::vector<std::string>{std::string(link::CAPTION_AHL00005)});
    EXPECT_EQ(rig.messages.close_requests(), 1);
    for (FramePainter p : rig.painters.painters()) EXPECT_NE(p, FramePainter::FROZEN_HIGH_SPEED);
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameStreamUnplug,
                         testing::Values(UnplugCase{"high_speed", "speed=high", link::VIEW_HALF,
                                                    std::string(link::CAPTION_ABK00005)},
                                         UnplugCase{"full_speed", "speed=full,throughput=unlimited",
                                                    link::VIEW_QUARTER,
                                                    std::string(link::CAPTION_ABK00006)}),
                         CaseName{});

TEST(FrameStreamStall, TheStalledReadIsCancelledOnTheFrameEndpoint) {
    TimeDivisor fast(2);  // the 5 s watchdog in 2.5 s, still 2.5 s before the kit's time-out
    StreamRig rig("speed=high,throughput=unlimited,stall_after_frames=6");
    rig.start(link::VIEW_QUARTER);
    ASSERT_TRUE(rig.messages.wait_for_close(WAIT_MS));
    const auto captions = rig.messages.captions();
    EXPECT_NE(std::find(captions.begin(), captions.end(), std::string(link::CAPTION_ABK00005)),
              captions.end());
    EXPECT_GE(rig.kit->aborts(link::FRAME_ENDPOINT_ENTRY), 1);
    EXPECT_EQ(rig.kit->aborts(1), 0);
    EXPECT_TRUE(wait_until([&] { return rig.kit->in_flight() == 0; }, WAIT_MS));
    rig.stream->shutdown();
    EXPECT_EQ(rig.kit->returned(), rig.kit->reads());
    // Given up by the watchdog: the reader waited the whole 5 s for the read it then cancelled
    // (the read began after the one before it came back, so the gap is at least the wait).
    EXPECT_GE(rig.kit->first_abort_gap_ms(), link::BULK_READ_WATCHDOG_MS);
    // The cancel on the frame endpoint ended it, not the kit's own 10 s time-out (cancelling the
    // wrong endpoint leaves the read running till then).
    EXPECT_EQ(rig.kit->sim().timed_out_transfers(), 0u);
}

TEST(FrameStreamStall, AReadThatOutlivesItsWatchdogWritesIntoLiveMemoryOnly) {
    TimeDivisor fast(10);
    StreamRig rig("speed=high,throughput=unlimited");
    rig.kit->make_late_writer(7);
    rig.start(link::VIEW_HALF);
    ASSERT_TRUE(rig.messages.wait_for_close(WAIT_MS));
    // Let the stream end completely: readers, renderers, their buffers.
    ASSERT_TRUE(wait_until(
        [&] {
            using link::StreamThread;
            for (StreamThread role : {StreamThread::CONTROLLER, StreamThread::PARTNER,
                                      StreamThread::RENDER_A, StreamThread::RENDER_B}) {
                if (rig.stream->threads_running(role) != 0) return false;
            }
            return true;
        },
        WAIT_MS));
    const auto published = rig.sink.published();
    // Now the transfer comes back and writes its whole buffer (AddressSanitizer watches).
    rig.kit->let_late_writer_finish();
    ASSERT_TRUE(wait_until([&] { return rig.kit->late_writer_done(); }, WAIT_MS));
    rig.stream->shutdown();
    EXPECT_EQ(rig.sink.published(), published) << "a failed read must never be painted";
    EXPECT_GE(rig.kit->aborts(link::FRAME_ENDPOINT_ENTRY), 1);
}

struct NotOpenCase {
    friend void PrintTo(const NotOpenCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string sim;
    std::string caption;
};

class FrameStreamNotOpen : public testing::TestWithParam<NotOpenCase> {};

TEST_P(FrameStreamNotOpen, ReportsAndShowsNoPicture) {
    const NotOpenCase& c = GetParam();
    StreamRig rig(c.sim);
    ASSERT_TRUE(rig.link->open_device());
    rig.link->detect_bus_speed();
    rig.link->drop_device();
    rig.stream->start_stream();
    ASSERT_TRUE(wait_until(
        [&] {
            const auto captions = rig.messages.captions();
            return std::find(captions.begin(), captions.end(), c.caption) != captions.end();
        },
        WAIT_MS));
    rig.stream->shutdown();
    EXPECT_EQ(rig.sink.published(), 0u);
    EXPECT_EQ(rig.kit->reads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FrameStreamNotOpen,
    testing::Values(NotOpenCase{"high_speed", "speed=high", std::string(link::CAPTION_AHL00005)},
                    NotOpenCase{"full_speed", "speed=full", std::string(link::CAPTION_AHL00006)}),
    CaseName{});

// --- The end of the program -------------------------------------------------------------------

struct ClosingCase {
    friend void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    std::string sim;
    bool frozen;
};

class FrameStreamClosing : public testing::TestWithParam<ClosingCase> {};

TEST_P(FrameStreamClosing, TheLastThreadToEndSetsStreamStopped) {
    const ClosingCase& c = GetParam();
    StreamRig rig(c.sim);
    rig.start(link::VIEW_QUARTER);
    ASSERT_TRUE(rig.wait_frames(3, WAIT_MS));
    if (c.frozen) {
        rig.stream->toggle_live();
        ASSERT_TRUE(wait_until([&] { return rig.host.save_print_enabled.load(); }, WAIT_MS));
    }
    // What the main window does at exit, then it waits for the stream.
    rig.context.closing.store(true);
    rig.context.live.store(false);
    rig.context.frozen.store(false);
    EXPECT_TRUE(rig.context.stream_stopped.wait_for(WAIT_MS));
    rig.stream->shutdown();
    EXPECT_EQ(rig.kit->in_flight(), 0);
    // No stream starts any more.
    rig.stream->start_live();
    EXPECT_FALSE(rig.context.live.load());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FrameStreamClosing,
    testing::Values(ClosingCase{"high_live", "speed=high,throughput=unlimited", false},
                    ClosingCase{"high_frozen", "speed=high,throughput=unlimited", true},
                    ClosingCase{"full_live", "speed=full,throughput=unlimited", false},
                    ClosingCase{"full_frozen", "speed=full,throughput=unlimited", true}),
    CaseName{});

// Stopping a stream at any moment ends every one of its threads: none is left waiting for an
// event that nobody will set any more, so shutdown never hangs.
TEST(FrameStreamEnd, RepeatedFreezesEndEveryThread) {
    StreamRig rig("speed=high,throughput=unlimited");
    rig.start(link::VIEW_QUARTER);
    for (int cycle = 0; cycle < 12; ++cycle) {
        ASSERT_TRUE(rig.wait_frames(static_cast<std::uint64_t>(1 + cycle % 3), WAIT_MS)) << cycle;
        rig.stream->toggle_live();
        ASSERT_TRUE(wait_until([&] { return rig.host.save_print_enabled.load(); }, WAIT_MS))
            << cycle;
        rig.stream->toggle_live();
    }
    ASSERT_TRUE(rig.wait_frames(2, WAIT_MS));
    shutdown_within(rig, 2 * WAIT_MS);
}

TEST(FrameStreamEnd, RepeatedViewChangesEndEveryThread) {
    StreamRig rig("speed=high,throughput=unlimited");
    rig.start(link::VIEW_HALF);
    for (int cycle = 0; cycle < 12; ++cycle) {
        const link::ViewMode to = cycle % 2 == 0 ? link::VIEW_QUARTER : link::VIEW_HALF;
        ASSERT_TRUE(rig.wait_frames(static_cast<std::uint64_t>(1 + cycle % 3), WAIT_MS)) << cycle;
        ASSERT_TRUE(rig.stream->request_view_change(to));
        ASSERT_NE(
            rig.wait_frame([&](const render::ComposedFrame& f) { return f.info.view_mode == to; },
                           WAIT_MS),
            nullptr)
            << cycle;
    }
    shutdown_within(rig, 2 * WAIT_MS);
}

TEST(FrameStreamEnd, ShutdownAtAnyMomentEndsEveryThread) {
#if QVX_ADDRESS_SANITIZER || QVX_THREAD_SANITIZER
    constexpr int ROUNDS = 5;  // full frames are slow there; the plain build runs them all
#else
    constexpr int ROUNDS = 12;
#endif
    // Shutdown wakes the waiting reader at once, while the other may be in the middle of its
    // read and a renderer may still hold an unpainted frame: every such moment must end cleanly.
    for (int round = 0; round < ROUNDS; ++round) {
        StreamRig rig("speed=high,throughput=unlimited");
        // Render A painting slower than frames come (its per-frame mini-bar call in the screen
        // view is made slow), so that a stop often finds one renderer with a frame and the
        // other without.
        rig.host.mini_bar_delay_us.store(1500);
        rig.view.panel_chosen.store(false);
        rig.start(link::VIEW_SCREEN);
        ASSERT_TRUE(rig.wait_frames(2, WAIT_MS)) << round;
        std::this_thread::sleep_for(std::chrono::microseconds(250 * (round % 8)));
        shutdown_within(rig, 2 * WAIT_MS);
    }
}

TEST(FrameStreamSafeMode, PausesAfterEveryRead) {
    // 75 ms per read: a dozen frames take close to a second of system time.
    TimeDivisor fast(10);
    StreamRig rig("speed=high,throughput=unlimited");
    rig.settings.safe_mode.store(true);
    rig.start(link::VIEW_QUARTER);
    ASSERT_TRUE(rig.wait_frames(1, WAIT_MS));
    const std::uint64_t start = platform::now_ms();
    ASSERT_TRUE(rig.wait_frames(12, WAIT_MS));
    const std::uint64_t took = platform::now_ms() - start;
    rig.stream->shutdown();
    EXPECT_GE(took, 11u * link::FrameStream::SAFE_MODE_PAUSE_MS);
}

}  // namespace
}  // namespace qvx::test
