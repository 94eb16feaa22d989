#pragma once

// The pair countings of the vector versions (convert_kernels.h), all but their vector part.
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

#include "pipeline/convert_kernels.h"

#define QVX_COUNTING_INLINE __attribute__((always_inline)) inline

namespace qvx::pipeline::detail {

// One 32-bit counter per (first luma, second luma): the pair table.
struct PairCounters {
    std::uint32_t* table;

    QVX_COUNTING_INLINE void add_one(std::uint32_t index) { ++table[index]; }
    // A step of one pair (black or blown-out areas, flat paper): its increments of one counter
    // would each wait for the one before.
    QVX_COUNTING_INLINE void add_step(std::uint32_t index, std::uint32_t groups) {
        table[index] += groups;
    }
    void finish() {}
};

// One byte-wide cell per unordered pair, with the carries of SpreadPairCells. Consecutive steps
// of one pair are added up first and reach their cell as one run.
class SpreadPairCounters {
  public:
    explicit SpreadPairCounters(SpreadPairCells& pairs) : pairs_(&pairs), cells_(pairs.cells) {}

    QVX_COUNTING_INLINE void add_one(std::uint32_t index) {
        if (++cells_[index] == 0) [[unlikely]]
            pairs_->carry(index, 1);
    }
    QVX_COUNTING_INLINE void add_step(std::uint32_t index, std::uint32_t groups) {
        if (index != run_index_) end_run(index);
        run_count_ += groups;
    }
    void finish() { end_run(0); }

  private:
    void end_run(std::uint32_t next) {
        pairs_->add(run_index_, run_count_);
        run_index_ = next;
        run_count_ = 0;
    }

    SpreadPairCells* pairs_;
    std::uint8_t* cells_;  // pairs_->cells
    std::uint32_t run_index_ = 0;
    std::uint32_t run_count_ = 0;
};

// The steps of a frame, STEP_GROUPS pair indices of type Index each, parked in a ring and handed
// to Counters two steps later. The step loops count with a copy of their own (see
// VectorConverters), so that the step number, the ring and the cells' address stay in
// registers: a counter store may alias any member of the same type (and a byte store any
// member at all), and the compiler would reload them after every increment, chaining each step
// to the one before.
template <typename Index, std::size_t STEP_GROUPS, typename Counters>
class ParkedPairSteps {
  public:
    static constexpr std::size_t RING = 4;  // slots; a slot is counted RING / 2 steps later
    struct alignas(64) Ring {
        Index slot[RING][STEP_GROUPS];
    };

    ParkedPairSteps(Counters counters, Ring& ring) : counters_(counters), ring_(ring.slot) {}

    // Where the indices of the current step go, aligned for the widest store.
    QVX_COUNTING_INLINE Index* slot() { return ring_[step_ % RING]; }
    // The current step's indices are in its slot, to be counted later.
    QVX_COUNTING_INLINE void park() { parked_ |= 1u << (step_ % RING); }
    // The current step is `index` throughout.
    QVX_COUNTING_INLINE void add_step(Index index) { counters_.add_step(index, STEP_GROUPS); }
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
        counters_.finish();
    }

  private:
    QVX_COUNTING_INLINE void count(std::size_t at) {
        if ((parked_ & (1u << at)) == 0) return;
        parked_ &= ~(1u << at);
        const Index* slot = ring_[at];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < STEP_GROUPS; ++i) counters_.add_one(slot[i]);
    }

    Counters counters_;
    Index (*ring_)[STEP_GROUPS];
    std::size_t step_ = 0;
    unsigned parked_ = 0;  // bit s: slot s holds a step of several pairs, still to count
};

}  // namespace qvx::pipeline::detail
