// The clock-bridge simulator: drives one stream bridge per scenario in virtual time, each on one
// thread and repeatable, between a host and a pedal whose clocks drift apart and whose callbacks jitter, with
// the pedal looping its outputs back to its inputs. Prints a markdown table, one row per scenario,
// and a summary that says for each goal whether it holds.
//
//   vellicor_clock_bridge_sim [options]        (no options: the full run)
//     --hours X           simulated hours per scenario (8)
//     --drift a,b,...     pedal clock error in ppm (0,±20,±50,±90,±110,±200,±500)
//     --change a,...      none, step (+50 ppm at --step-at), wander (±30 ppm, 20-minute period)
//                         (none,step,wander)
//     --step-at S         when the step comes, in seconds (3600)
//     --jitter a,b,...    callback jitter in % of the block period (0,20)
//     --blocks HxD,...    host x device block sizes; vHxD: host blocks of a random size between H/4
//                         and H (the five equal pairs; 64x512, 512x64, 256x1024, 1024x256; the
//                         pedal's default block of 8 under 64, 256 and 1024; 441x128, 441x512;
//                         v512x128, v1024x8)
//     --class a,...       small, medium, default (output Medium, input Small), minimal (both Minimal)
//                         (the first three)
//     --rate R            sample rate (48000)
//     --loop N            pedal loop latency in device samples (0: device block + 64)
//     --host-stall S,MS   the host's callbacks stop for MS milliseconds from second S on
//     --pedal-stall S,MS  the pedal's callbacks stop likewise
//     --catch-up          a stalled side makes up for the callbacks it missed (else they never come)
//     --kernel K          the rings' kernel: standard (the five-point Lagrange, the tables' default) or
//                         hq (the band-limited one, the plug-in's default)
//     --seed N            base seed (1); a scenario's seed depends only on it and the scenario
//     --jobs N            scenarios run side by side on N threads (1); the output is the same
//     --trace             the speed control's figures every second, every click more than 0.75
//                         samples off and the callbacks before each fault, on stderr
//     --trace-callbacks A,B  every callback from second A to second B, on stderr: the rings'
//                         content before and after it and their reading ratios

#include "ClockBridgeReport.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Blocks
{
    int host, device;
    bool variable = false;
};

struct Options
{
    double hours = 8.0;
    double sampleRate = 48000.0;
    int loopLatency = 0;
    std::uint64_t seed = 1;
    int jobs = 1;
    int resampleQuality = 0;
    bool trace = false;
    double traceCallbacksFrom = -1.0, traceCallbacksTo = -1.0;
    double hostStallSeconds = -1.0, hostStallMs = 0.0, pedalStallSeconds = -1.0, pedalStallMs = 0.0;
    bool catchUp = false;
    double stepAt = 3600.0;
    std::vector<double> drifts{0, 20, -20, 50, -50, 90, -90, 110, -110, 200, -200, 500, -500};
    std::vector<Scenario::Change> changes{Scenario::Change::none, Scenario::Change::step, Scenario::Change::wander};
    std::vector<double> jitters{0, 20};
    std::vector<Blocks> blocks{{64, 64},   {128, 128},  {256, 256},       {512, 512},     {1024, 1024}, {64, 512},
                               {512, 64},  {256, 1024}, {1024, 256},      {64, 8},        {256, 8},     {1024, 8},
                               {441, 128}, {441, 512},  {512, 128, true}, {1024, 8, true}};
    std::vector<int> classes{Scenario::small, Scenario::medium, Scenario::standard};
};

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, ',');)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

bool parseNumbers(const std::string& text, std::vector<double>& numbers)
{
    numbers.clear();
    for (const auto& part : split(text))
    {
        size_t used = 0;
        try
        {
            numbers.push_back(std::stod(part, &used));
        }
        catch (...)
        {
            return false;
        }
        if (used != part.size())
            return false;
    }
    return !numbers.empty();
}

bool isBlockSize(int n)
{
    return n >= 8 && n <= 4096;
}

