#include "BandLimitedInterpolator.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Kaiser's beta for the window, chosen by measurement (build/bench/vellicor_resampler_quality): at
// 48 kHz a beta of 10 leaves the window's ripple at -103 dB at 18-20 kHz and 12 at -116; from 14
// to 16 the error reaches the floor the 1024-phase table sets (-126 dB at 18 kHz, -124 at 20 kHz,
// -140 below 5 kHz); at 18 the wider transition reaches 20 kHz (-111 dB there).
constexpr double kaiserBeta = 15.0;

double besselI0(double x) noexcept
{
    // The power series converges fast for the arguments a window uses (below 20).
    double sum = 1.0, term = 1.0;
    const auto q = 0.25 * x * x;
    for (int k = 1; k < 200 && term > 1e-17 * sum; ++k)
    {
        term *= q / ((double)k * (double)k);
        sum += term;
    }
    return sum;
}
} // namespace

struct BandLimitedInterpolator::Table
{
    // (numPhases + 1) rows of numTaps: row p holds the taps for a fraction of p / numPhases, the
    // last row (a fraction of 1) is row 0 moved by one tap, so the rows on either side of any
    // fraction are both here.
    std::vector<float> rows;

    Table() : rows((size_t)((numPhases + 1) * numTaps))
    {
        for (int p = 0; p <= numPhases; ++p)
        {
            const auto fraction = (double)p / numPhases;
            double taps[numTaps], sum = 0.0;
            for (int i = 0; i < numTaps; ++i)
            {
                taps[i] = kernelAt((double)(i - (delay - 1)) - fraction);
                sum += taps[i];
            }
            // Unity gain at DC in every phase.
            for (int i = 0; i < numTaps; ++i)
                rows[(size_t)(p * numTaps + i)] = (float)(taps[i] / sum);
        }
    }
};

double BandLimitedInterpolator::kernelAt(double t) noexcept
{
    constexpr double halfLength = numTaps / 2;
    if (std::abs(t) >= halfLength)
        return 0.0;
    // The sinc's zeros exactly, so that the phase of a fraction of 0 is one sample alone.
    if (t == std::round(t))
        return t == 0.0 ? 1.0 : 0.0;
    const auto r = t / halfLength;
    const auto window = besselI0(kaiserBeta * std::sqrt(1.0 - r * r)) / besselI0(kaiserBeta);
    const auto x = juce::MathConstants<double>::pi * t;
    return std::sin(x) / x * window;
}

const BandLimitedInterpolator::Table& BandLimitedInterpolator::table()
{
    static const Table shared;
    return shared;
}

BandLimitedInterpolator::BandLimitedInterpolator() : coefficients(table()) {}

void BandLimitedInterpolator::reset() noexcept
{
    for (auto& channel : history)
        channel.fill(0.0f);
    writeIndex = 0;
    position = 1.0;
}

int BandLimitedInterpolator::process(const RatioSequence& ratios, const float* const* inputs, float* const* outputs,
                                     int numChannels, int numOutputs, int numInputAvailable, int wrapAround) noexcept
{
    jassert(std::isfinite(ratios.start) && std::isfinite(ratios.target) && ratios.start >= 0.0 && ratios.target >= 0.0);
    jassert(numChannels >= 0 && numChannels <= maxChannels);
    numChannels = juce::jlimit(0, (int)maxChannels, numChannels);

    const float* const table = coefficients.rows.data();
    int offset = 0; // into every input channel
    int available = numInputAvailable;
    int taken = 0;
    double pos = position;
    int w = writeIndex;

    const auto push = [&]
    {
        if (available <= 0 && wrapAround > 0)
        {
            offset -= wrapAround;
            available += wrapAround;
        }
        const bool fromInput = available > 0;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto sample = fromInput ? inputs[ch][offset] : 0.0f;
            history[(size_t)ch][(size_t)w] = sample;
            history[(size_t)ch][(size_t)(w + numTaps)] = sample;
        }
        if (fromInput)
        {
            ++offset;
            --available;
            ++taken;
        }
        w = (w + 1) & (numTaps - 1);
    };

    const auto ramped = juce::jlimit(0, juce::jmax(0, numOutputs), ratios.rampLength);
    double ratio = ratios.start;

    for (int k = 0; k < numOutputs; ++k)
    {
        while (pos >= 1.0)
        {
            push();
            pos -= 1.0;
        }

        // The taps for this fraction, between the two nearest phases of the table.
        const auto scaled = pos * numPhases;
        const auto phase = juce::jlimit(0, numPhases - 1, (int)scaled);
        const auto between = (float)(scaled - phase);
        const float* const lower = table + phase * numTaps;
        const float* const upper = lower + numTaps;
        alignas(32) float taps[numTaps];
        for (int i = 0; i < numTaps; ++i)
            taps[i] = lower[i] + between * (upper[i] - lower[i]);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            if (outputs[ch] == nullptr)
                continue;
            const float* const window = history[(size_t)ch].data() + w;
            // Eight partial sums: a shape the compiler turns into vector multiply-adds.
            float partial[8]{};
            for (int i = 0; i < numTaps; i += 8)
                for (int j = 0; j < 8; ++j)
                    partial[j] += taps[i + j] * window[i + j];
            outputs[ch][k] = ((partial[0] + partial[4]) + (partial[1] + partial[5])) +
                             ((partial[2] + partial[6]) + (partial[3] + partial[7]));
        }

        if (k < ramped)
            ratio += ratios.step;
        else
            ratio = ratios.target;
        pos += ratio;
    }

    writeIndex = w;
    position = pos;

    if (wrapAround <= 0)
        return taken;
    return taken % wrapAround;
}
