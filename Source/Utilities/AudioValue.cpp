#include "AudioValue.h"

AudioValue::AudioValue(double rampTime, float initialValue) : rampSeconds(rampTime), requested(initialValue)
{
    smoothed.setCurrentAndTargetValue(initialValue);
}

void AudioValue::reset(double sampleRate, int blockSize)
{
    jassert(sampleRate > 0 && blockSize > 0);
    if (sampleRate <= 0 || blockSize <= 0)
        return;

    // SmoothedValue counts floor(rampLength * rate) steps; with the block rate as the rate that is
    // one step per block.
    smoothed.reset(sampleRate / blockSize, rampSeconds);
    smoothed.setCurrentAndTargetValue(smoothed.getTargetValue());
}

AudioValue::Step AudioValue::advance() noexcept
{
    const auto before = smoothed.getCurrentValue();
    smoothed.setTargetValue(requested.load(std::memory_order_relaxed));
    const auto after = smoothed.getNextValue();
    return {before, after};
}
