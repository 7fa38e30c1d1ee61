/*
 * Runs the loop measurement as a small state machine held in one atomic: start() arms it, each
 * process() call takes one step, and it ends in done with a result or in timedOut. Time is counted
 * in blocks, so blockCounter serves the settling silence first and the pulse's return trip
 * afterwards. Steps in process() change the state through advance(), while start() and clear()
 * store it outright.
 */
#include "AudioLatencyDetector.h"

void AudioLatencyDetector::start(int deviceBlockSize) noexcept
{
    jassert(deviceBlockSize > 0);
    state.store(idle, std::memory_order_release);
    result.store(0, std::memory_order_relaxed);
    blockCounter.store(0, std::memory_order_relaxed);
    settleFirst.store(true, std::memory_order_relaxed);
    blockSize.store(juce::jmax(1, deviceBlockSize), std::memory_order_relaxed);
    timeoutBlocks.store(timeoutSamples / juce::jmax(1, deviceBlockSize), std::memory_order_relaxed);
    // Stored last with release, so a callback that reads arming with acquire also sees the
    // settings above.
    state.store(arming, std::memory_order_release);
}

void AudioLatencyDetector::clear() noexcept
{
    state.store(idle, std::memory_order_release);
    result.store(0, std::memory_order_relaxed);
    blockCounter.store(0, std::memory_order_relaxed);
}

bool AudioLatencyDetector::advance(int from, int to) noexcept
{
    // A start() (or clear()) that lands while this step runs has moved the state on; the step
    // then belongs to the measurement that was replaced and must not overwrite the new one.
    return state.compare_exchange_strong(from, to, std::memory_order_acq_rel, std::memory_order_acquire);
}

void AudioLatencyDetector::clearOutputs(float* const* outputs, int numOutputs, int numSamples) noexcept
{
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear(outputs[ch], numSamples);
}

void AudioLatencyDetector::process(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                   int numSamples) noexcept
{
    const auto s = state.load(std::memory_order_acquire);

    if (s == arming)
    {
        clearOutputs(outputs, numOutputs, numSamples);

        if (settleFirst.load(std::memory_order_relaxed))
        {
            // The pedal's own buffers and anything still ringing in the loop die away first.
            const auto old = blockCounter.fetch_add(1, std::memory_order_relaxed);
            // With 64-sample blocks the limit is 16384 / 64 = 256: 256 callbacks stay silent and
            // the 257th sends the pulse.
            if (old < timeoutBlocks.load(std::memory_order_relaxed))
                return;
        }

        if (channel < numOutputs && outputs[channel] != nullptr)
            juce::FloatVectorOperations::fill(outputs[channel], pulseLevel, juce::jmin(pulseLength, numSamples));

        // The count restarts so that the pulse's own block is number 0.
        blockCounter.store(0, std::memory_order_relaxed);
        advance(arming, measuring);
        return;
    }

    if (s != measuring)
        return;

    const auto counted = blockCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    if (counted - 1 >= timeoutBlocks.load(std::memory_order_relaxed))
    {
        advance(measuring, timedOut);
    }
    else if (channel < numInputs && inputs[channel] != nullptr)
    {
        const auto* in = inputs[channel];
        for (int i = 0; i < numSamples; ++i)
        {
            if (std::abs(in[i]) >= threshold)
            {
                // The pulse began at sample 0 of block 0, so a hit at i = 10 in the third block
                // after it gives 10 + 64 * 3 = 202. The result must be stored before done is
                // published.
                result.store(i + blockSize.load(std::memory_order_relaxed) * counted, std::memory_order_relaxed);
                advance(measuring, done);
                break;
            }
        }
    }

    clearOutputs(outputs, numOutputs, numSamples);
}
