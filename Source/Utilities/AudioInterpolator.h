#pragma once

/** The ratios of one read, output by output. After output k (counted from 0) the read position
    advances by start + (k + 1) x step while k < rampLength, and by target from then on: the
    sequence of a linear smoother's next values. Every channel of a read uses the same sequence,
    so the channels stay sample-aligned. */
struct RatioSequence
{
    double start = 1.0;
    double step = 0.0;
    int rampLength = 0;
    double target = 1.0;
};

/** One channel of a variable-rate reader: a five-point Lagrange interpolator (the kernel of
    juce::LagrangeInterpolator) whose ratio may change from one output sample to the next.

    The input is a span of a ring: after numInputAvailable samples the read continues
    wrapAround samples earlier, so a ring is read in place across its end. Ratios must be finite
    and not negative; the owner refuses anything else before it gets here.

    Used by one thread at a time (the ring's consumer).
*/
class AudioInterpolator
{
public:
    /** Forgets the input: silent history, and the next output takes one new input sample. */
    void reset() noexcept;

    /** Produces numOutputs samples. Returns the input samples consumed, modulo wrapAround when
        it is positive (a ring read across its end counts the samples before and after it). */
    int process(const RatioSequence& ratios, const float* input, float* output, int numOutputs, int numInputAvailable,
                int wrapAround) noexcept;

    /** Advances exactly as process() would, without producing output: keeps a channel nobody
        listens to in step with the others. */
    int skip(const RatioSequence& ratios, const float* input, int numOutputs, int numInputAvailable,
             int wrapAround) noexcept;

    /** The fractional read position: 0 <= position < 1 + the last ratio used. */
    double getPosition() const noexcept { return position; }

    /** The kernel: the value at x (0 <= x < 1) of the fourth-order polynomial through the
        history, whose samples sit at the nodes 2, 1, 0, -1, -2 from newest to oldest. */
    static float valueAt(const float* historyNewestFirst, float x) noexcept;

private:
    template <bool produceOutput>
    int run(const RatioSequence& ratios, const float* input, float* output, int numOutputs, int numInputAvailable,
            int wrapAround) noexcept;

    float history[5]{}; // newest first
    double position = 1.0;
};
