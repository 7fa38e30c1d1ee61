#pragma once

#include <functional>
#include <vector>

/** Measures the delay of the host's signal through the stream: a unit click every `period` host
    samples goes in, and each click found at the output is placed by its centroid. The
    five-point Lagrange reader reproduces straight lines exactly, so the first moment of a click
    after any number of fractional reads is its exact (fractional) delay. */
class ClickProbe
{
public:
    /** period must exceed the largest delay to be measured. */
    explicit ClickProbe(int period);

    /** Writes the clicks of the next n host samples into `block`. */
    void fillInput(float* block, int n) const;

    /** Examines the next n host output samples (the block filled by the stream); each click
        placed so far is handed to onDelay with its delay in host samples. */
    void examineOutput(const float* block, int n, const std::function<void(double)>& onDelay);

private:
    static constexpr int historySize = 64; // power of two, > the window
    static constexpr int before = 6, after = 10;
    static constexpr float threshold = 0.25f;

    const long long period;
    long long position = 0; // host samples so far
    long long pending = -1; // a crossing whose window is not complete yet
    long long quietUntil = 0;
    std::vector<float> history;
};