bool parseBlocks(const std::string& text, std::vector<Blocks>& blocks)
{
    blocks.clear();
    for (auto part : split(text))
    {
        const bool variable = part[0] == 'v';
        if (variable)
            part.erase(0, 1);
        int h = 0, d = 0;
        char x = 0, rest = 0;
        if (std::sscanf(part.c_str(), "%d%c%d%c", &h, &x, &d, &rest) != 3 || x != 'x' || !isBlockSize(h) ||
            !isBlockSize(d))
            return false;
        blocks.push_back({h, d, variable});
    }
    return !blocks.empty();
}

bool parseClasses(const std::string& text, std::vector<int>& classes)
{
    classes.clear();
    for (const auto& part : split(text))
    {
        if (part == "small")
            classes.push_back(Scenario::small);
        else if (part == "medium")
            classes.push_back(Scenario::medium);
        else if (part == "default")
            classes.push_back(Scenario::standard);
        else if (part == "minimal")
            classes.push_back(Scenario::minimal);
        else
            return false;
    }
    return !classes.empty();
}

bool parseChanges(const std::string& text, std::vector<Scenario::Change>& changes)
{
    changes.clear();
    for (const auto& part : split(text))
    {
        if (part == "none")
            changes.push_back(Scenario::Change::none);
        else if (part == "step")
            changes.push_back(Scenario::Change::step);
        else if (part == "wander")
            changes.push_back(Scenario::Change::wander);
        else
            return false;
    }
    return !changes.empty();
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        if (name == "--catch-up")
        {
            options.catchUp = true;
            continue;
        }
        if (name == "--trace")
        {
            options.trace = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        std::vector<double> numbers;

        if (name == "--hours" && parseNumbers(value, numbers) && numbers.size() == 1 && numbers[0] > 0.0)
            options.hours = numbers[0];
        else if (name == "--rate" && parseNumbers(value, numbers) && numbers.size() == 1 && numbers[0] >= 8000.0 &&
                 numbers[0] <= 384000.0)
            options.sampleRate = numbers[0];
        else if (name == "--loop" && parseNumbers(value, numbers) && numbers.size() == 1 && numbers[0] >= 0.0 &&
                 numbers[0] <= 16384.0)
            options.loopLatency = (int)numbers[0];
        else if (name == "--seed" && parseNumbers(value, numbers) && numbers.size() == 1 && numbers[0] >= 0.0)
            options.seed = (std::uint64_t)numbers[0];
        else if (name == "--jobs" && parseNumbers(value, numbers) && numbers.size() == 1 && numbers[0] >= 1.0 &&
                 numbers[0] <= 64.0)
            options.jobs = (int)numbers[0];
        else if (name == "--drift" && parseNumbers(value, numbers))
            options.drifts = numbers;
        else if (name == "--jitter" && parseNumbers(value, numbers))
        {
            for (auto& j : numbers)
                if (j < 0.0 || j >= 50.0)
                    return false;
            options.jitters = numbers;
        }
        else if (name == "--step-at" && parseNumbers(value, numbers) && numbers.size() == 1 && numbers[0] >= 0.0)
            options.stepAt = numbers[0];
        else if (name == "--trace-callbacks" && parseNumbers(value, numbers) && numbers.size() == 2 &&
                 numbers[0] >= 0.0 && numbers[1] > numbers[0])
        {
            options.traceCallbacksFrom = numbers[0];
            options.traceCallbacksTo = numbers[1];
        }
        else if ((name == "--host-stall" || name == "--pedal-stall") && parseNumbers(value, numbers) &&
                 numbers.size() == 2 && numbers[0] >= 0.0 && numbers[1] > 0.0)
        {
            (name == "--host-stall" ? options.hostStallSeconds : options.pedalStallSeconds) = numbers[0];
            (name == "--host-stall" ? options.hostStallMs : options.pedalStallMs) = numbers[1];
        }
        else if (name == "--kernel" && (value == "standard" || value == "hq"))
            options.resampleQuality = value == "hq" ? 1 : 0;
        else if (name == "--blocks" && parseBlocks(value, options.blocks))
            continue;
        else if (name == "--class" && parseClasses(value, options.classes))
            continue;
        else if (name == "--change" && parseChanges(value, options.changes))
            continue;
        else
            return false;
    }
    return true;
}

