#pragma once

#include "StreamClock.h"

#include <algorithm>
#include <atomic>
#include <cmath>

/** A sequence lock's writer (one thread): brackets `write`, so that a reader can tell it overlapped. */
template <typename Write>
void writeUnderSequence(std::atomic<unsigned int>& sequence, Write&& write) noexcept
{
    const auto s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    write();
    sequence.store(s + 2, std::memory_order_release);
}

/** A sequence lock's reader: runs `read` until no write overlapped it, at most 64 times (the writer
    never waits for it). False if every try overlapped. */
template <typename Read>
bool readUnderSequence(const std::atomic<unsigned int>& sequence, Read&& read) noexcept
{
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        const auto before = sequence.load(std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        read();
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) == before)
            return true;
    }
    return false;
}

/** One side's clock as its callbacks show it: a least-squares line through the callbacks'
    moments against the samples that came before each, over the first fitSeconds of a stream.
    Its slope is the side's real pace (clock ticks per sample); the two sides' slopes give the
    pedal's drift within a fraction of a second where the blocks are small, long before the fill
    of a ring shows it. Where the blocks vary, the callback's own block is a second regressor: a
    host may call each block its own length after the last (TimingMonitor::getPacing), which,
    against the samples before it alone, reads as noise of the blocks' spread. Written by the
    side's audio thread (a sequence lock: it never waits), read by the message thread. */
struct ClockFit
{
    static constexpr double fitSeconds = 10.0;

    /** Only while the stream is stopped. */
    void reset(double sampleRate) noexcept
    {
        sequence.store(0, std::memory_order_relaxed);
        count.store(0, std::memory_order_relaxed);
        for (auto* spread :
             {&samplesSpread, &crossSpread, &ticksSpread, &blockSpread, &samplesBlockSpread, &blockTicksSpread})
            spread->store(0.0, std::memory_order_relaxed);
        n = 0;
        firstTicks = 0;
        samples = 0.0;
        sums = {};
        fitSamples = fitSeconds * sampleRate;
    }

    /** The side's audio thread: a callback at `now` that brings numSamples. */
    void add(juce::int64 now, int numSamples) noexcept
    {
        if (samples > fitSamples || numSamples <= 0)
            return;
        if (n == 0)
            firstTicks = now;
        const auto x = samples, z = (double)numSamples, y = (double)(now - firstTicks);
        samples += numSamples;
        // Welford's update: sums of squared deviations, free of the cancellation of plain sums.
        ++n;
        auto& m = sums;
        const auto dx = x - m.meanX, dz = z - m.meanZ, dy = y - m.meanY;
        m.meanX += dx / (double)n;
        m.meanZ += dz / (double)n;
        m.meanY += dy / (double)n;
        m.xx += dx * (x - m.meanX);
        m.xy += dx * (y - m.meanY);
        m.yy += dy * (y - m.meanY);
        m.zz += dz * (z - m.meanZ);
        m.xz += dx * (z - m.meanZ);
        m.zy += dz * (y - m.meanY);
        writeUnderSequence(sequence,
                           [this]
                           {
                               samplesSpread.store(sums.xx, std::memory_order_relaxed);
                               crossSpread.store(sums.xy, std::memory_order_relaxed);
                               ticksSpread.store(sums.yy, std::memory_order_relaxed);
                               blockSpread.store(sums.zz, std::memory_order_relaxed);
                               samplesBlockSpread.store(sums.xz, std::memory_order_relaxed);
                               blockTicksSpread.store(sums.zy, std::memory_order_relaxed);
                               count.store(n, std::memory_order_relaxed);
                           });
    }

    struct Pace
    {
        double ticksPerSample = 0.0;
        /** The standard error of that pace, relative to it. */
        double relativeError = 0.0;
    };

    /** The side's own audio thread: its pace while the fit runs and knows it within maximumError
        (relative), else `otherwise`. */
    double paceOr(double maximumError, double otherwise) const noexcept
    {
        Pace p;
        return samples <= fitSamples && line(n, sums, p) && p.relativeError <= maximumError ? p.ticksPerSample
                                                                                            : otherwise;
    }

