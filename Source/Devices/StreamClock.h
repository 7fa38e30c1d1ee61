#pragma once

#include <juce_core/juce_core.h>

#include <limits>

/** Where a stream's timing monitors take the time from. The product uses the system's
    high-resolution counter; the clock-bridge simulator drives a stream in virtual time through
    its own clock. now() is called on the audio threads: it must not lock or allocate. */
class StreamClock
{
public:
    virtual ~StreamClock() = default;
    virtual juce::int64 now() const noexcept = 0;
    virtual juce::int64 ticksPerSecond() const noexcept = 0;

    /** juce::Time's high-resolution ticks. */
    static StreamClock& system() noexcept;

    /** "No moment yet" (before a side's first callback or the first speed tick). A clock's ticks
        may be any number, negative ones included, so this is a value no clock gives; the second
        form is the same marker where moments are kept as doubles. */
    static constexpr juce::int64 noTime = std::numeric_limits<juce::int64>::min();
    static constexpr double noTimeTicks = -std::numeric_limits<double>::infinity();
};
