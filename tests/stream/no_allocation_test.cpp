// The high-speed live path allocates nothing per frame once it runs. This executable replaces the
// global allocation functions to count every allocation made on a stream thread (readers,
// bulk-read workers, render threads, panel refresh), leaving out the command channel's own
// calls, which are not the stream's.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include "pipeline/effect_settings.h"
#include "platform/sanitizer_build.h"
#include "stream/stream_test_support.h"
#include "support/case_name.h"

namespace {

// Counts heap allocations by sending the replaced operator new forms through two helpers that call
// note_allocation before taking memory. The counters move only while g_counting is set, so a test
// zeroes them, raises the flag around the window it measures, and reads them after lowering it.
// The parameterised test lets a stream warm up first, then expects the stream counter to stay at
// zero over the counted frames.
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_stream_allocations{0};
std::atomic<std::uint64_t> g_all_allocations{0};

// Runs inside operator new, so nothing here may allocate, or it would call itself without end.
// Relaxed order is enough for plain tallies that publish no other data.
void note_allocation() {
    if (!g_counting.load(std::memory_order_relaxed)) return;
    g_all_allocations.fetch_add(1, std::memory_order_relaxed);
    // A thread marked NONE, or one inside a command exchange, adds to the overall total only.
    if (qvx::link::current_stream_thread() != qvx::link::StreamThread::NONE &&
        !qvx::link::in_command_exchange()) {
        g_stream_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

void* allocate(std::size_t n) {
    note_allocation();
    // malloc(0) may return null, which the next line would take for exhausted memory, so an empty
    // request asks for one byte.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocate_aligned(std::size_t n, std::align_val_t align) {
    note_allocation();
    const std::size_t a = static_cast<std::size_t>(align);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64
    // become 163 / 64 * 64 = 128, and 0 bytes become 64.
    void* p = std::aligned_alloc(a, ((n == 0 ? 1 : n) + a - 1) / a * a);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    // The shared helper reports failure by throwing; this noexcept form must turn that into null.
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t n, std::align_val_t a) {
    return allocate_aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return allocate_aligned(n, a);
}
// Every delete form can use free, since it releases memory from both malloc and aligned_alloc.
// Releases are not counted.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace qvx::test {
namespace {

// Shows that the replacements are in effect; without this, a zero in the stream test could just
// mean that nothing was being counted.
TEST(AllocationCounter, SeesAnAllocation) {
    g_all_allocations.store(0);
    g_counting.store(true);
    auto probe = std::make_unique<int>(7);
    g_counting.store(false);
    EXPECT_EQ(*probe, 7);
    EXPECT_GE(g_all_allocations.load(), 1u);
}

// The sanitizer builds run many times slower; the property does not depend on the count.
#if QVX_ADDRESS_SANITIZER || QVX_THREAD_SANITIZER
constexpr std::uint64_t SCALE_DOWN = 8;
#else
// Divides the warm-up and the counted frames alike: 1 keeps 40 and 400, while 8 gives 5 and 50.
constexpr std::uint64_t SCALE_DOWN = 1;
#endif

struct SteadyCase {
    // googletest finds this by argument-dependent lookup and prints the case's name as its
    // parameter value.
    friend void PrintTo(const SteadyCase& c, std::ostream* os) { *os << c.name; }
    std::string name;
    link::ViewMode view;
    std::uint8_t mode;
    bool zoom_shown;
    std::uint64_t frames;  // counted, after the start
};

class NoAllocationPerFrame : public testing::TestWithParam<SteadyCase> {};

TEST_P(NoAllocationPerFrame, OverAFewHundredHighSpeedFrames) {
    const SteadyCase& c = GetParam();
    StreamRig rig("speed=high,throughput=unlimited");
    // Set before the start, so the warm-up already runs with the settings that the counted frames
    // use.
    rig.effects.mode.store(c.mode);
    rig.context.zoom_shown.store(c.zoom_shown);
    rig.view.minibar_shown.store(true);
    rig.view.panel_chosen.store(false);
    rig.start(c.view);
    // Past the start: buffers, bitmaps and the sink's slots are made by now.
    ASSERT_TRUE(rig.wait_frames(std::max<std::uint64_t>(40 / SCALE_DOWN, 4), 20'000));

    // Zeroed while counting is still off, so the count starts clean when the flag goes up.
    g_stream_allocations.store(0);
    g_all_allocations.store(0);
    const std::uint64_t first = rig.sink.published();
    g_counting.store(true);
    // The result is kept and asserted only after counting has stopped and the stream is shut down,
    // because ASSERT_TRUE returns from the test at once.
    const bool ran = rig.wait_frames(c.frames / SCALE_DOWN, 60'000);
    g_counting.store(false);
    const std::uint64_t frames = rig.sink.published() - first;
    rig.stream->shutdown();
    ASSERT_TRUE(ran);

    RecordProperty("frames", std::to_string(frames));
    // The total over all threads is only recorded, as threads outside the stream may allocate.
    RecordProperty("allocations_all_threads", std::to_string(g_all_allocations.load()));
    EXPECT_EQ(g_stream_allocations.load(), 0u)
        << "allocations on the stream's threads over " << frames << " frames";
    EXPECT_TRUE(rig.messages.messages().empty());
}

// Even divided by 8, the shortest case still asks for 160 / 8 = 20 frames.
INSTANTIATE_TEST_SUITE_P(
    Paths, NoAllocationPerFrame,
    testing::Values(
        SteadyCase{"half_normal", link::VIEW_HALF, pipeline::EFFECT_NORMAL, false, 400},
        SteadyCase{"quarter_negative_zoom_text", link::VIEW_QUARTER, pipeline::EFFECT_NEGATIVE,
                   true, 400},
        SteadyCase{"half_bw_histogram", link::VIEW_HALF, pipeline::EFFECT_BW_HISTOGRAM, false, 300},
        SteadyCase{"quarter_binarize", link::VIEW_QUARTER, pipeline::EFFECT_BINARIZE, false, 400},
        // Full-size frames, the mini bar's per-frame call and the graph.
        SteadyCase{"screen_normal_histogram_zoom_text", link::VIEW_SCREEN,
                   pipeline::EFFECT_NORMAL_HISTOGRAM, true, 160}),
    CaseName{});

}  // namespace
}  // namespace qvx::test
