/*
 * Tracks each request through two stages. add() puts it in waiting_, begin_completion() moves the
 * front one to completing_, and finish() ends it and hands back the unlinks collected in between.
 * unlink() looks in both lists to tell which stage a request is in, while reserved_ follows
 * waiting_ alone.
 */
#include "sim/usbip/pending_table.h"

#include <algorithm>

namespace qvx::usbip {

bool PendingTable::add(const PendingRead& read) {
    if (contains(read.seqnum)) return false;
    waiting_.push_back(read);
    reserved_ += read.reserved;
    return true;
}

// The caller may edit the entry in place, but must leave `reserved` as it was added: the same
// amount is later subtracted from reserved_.
PendingRead* PendingTable::oldest() {
    return waiting_.empty() ? nullptr : &waiting_.front();
}

std::optional<PendingRead> PendingTable::begin_completion() {
    if (waiting_.empty()) return std::nullopt;
    PendingRead read = waiting_.front();
    waiting_.pop_front();
    reserved_ -= read.reserved;
    completing_.push_back({read.seqnum, {}});
    return read;
}

std::vector<std::uint32_t> PendingTable::finish(std::uint32_t seqnum) {
    const auto it = std::find_if(completing_.begin(), completing_.end(),
                                 [&](const Completion& c) { return c.seqnum == seqnum; });
    // Also the case after clear() has emptied the table during a completion.
    if (it == completing_.end()) return {};
    // Taken out before erase(), which destroys the entry.
    std::vector<std::uint32_t> unlinks = std::move(it->unlinks);
    completing_.erase(it);
    return unlinks;
}

UnlinkOutcome PendingTable::unlink(std::uint32_t seqnum, std::uint32_t unlink_seqnum) {
    const auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                                      [&](const PendingRead& r) { return r.seqnum == seqnum; });
    if (waiting != waiting_.end()) {
        reserved_ -= waiting->reserved;
        waiting_.erase(waiting);
        return UnlinkOutcome::REMOVED;
    }
    const auto completing = std::find_if(completing_.begin(), completing_.end(),
                                         [&](const Completion& c) { return c.seqnum == seqnum; });
    if (completing != completing_.end()) {
        // The request stays in completion, so several unlinks for it can gather here in order of
        // arrival.
        completing->unlinks.push_back(unlink_seqnum);
        return UnlinkOutcome::AFTER_REPLY;
    }
    return UnlinkOutcome::UNKNOWN;
}

std::vector<std::uint32_t> PendingTable::clear() {
    std::vector<std::uint32_t> dropped;
    for (const auto& r : waiting_) dropped.push_back(r.seqnum);
    waiting_.clear();
    completing_.clear();
    reserved_ = 0;
    return dropped;
}

bool PendingTable::contains(std::uint32_t seqnum) const {
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const PendingRead& r) { return r.seqnum == seqnum; }) ||
           std::any_of(completing_.begin(), completing_.end(),
                       [&](const Completion& c) { return c.seqnum == seqnum; });
}

}  // namespace qvx::usbip
