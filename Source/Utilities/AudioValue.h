#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <atomic>

/** A gain that moves once per block along a linear ramp towards a requested value.

    The requested value may be written from any thread; the smoothing itself advances only on the
    audio thread, one step per processed block, so that the per-sample work stays one gain ramp.
*/
class AudioValue
{
public:
    explicit AudioValue(double rampSeconds, float initialValue = 0.0f);

    /** Sets the number of steps to floor(rampSeconds * sampleRate / blockSize) and jumps to the
        present target. The thread that prepares (any thread), while the audio thread is not
        processing. */
    void reset(double sampleRate, int blockSize);

    /** Any thread. */
    void request(float value) noexcept { requested.store(value, std::memory_order_relaxed); }
    float getRequested() const noexcept { return requested.load(std::memory_order_relaxed); }

    struct Step
    {
        float before, after;
    };

    /** Audio thread: adopts the requested value as the target and advances one step. */
    Step advance() noexcept;

    /** Audio thread (or any thread while the audio thread is stopped). */
    float getCurrentValue() const noexcept { return smoothed.getCurrentValue(); }
    bool isSmoothing() const noexcept { return smoothed.isSmoothing(); }

private:
    const double rampSeconds;
    // written: any thread; read: audio thread
    std::atomic<float> requested;
    // written and read: audio thread (reset by the preparing thread while stopped)
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothed;
};
