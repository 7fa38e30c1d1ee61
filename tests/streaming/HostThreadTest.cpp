#include "StreamTestSupport.h"

#include <array>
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

namespace
{
/** The nine values (in parameter order) and the program a state holds. */
struct HostValues
{
    std::array<int, 9> values{};
    int program = 0;
    bool operator==(const HostValues& o) const { return values == o.values && program == o.program; }
};

std::ostream& operator<<(std::ostream& os, const HostValues& v)
{
    for (auto x : v.values)
        os << x << " ";
    return os << "program " << v.program;
}

const char* const allIds[] = {"adcLink", "adcL", "adcR", "dacLink", "dacL", "dacR", "mixWet", "bypass", "preset"};

/** Read as a host reads: the parameters' own values, at once, from the calling thread. */
HostValues readBack(ThornvaleAudioProcessor& p)
{
    HostValues v;
    for (size_t i = 0; i < 9; ++i)
        v.values[i] = p.findParameter(allIds[i])->getIntValue();
    v.program = p.getCurrentProgram();
    return v;
}
} // namespace

TEST_F(PedalFixture, StateRestoredFromAHostThreadIsInForceWhenItReturnsWhileTheAudioThreadProcesses)
{
    auto& p = makeInstance();
    configure(0, 40);
    p.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == modeAudio; }));
    RealtimeHost host(p, 44100.0, 256, 0.5);
    host.start();
    ASSERT_TRUE(waitForStreaming(p));
    // The pedal's answer to the instance's first question (its current state, which a fresh
    // instance adopts) comes through the driver's 50 ms poll; it is let in before the restores.
    runMessageLoopFor(300);

    // States another instance saved: levels at their ends, the balance, the switches both ways.
    struct Case
    {
        int adcL, adcR, dacL, dacR, mixWet, bypass;
    };
    const Case cases[] = {
        {0, 127, 127, 0, 0, 0}, {1, 2, 3, 4, 5, 1}, {127, 127, 0, 0, 127, 0}, {90, 40, 63, 64, 64, 1}};
    std::vector<juce::MemoryBlock> blocks;
    std::vector<HostValues> expected;
    bool savedModified = false;
    {
        ThornvaleAudioProcessor source;
        for (const auto& c : cases)
        {
            setParameter(source, "adcL", c.adcL);
            setParameter(source, "adcR", c.adcR);
            setParameter(source, "dacL", c.dacL);
            setParameter(source, "dacR", c.dacR);
            setParameter(source, "mixWet", c.mixWet);
            setParameter(source, "bypass", c.bypass);
            blocks.emplace_back();
            source.getStateInformation(blocks.back());
            expected.push_back(readBack(source));
        }
        savedModified = source.isModified();
    }

    // As a validator does: the host moves every parameter from its thread, restores a state, and
    // reads every parameter back at once; the message thread's part of each restore comes later
    // and must not undo it.
    std::vector<HostValues> readAfterRestore;
    callFromHostThread(
        [&]
        {
            for (size_t k = 0; k < blocks.size(); ++k)
            {
                for (auto* id : {"adcL", "adcR", "dacL", "dacR", "mixWet", "bypass"})
                    p.findParameter(id)->setValueNotifyingHost((float)((k * 37 + 11) % 100) / 100.0f);
                p.setStateInformation(blocks[k].getData(), (int)blocks[k].getSize());
                readAfterRestore.push_back(readBack(p));
            }
        });
    for (size_t k = 0; k < blocks.size(); ++k)
        EXPECT_EQ(readAfterRestore[k], expected[k]) << "state " << k;

    runMessageLoopFor(700); // past the slowest poll: everything posted has run
    EXPECT_EQ(readBack(p), expected.back()) << "the message thread's part undid the restore";
    EXPECT_EQ(p.getCurrentPresetName(), "Default");
    EXPECT_EQ(p.isModified(), savedModified);
    EXPECT_FALSE(p.hasNoHostState());

    // The pedal gets the restored state and the instance stays on it.
    pedal->waitUntilIdle();
    const auto state = pedal->getState();
    const auto& last = cases[std::size(cases) - 1];
    EXPECT_EQ(state.adcL, last.adcL);
    EXPECT_EQ(state.adcR, last.adcR);
    EXPECT_EQ(state.dacL, last.dacL);
    EXPECT_EQ(state.dacR, last.dacR);
    EXPECT_EQ(state.effectOn, last.bypass != 0);
    EXPECT_EQ(p.getDevice(), findPedal());
    EXPECT_EQ(host.getViolations(), 0u) << "the audio thread allocated or locked";
}
