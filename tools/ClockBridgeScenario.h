#pragma once

#include <cstdint>
#include <string>

/** One run of the clock-bridge simulator: a stream between a host and a pedal whose clocks
    disagree by a fixed drift, with both callbacks jittering around their nominal moments. */
struct Scenario
{
    int hostBlock = 512;
    int deviceBlock = 512;
    /** inAdjust and outAdjust both: 0 "Small", 1 "Medium". */
    int adjust = 0;
    /** The pedal's clock error: positive means the pedal runs fast. */
    double driftPpm = 0.0;
    /** Each callback comes up to this fraction of its block period early or late. */
    double jitter = 0.0;
    double hours = 8.0;
    double sampleRate = 48000.0;
    /** The pedal loop in device samples; 0 picks the device block + 64. */
    int loopLatency = 0;
    std::uint64_t seed = 1;

    int effectiveLoopLatency() const noexcept { return loopLatency > 0 ? loopLatency : deviceBlock + 64; }
    std::string describe() const;
};

/** The figures of one ring over a run. The fill samples are the stream's own steady readings
    (those its fill check adds to the average), so they carry no block sawtooth. */
struct RingFigures
{
    int target = 0;
    int tolerance = 0;
    double fillMean = 0.0;
    double fillDeviation = 0.0;
    int fillMin = 0;
    int fillMax = 0;
    long long samples = 0;
    /** Mean filtered fill over the last hour (or the last quarter of a shorter run). */
    double equilibrium = 0.0;
    double finalCorrectionPpm = 0.0;
};

struct ScenarioResult
{
    int restarts = 0;
    /** Restarts by the fault that caused them: fromDevice underrun, toDevice underrun,
        fromDevice out of range, toDevice out of range. */
    int faults[4]{};
    double firstRestartSeconds = -1.0;
    /** From when on both filtered fills stay within tolerance/4 of their equilibrium; -1 never. */
    double lockSeconds = -1.0;
    RingFigures toDevice, fromDevice;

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
