#pragma once

// The pair counting of the vector versions (convert_kernels.h), all but its vector part.
// A version works out the pair indices of a step and either stores them into the slot that
// ParkedPairSteps hands it and parks them, or, when the step is one pair throughout, adds that
// pair at once. The increments of a parked step are made two steps later, while the conversion
// of the steps after it runs, and by then the slot has long been written: reading indices
// straight back from the store just made (or extracting them from the vector) makes each
// increment wait for the vector unit, and the two stop overlapping.
//
// Internal to pipeline/. Nothing here sees a vector type, so it is baseline code that the
// versions' step loops inline whatever their target.

#include <cstddef>
#include <cstdint>

#define QVX_COUNTING_INLINE __attribute__((always_inline)) inline

namespace qvx::pipeline::detail {

// The steps of a frame, STEP_GROUPS pair indices of type Index each, parked in a ring and
// counted into the pair table two steps later. The step loops count with a copy of their own
// (see VectorConverters), so that the step number and the ring's and table's addresses stay in
// registers: a counter store may alias any 32-bit member, and the compiler would reload them
// after every increment, chaining each step to the one before.
template <typename Index, std::size_t STEP_GROUPS>
class ParkedPairSteps {
  public:
    static constexpr std::size_t RING = 4;  // slots; a slot is counted RING / 2 steps later
    struct alignas(64) Ring {
        Index slot[RING][STEP_GROUPS];
    };

    // `table`: PAIR_TABLE_SIZE counters, index first luma + 256 * second luma.
    ParkedPairSteps(std::uint32_t* table, Ring& ring) : table_(table), ring_(ring.slot) {}

    // Where the indices of the current step go, aligned for the widest store.
    QVX_COUNTING_INLINE Index* slot() { return ring_[step_ % RING]; }
    // The current step's indices are in its slot, to be counted later.
    QVX_COUNTING_INLINE void park() { parked_ |= 1u << (step_ % RING); }
    // The current step is pair `index` throughout (black or blown-out areas, flat paper): its
    // increments of one counter would each wait for the one before.
    QVX_COUNTING_INLINE void add_step(Index index) { table_[index] += STEP_GROUPS; }
    // Ends the current step and counts the one parked RING / 2 steps before it.
    QVX_COUNTING_INLINE void next() {
        ++step_;
        if (step_ > RING / 2) count((step_ - 1 - RING / 2) % RING);
    }
    // Counts the slots still parked. Called by the driver, out of line.
    void finish() {
        for (std::size_t back = step_ < RING / 2 ? step_ : RING / 2; back > 0; --back) {
            count((step_ - back) % RING);
        }
    }

  private:
    QVX_COUNTING_INLINE void count(std::size_t at) {
        if ((parked_ & (1u << at)) == 0) return;
        parked_ &= ~(1u << at);
        const Index* slot = ring_[at];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < STEP_GROUPS; ++i) ++table_[slot[i]];
    }

    std::uint32_t* table_;
    Index (*ring_)[STEP_GROUPS];
    std::size_t step_ = 0;
    unsigned parked_ = 0;  // bit s: slot s holds a step of several pairs, still to count
};

}  // namespace qvx::pipeline::detail
