/*
 * Sends unit clicks at multiples of the period and times their return by centroid. Both methods
 * work from one sample position that only examineOutput advances, so each block needs fillInput
 * first and then examineOutput with the same n.
 */
#include "ClockBridgeProbe.h"

#include <algorithm>
#include <cmath>

ClickProbe::ClickProbe(int clickPeriod) : period(clickPeriod), history(historySize, 0.0f) {}

void ClickProbe::fillInput(float* block, int n) const
{
    std::fill(block, block + n, 0.0f);
    const auto offset = position % period;
    // With period 1000 and position 960 the first click lands at index 40, which is host sample
    // 1000.
    for (long long i = offset == 0 ? 0 : period - offset; i < n; i += period)
        block[i] = 1.0f;
}

void ClickProbe::examineOutput(const float* block, int n, const std::function<void(double)>& onDelay)
{
    for (int i = 0; i < n; ++i, ++position)
    {
        history[(size_t)(position & (historySize - 1))] = block[i];

        if (pending < 0 && position >= quietUntil && std::abs(block[i]) >= threshold)
            pending = position;

        if (pending >= 0 && position == pending + after)
        {
            double sum = 0.0, moment = 0.0;
            for (auto k = pending - before; k <= pending + after; ++k)
            {
                const auto v = (double)history[(size_t)(k & (historySize - 1))];
                sum += v;
                moment += v * (double)(k - pending);
            }

            // A click that came back whole sums to one; anything else (a click cut by a restart)
            // has no meaningful centroid.
            if (std::abs(sum - 1.0) < 0.01)
            {
                const auto centre = (double)pending + moment / sum;
                // Rounds down to the latest click sent: with period 1000, a centre of 3120.5 gives
                // click 3000 and delay 120.5.
                const auto click = std::floor(centre / (double)period) * (double)period;
                onDelay(centre - click);
            }
            quietUntil = pending + period / 2;
            pending = -1;
        }
    }
}
