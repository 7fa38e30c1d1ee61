#include "AudioInterpolator.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace
{
// The history as five locals, so that the hot loop keeps it in registers instead of indexing a
// small ring on every push and every output.
struct Taps
{
    float h0, h1, h2, h3, h4; // newest first

    forcedinline void push(float sample) noexcept
    {
        h4 = h3;
        h3 = h2;
        h2 = h1;
        h1 = h0;
        h0 = sample;
    }

    // The Lagrange basis through the nodes -2 .. 2 (oldest to newest) at x. Each basis is the
    // product of the other nodes' distances over a constant; the products share their prefixes and
    // suffixes, which takes 14 multiplications where the factor-by-factor form takes 40. At x = 0
    // the middle basis is exactly 1 and the others exactly 0, so ratio 1 passes samples through.
    forcedinline float valueAt(float x) const noexcept
    {
        const auto d0 = -2.0f - x, d1 = -1.0f - x, d2 = 0.0f - x, d3 = 1.0f - x, d4 = 2.0f - x;
        const auto p01 = d0 * d1, p012 = p01 * d2;
        const auto p34 = d3 * d4, p234 = d2 * p34;

        return h4 * (d1 * p234 * (1.0f / 24.0f)) + h3 * (d0 * p234 * (-1.0f / 6.0f)) + h2 * (p01 * p34 * 0.25f) +
               h1 * (p012 * d4 * (-1.0f / 6.0f)) + h0 * (p012 * d3 * (1.0f / 24.0f));
    }
};
} // namespace

void AudioInterpolator::reset() noexcept
{
    std::fill(std::begin(history), std::end(history), 0.0f);
    position = 1.0;
}

float AudioInterpolator::valueAt(const float* historyNewestFirst, float x) noexcept
{
    const Taps taps{historyNewestFirst[0], historyNewestFirst[1], historyNewestFirst[2], historyNewestFirst[3],
                    historyNewestFirst[4]};
    return taps.valueAt(x);
}

int AudioInterpolator::process(const RatioSequence& ratios, const float* input, float* output, int numOutputs,
                               int numInputAvailable, int wrapAround) noexcept
{
    return run<true>(ratios, input, output, numOutputs, numInputAvailable, wrapAround);
}

int AudioInterpolator::skip(const RatioSequence& ratios, const float* input, int numOutputs, int numInputAvailable,
                            int wrapAround) noexcept
{
    return run<false>(ratios, input, nullptr, numOutputs, numInputAvailable, wrapAround);
}

template <bool produceOutput>
int AudioInterpolator::run(const RatioSequence& ratios, const float* input, float* output, int numOutputs,
                           int numInputAvailable, int wrapAround) noexcept
{
    jassert(std::isfinite(ratios.start) && std::isfinite(ratios.target) && ratios.start >= 0.0 && ratios.target >= 0.0);

    Taps taps{history[0], history[1], history[2], history[3], history[4]};
    double pos = position;
    const float* in = input;
    int available = numInputAvailable;

    const auto wrapInput = [&]
    {
        // Without a wrap the input has simply ended: silence follows.
        if (wrapAround > 0)
        {
            in -= wrapAround;
            available += wrapAround;
        }
    };

    const auto pushChecked = [&]
    {
        if (available > 0)
        {
            taps.push(*in++);
            if (--available == 0)
                wrapInput();
        }
        else
        {
            taps.push(0.0f);
        }
    };

    // Runs `count` outputs whose ratio starts at `ratio` and grows by `step` per output, never
    // beyond `largestRatio`. The wrap is handled per span: the outputs that cannot reach the end of
    // the contiguous input run without any check on their pushes, and only the few outputs around
    // the end of the input check each push.
    const auto runSegment = [&](int count, double ratio, double step, double largestRatio)
    {
        while (count > 0)
        {
            // pushes through output m - 1 <= pos + (m - 1) x largestRatio <= available - largestRatio
            const auto room = (double)available - pos;
            const auto span = room >= largestRatio ? (int)std::min((double)count, room / largestRatio) : 0;

            if (span > 0)
            {
                const float* p = in;
                for (int i = 0; i < span; ++i)
                {
                    while (pos >= 1.0)
                    {
                        taps.push(*p++);
                        pos -= 1.0;
                    }
                    if constexpr (produceOutput)
                        *output++ = taps.valueAt((float)pos);
                    ratio += step;
                    pos += ratio;
                }
                available -= (int)(p - in);
                in = p;
                if (available == 0)
                    wrapInput();
                count -= span;
            }
            else
            {
                while (pos >= 1.0)
                {
                    pushChecked();
                    pos -= 1.0;
                }
                if constexpr (produceOutput)
                    *output++ = taps.valueAt((float)pos);
                ratio += step;
                pos += ratio;
                --count;
            }
        }
    };

    const auto ramped = juce::jlimit(0, juce::jmax(0, numOutputs), ratios.rampLength);
    runSegment(ramped, ratios.start, ratios.step, std::max(ratios.start, ratios.target));
    runSegment(numOutputs - ramped, ratios.target, 0.0, ratios.target);

    history[0] = taps.h0;
    history[1] = taps.h1;
    history[2] = taps.h2;
    history[3] = taps.h3;
    history[4] = taps.h4;
    position = pos;

    const auto advanced = (int)(in - input);
    if (wrapAround <= 0)
        return advanced;
    const auto consumed = advanced % wrapAround;
    return consumed < 0 ? consumed + wrapAround : consumed;
}
