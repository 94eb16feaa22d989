#include "platform/thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qvx::platform {

void set_current_thread_priority(ThreadPriority priority) {
    // Linux keeps a nice value per thread (addressed by its tid). Real-time classes are not used:
    // a runaway reader at SCHED_FIFO could freeze the desktop, and nice is enough to keep the
    // readers ahead of the render threads.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    switch (priority) {
        case ThreadPriority::HIGHEST:
            (void)setpriority(PRIO_PROCESS, tid, -10);
            break;
        case ThreadPriority::NORMAL:
            break;
        case ThreadPriority::LOWEST:
            (void)setpriority(PRIO_PROCESS, tid, 10);
            break;
        case ThreadPriority::IDLE: {
            sched_param param{};
            if (sched_setscheduler(0, SCHED_IDLE, &param) != 0) {
                (void)setpriority(PRIO_PROCESS, tid, 19);
            }
            break;
        }
    }
}

std::thread start_thread(ThreadPriority priority, std::function<void()> body) {
    return std::thread([priority, body = std::move(body)] {
        set_current_thread_priority(priority);
        body();
    });
}

}  // namespace qvx::platform
