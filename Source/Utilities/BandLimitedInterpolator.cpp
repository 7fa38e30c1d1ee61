#include "BandLimitedInterpolator.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Kaiser's betas, chosen by measurement (build/bench/vellicor_resampler_quality): at 48 kHz the
// half-band's window sets the error at 1-10 kHz and 20 kHz (12 leaves -104 dB at 15 kHz, 13 lets
// 20 kHz rise to -97 dB), the reader's sets it at 5 and 18-20 kHz (13 leaves -115 dB at 5 kHz, 15
// and more widen its transition into 20 kHz: -115 dB there at 15, -97 at 16). 12.5 and 14.5 hold
// -124 dB or better everywhere to 20 kHz.
constexpr double halfBandBeta = 12.5;
constexpr double readerBeta = 14.5;

constexpr int halfOfHalfBand = BandLimitedInterpolator::halfBandTaps / 2;

// Four floats the compiler keeps in one vector register (GCC's and Clang's vector extension).
typedef float Float4 __attribute__((vector_size(16)));

inline Float4 load4(const float* p) noexcept
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline float sum4(Float4 v) noexcept
{
    return (v[0] + v[2]) + (v[1] + v[3]);
}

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

/** A Kaiser-windowed sinc with its zeros at the integers, over |t| < halfLength. */
double windowedSinc(double t, double halfLength, double beta) noexcept
{
    if (std::abs(t) >= halfLength)
        return 0.0;
    // The sinc's zeros exactly, so that a fraction of 0 is one sample alone.
    if (t == std::round(t))
        return t == 0.0 ? 1.0 : 0.0;
    const auto r = t / halfLength;
    const auto window = besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
    const auto x = juce::MathConstants<double>::pi * t;
    return std::sin(x) / x * window;
}
} // namespace

struct BandLimitedInterpolator::Table
{
    // The half-band's taps for the pair of inputs k + 1/2 samples either side of the half-way
    // point, k = 0 .. halfOfHalfBand - 1.
    alignas(32) float halfBand[halfOfHalfBand]{};

    // (numPhases + 1) rows of numTaps for the reader: row p holds the taps for a fraction of
    // p / numPhases of a doubled-rate sample, the last row (a fraction of 1) is row 0 moved by one
    // tap, so the rows on either side of any fraction are both here.
    std::vector<float> rows;

    Table() : rows((size_t)((numPhases + 1) * numTaps))
    {
        double taps[halfOfHalfBand], sum = 0.0;
        for (int k = 0; k < halfOfHalfBand; ++k)
        {
            taps[k] = windowedSinc(k + 0.5, halfOfHalfBand, halfBandBeta);
            sum += 2.0 * taps[k];
        }
        // Unity gain at DC.
        for (int k = 0; k < halfOfHalfBand; ++k)
            halfBand[k] = (float)(taps[k] / sum);

        for (int p = 0; p <= numPhases; ++p)
        {
            const auto fraction = (double)p / numPhases;
            double row[numTaps], rowSum = 0.0;
            for (int i = 0; i < numTaps; ++i)
            {
                row[i] = windowedSinc((double)(i - (numTaps / 2 - 1)) - fraction, numTaps / 2, readerBeta);
                rowSum += row[i];
            }
            for (int i = 0; i < numTaps; ++i)
                rows[(size_t)(p * numTaps + i)] = (float)(row[i] / rowSum);
        }
    }
};

const BandLimitedInterpolator::Table& BandLimitedInterpolator::table()
{
    static const Table shared;
    return shared;
}

BandLimitedInterpolator::BandLimitedInterpolator() : coefficients(table()) {}

void BandLimitedInterpolator::reset() noexcept
{
    for (auto* histories : {&forward, &backward})
        for (auto& channel : *histories)
            channel.fill(0.0f);
    for (auto& channel : doubled)
        channel.fill(0.0f);
    forwardIndex = backwardIndex = doubledIndex = 0;
    position = 1.0;
}

