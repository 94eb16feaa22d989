/*
 * Answers control transfers from a queue of prepared rows and logs what was asked. control_in()
 * notes the request, then takes the front row, or else asks the responder, or else succeeds with a
 * zero reply. Bulk reads fail and abort() does nothing, so only the control side can be exercised.
 * mutex_ guards the script, the responder and the log, while the open flag and the counters are
 * atomics, so a test can steer the kit while other threads use it.
 */
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "link/usb_kit.h"

namespace qvx::test {

// A UsbKit that plays a script of control replies, one row per exchange, for tests of the link's
// own logic (byte order, failure paths, odd descriptors). Whole-system behaviour is tested on the
// simulated camera instead.
class ScriptedKit : public link::UsbKit {
  public:
    struct Row {
        bool ok = true;
        std::array<std::uint8_t, 4> reply{};
        // Runs inside the transfer, before it returns (e.g. to block until released).
        std::function<void()> during;
    };
    struct Request {
        std::uint8_t request;
        std::uint16_t value;
        std::uint16_t index;
    };

    explicit ScriptedKit(std::vector<link::EndpointInfo> endpoints = default_endpoints(512))
        : endpoints_(std::move(endpoints)) {}

    // The top bit of a USB endpoint address gives the direction: 0x02 is endpoint 2 towards the
    // device, 0x86 is endpoint 6 towards the host.
    static std::vector<link::EndpointInfo> default_endpoints(std::uint16_t packet) {
        return {{0x00, link::EndpointType::CONTROL, 64},
                {0x02, link::EndpointType::BULK, packet},
                {0x86, link::EndpointType::BULK, packet}};
    }

    void push(Row row) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(row));
    }
    void set_open(bool open) { open_.store(open); }
    // Answers every exchange that the script does not cover.
    void set_responder(std::function<std::uint32_t(std::uint16_t value, std::uint16_t index)> f) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(f);
    }
    // Most significant byte first: 698 is 0x000002BA and becomes {0x00, 0x00, 0x02, 0xBA}.
    static std::array<std::uint8_t, 4> big_endian(std::uint32_t v) {
        return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int max_concurrent_control() const { return max_concurrent_.load(); }

    bool open() override { return open_.load(); }
    bool is_open() const override { return open_.load(); }
    int endpoint_count() const override { return static_cast<int>(endpoints_.size()); }
    std::vector<link::EndpointInfo> endpoints() const override { return endpoints_; }
    bool control_in(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                    std::array<std::uint8_t, 4>& reply) override {
        const int now = ++concurrent_;
        // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends
        // once this call's count is stored or another thread has stored one at least as high.
        for (int seen = max_concurrent_.load();
             now > seen && !max_concurrent_.compare_exchange_weak(seen, now);) {
        }
        Row row;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({request, value, index});
            if (!script_.empty()) {
                row = std::move(script_.front());
                script_.pop_front();
            } else if (responder_) {
                row.reply = big_endian(responder_(value, index));
            }
        }
        // Runs after the lock is released, so a hook that blocks does not stop another thread from
        // calling push() or requests().
        if (row.during) row.during();
        // Stretches the transfer so that overlapping callers are likely to meet here and show up
        // in max_concurrent_.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --concurrent_;
        if (row.ok) reply = row.reply;
        return row.ok;
    }
    bool bulk_in(std::span<std::uint8_t>) override { return false; }
    void abort(int) override {}
    std::string open_error() const override { return open_.load() ? "" : "scripted: no camera"; }

  private:
    std::vector<link::EndpointInfo> endpoints_;
    std::atomic<bool> open_{true};
    std::atomic<int> concurrent_{0};
    std::atomic<int> max_concurrent_{0};
    mutable std::mutex mutex_;
    std::deque<Row> script_;
    std::function<std::uint32_t(std::uint16_t, std::uint16_t)> responder_;
    std::vector<Request> requests_;
};

}  // namespace qvx::test
