#pragma once

// The benchmarks' closing tables: each benchmark's fastest time per iteration, in milliseconds,
// taken from its repetitions (the "min" statistic) or from its single run, and its median time
// (the "median" statistic, or the single run), which a machine shared with other work disturbs
// less; both in real time and in the processor time of the benchmark's thread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace qvx::bench {

class FastestTimesReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "min" && run.aggregate_name != "median") {
                continue;
            }
            const bool median = !aggregate || run.aggregate_name == "median";
            const bool fastest = !aggregate || run.aggregate_name == "min";
            const double ms_per_unit = 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const std::string name = run.run_name.function_name;
            note(name, run.GetAdjustedRealTime() * ms_per_unit, median, fastest, times, medians);
            note(name, run.GetAdjustedCPUTime() * ms_per_unit, median, fastest, cpu_times,
                 cpu_medians);
        }
    }
    std::map<std::string, double> times;      // fastest milliseconds per iteration, by name
    std::map<std::string, double> medians;    // median milliseconds per iteration, by name
    std::map<std::string, double> cpu_times;  // the same in processor time
    std::map<std::string, double> cpu_medians;

  private:
    static void note(const std::string& name, double ms, bool median, bool fastest,
                     std::map<std::string, double>& fastest_times,
                     std::map<std::string, double>& median_times) {
        if (median) median_times[name] = ms;
        if (!fastest) return;
        const auto it = fastest_times.find(name);
        if (it == fastest_times.end() || ms < it->second) fastest_times[name] = ms;
    }
};

// The "min" statistic of a benchmark's repetitions.
inline double fastest_of(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Runs the registered benchmarks into `reporter` with the tables' defaults, repetitions
// interleaved and only their aggregates reported, and `repetitions` repetitions of each
// benchmark that sets none of its own (when not 0); flags given on the command line still win.
// False (after saying so) when the command line has a flag the library does not know.
inline bool run_benchmarks(int argc, char** argv, FastestTimesReporter& reporter,
                           int repetitions = 0) {
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
    args.insert(args.begin() + 1, {interleave.data(), aggregates.data()});
    if (repetitions > 0) args.insert(args.begin() + 1, repeat.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return true;
}

}  // namespace qvx::bench
