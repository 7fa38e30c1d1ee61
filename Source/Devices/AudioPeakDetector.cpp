/*
 * Keeps a running maximum per channel that update() raises and tick() drops to zero; idleTicks
 * links the two, reset by each update and counted up by each tick.
 */
#include "AudioPeakDetector.h"

void AudioPeakDetector::raise(std::atomic<float>& target, float value) noexcept
{
    auto current = target.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the loop ends once the stored peak is at least value.
    while (value > current && !target.compare_exchange_weak(current, value, std::memory_order_relaxed))
    {
    }
}

void AudioPeakDetector::update(const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    const auto channels = juce::jmin(2, buffer.getNumChannels());
    float peaks[2] = {0.0f, 0.0f};
    if (!buffer.hasBeenCleared() && numSamples > 0)
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto range =
                juce::FloatVectorOperations::findMinAndMax(buffer.getReadPointer(ch, startSample), numSamples);
            peaks[ch] = juce::jmax(std::abs(range.getStart()), std::abs(range.getEnd()));
        }

    // Even a silent block gets here, and its 0 replaces a taken peak's -1.
    idleTicks.store(0, std::memory_order_relaxed);
    for (int ch = 0; ch < channels; ++ch)
        raise(peak(ch), peaks[ch]);
}

void AudioPeakDetector::tick() noexcept
{
    auto old = idleTicks.load(std::memory_order_relaxed);
    if (old > 1)
        return;
    old = idleTicks.fetch_add(1, std::memory_order_relaxed);
    // The first tick after a block only counts; the second clears, and later ones return early.
    if (old > 0)
    {
        peakLeft.store(0.0f, std::memory_order_relaxed);
        peakRight.store(0.0f, std::memory_order_relaxed);
    }
}
