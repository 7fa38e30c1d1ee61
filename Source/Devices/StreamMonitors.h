#pragma once

#include "StreamClock.h"

#include <atomic>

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
    }

    /** One callback at time `now` (the side's own audio thread). */
    void check(juce::int64 now) noexcept
    {
        const auto last = std::exchange(lastCallbackTime, now);
        if (last < 0)
            return;
        const auto interval = now - last;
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
    }

    // written: the side's audio thread (or the message thread while stopped)
    juce::int64 lastCallbackTime = -1;
    juce::int64 lowerBound = 0;
    juce::int64 upperBound = 0;
    int consecutiveIrregular = 0;
    // written: the side's audio thread; read: the other audio thread
    std::atomic<bool> irregular{false};
};

/** The fill statistics and the speed correction of one ring. */
struct RingMonitor
{
    void reset() noexcept
    {
        steadySum.store(0, std::memory_order_relaxed);
        steadyCount.store(0, std::memory_order_relaxed);
        steadyAverage.store(0.0f, std::memory_order_relaxed);
        correction = 0.0f;
        filteredFill = 0.0f;
    }

    // written: the thread that runs the ring's fill check (or the message thread while stopped);
    // read: the message thread. The sum is 64-bit: a 32-bit sum of fill readings overflows after
    // a few hours of streaming.
    std::atomic<juce::int64> steadySum{0};
    std::atomic<int> steadyCount{0};
    std::atomic<float> steadyAverage{0.0f};

    // message thread only
    float correction = 0.0f;
    float filteredFill = 0.0f;
    float smoothing = 0.3f;
    int targetFill = 1024;
    int tolerance = 192;
    int upperLimit = 0;
};
