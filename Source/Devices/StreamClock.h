#pragma once

#include <juce_core/juce_core.h>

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
};
