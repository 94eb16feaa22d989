/*
 * Keeps one process-wide log of the calls made to DSM_Entry and lets a test read it, wait on it
 * and clear it. DSM_Entry appends a record under the mutex, wakes the waiters, then runs the
 * registered callback on its own thread before it answers TWRC_SUCCESS. The other entries take the
 * same mutex, so a test may read from one thread while the data source notifies from another. A
 * reset drops the callback along with the records, so it has to be set again afterwards.
 */
#include "tests/twain/stand_in_dsm.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "twain/twain_types.h"

namespace {

struct Records {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StandInNotification> notifications;
    StandInCallback callback = nullptr;
    void* context = nullptr;
};

Records& records() {
    static Records r;
    return r;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) qvx::twain::TW_UINT16 DSM_Entry(
    qvx::twain::TW_IDENTITY* origin, qvx::twain::TW_IDENTITY* dest, qvx::twain::TW_UINT32 dg,
    qvx::twain::TW_UINT16 dat, qvx::twain::TW_UINT16 msg, qvx::twain::TW_MEMREF data) {
    StandInNotification n{};
    n.origin_id = origin ? origin->Id : 0;
    n.dest_id = dest ? dest->Id : 0;
    n.dg = dg;
    n.dat = dat;
    n.msg = msg;
    n.data_is_null = data == nullptr;
    if (origin) std::memcpy(n.origin_product, origin->ProductName, sizeof n.origin_product);
    StandInCallback callback = nullptr;
    void* context = nullptr;
    {
        Records& r = records();
        std::lock_guard lock(r.mutex);
        r.notifications.push_back(n);
        callback = r.callback;
        context = r.context;
        r.changed.notify_all();
    }
    // Runs with the mutex released: it is not recursive, so a callback that reads the log through
    // stand_in_dsm_get would deadlock under it. The record passed is this call's local copy, gone
    // once DSM_Entry returns.
    if (callback) callback(context, &n);
    return qvx::twain::TWRC_SUCCESS;
}

__attribute__((visibility("default"))) int stand_in_dsm_count() {
    Records& r = records();
    std::lock_guard lock(r.mutex);
    return static_cast<int>(r.notifications.size());
}

__attribute__((visibility("default"))) int stand_in_dsm_get(int index, StandInNotification* out) {
    Records& r = records();
    std::lock_guard lock(r.mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= r.notifications.size()) return 0;
    *out = r.notifications[static_cast<std::size_t>(index)];
    return 1;
}

__attribute__((visibility("default"))) int stand_in_dsm_wait(int count, int timeout_ms) {
    Records& r = records();
    std::unique_lock lock(r.mutex);
    // The predicate is tested before the first sleep, so notifications that came earlier count at
    // once; a timeout shows only as a result below `count`.
    r.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                       [&] { return r.notifications.size() >= static_cast<std::size_t>(count); });
    return static_cast<int>(r.notifications.size());
}

__attribute__((visibility("default"))) void stand_in_dsm_reset() {
    Records& r = records();
    std::lock_guard lock(r.mutex);
    r.notifications.clear();
    r.callback = nullptr;
    r.context = nullptr;
}

__attribute__((visibility("default"))) void stand_in_dsm_set_callback(StandInCallback callback,
                                                                      void* context) {
    Records& r = records();
    std::lock_guard lock(r.mutex);
    r.callback = callback;
    r.context = context;
}
}
