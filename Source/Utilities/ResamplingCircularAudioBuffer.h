#pragma once

#include "AudioInterpolator.h"
#include "BandLimitedInterpolator.h"
#include "CircularAudioBuffer.h"

#include <atomic>
#include <vector>

/** A ring whose reader consumes its input at a slightly variable rate: a tiny correction of the
    ratio (input samples per output sample) keeps the fill level of a ring between two clocks
    steady. The ratio ramps linearly to each new target sample by sample, so a correction never
    clicks, and it may cross 1.0 at any time without a jump in the read position.

    The writer is the base ring's, unchanged. The reader interpolates every channel straight from
    the ring storage, across its end, with the same ratio sequence for all channels, through one
    of two kernels: the five-point Lagrange (Kernel::standard, 2 samples of delay) or the
    band-limited half-band and sinc reader (Kernel::highQuality, BandLimitedInterpolator::delay
    samples of delay, transparent to 20 kHz at 48 kHz).
*/
class ResamplingCircularAudioBuffer : public CircularAudioBuffer
{
public:
    ResamplingCircularAudioBuffer(int numChannels, int capacityInSamples);

    enum class Kernel
    {
        standard = 0,
        highQuality = 1
    };

    /** Chooses the kernel and silences its history. Only while neither side runs. A ring of more
        channels than the band-limited kernel carries (BandLimitedInterpolator::maxChannels)
        keeps the standard one. */
    void setKernel(Kernel kernel) noexcept;
    Kernel getKernel() const noexcept { return kernel; }

    /** Samples from the newest input the reader has taken to its output at a fraction of 0: what
        the kernel adds to the delay through the ring. */
    static int getKernelDelay(Kernel kernel) noexcept;
    int getKernelDelay() const noexcept { return getKernelDelay(kernel); }

    /** Empties the ring; both ratios back to 1 and the interpolators silent. Only while neither
        side runs. */
    void reset() override;

    /** Consumer thread. numSamples is the number of output samples. With onlyIfAvailable and
        fewer than numSamples x max(target, current ratio) + 4 input samples ready, the output
        span is cleared, nothing is consumed and the result is false. */
    bool readBuffer(float* const* dest, int numDestChannels, int numSamples, int destStartSample,
                    bool onlyIfAvailable) override;

    /** Any thread. Values that are not finite or not above 0 are ignored: the reader would
        otherwise never finish a read or never advance. */
    void setTargetRatio(double ratio) noexcept;
    double getTargetRatio() const noexcept { return targetRatio.load(std::memory_order_relaxed); }

    /** The ramp to a new target takes floor(0.1 x sampleRate) output samples (none for a rate
        that is not a positive number); the ratio in use jumps to its target. Only while the
        reader is stopped. */
    void setRampLength(double sampleRate) noexcept;

    /** The ratio in use. Consumer thread, or while the reader is stopped. */
    double getCurrentRatio() const noexcept { return ratio.current; }

    /** How far the reader has run ahead of ratio 1 since the last reset, in input samples
        (fraction included): the sum of (ratio - 1) over every output sample produced. A reader
        whose excess grows by k has shortened the delay through the ring by k samples. Consumer
        thread, or while the reader is stopped. */
    double getReadExcess() const noexcept { return (double)(inputConsumed - outputsProduced) + readPhase - 1.0; }

private:
    /** The linear smoother of juce::SmoothedValue<double, Linear>, with the ratio sequence of a
        whole block available up front so that every channel runs the same one. */
    struct LinearRatio
    {
        double current = 1.0, target = 1.0, step = 0.0;
        int countdown = 0, stepsPerRamp = 0;

        void setTarget(double newTarget) noexcept;
        void setCurrentAndTarget(double value) noexcept;
        RatioSequence nextValues(int numOutputs) const noexcept;
        void skip(int numOutputs) noexcept;
    };

    int getInputNeeded(int numOutputs) const noexcept;

    // written: the controlling thread (the stream's drift control); read: consumer, once per read
    std::atomic<double> targetRatio{1.0};
    // written and read: consumer (or the owner while the reader is stopped)
    LinearRatio ratio;
    // written and read: consumer (or the owner while the reader is stopped); one per storage channel
    std::vector<AudioInterpolator> interpolators;
    // written and read: consumer (or the owner while the reader is stopped); all channels at once
    BandLimitedInterpolator bandLimited;
    // written: the owner while the reader is stopped; read: consumer
    Kernel kernel = Kernel::standard;
    // written and read: consumer (or the owner while the reader is stopped). 64-bit: at 48 kHz a
    // 32-bit count wraps after half a day.
    juce::int64 inputConsumed = 0, outputsProduced = 0;
    double readPhase = 1.0;

    JUCE_DECLARE_NON_COPYABLE(ResamplingCircularAudioBuffer)
};
