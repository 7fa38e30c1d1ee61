#include "StreamTestSupport.h"

#include <thread>

using namespace stream_tests;
using namespace testing_support;

// Hosts call prepareToPlay, releaseResources and getStateInformation from threads of their own
// (JUCE allows it). Each must be correct there: the work that belongs to the message thread is
// handed to it, and nothing waits on the message thread without a bound.

namespace
{
/** Runs the call on a thread of its own, as a host would, while this (the message) thread keeps
    dispatching; returns once the call has returned. */
template <typename Call>
void callFromHostThread(Call&& call)
{
    std::atomic<bool> finished{false};
    std::thread host(
        [&]
        {
            call();
            finished = true;
        });
    EXPECT_TRUE(runMessageLoopUntil([&] { return finished.load(); }, 20000));
    host.join();
}
} // namespace

TEST_F(PedalFixture, PrepareAndReleaseFromAHostThreadRestartTheStreamAtTheNewBlockSize)
{
    auto& p = makeInstance();
    configure(0, 40);
    p.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
    int latencyAt256 = 0;
    {
        RealtimeHost host(p, 44100.0, 256, 0.5);
        host.start();
        ASSERT_TRUE(waitForStreaming(p));
        latencyAt256 = p.getLatencySamples();
    }

    // The host stops its engine, releases, and prepares again with another block size.
    callFromHostThread([&] { p.releaseResources(); });
    EXPECT_FALSE(p.getClient()->getStream().isStreamingPrepared());
    callFromHostThread([&] { p.prepareToPlay(44100.0, 512); });
    ASSERT_TRUE(
        runMessageLoopUntil([&] { return p.getClient()->getStream().getCurrentParameters().hostBlockSize == 512; }));

    RealtimeHost host(p, 44100.0, 512, 0.5);
    host.start();
    ASSERT_TRUE(waitForStreaming(p));
    // The host is told the figure of the new block size (the pedal follows the host's block).
    EXPECT_EQ(p.getLatencySamples(), p.getClient()->getStream().getStreamLatency());
    EXPECT_GT(p.getLatencySamples(), latencyAt256);
}

TEST_F(PedalFixture, StateFromAHostThreadIsTheMessageThreadsOrTheLastOneWhenThatIsBusy)
{
    auto& p = makeInstance();
    configure(0, 40);
    p.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == modeAudio; }));
    setParameter(p, "mixWet", 90);

    juce::MemoryBlock onMessageThread, fromHost;
    p.getStateInformation(onMessageThread);
    callFromHostThread([&] { p.getStateInformation(fromHost); });
    EXPECT_EQ(fromHost, onMessageThread);
    EXPECT_TRUE(fromHost.toString().isNotEmpty());

    // The message thread is blocked (here: it waits for the host thread, as it would on a host's
    // lock): the host thread gets the last state after a bounded wait instead of a deadlock.
    juce::MemoryBlock whileBusy;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    std::thread host([&] { p.getStateInformation(whileBusy); });
    host.join();
    const auto waited = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_EQ(whileBusy, onMessageThread);
    EXPECT_LT(waited, ThornvaleAudioProcessor::stateWaitMs * 5);
    runMessageLoopFor(50); // the late build runs and finds its caller gone
}
