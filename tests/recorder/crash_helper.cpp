// Records from the simulated camera until it is killed, printing the number of frames delivered
// so far after every frame, so that a test can kill it with SIGKILL mid-recording.
//   recorder_crash_helper FILE VIDEO_CODE AUDIO_CODE

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "recorder_test_support.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE VIDEO_CODE AUDIO_CODE\n", argv[0]);
        return 2;
    }
    using namespace qvx::test::recorder;
    qvx::recorder::EngineOptions options;
    options.make_sound_input = FakeSoundInput::factory(FakeSoundInput::Pace::REAL_TIME);
    Harness h("", std::move(options));
    h.state().video_compression.store(static_cast<std::uint8_t>(std::atoi(argv[2])));
    h.state().audio_compression.store(static_cast<std::uint8_t>(std::atoi(argv[3])));
    h.state().stamp_time_on.store(1);
    h.start_recording(argv[1]);
    std::uint64_t shown = 0;
    for (;;) {
        const std::uint64_t delivered = h.engine().frames_delivered();
        if (delivered != shown) {
            shown = delivered;
            std::printf("%llu\n", static_cast<unsigned long long>(shown));
            std::fflush(stdout);
        }
        if (h.engine().last_recording().finished) return 1;  // it was not meant to end
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
