#pragma once

#include "AudioInterpolator.h"

#include <array>

/** A variable-rate reader for several channels at once: a 64-tap Kaiser-windowed sinc whose
    coefficients come from a table of 1024 phases, linearly interpolated between neighbouring
    phases. The kernel's cut-off sits at the Nyquist frequency and its transition band straddles
    it, so everything up to 0.42 of the rate (20 kHz at 48 kHz) passes flat with its error below
    -120 dB; what the transition lets through lies above that and, at ratios near 1, stays there.
    At a fraction of 0 the kernel is exactly one sample (a ratio of 1 passes samples through).

    Its position follows AudioInterpolator's (the same ratio sequence consumes the same input), and
    its output is 32 samples behind the newest input it has taken at a fraction of 0 (the
    five-point Lagrange's is 2): the group delay is 32 - fraction, constant over frequency.

    The coefficients of each output are computed once and used for every channel. The table is
    built once per process, on the first construction (the message thread); nothing here
    allocates afterwards. Used by one thread at a time (the ring's consumer).
*/
class BandLimitedInterpolator
{
public:
    static constexpr int numTaps = 64;
    static constexpr int numPhases = 1024;
    /** Samples of delay at a fraction of 0, from the newest input taken to the output. */
    static constexpr int delay = numTaps / 2;
    static constexpr int maxChannels = 2;

    BandLimitedInterpolator();

    /** Silent history; the next output takes one new input sample. */
    void reset() noexcept;

    /** Produces numOutputs samples on each of numChannels channels (at most maxChannels). A null
        output channel is advanced without producing anything. Inputs and the return value are as
        for AudioInterpolator::process: a span of a ring that continues wrapAround samples earlier
        after numInputAvailable samples. */
    int process(const RatioSequence& ratios, const float* const* inputs, float* const* outputs, int numChannels,
                int numOutputs, int numInputAvailable, int wrapAround) noexcept;

    double getPosition() const noexcept { return position; }

    /** The kernel's value at t samples from the interpolation point (|t| < numTaps / 2), as the
        table holds it at exact phases: for measurements and tests. */
    static double kernelAt(double t) noexcept;

private:
    struct Table;
    static const Table& table();

    const Table& coefficients;
    // Each channel's last numTaps inputs, stored twice so that a window of numTaps is always
    // contiguous: history[ch][writeIndex .. writeIndex + numTaps) oldest first.
    alignas(32) std::array<std::array<float, 2 * numTaps>, maxChannels> history{};
    int writeIndex = 0;
    double position = 1.0;
};