int BandLimitedInterpolator::process(const RatioSequence& ratios, const float* const* inputs, float* const* outputs,
                                     int numChannels, int numOutputs, int numInputAvailable, int wrapAround) noexcept
{
    jassert(std::isfinite(ratios.start) && std::isfinite(ratios.target) && ratios.start >= 0.0 && ratios.target >= 0.0);
    jassert(numChannels >= 0 && numChannels <= maxChannels);
    numChannels = juce::jlimit(0, (int)maxChannels, numChannels);

    const float* const halfBand = coefficients.halfBand;
    const float* const table = coefficients.rows.data();
    int offset = 0; // into every input channel
    int available = numInputAvailable;
    int taken = 0;
    double pos = position;
    int f = forwardIndex, b = backwardIndex, d = doubledIndex;

    // Takes the next input sample (silence once the input is exhausted) and adds two samples to
    // the doubled stream: the input halfOfHalfBand samples back, and the point half-way after it.
    const auto push = [&]
    {
        if (available <= 0 && wrapAround > 0)
        {
            offset -= wrapAround;
            available += wrapAround;
        }
        const bool fromInput = available > 0;
        const int nextB = (b - 1) & (inputLength - 1);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto sample = fromInput ? inputs[ch][offset] : 0.0f;
            auto& fwd = forward[(size_t)ch];
            auto& bwd = backward[(size_t)ch];

            // Oldest first, the newest input is later[halfOfHalfBand - 1]; newest first, it is
            // earlier[-halfOfHalfBand]: the pairs are later[k] and earlier[k]. The sums are taken
            // before the new sample is stored (it joins the last vector in a register), so that no
            // load waits for a store just made.
            const float* const later = fwd.data() + ((f + 1) & (inputLength - 1)) + inputLength - halfOfHalfBand;
            const float* const earlier = bwd.data() + nextB + halfOfHalfBand;
            static_assert(halfOfHalfBand == 24, "the sums below are unrolled for 24 pairs");
            auto newest = load4(later + 20);
            newest[3] = sample;
            const auto a = load4(halfBand) * (load4(later) + load4(earlier)) +
                           load4(halfBand + 8) * (load4(later + 8) + load4(earlier + 8)) +
                           load4(halfBand + 16) * (load4(later + 16) + load4(earlier + 16));
            const auto c = load4(halfBand + 4) * (load4(later + 4) + load4(earlier + 4)) +
                           load4(halfBand + 12) * (load4(later + 12) + load4(earlier + 12)) +
                           load4(halfBand + 20) * (newest + load4(earlier + 20));
            const auto halfWay = sum4(a + c);
            const auto centre = earlier[0];

            fwd[(size_t)f] = fwd[(size_t)(f + inputLength)] = sample;
            bwd[(size_t)nextB] = bwd[(size_t)(nextB + inputLength)] = sample;

            auto& dbl = doubled[(size_t)ch];
            const int d1 = (d + 1) & (doubledLength - 1);
            dbl[(size_t)d] = dbl[(size_t)(d + doubledLength)] = centre;
            dbl[(size_t)d1] = dbl[(size_t)(d1 + doubledLength)] = halfWay;
        }
        f = (f + 1) & (inputLength - 1);
        b = nextB;
        d = (d + 2) & (doubledLength - 1);
        if (fromInput)
        {
            ++offset;
            --available;
            ++taken;
        }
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

        // The fraction in doubled-rate samples, and the taps for it between the two nearest
        // phases of the table. The doubled stream's newest sample is the half-way point, which
        // the second half of an input interval needs; the first half starts one sample earlier.
        const auto doubledPosition = 2.0 * pos;
        const bool secondHalf = doubledPosition >= 1.0;
        const auto scaled = (secondHalf ? doubledPosition - 1.0 : doubledPosition) * numPhases;
        const auto phase = juce::jlimit(0, numPhases - 1, (int)scaled);
        const auto between = (float)(scaled - phase);
        const float* const lower = table + phase * numTaps;
        const float* const upper = lower + numTaps;
        const auto weight = Float4{} + between;
        Float4 taps[numTaps / 4];
        for (int i = 0; i < numTaps / 4; ++i)
        {
            const auto low = load4(lower + 4 * i);
            taps[i] = low + weight * (load4(upper + 4 * i) - low);
        }
        const int start = d + doubledLength - numTaps - (secondHalf ? 0 : 1);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            if (outputs[ch] == nullptr)
                continue;
            const float* const window = doubled[(size_t)ch].data() + start;
            Float4 a{}, c{};
            for (int i = 0; i < numTaps / 4; i += 2)
            {
                a += taps[i] * load4(window + 4 * i);
                c += taps[i + 1] * load4(window + 4 * i + 4);
            }
            outputs[ch][k] = sum4(a + c);
        }

        if (k < ramped)
            ratio += ratios.step;
        else
            ratio = ratios.target;
        pos += ratio;
    }

    forwardIndex = f;
    backwardIndex = b;
    doubledIndex = d;
    position = pos;

    if (wrapAround <= 0)
        return taken;
    return taken % wrapAround;
}