    /** Message thread: the side's pace so far; false while fewer than 16 callbacks came or the
        writer kept overlapping. */
    bool pace(Pace& out) const noexcept
    {
        juce::int64 callbacks = 0;
        Sums s;
        return readUnderSequence(sequence,
                                 [&]
                                 {
                                     callbacks = count.load(std::memory_order_relaxed);
                                     s.xx = samplesSpread.load(std::memory_order_relaxed);
                                     s.xy = crossSpread.load(std::memory_order_relaxed);
                                     s.yy = ticksSpread.load(std::memory_order_relaxed);
                                     s.zz = blockSpread.load(std::memory_order_relaxed);
                                     s.xz = samplesBlockSpread.load(std::memory_order_relaxed);
                                     s.zy = blockTicksSpread.load(std::memory_order_relaxed);
                                 }) &&
               line(callbacks, s, out);
    }

private:
    /** Means and sums of squared deviations of x (samples before a callback), z (its block) and
        y (its moment). */
    struct Sums
    {
        double meanX = 0.0, meanZ = 0.0, meanY = 0.0;
        double xx = 0.0, xy = 0.0, yy = 0.0, zz = 0.0, xz = 0.0, zy = 0.0;
    };

    static bool line(juce::int64 callbacks, const Sums& s, Pace& out) noexcept
    {
        if (callbacks < 16 || s.xx <= 0.0 || s.xy <= 0.0)
            return false;
        const auto determinant = s.xx * s.zz - s.xz * s.xz;
        if (s.zz > 0.0 && determinant > 1.0e-9 * s.xx * s.zz)
        {
            // y = a + pace x + c z: the blocks vary.
            const auto slope = (s.xy * s.zz - s.zy * s.xz) / determinant;
            const auto blockSlope = (s.zy * s.xx - s.xy * s.xz) / determinant;
            if (slope <= 0.0)
                return false;
            const auto residual = std::max(0.0, s.yy - slope * s.xy - blockSlope * s.zy) / (double)(callbacks - 3);
            out.ticksPerSample = slope;
            out.relativeError = std::sqrt(residual * s.zz / determinant) / slope;
            return true;
        }
        const auto slope = s.xy / s.xx;
        const auto residual = std::max(0.0, s.yy - slope * s.xy) / (double)(callbacks - 2);
        out.ticksPerSample = slope;
        out.relativeError = std::sqrt(residual / s.xx) / slope;
        return true;
    }

    // written: the side's audio thread (or the message thread while stopped); read: the message thread
    std::atomic<unsigned int> sequence{0};
    std::atomic<juce::int64> count{0};
    std::atomic<double> samplesSpread{0.0}, crossSpread{0.0}, ticksSpread{0.0};
    std::atomic<double> blockSpread{0.0}, samplesBlockSpread{0.0}, blockTicksSpread{0.0};
    // the side's audio thread only (or the message thread while stopped)
    juce::int64 n = 0, firstTicks = 0;
    double samples = 0.0, fitSamples = 0.0;
    Sums sums;
};

/** Watches the intervals between one side's callbacks. A callback that comes sooner than 0.75 or
    later than 1.25 block periods after the previous one marks the side irregular until a regular
    interval follows; fill measurements are not trusted meanwhile. */
struct TimingMonitor
{
    /** The expected interval; only while the stream is stopped. */
    void setInterval(double seconds, juce::int64 ticksPerSecond) noexcept
    {
        lowerBound = (juce::int64)(0.75 * seconds * (double)ticksPerSecond);
        upperBound = (juce::int64)(1.25 * seconds * (double)ticksPerSecond);
        stallBound =
            (juce::int64)(std::max(stallPeriods * seconds, seconds + stallMinimumSeconds) * (double)ticksPerSecond);
        resumeBound = (juce::int64)(0.5 * seconds * (double)ticksPerSecond);
    }

