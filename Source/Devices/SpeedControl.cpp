#include "SpeedControl.h"

#include <algorithm>
#include <cmath>

void SpeedControl::setSampleRate(double sampleRate, int largestBlock) noexcept
{
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const auto block = (double)std::max(largestBlock, 1);
    bandwidthScale = largestBlock > slowingBlock ? (double)slowingBlock / block
                                                 : std::clamp((double)quickeningBlock / block, 1.0, maximumQuickening);
    acquiringBandwidthScale = std::pow(bandwidthScale, acquiringScaleExponent);
    // The delay loop: both readers together move the delay by 2 x rate x common samples a second.
    delayGain = 1.0 / (2.0 * rate * delaySeconds);
}

// The drift loop: the fill difference moves by 2 x rate x (estimate - drift) samples a second, so
// with estimate = integral - kp x error the loop is s^2 + 2 rate kp s + 2 rate ki.
double SpeedControl::proportionalGain() const noexcept
{
    const auto omega = 2.0 * 3.141592653589793 * loopSpeed *
                       blend(acquiringBandwidthScale * acquiringBandwidthHz, bandwidthScale * trackingBandwidthHz);
    return driftDamping * omega / rate;
}

double SpeedControl::blend(double acquiringValue, double trackingValue) const noexcept
{
    // Geometric: the bandwidth falls by the same factor every second of the hand-over.
    const auto acquiringFor = acquiringSeconds / acquiringBandwidthScale;
    const auto weight = std::clamp(2.0 - streamSeconds / acquiringFor, 0.0, 1.0);
    return acquiringValue * std::pow(trackingValue / acquiringValue, 1.0 - weight);
}

double SpeedControl::integralGain() const noexcept
{
    const auto omega = 2.0 * 3.141592653589793 * loopSpeed *
                       blend(acquiringBandwidthScale * acquiringBandwidthHz, bandwidthScale * trackingBandwidthHz);
    return omega * omega / (2.0 * rate);
}

void SpeedControl::restart() noexcept
{
    streamSeconds = 0.0;
    driftCommands.clear();
    filtersPrimed = false;
    toFiltered = fromFiltered = 0.0;
    common = 0.0;
    toDeviceRatio = getStartingToDeviceRatio();
    fromDeviceRatio = getStartingFromDeviceRatio();
}

void SpeedControl::startAt(double driftEstimate) noexcept
{
    if (!isStarting() || !std::isfinite(driftEstimate))
        return;
    drift = std::clamp(driftEstimate, -maximumDrift, maximumDrift);
    driftCommands.clear();
    toDeviceRatio = getStartingToDeviceRatio();
    fromDeviceRatio = getStartingFromDeviceRatio();
}

double SpeedControl::slew(double current, double wanted, double limit) noexcept
{
    return std::clamp(wanted, current - limit, current + limit);
}

void SpeedControl::update(const Measurement& m) noexcept
{
    if (!m.toDeviceActive && !m.fromDeviceActive)
        return;

    // A tick that comes very late must not integrate a long stretch at once.
    const auto dt = std::clamp(std::isfinite(m.elapsedSeconds) ? m.elapsedSeconds : 0.0, 0.0, 1.0);

    const auto smoothing = 1.0 - std::exp(-dt * loopSpeed /
                                          blend(acquiringSmoothingSeconds / acquiringBandwidthScale,
                                                trackingSmoothingSeconds / bandwidthScale));
    // The filters start at the first reading (small blocks) or at the primed fills (restart()).
    if (!filtersPrimed && bandwidthScale >= 1.0)
    {
        toFiltered = m.toDeviceDeviation;
        fromFiltered = m.fromDeviceDeviation;
    }
    else
    {
        if (m.toDeviceActive)
            toFiltered += smoothing * (m.toDeviceDeviation - toFiltered);
        if (m.fromDeviceActive)
            fromFiltered += smoothing * (m.fromDeviceDeviation - fromFiltered);
    }
    filtersPrimed = true;

    // A toDevice ring above its equilibrium (or a fromDevice ring below) means the estimate runs
    // ahead of the pedal's clock. With one ring only (a pedal-board side) the loop sees half the
    // plant gain, so it gets twice the gains.
    const bool both = m.toDeviceActive && m.fromDeviceActive;
    const auto error = both ? toFiltered - fromFiltered : m.toDeviceActive ? toFiltered : -fromFiltered;
    const auto scale = both ? 1.0 : 2.0;

    drift = std::clamp(drift - scale * integralGain() * error * dt, -maximumDrift, maximumDrift);
    const auto driftCommand = std::clamp(drift - scale * proportionalGain() * error, -maximumDrift, maximumDrift);
    streamSeconds += dt;
    if (driftCommands.count == 0)
        driftCommands.push(streamSeconds - dt, getStartingFromDeviceRatio() - 1.0);
    driftCommands.push(streamSeconds, driftCommand);
    const auto fromDeviceCommand = both ? driftCommands.at(streamSeconds - m.pedalPathSeconds) : driftCommand;

    // The delay is the sum of both paths: only meaningful when both rings carry audio.
    const auto wantedCommon = both ? std::clamp(delayGain * m.delayError, -maximumCommon, maximumCommon) : 0.0;
    common = wantedCommon;

    const auto limit = blend(acquiringSlewFactor, 1.0) * maximumSlewPerSecond * dt;
    toDeviceRatio = slew(toDeviceRatio, (1.0 + common) / (1.0 + driftCommand), limit);
    fromDeviceRatio = slew(fromDeviceRatio, (1.0 + common) * (1.0 + fromDeviceCommand), limit);
}
