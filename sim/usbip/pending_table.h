#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

// The bulk IN requests of one connection that have no reply yet. The host's time-outs and
// aborts cancel a pending request with USBIP_CMD_UNLINK, and the reply to that depends on where
// the request is:
//  - still waiting (no data taken for it): it is removed and the unlink is answered at once
//    with -ECONNRESET; no USBIP_RET_SUBMIT will ever follow for it;
//  - being completed (its data is being taken and its reply built): the unlink must be answered
//    with status 0 *after* that USBIP_RET_SUBMIT, because vhci-hcd gives the URB back on the
//    first of the two it sees and treats a reply for an unknown URB as a broken connection;
//  - unknown (already answered): status 0 at once.
//
// Not thread-safe: the connection guards it with its own lock, the same one under which it
// queues replies, so that the order above reaches the wire.
namespace qvx::usbip {

struct PendingRead {
    std::uint32_t seqnum = 0;
    std::uint32_t length = 0;
    std::uint32_t transfer_flags = 0;
    // Set when the camera has planned the request (once, when it first became the oldest).
    bool planned = false;
    bool held = false;  // the camera holds it: no data until it is unlinked
    std::chrono::steady_clock::time_point due{};
    // Reply bytes the connection sets aside for it while it waits (its header and its data).
    std::size_t reserved = 0;
};

enum class UnlinkOutcome : std::uint8_t {
    REMOVED,      // answer -ECONNRESET now
    AFTER_REPLY,  // answer 0 once the request's reply has been queued (finish() returns it)
    UNKNOWN,      // answer 0 now
};

class PendingTable {
  public:
    // Queues a new request behind the others. A seqnum already in the table is refused (false).
    bool add(const PendingRead& read);
    // The oldest waiting request, if any; valid until the next change of the table.
    PendingRead* oldest();
    // Moves the oldest waiting request into completion and returns it.
    std::optional<PendingRead> begin_completion();
    // The request's reply has been queued: returns the seqnums of the unlink commands that
    // arrived meanwhile, to be answered with status 0 now, in order.
    std::vector<std::uint32_t> finish(std::uint32_t seqnum);
    // An unlink command `unlink_seqnum` for request `seqnum`.
    UnlinkOutcome unlink(std::uint32_t seqnum, std::uint32_t unlink_seqnum);
    // Drops everything (the connection ends): the seqnums of the requests that were waiting.
    std::vector<std::uint32_t> clear();

    std::size_t waiting() const { return waiting_.size(); }
    // The sum of `reserved` over the waiting requests.
    std::size_t reserved_bytes() const { return reserved_; }
    std::size_t completing() const { return completing_.size(); }
    bool contains(std::uint32_t seqnum) const;

  private:
    struct Completion {
        std::uint32_t seqnum = 0;
        std::vector<std::uint32_t> unlinks;
    };

    std::deque<PendingRead> waiting_;
    std::vector<Completion> completing_;
    std::size_t reserved_ = 0;
};

}  // namespace qvx::usbip
