/*
 * Counts the checked calls of each step and answers them with the planned result, under one mutex
 * that guards both maps.
 */
#include "recorder/fault_plan.h"

namespace qvx::recorder::media {

void FaultPlan::fail(Step step, std::uint32_t after_calls, Result result, std::uint32_t times) {
    std::lock_guard lock(mutex_);
    faults_[step] = Fault{after_calls, result, times};
}

Result FaultPlan::check(Step step) const {
    std::lock_guard lock(mutex_);
    const std::uint32_t call = ++calls_[step];
    const auto it = faults_.find(step);
    if (it == faults_.end() || call <= it->second.after_calls) return MEDIA_OK;
    // With after_calls 2 and times 3, calls 3 to 5 fail and call 6 succeeds. Subtracting cannot
    // wrap here, while after_calls + times could.
    if (call - it->second.after_calls > it->second.times) return MEDIA_OK;
    return it->second.result;
}

std::uint32_t FaultPlan::calls(Step step) const {
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(step);
    return it == calls_.end() ? 0 : it->second;
}

Result injected(const FaultPlan* plan, Step step) {
    return plan ? plan->check(step) : MEDIA_OK;
}

}  // namespace qvx::recorder::media
