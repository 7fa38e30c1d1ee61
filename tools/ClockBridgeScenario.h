#pragma once

#include <cstdint>
#include <string>

/** One run of the clock-bridge simulator: a stream between a host and a pedal whose clocks
    disagree by a drift (fixed, stepping once, or wandering), with both callbacks jittering around
    their nominal moments. */
struct Scenario
{
    enum Class
    {
        small = 0,    // inAdjust = outAdjust = 0
        medium = 1,   // inAdjust = outAdjust = 1
        standard = 2, // the settings a new pedal has: outAdjust 1 (Medium), inAdjust 0 (Small)
        minimal = 3   // inAdjust = outAdjust = 3
    };
    enum class Change
    {
        none,
        step,  // + driftChangePpm from driftChangeSeconds on
        wander // + driftChangePpm x sin(2 pi t / wanderPeriodSeconds)
    };

    int hostBlock = 512;
    int deviceBlock = 512;
    /** The host sends blocks of a random size between a quarter of hostBlock and hostBlock. */
    bool variableHostBlocks = false;
    int settingsClass = small;
    /** The pedal's clock error: positive means the pedal runs fast. */
    double driftPpm = 0.0;
    Change change = Change::none;
    double driftChangePpm = 0.0;
    double driftChangeSeconds = 3600.0;
    double wanderPeriodSeconds = 1200.0;
    /** Each callback comes up to this fraction of its block period early or late. */
    double jitter = 0.0;
    double hours = 8.0;
    double sampleRate = 48000.0;
    /** The pedal loop in device samples; 0 picks the device block + 64. */
    int loopLatency = 0;
    std::uint64_t seed = 1;
    /** The host stops calling for hostStallLength seconds from hostStallSeconds on (< 0: never),
        as a host does that is held up: the stream faults and restarts. */
    double hostStallSeconds = -1.0;
    double hostStallLength = 0.3;
    /** The pedal's callbacks stop for deviceStallLength seconds from deviceStallSeconds on (< 0:
        never). */
    double deviceStallSeconds = -1.0;
    double deviceStallLength = 0.02;
    /** Whether a stalled side catches up: the callbacks it missed all come at the stall's end,
        one after the other (a thread that was held up while its audio buffers kept it whole),
        instead of never. */
    bool stallCatchesUp = false;
    /** The host's callback that primes the rings runs in the middle of a device callback, after
        the device looked at the stream's state and before it wrote, as it can on two cores. */
    bool primeDuringDeviceCallback = false;
    /** The rings' kernel: 0 the five-point Lagrange, 1 the band-limited one. */
    int resampleQuality = 0;
    /** What the stream's clock reads at the simulation's zero, in seconds. The pedal's first
        callback can come before that zero; a real clock reads any value there. */
    double clockStartSeconds = 0.0;
    /** Print the speed control's figures every second to stderr, and the callbacks before each
        fault. */
    bool trace = false;
    /** Print every callback from this second on until traceCallbacksTo (< 0: none): the rings'
        content before and after it and their reading ratios. */
    double traceCallbacksFrom = -1.0;
    double traceCallbacksTo = -1.0;

    int effectiveLoopLatency() const noexcept { return loopLatency > 0 ? loopLatency : deviceBlock + 64; }
    int inAdjust() const noexcept { return settingsClass == minimal ? 3 : settingsClass == medium ? 1 : 0; }
    int outAdjust() const noexcept { return settingsClass == minimal ? 3 : settingsClass == small ? 0 : 1; }
    /** The drift in force at `seconds` into the run, in ppm. */
    double driftAt(double seconds) const noexcept;
    std::string className() const;
    std::string changeName() const;
    std::string describe() const;
    /** The seed the simulator gives this scenario for a base seed: the same whatever else a run
        contains (FNV-1a over the base seed and the description). */
    std::uint64_t seedFor(std::uint64_t base) const;

    /** The size of the matrix's drift changes: a step of +50 ppm, a wander of ±30 ppm. */
    static double matrixChangePpm(Change change) noexcept
    {
        return change == Change::step ? 50.0 : change == Change::wander ? 30.0 : 0.0;
    }
};

/** The figures of one ring over a run. */
struct RingFigures
{
    int target = 0;
    int tolerance = 0;
    double finalCorrectionPpm = 0.0;
};

struct ScenarioResult
{
    /** Figures of the delay after lock: each click's distance from the path the rings were primed
        with (align - 4, in samples). */
    struct Deviation
    {
        double max = 0.0, rms = 0.0;
        long long clicks = 0;
    };

    int restarts = 0;
    /** Dropouts ridden through, the samples each ring's reader played as silence for them, and
        the times content was moved between the rings after a stall. */
    int dropouts = 0;
    long long toDeviceLost = 0, fromDeviceLost = 0;
    int rebalances = 0;
    /** Each ring's level where priming left it, as measured by the speed control. */
    double toPrimedFill = 0.0, fromPrimedFill = 0.0;
    /** Restarts by the fault that caused them: fromDevice underrun, toDevice underrun,
        fromDevice out of range, toDevice out of range. */
    int faults[4]{};
    double firstRestartSeconds = -1.0;
    /** From when on both filtered fills stay within tolerance/4 of their targets, counted from
        priming (the last restart); -1 never. */
    double lockSeconds = -1.0;
    /** The same counted from the drift step, 0 if the fills never left the band; -1 never. */
    double relockSeconds = -1.0;
    /** Smallest and largest filtered fill minus target after lock, each ring. */
    double toDeviationMin = 0.0, toDeviationMax = 0.0, fromDeviationMin = 0.0, fromDeviationMax = 0.0;
    double finalDriftEstimatePpm = 0.0;
    /** Each reader's correction (1 - ratio, ppm) as the stream came back from its last restart. */
    double toCorrectionAfterRestartPpm = 0.0, fromCorrectionAfterRestartPpm = 0.0;
    Deviation delayAfterLock;
    RingFigures toDevice, fromDevice;

    /** The rings' content as the first priming left them (to the pedal, from it). */
    int primedToDevice = -1, primedFromDevice = -1;
    /** The moment of the pedal's first callback, in seconds of the simulation. */
    double firstDeviceCallbackSeconds = 0.0;

    int streamLatency = 0;
    int extraLatency = 0;
    int calibratedLoop = 0;
    /** Measured delay of the probe clicks minus (ring targets + loop latency). */
    double alignmentLast = 0.0;
    double alignmentMin = 0.0;
    double alignmentMax = 0.0;
    long long alignmentCount = 0;

    double wallSeconds = 0.0;
};

ScenarioResult runScenario(const Scenario& scenario);
