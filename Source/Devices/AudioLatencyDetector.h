#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** Measures the delay of the pedal's loop: after a settling silence it sends a short pulse on one
    output and counts samples until the pulse comes back on the same input.

    The message thread starts a measurement and collects the result; the pedal's device thread
    runs one step per callback. All members are atomics because a new start may come while the
    device thread is still in a step of the previous measurement.
*/
class AudioLatencyDetector
{
public:
    enum State
    {
        idle = 0,
        arming = 1,
        measuring = 2,
        done = 3,
        timedOut = 4
    };

    static constexpr int defaultTimeoutSamples = 16384;
    static constexpr float pulseLevel = 0.5f;
    static constexpr int pulseLength = 8;
    static constexpr float threshold = 0.4f;

    /** Starts from arming with the device block size in force (message thread). */
    void start(int deviceBlockSize) noexcept;

    /** One device callback: writes the pulse or silence into the outputs while arming or
        measuring and watches the input (device thread). */
    void process(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                 int numSamples) noexcept;

    /** Arming or measuring: the stream then keeps the pedal's input away from the host. */
    bool isBusy() const noexcept
    {
        const auto s = state.load(std::memory_order_acquire);
        return s == arming || s == measuring;
    }

    int getState() const noexcept { return state.load(std::memory_order_acquire); }
    int getResult() const noexcept { return result.load(std::memory_order_acquire); }
    int getTimeoutBlocks() const noexcept { return timeoutBlocks.load(std::memory_order_relaxed); }

    /** Back to idle (message thread, after a result has been collected). */
    void clear() noexcept;

private:
    /** Moves the state on only if it still is `from` (device thread). */
    bool advance(int from, int to) noexcept;
    static void clearOutputs(float* const* outputs, int numOutputs, int numSamples) noexcept;

    std::atomic<int> state{idle};
    std::atomic<int> result{0};
    std::atomic<int> blockCounter{0};
    std::atomic<int> timeoutBlocks{defaultTimeoutSamples / 64};
    std::atomic<int> blockSize{64};
    std::atomic<bool> settleFirst{false};
    const int channel = 0;
    const int timeoutSamples = defaultTimeoutSamples;
};