    /** An interval of more than this many block periods, and at least stallMinimumSeconds
        beyond one, is a stall: the side was held up. At 8-sample blocks (0.17 ms) a thread's
        ordinary wake-up jitter spans several periods; that is no stall. */
    static constexpr double stallPeriods = 2.5, stallMinimumSeconds = 0.003;

    /** One callback at time `now` (the side's own audio thread). */
    void check(juce::int64 now) noexcept
    {
        const auto last = std::exchange(lastCallbackTime, now);
        if (last == StreamClock::noTime)
            return;
        const auto interval = now - last;
        if (std::exchange(sinceReset, false))
        {
            // The first interval of a stream spans its priming (or its stop): not a stall.
        }
        else if (interval > stallBound)
        {
            // Held up: it catches up with callbacks in quick succession, or goes on from here.
            stalls.store(stalls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            afterStall = true;
        }
        else if (afterStall && interval >= resumeBound)
        {
            // Back at its pace: the delay-locked loop locks on here afresh, instead of taking
            // seconds to forget where the late callbacks put it.
            afterStall = false;
            locked = false;
        }
        if (interval < lowerBound || interval > upperBound)
        {
            ++consecutiveIrregular;
            irregular.store(true, std::memory_order_relaxed);
        }
        else
        {
            consecutiveIrregular = 0;
            irregular.store(false, std::memory_order_relaxed);
        }
    }

    /** Counts and flag cleared; the last callback time stays. Only while the stream is stopped. */
    void reset() noexcept
    {
        consecutiveIrregular = 0;
        irregular.store(false, std::memory_order_relaxed);
        locked = false;
        afterStall = false;
        sinceReset = true;
        settled.store(false, std::memory_order_relaxed);
    }

    /** The moment this callback "should" have come, by the side's own clock: a delay-locked loop
        of the first order against the side's known pace (ticksPerSample: the host's nominal
        rate; the pedal's corrected by the drift the speed control has learnt) takes out the
        callbacks' jitter, so fill readings corrected with these moments are smooth. Bandwidth
        4 Hz for the first fifth of a second after it locks on, then 0.5 Hz: five times the speed
        control's, so the lag the loop has while a drift is still being learnt stays small. A callback more than 4
       periods (and 20 ms) away from the prediction locks it on afresh. The side's own audio thread, once per callback.
     */
    double smoothTime(juce::int64 now, int numSamples, double ticksPerSample) noexcept
    {
        const auto raw = (double)now;
        const auto previousSamples = lastSamples;
        learnPacing(raw, previousSamples, numSamples, ticksPerSample);
        const auto period = ((1.0 - pacing) * previousSamples + pacing * numSamples) * ticksPerSample;
        const auto predicted = smoothed + period;
        const auto error = raw - predicted;
        lastSamples = numSamples;
        if (!locked || std::abs(error) > std::max(4.0 * period, 0.02 * ticksPerSecondNominal))
        {
            locked = true;
            lockedSamples = 0;
            smoothed = raw;
            settled.store(false, std::memory_order_relaxed);
            return moment(numSamples, ticksPerSample);
        }
        const auto bandwidth = lockedSamples < settleSamples ? settlingBandwidthHz : smoothingBandwidthHz;
        const auto gain = std::min(1.0, 2.0 * 3.141592653589793 * bandwidth * period / ticksPerSecondNominal);
        smoothed = predicted + gain * error;
        lockedSamples += numSamples;
        if (lockedSamples >= settledSamples)
            settled.store(true, std::memory_order_relaxed);
        return moment(numSamples, ticksPerSample);
    }

    /** Where a side's blocks vary, how its callbacks are paced: 0 where a callback comes one
        block after the previous one (the previous block's length), 1 where it comes its own
        block's length after it (it brings what accrued since). Learnt by least squares from the
        intervals against the two blocks' lengths; it stays 0 where the blocks never vary. The
        moments follow it: a callback of pacing 1 "should" come its own block late, so the
        delay-locked loop predicts each with the block the pacing says, and the moment it
        returns is that of the block's start at the steady pace, as at pacing 0. Read as pacing
        0, the block lengths' spread (a quarter to a whole block at random) went into the moments
        as noise of a fifth of a block, and from them into the fill readings and the drift loop.
        It is the host's way of calling, so it outlasts a stream's restart. Any thread. */
    double getPacing() const noexcept { return publishedPacing.load(std::memory_order_relaxed); }

    /** The mean block the moments refer to (smoothTime): that of the last thousand or so
        callbacks. Any thread. */
    double getMeanSamples() const noexcept { return publishedMeanSamples.load(std::memory_order_relaxed); }

    /** The steady moment of the last callback itself (not of its block's start, as smoothTime
        gives it): where the side stood when it called. The side's own audio thread. */
    double steadyTime() const noexcept { return smoothed; }

    /** Only while the stream is stopped: after how many samples locked on the loop counts as
        settled (isSettled). */
    void setSettledSamples(juce::int64 samples) noexcept { settledSamples = samples; }
    /** Any thread: whether the loop has been locked on for the settled samples (the jitter of the
        callback it locked on has died away). */
    bool isSettled() const noexcept { return settled.load(std::memory_order_relaxed); }

    /** Only while the stream is stopped: how many samples the loop runs at its settling bandwidth
        after it locks on (a fifth of a second). */
    void setSettlingSamples(juce::int64 samples) noexcept { settleSamples = samples; }

    static constexpr double settlingBandwidthHz = 4.0, smoothingBandwidthHz = 0.5;

    /** The clock's ticks per second; only while the stream is stopped. */
    void setTicksPerSecond(juce::int64 ticks) noexcept { ticksPerSecondNominal = (double)ticks; }

    // written: the side's audio thread (or the message thread while stopped)
    juce::int64 lastCallbackTime = StreamClock::noTime;
    juce::int64 lowerBound = 0;
    juce::int64 upperBound = 0;
    juce::int64 stallBound = 0;
    juce::int64 resumeBound = 0;
    int consecutiveIrregular = 0;
    // written: the side's audio thread; read: the other audio thread
    std::atomic<bool> irregular{false};
    // written: the side's audio thread; read: the message thread. Stalls since the stream was built.
    std::atomic<int> stalls{0};
    // written: the side's audio thread (or the message thread while stopped); read: any thread
    std::atomic<bool> settled{false};
    std::atomic<double> publishedPacing{0.0}, publishedMeanSamples{0.0};

private:
    /** The steady moment of this block's start: the loop's moment less the part of the block's
        spread from the mean that the pacing puts after it. */
    double moment(int numSamples, double ticksPerSample) const noexcept
    {
        return smoothed - pacing * ((double)numSamples - meanSamples) * ticksPerSample;
    }

    void learnPacing(double raw, int previousSamples, int numSamples, double ticksPerSample) noexcept
    {
        // The mean of all blocks so far, then of the last thousand or so.
        meanCount = std::min(meanCount + 1.0, 1.0 / pacingForgetting);
        meanSamples += ((double)numSamples - meanSamples) / meanCount;
        publishedMeanSamples.store(meanSamples, std::memory_order_relaxed);
        const auto previousRaw = std::exchange(lastRaw, raw);
        if (previousSamples <= 0 || previousRaw < 0.0 || numSamples == previousSamples)
            return;
        // interval = (1 - pacing) previous + pacing this + jitter, in samples
        const auto interval = (raw - previousRaw) / ticksPerSample;
        const auto longer = (double)std::max(numSamples, previousSamples);
        if (interval < 0.0 || interval > 2.0 * longer)
            return; // a stall, or the host's clock stepped: it tells nothing of the pacing
        const auto x = (double)(numSamples - previousSamples), y = interval - (double)previousSamples;
        pacingXY += (x * y - pacingXY) * pacingForgetting;
        pacingXX += (x * x - pacingXX) * pacingForgetting;
        pacingCount = std::min(pacingCount + 1, pacingRampIntervals);
        if (pacingXX <= 0.0 || pacingCount < minimumPacingIntervals)
            return;
        const auto learnt = std::clamp(pacingXY / pacingXX, 0.0, 1.0);
        publishedPacing.store(learnt, std::memory_order_relaxed);
        // The loop takes it in gradually: its moments follow the change of its prediction.
        pacing = learnt * pacingCount / pacingRampIntervals;
    }

    /** The pacing and the mean block forget with this weight per callback (about a thousand
        callbacks: the pacing's error from 20 % jitter is then under 0.02). The pacing counts
        after this many intervals whose blocks differed (error about 0.1), and the delay-locked
        loop takes it in over this many. */
    static constexpr double pacingForgetting = 1.0 / 1024.0;
    static constexpr int minimumPacingIntervals = 16, pacingRampIntervals = 64;

    // the delay-locked loop: the side's audio thread only (or the message thread while stopped)
    double smoothed = 0.0, ticksPerSecondNominal = 1.0e9;
    int lastSamples = 0;
    // the pacing: the side's audio thread only
    double pacing = 0.0, meanSamples = 0.0, meanCount = 0.0, lastRaw = -1.0, pacingXY = 0.0, pacingXX = 0.0;
    int pacingCount = 0;
    bool locked = false, afterStall = false, sinceReset = true;
    juce::int64 lockedSamples = 0, settleSamples = 9600, settledSamples = 9600;
};

/** What the speed control knows of one ring.

    The fill is measured in samples at one point of every reader callback, just before the read,
    and corrected for where in its block the writer stands: the writer publishes the moment and
    the size of its last write, and the reader subtracts the part of that block which, at the
    writer's steady pace, has not "arrived" yet:

        fill = ready - lastWriteSize + elapsed since that write x rate

    That is the difference of the two sides' continuous positions, free of the block sawtooth
    whatever the block sizes (441 against 128, host blocks that vary, 1024 against 8), so every
    reader callback gives a reading. What it reads right after priming depends on the phase of
    the two clocks at that moment (the host primes at its callback, the device stands somewhere
    in its period); the sum of both rings' readings does not: it is the two targets.

    The reader also publishes its read excess (how far it has run ahead of ratio 1 since the
    rings were primed), from which the speed control knows the wet delay exactly. */
struct RingMonitor
{
    /** Only while the stream is stopped. */
    void reset() noexcept
    {
        writeSequence.store(0, std::memory_order_relaxed);
        lastWriteTicks.store(StreamClock::noTimeTicks, std::memory_order_relaxed);
        lastWriteSize.store(0, std::memory_order_relaxed);
        readSequence.store(0, std::memory_order_relaxed);
        fillSum.store(0.0, std::memory_order_relaxed);
        fillCount.store(0, std::memory_order_relaxed);
        excessSequence.store(0, std::memory_order_relaxed);
        readExcess.store(0.0, std::memory_order_relaxed);
        readExcessTicks.store(StreamClock::noTimeTicks, std::memory_order_relaxed);
        collectedSum = 0.0;
        collectedCount = 0;
        primedFillKnown = false;
        primedSum = 0.0;
        primedCount = 0;
        correction = 0.0f;
        filteredFill = (float)targetFill;
    }

