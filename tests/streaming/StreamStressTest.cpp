// Half a minute of streaming with all three threads busy: the host thread processes two instances
// sharing the pedal, the pedal's device thread feeds them, and this (the message) thread keeps
// changing things underneath them — parameters from the editor and from the pedal, the pedal's
// block size (which restarts the streams) and the instances' link to the pedal. CI runs it under
// ThreadSanitizer too, which is where it earns its keep.

#include "StreamTestSupport.h"

#include <iostream>

using namespace stream_tests;
using namespace testing_support;

namespace
{
constexpr double runSeconds = 30.0;
constexpr int stepMs = 50;
constexpr int patienceMs = 15000;

struct StressFixture : PedalFixture
{
};
} // namespace

TEST_F(StressFixture, ThirtySecondsOfStreamingWhileParametersSettingsAndTheLinkChange)
{
    auto& left = makeInstance();
    auto& right = makeInstance();
    configure(0, 40);
    auto& settings = device().getDriver().getSettings();

    RealtimeHost host(left, 44100.0, 256, 0.5);
    host.alsoProcess(right);
    host.start();

    auto attachBoth = [&]
    {
        left.setUsbDevice(pedalName, modeAudio, channelMonoLeft, -1);
        right.setUsbDevice(pedalName, modeAudio, channelMonoRight, -1);
    };
    attachBoth();
    ASSERT_TRUE(runMessageLoopUntil([&] { return allStreaming({&left, &right}); }, patienceMs));

    // What the message thread does, step by step; the milestones come once each.
    const char* editorLevels[] = {"adcL", "adcR", "dacL", "dacR", "mixWet"};
    const juce::uint8 pedalLevels[] = {106, 107, 113, 114};
    bool settingChanged = false, settingRestored = false, oneReconnected = false, bothReconnected = false;
    int editorChanges = 0, pedalChanges = 0, restarts = 0;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    for (int step = 0;; ++step)
    {
        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        if (elapsed >= runSeconds)
            break;

        auto& editorSide = step % 2 == 0 ? left : right;
        const auto value = 20 + (step * 37) % 100;
        if (step % 10 == 9)
            setParameter(editorSide, "bypass", (step / 10) % 2);
        else
            setParameter(editorSide, editorLevels[step % 5], value);
        ++editorChanges;

        if (step % 3 == 0)
        {
            if (step % 30 == 0)
                pedal->pressFootswitch();
            else
                pedal->turnKnob(pedalLevels[(step / 3) % 4], (juce::uint8)(127 - value));
            ++pedalChanges;
        }

        if (!settingChanged && elapsed >= runSeconds * 0.25)
        {
            settingChanged = true;
            settings.blockSize.setValue(128, nullptr); // the streams restart with it
            ++restarts;
        }
        if (!oneReconnected && elapsed >= runSeconds * 0.45)
        {
            oneReconnected = true;
            left.disconnectUsbClient();
            left.setUsbDevice(pedalName, modeAudio, channelMonoLeft, -1);
            ++restarts;
        }
        if (!settingRestored && elapsed >= runSeconds * 0.6)
        {
            settingRestored = true;
            settings.blockSize.setValue(0, nullptr);
            ++restarts;
        }
        if (!bothReconnected && elapsed >= runSeconds * 0.75)
        {
            // Both leave, so the pedal is let go and taken again with a new handshake.
            bothReconnected = true;
            left.disconnectUsbClient();
            right.disconnectUsbClient();
            attachBoth();
            ++restarts;
        }

        runMessageLoopFor(stepMs);
    }

    // It all settles: both streaming, the last editor value on the pedal, no bad sample.
    ASSERT_TRUE(runMessageLoopUntil(
        [&] {
            return allStreaming({&left, &right});
        },
        patienceMs))
        << stateOf(left) << " " << stateOf(right);
    setParameter(left, "adcL", 77);
    setParameter(right, "dacR", 11);
    ASSERT_TRUE(
        runMessageLoopUntil([&] { return pedal->getState().adcL == 77 && pedal->getState().dacR == 11; }, patienceMs));
    // A stream that restarts itself on a loaded machine (a ring underruns while a sanitizer holds
    // one audio thread back) spoils the recording, which is then made again; only a stream that
    // keeps restarting fails here.
    EXPECT_TRUE(recordWhileStreaming({&host}, {&left, &right}, 3, patienceMs)) << "the streams keep restarting";

    host.stop();
    EXPECT_EQ(host.getViolations(), 0u) << "processBlock allocated or locked";
    EXPECT_EQ(host.getBadSamples(), 0) << "NaN, infinity or a denormal in the output";
    EXPECT_GT(deviceTrap.callbacks.load(), 0);
    std::cout << "[ measured ] " << host.getBlocks() << " host blocks, " << deviceTrap.callbacks.load()
              << " device callbacks, " << editorChanges << " editor and " << pedalChanges << " pedal changes, "
              << restarts << " restarts by settings or reconnects, " << restartsOf({&left, &right})
              << " by the streams themselves since the reconnect" << std::endl;
}
