// One query_command round trip on the simulated camera at unlimited speed, against the bare
// control transfer of the same kit on the calling thread (the reference): the ratio is what the
// command channel (worker thread, lock, hand-back) costs on top of the transfer itself.
#include <benchmark/benchmark.h>

#include "link/camera_link.h"
#include "link/command_set.h"
#include "sim/sim_kit.h"

namespace {

class NullHost : public qvx::link::LinkHost {
  public:
    void show_message(const std::string&, const std::string&, qvx::link::MessageIcon) override {}
    void request_close() override {}
};

std::unique_ptr<qvx::sim::SimKit> unlimited_camera() {
    std::string error;
    auto options = qvx::sim::SimOptions::parse("throughput=unlimited,busy=0,control_us=0", &error);
    if (!options) options = qvx::sim::SimOptions::parse("throughput=unlimited,busy=0", &error);
    auto kit = qvx::sim::make_sim_kit(*options);
    kit->open();
    return kit;
}

void BM_bare_control_transfer(benchmark::State& state) {
    auto kit = unlimited_camera();
    std::array<std::uint8_t, 4> reply{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kit->control_in(qvx::link::CAMERA_REQUEST, qvx::link::FN_QUERY_CAMERA_STATE, 0, reply));
    }
}

void BM_query_command(benchmark::State& state) {
    NullHost host;
    qvx::link::CameraLink link(unlimited_camera(), host);
    for (auto _ : state) {
        benchmark::DoNotOptimize(link.query_command(qvx::link::CMD_QUERY_CAMERA_STATE));
    }
}

// Reports the ratio query/bare from the two means measured in this run.
void BM_query_to_bare_ratio(benchmark::State& state) {
    NullHost host;
    auto bare_kit = unlimited_camera();
    qvx::link::CameraLink link(unlimited_camera(), host);
    std::array<std::uint8_t, 4> reply{};
    double bare_ns = 0, query_ns = 0;
    constexpr int ROUNDS = 2000;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < ROUNDS; ++i) {
            bare_kit->control_in(qvx::link::CAMERA_REQUEST, qvx::link::FN_QUERY_CAMERA_STATE, 0,
                                 reply);
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < ROUNDS; ++i) link.query_command(qvx::link::CMD_QUERY_CAMERA_STATE);
        const auto t2 = std::chrono::steady_clock::now();
        bare_ns += std::chrono::duration<double, std::nano>(t1 - t0).count() / ROUNDS;
        query_ns += std::chrono::duration<double, std::nano>(t2 - t1).count() / ROUNDS;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_us"] = bare_ns / n / 1000.0;
    state.counters["query_us"] = query_ns / n / 1000.0;
    state.counters["query_over_bare"] = query_ns / bare_ns;
}

}  // namespace

BENCHMARK(BM_bare_control_transfer)->UseRealTime();
BENCHMARK(BM_query_command)->UseRealTime();
BENCHMARK(BM_query_to_bare_ratio)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
