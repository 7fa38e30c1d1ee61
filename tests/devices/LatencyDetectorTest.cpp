#include "Devices/AudioLatencyDetector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
/** A pedal loop with no delay: what the detector sends comes straight back. */
void loopBack(AudioLatencyDetector& detector, std::vector<float>& in, std::vector<float>& out)
{
    const float* inputs[] = {in.data()};
    float* outputs[] = {out.data()};
    detector.process(inputs, 1, outputs, 1, (int)out.size());
    in = out;
}
} // namespace

TEST(AudioLatencyDetector, MeasuresAZeroDelayLoopAndTimesOutOnASilentOne)
{
    constexpr int block = 256;
    std::vector<float> in(block), out(block);

    AudioLatencyDetector detector;
    detector.start(block);
    for (int i = 0; i < 200 && detector.getState() != AudioLatencyDetector::done; ++i)
        loopBack(detector, in, out);
    ASSERT_EQ(detector.getState(), AudioLatencyDetector::done);
    // The pulse leaves in one block and is found at its start in the next.
    EXPECT_EQ(detector.getResult(), block);

    detector.start(block);
    std::vector<float> silence(block);
    const float* inputs[] = {silence.data()};
    float* outputs[] = {out.data()};
    for (int i = 0; i < 400 && detector.getState() != AudioLatencyDetector::timedOut; ++i)
        detector.process(inputs, 1, outputs, 1, block);
    EXPECT_EQ(detector.getState(), AudioLatencyDetector::timedOut);
}

TEST(AudioLatencyDetector, AStartDuringADeviceStepIsNotLost)
{
    // The device thread answers every block with a pulse at its very end, so a measuring step
    // spends its time scanning and then ends the measurement. A start() that arrives during the
    // scan begins a new measurement, which needs a settling block, a pulse block and a
    // measuring block: it may not be finished by the step that was already running.
    constexpr int block = AudioLatencyDetector::defaultTimeoutSamples; // settle: one block
    AudioLatencyDetector detector;
    std::atomic<bool> stop{false};
    std::atomic<juce::int64> steps{0};

    std::thread device(
        [&]
        {
            std::vector<float> in(block), out(block);
            in.back() = 1.0f;
            const float* inputs[] = {in.data()};
            float* outputs[] = {out.data()};
            while (!stop.load())
            {
                detector.process(inputs, 1, outputs, 1, block);
                steps.fetch_add(1);
            }
        });

    int lost = 0, restarts = 0;
    const auto finished = [&]
    {
        const auto s = detector.getState();
        return s == AudioLatencyDetector::done || s == AudioLatencyDetector::timedOut;
    };
    // On a loaded machine most rounds see the measuring block go by unseen: the rounds run until
    // enough restarts landed or ten seconds passed, not a fixed number of times.
    const auto started = juce::Time::getMillisecondCounter();
    while (restarts < 300 && juce::Time::getMillisecondCounter() - started < 10000)
    {
        detector.start(block);
        while (detector.getState() != AudioLatencyDetector::measuring && !finished())
            std::this_thread::yield();
        if (finished())
            continue; // the measuring block went by unseen

        // Restart in the middle of a measurement. The count is taken before the start: read
        // after it, a test thread that is descheduled there would miss the new measurement's
        // first steps and call a sound restart lost.
        const auto startedAt = steps.load();
        detector.start(block);
        ++restarts;
        while (!finished())
            std::this_thread::yield();
        if (steps.load() - startedAt < 2)
            ++lost;
    }
    stop = true;
    device.join();
    EXPECT_GT(restarts, 50) << "the device thread left too few measurements to interrupt";
    EXPECT_EQ(lost, 0) << "of " << restarts << " restarts";
}
