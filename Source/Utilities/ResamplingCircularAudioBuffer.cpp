/*
 * Reads the ring at a variable ratio of input samples per output sample. readBuffer picks up the
 * ratio left by setTargetRatio, checks that enough input is ready, describes the block's ratios as
 * one sequence and runs the chosen kernel over it, then advances the ramp and the read position.
 * The ramp and the interpolators' histories carry over between reads without a lock, so reset,
 * setKernel and setRampLength must not overlap a read.
 */
#include "ResamplingCircularAudioBuffer.h"

#include <cmath>
#include <limits>

ResamplingCircularAudioBuffer::ResamplingCircularAudioBuffer(int numChannels, int capacityInSamples)
    : CircularAudioBuffer(numChannels, capacityInSamples), interpolators((size_t)storage.getNumChannels())
{
}

void ResamplingCircularAudioBuffer::reset()
{
    targetRatio.store(1.0, std::memory_order_relaxed);
    ratio.setCurrentAndTarget(1.0);
    for (auto& interpolator : interpolators)
        interpolator.reset();
    bandLimited.reset();
    inputConsumed = outputsProduced = 0;
    // Matches the interpolators' starting position, from which the first output takes one new
    // input sample.
    readPhase = 1.0;
    CircularAudioBuffer::reset();
}

void ResamplingCircularAudioBuffer::setKernel(Kernel newKernel) noexcept
{
    // The band-limited reader has fixed arrays for two channels, so a ring with three stays on the
    // standard kernel whatever is asked for.
    const auto fits = storage.getNumChannels() <= BandLimitedInterpolator::maxChannels;
    kernel = fits ? newKernel : Kernel::standard;
    for (auto& interpolator : interpolators)
        interpolator.reset();
    bandLimited.reset();
}

int ResamplingCircularAudioBuffer::getKernelDelay(Kernel k) noexcept
{
    // The high-quality figure is 48 / 2 + 16 / 4 = 28 input samples.
    return k == Kernel::highQuality ? BandLimitedInterpolator::delay : 2;
}

void ResamplingCircularAudioBuffer::setTargetRatio(double newRatio) noexcept
{
    // A NaN, infinite, zero or negative ratio is dropped and the previous target stays. Relaxed
    // order is enough because no other data is published with the value.
    if (std::isfinite(newRatio) && newRatio > 0.0)
        targetRatio.store(newRatio, std::memory_order_relaxed);
}

void ResamplingCircularAudioBuffer::setRampLength(double sampleRate) noexcept
{
    // One step per output: 48000 gives a ramp of 4800 steps. Below 10 there is no whole step, and
    // setTarget jumps at once.
    const auto steps = std::floor(0.1 * sampleRate);
    // NaN fails the first test; a rate beyond int's range ramps as long as an int can count.
    ratio.stepsPerRamp = steps >= 1.0 ? (int)std::min(steps, (double)std::numeric_limits<int>::max()) : 0;
    // A ramp under way was built for the old length, so it is cut short at its target.
    ratio.setCurrentAndTarget(ratio.target);
}

// The ramp is linear, so the larger of its two ends bounds each ratio in the block. For 512
// outputs going from 1.0 to 1.01 this gives 517.12 + 4, cut to 521. The capacity test comes before
// the cast, so a huge need cannot overflow int.
int ResamplingCircularAudioBuffer::getInputNeeded(int numOutputs) const noexcept
{
    // Four more than the ratios can consume: the interpolator's position may start up to one
    // sample ahead, and the margin absorbs rounding.
    const auto need = numOutputs * std::max(ratio.target, ratio.current) + 4.0;
    return need >= (double)capacity ? capacity : (int)need;
}

