/*
 * Runs the registered benchmarks and then compares subjects with their peers. Static registrars in
 * the benchmark sources fill the list of pairs before main starts. During the run the reporter
 * stores CPU times by benchmark name, and its final step joins them with the pairs to print
 * ratios.
 */
#include "BenchPeers.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <map>

std::vector<BenchPeer>& benchPeers()
{
    // Built on first call, so registrars in other source files can add to it whatever order static
    // initialisation takes.
    static std::vector<BenchPeer> peers;
    return peers;
}

namespace
{
/** The console report, plus a table of ratios against each subject's peer. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Aggregates and failed runs are left out; with repetitions, the last one under a name
        // replaces the earlier ones.
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                cpuTimes[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-44s %-36s %10s %10s %7s %6s\n", "subject", "peer", "subject", "peer", "ratio", "goal");

        for (const auto& [name, time] : cpuTimes)
        {
            for (const auto& pair : benchPeers())
            {
                // The slash keeps a subject from matching a longer family name that merely begins
                // with it.
                if (name.rfind(pair.subject + "/", 0) != 0)
                    continue;

                // For "BM_ProcessBlockWithoutPedal/64" this leaves "/64", which selects
                // "BM_CopyAndGainRamp/64".
                const auto argument = name.substr(pair.subject.size());
                const auto peer = cpuTimes.find(pair.peer + argument);
                if (peer == cpuTimes.end() || peer->second <= 0)
                    continue;

                const auto ratio = time / peer->second;
                // With goal 2.0, times of 300 and 200 give 1.50 and "met"; a goal of 0 prints no
                // verdict.
                const auto verdict = pair.goal <= 0 ? "" : (ratio <= pair.goal ? "met" : "MISSED");
                std::printf("%-44s %-36s %10.1f %10.1f %7.2f %6.2f %s\n", name.c_str(), (pair.peer + argument).c_str(),
                            time, peer->second, ratio, pair.goal, verdict);
            }
        }
    }

private:
    std::map<std::string, double> cpuTimes;
};
} // namespace

// Benchmarks construct processors, which use timers and the message manager; HOME points at a
// scratch folder so that no run touches the user's settings.
int main(int argc, char** argv)
{
    const auto scratch = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getNonexistentChildFile("vellicor-bench-home", {}, false);
    (void)scratch.createDirectory();
    setenv("HOME", scratch.getFullPathName().toRawUTF8(), 1);
    // If set, this would take precedence over the .config folder under HOME.
    unsetenv("XDG_CONFIG_HOME");

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return 1;
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
    }

    (void)scratch.deleteRecursively();
    return 0;
}