    /** Writer thread: brackets a write and publishes its moment and size (a sequence lock: the
        reader never waits, it skips a reading that overlapped a write). */
    void beginWrite() noexcept
    {
        const auto s = writeSequence.load(std::memory_order_relaxed);
        writeSequence.store(s + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    void endWrite(double ticks, int size) noexcept
    {
        lastWriteTicks.store(ticks, std::memory_order_relaxed);
        lastWriteSize.store(size, std::memory_order_relaxed);
        writeSequence.store(writeSequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    /** Reader thread, before its read: one corrected fill reading of a ring holding `ready`
        samples (read by `readyNow` inside the sequence check). */
    template <typename ReadyNow>
    void measure(double now, double samplesPerTick, ReadyNow&& readyNow) noexcept
    {
        const auto before = writeSequence.load(std::memory_order_acquire);
        if ((before & 1u) != 0)
            return;
        const auto ticks = lastWriteTicks.load(std::memory_order_relaxed);
        const auto size = lastWriteSize.load(std::memory_order_relaxed);
        const auto ready = readyNow();
        std::atomic_thread_fence(std::memory_order_acquire);
        if (writeSequence.load(std::memory_order_relaxed) != before || ticks == StreamClock::noTimeTicks)
            return;
        const auto fill = (double)ready - (double)size + (now - ticks) * samplesPerTick;
        // Single writer (this thread): loads and stores, bracketed for the message thread.
        writeUnderSequence(readSequence,
                           [&]
                           {
                               fillSum.store(fillSum.load(std::memory_order_relaxed) + fill, std::memory_order_relaxed);
                               fillCount.store(fillCount.load(std::memory_order_relaxed) + 1,
                                               std::memory_order_relaxed);
                           });
    }

    /** Reader thread, after its read: the read excess so far, and the moment (clock ticks) for
        which it holds: the end of the block just read, at the reader's steady pace. */
    void publishExcess(double excess, double ticks) noexcept
    {
        writeUnderSequence(excessSequence,
                           [&]
                           {
                               readExcess.store(excess, std::memory_order_relaxed);
                               readExcessTicks.store(ticks, std::memory_order_relaxed);
                           });
    }

    /** Message thread: the read excess and its moment, consistent with each other. False if the
        reader kept overlapping, or has published nothing yet. */
    bool collectExcess(double& excess, double& ticks) const noexcept
    {
        return readUnderSequence(excessSequence,
                                 [&]
                                 {
                                     excess = readExcess.load(std::memory_order_relaxed);
                                     ticks = readExcessTicks.load(std::memory_order_relaxed);
                                 }) &&
               ticks != StreamClock::noTimeTicks;
    }

    /** Message thread: the readings' sum and count, consistent with each other. False if the
        reader kept overlapping (it never waits for this side). */
    bool collect(double& sum, juce::int64& count) const noexcept
    {
        return readUnderSequence(readSequence,
                                 [&]
                                 {
                                     sum = fillSum.load(std::memory_order_relaxed);
                                     count = fillCount.load(std::memory_order_relaxed);
                                 });
    }

    // written: the ring's writer thread (or the message thread while stopped); read: the reader.
    std::atomic<unsigned int> writeSequence{0};
    std::atomic<double> lastWriteTicks{StreamClock::noTimeTicks};
    std::atomic<int> lastWriteSize{0};

    // written: the ring's reader thread (or the message thread while stopped); read: the message
    // thread. Sum and count of the corrected fill readings since the rings were primed (64-bit
    // count: 8-sample device blocks give 6000 readings a second), and the reader's read excess.
    std::atomic<unsigned int> readSequence{0};
    std::atomic<double> fillSum{0.0};
    std::atomic<juce::int64> fillCount{0};
    std::atomic<unsigned int> excessSequence{0};
    std::atomic<double> readExcess{0.0};
    std::atomic<double> readExcessTicks{StreamClock::noTimeTicks};

    // message thread only
    double collectedSum = 0.0; // fillSum at the last speed-control tick
    juce::int64 collectedCount = 0;
    /** The mean corrected fill over the measuring window after priming (the stream's
        measuringSeconds from settlingSeconds on): where the priming put the ring (the target, seen
        through the phase of the two clocks at that moment). The control holds each ring there. */
    double primedFill = 0.0;
    bool primedFillKnown = false;
    double primedSum = 0.0;
    juce::int64 primedCount = 0;
    /** targetFill + the smoothed deviation of the corrected fill from where priming put it. */
    float filteredFill = 0.0f;
    /** 1 - the reader's ratio (positive: the reader slows down). */
    float correction = 0.0f;
    int targetFill = 1024;
    int tolerance = 192;
    int upperLimit = 0;
};