bool ResamplingCircularAudioBuffer::readBuffer(float* const* dest, int numDestChannels, int numSamples,
                                               int destStartSample, bool onlyIfAvailable)
{
    if (numSamples < 1 || dest == nullptr)
        return numSamples == 0;

    const auto requested = targetRatio.load(std::memory_order_relaxed);
    // Compared with the ramp's target, not its current value, so an unchanged request does not
    // restart the ramp at each block. It comes before getInputNeeded, which must count the new
    // target.
    if (!juce::approximatelyEqual(requested, ratio.target))
        ratio.setTarget(requested);

    const auto need = getInputNeeded(numSamples);

    if (onlyIfAvailable && getNumReady() < need)
    {
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (dest[ch] != nullptr)
                juce::FloatVectorOperations::clear(dest[ch] + destStartSample, numSamples);
        // Neither the ramp nor the read position has advanced, so a later call resumes from the
        // same sample.
        return false;
    }

    const auto start = readPosition.load(std::memory_order_relaxed);
    const auto sequence = ratio.nextValues(numSamples);
    int consumed = 0;

    const auto numChannels = (int)interpolators.size();

    // Every storage channel advances, delivered or not, so that the channels never drift apart
    // and the consumption is the same whichever channels a caller asks for.
    if (kernel == Kernel::highQuality)
    {
        const float* inputs[BandLimitedInterpolator::maxChannels]{};
        float* outputs[BandLimitedInterpolator::maxChannels]{};
        for (int ch = 0; ch < numChannels; ++ch)
        {
            inputs[ch] = storage.getReadPointer(ch) + start;
            outputs[ch] = ch < numDestChannels && dest[ch] != nullptr ? dest[ch] + destStartSample : nullptr;
        }
        // With a capacity of 1000 and start at 990, ten samples lie before the wrap and the rest
        // continue from index 0.
        consumed = bandLimited.process(sequence, inputs, outputs, numChannels, numSamples, capacity - start, capacity);
    }
    else
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* input = storage.getReadPointer(ch) + start;
            float* output = ch < numDestChannels ? dest[ch] : nullptr;
            auto& interpolator = interpolators[(size_t)ch];

            consumed = output != nullptr ? interpolator.process(sequence, input, output + destStartSample, numSamples,
                                                                capacity - start, capacity)
                                         : interpolator.skip(sequence, input, numSamples, capacity - start, capacity);
        }
    }

    for (int ch = (int)interpolators.size(); ch < numDestChannels; ++ch)
        if (dest[ch] != nullptr)
            juce::FloatVectorOperations::clear(dest[ch] + destStartSample, numSamples);

    ratio.skip(numSamples);

    // need is at most capacity, so the cap also guarantees that one subtraction is enough to wrap
    // next.
    const auto advance = juce::jmin(need, consumed);
    inputConsumed += advance;
    outputsProduced += numSamples;
    if (kernel == Kernel::highQuality)
        readPhase = bandLimited.getPosition();
    else if (!interpolators.empty())
        readPhase = interpolators.front().getPosition();

    auto next = start + advance;
    if (next >= capacity)
        next -= capacity;
    // Stored after the kernels have finished with the samples; the release order lets a producer
    // that acquires this position reuse their space.
    readPosition.store(next, std::memory_order_release);
    return true;
}

void ResamplingCircularAudioBuffer::LinearRatio::setTarget(double newTarget) noexcept
{
    if (stepsPerRamp < 1)
    {
        setCurrentAndTarget(newTarget);
        return;
    }

    // Starts from the current value, so a target changed in mid-ramp bends the ratio without a
    // jump and takes a full ramp length again.
    target = newTarget;
    countdown = stepsPerRamp;
    step = (target - current) / (double)countdown;
}

void ResamplingCircularAudioBuffer::LinearRatio::setCurrentAndTarget(double value) noexcept
{
    current = target = value;
    countdown = 0;
}

// Leaves the ramp unmoved; skip advances it afterwards by the same count. With a countdown of 5
// and 8 outputs, four values are stepped and the rest are the target. A settled ramp gives -1,
// limited to 0.
RatioSequence ResamplingCircularAudioBuffer::LinearRatio::nextValues(int numOutputs) const noexcept
{
    // The countdown-th next value is the target itself, as juce::SmoothedValue gives it.
    return {current, step, juce::jlimit(0, numOutputs, countdown - 1), target};
}

void ResamplingCircularAudioBuffer::LinearRatio::skip(int numOutputs) noexcept
{
    // Landing on the target exactly drops the rounding error that adding up the steps would leave.
    if (numOutputs >= countdown)
    {
        setCurrentAndTarget(target);
        return;
    }

    current += step * numOutputs;
    countdown -= numOutputs;
}