std::vector<Scenario> makeScenarios(const Options& options)
{
    std::vector<Scenario> scenarios;
    for (const auto& blocks : options.blocks)
        for (auto settingsClass : options.classes)
            for (auto jitter : options.jitters)
                for (auto change : options.changes)
                    for (auto drift : options.drifts)
                    {
                        Scenario s;
                        s.hostBlock = blocks.host;
                        s.deviceBlock = blocks.device;
                        s.variableHostBlocks = blocks.variable;
                        s.settingsClass = settingsClass;
                        s.driftPpm = drift;
                        s.change = change;
                        s.driftChangePpm = Scenario::matrixChangePpm(change);
                        s.driftChangeSeconds = options.stepAt;
                        s.trace = options.trace;
                        s.traceCallbacksFrom = options.traceCallbacksFrom;
                        s.traceCallbacksTo = options.traceCallbacksTo;
                        s.jitter = jitter / 100.0;
                        s.hostStallSeconds = options.hostStallSeconds;
                        s.hostStallLength = options.hostStallMs / 1000.0;
                        s.deviceStallSeconds = options.pedalStallSeconds;
                        s.deviceStallLength = options.pedalStallMs / 1000.0;
                        s.stallCatchesUp = options.catchUp;
                        s.hours = options.hours;
                        s.sampleRate = options.sampleRate;
                        s.loopLatency = options.loopLatency;
                        s.resampleQuality = options.resampleQuality;
                        // The same scenario gets the same seed whatever else the run contains.
                        s.seed = s.seedFor(options.seed);
                        scenarios.push_back(s);
                    }
    return scenarios;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options))
    {
        std::cerr
            << "usage: vellicor_clock_bridge_sim [--hours X] [--drift ppm,...] [--jitter %,...] "
               "[--blocks [v]HxD,...] [--class small,medium,default,minimal] [--change none,step,wander] [--step-at S] "
               "[--rate R] [--loop N] [--kernel standard|hq] [--seed N] [--jobs N] [--trace] [--trace-callbacks A,B] "
               "[--host-stall S,ms] [--pedal-stall S,ms] [--catch-up]\n";
        return 2;
    }

    if (options.jobs > 1 && (options.trace || options.traceCallbacksTo > 0.0))
    {
        std::cerr << "--trace and --trace-callbacks need --jobs 1 (traces of scenarios side by side interleave)\n";
        return 2;
    }

    const auto scenarios = makeScenarios(options);
    for (const auto& s : scenarios)
        if (s.effectiveLoopLatency() < s.deviceBlock)
        {
            std::cerr << "the loop latency must be at least the device block (" << s.deviceBlock << ")\n";
            return 2;
        }

    std::cout << "Simulated " << options.hours << " h per scenario at " << options.sampleRate << " Hz, seed "
              << options.seed << ", " << scenarios.size() << " scenarios.\n\n";
    printTableHeader(std::cout);

    // Scenarios share nothing, so they can run side by side; rows still come out in the order of
    // the list, each as soon as it and every row before it are done.
    std::vector<ScenarioRun> runs(scenarios.size());
    std::vector<char> done(scenarios.size(), 0);
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<size_t> next{0};
    const auto work = [&]
    {
        for (size_t i = next++; i < scenarios.size(); i = next++)
        {
            ScenarioRun run{scenarios[i], runScenario(scenarios[i])};
            const std::lock_guard<std::mutex> guard(lock);
            runs[i] = std::move(run);
            done[i] = 1;
            finished.notify_one();
        }
    };
    std::vector<std::thread> workers;
    for (int j = 0; j < std::min<int>(options.jobs, (int)scenarios.size()); ++j)
        workers.emplace_back(work);

    double wall = 0.0;
    for (size_t i = 0; i < scenarios.size(); ++i)
    {
        std::unique_lock<std::mutex> guard(lock);
        finished.wait(guard, [&] { return done[i] != 0; });
        guard.unlock();
        printTableRow(std::cout, runs[i]);
        std::cout.flush();
        wall += runs[i].result.wallSeconds;
        std::cerr << "[" << i + 1 << "/" << scenarios.size() << "] " << scenarios[i].describe() << ": "
                  << runs[i].result.wallSeconds << " s\n";
    }
    for (auto& worker : workers)
        worker.join();

    printSummary(std::cout, runs);
    std::cerr << "total " << wall << " s\n";
    return 0;
}
