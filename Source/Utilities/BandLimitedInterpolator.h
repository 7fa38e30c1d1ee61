#pragma once

#include "AudioInterpolator.h"

#include <array>

/** A variable-rate reader for several channels at once, in two stages. A fixed half-band filter
    doubles the rate: every input sample is kept, and the sample half-way to the next one is a
    48-tap Kaiser-windowed sinc of its neighbours (symmetric, so 24 multiply-adds after 24 sums of
    pairs). The variable fraction is then read from the doubled stream by a 16-tap Kaiser-windowed
    sinc whose coefficients come from a table of 1024 phases, linearly interpolated between
    neighbouring phases. The half-band's transition straddles half the rate, so everything up to
    0.42 of the rate (20 kHz at 48 kHz) passes flat with its error near -110 dB; at the doubled
    rate the signal fills less than half the band, so the short second kernel is enough. At a
    fraction of 0 both stages are exactly one sample (a ratio of 1 passes samples through).

    Its position follows AudioInterpolator's (the same ratio sequence consumes the same input), and
    its output is `delay` samples behind the newest input it has taken at a fraction of 0 (the
    five-point Lagrange's is 2): the group delay is delay - fraction, constant over frequency.

    The second stage's coefficients are computed once per output and used for every channel. The
    tables are built once per process, on the first construction (the message thread); nothing here
    allocates afterwards. Used by one thread at a time (the ring's consumer).
*/
class BandLimitedInterpolator
{
public:
    /** Taps of the half-band filter (at the input rate, around the half-way point). */
    static constexpr int halfBandTaps = 48;
    /** Taps of the fractional reader (at the doubled rate). */
    static constexpr int numTaps = 16;
    static constexpr int numPhases = 1024;
    /** Samples of delay at a fraction of 0, from the newest input taken to the output: the
        half-band's half length and half the reader's, in input samples. */
    static constexpr int delay = halfBandTaps / 2 + numTaps / 4;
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

private:
    struct Table;
    static const Table& table();

    static constexpr int inputLength = 64;   // a power of two >= halfBandTaps
    static constexpr int doubledLength = 32; // a power of two > numTaps

    const Table& coefficients;
    // Each channel's last inputs (twice: oldest first, and newest first for the half-band's mirrored
    // half) and its doubled stream (oldest first). Each is stored twice over so that a window is
    // always contiguous: forward[ch][forwardIndex .. forwardIndex + inputLength) oldest first,
    // backward[ch][backwardIndex .. backwardIndex + inputLength) newest first, and
    // doubled[ch][doubledIndex .. doubledIndex + doubledLength) oldest first.
    alignas(32) std::array<std::array<float, 2 * inputLength>, maxChannels> forward{};
    alignas(32) std::array<std::array<float, 2 * inputLength>, maxChannels> backward{};
    alignas(32) std::array<std::array<float, 2 * doubledLength>, maxChannels> doubled{};
    int forwardIndex = 0;
    int backwardIndex = 0;
    int doubledIndex = 0;
    double position = 1.0;
};
