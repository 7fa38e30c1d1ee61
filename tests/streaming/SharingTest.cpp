#include "StreamTestSupport.h"

using namespace stream_tests;
using namespace testing_support;
using namespace SysexProtocol;

namespace
{
// extraLatency as a measurement of the virtual pedal's loop (64 samples, at least one device block)
// would leave it.
constexpr int measuredExtraLatency = 256 - 32;

struct SharingFixture : PedalFixture
{
    UsbDeviceController& controller() { return device().getController(); }
};
} // namespace

TEST_F(SharingFixture, ChannelSlotsAreGivenOutOnceOnEachSide)
{
    struct Join
    {
        int mode, channels, side;
        bool accepted;
        juce::uint8 inMask, outMask;
    };
    // Audio: two mono instances share the pedal; a second left and a stereo one find no room.
    // Pedalboard: an IN and an OUT instance may both take both channels, a second OUT may not.
    const std::vector<std::vector<Join>> scenarios{
        {{modeAudio, channelMonoLeft, -1, true, 1, 1},
         {modeAudio, channelMonoLeft, -1, false, 1, 1},
         {modeAudio, channelStereo, -1, false, 1, 1},
         {modeAudio, channelMonoRight, -1, true, 3, 3}},
        {{modePedalboard, channelStereo, 0, true, 3, 0},
         {modePedalboard, channelStereo, 1, true, 3, 3},
         {modePedalboard, channelStereo, 1, false, 3, 3}},
    };

    makeInstance();
    configure(0, measuredExtraLatency);
    for (const auto& scenario : scenarios)
    {
        for (const auto& join : scenario)
        {
            auto& p = makeInstance();
            p.setUsbDevice(pedalName, join.mode, join.channels, join.side);
            EXPECT_EQ(p.getClient() != nullptr, join.accepted);
            EXPECT_EQ(p.getDevice() != nullptr, join.accepted);
            EXPECT_EQ(controller().getInMask(), join.inMask);
            EXPECT_EQ(controller().getOutMask(), join.outMask);
        }
        EXPECT_EQ(controller().getSplitFlag(), scenario.front().channels == channelStereo ? 0 : 1);

        // Leaving frees the slots; the last one out disconnects the pedal.
        while (instances.size() > 1)
            instances.pop_back();
        EXPECT_EQ(controller().getNumClients(), 0);
        EXPECT_EQ(controller().getInMask(), 0);
        EXPECT_EQ(controller().getOutMask(), 0);
        EXPECT_EQ(device().getDriver().getStatus(), modeNone);
    }
}

TEST_F(SharingFixture, AChannelChangeKeepsTheOtherInstancesSlots)
{
    // An OUT instance in stereo and an IN instance on the right; the OUT one moves to the left.
    // The IN side's right stays taken, the OUT side's right becomes free.
    makeInstance();
    configure(0, measuredExtraLatency);
    auto& out = makeInstance();
    auto& in = makeInstance();
    out.setUsbDevice(pedalName, modePedalboard, channelStereo, 1);
    in.setUsbDevice(pedalName, modePedalboard, channelMonoRight, 0);
    ASSERT_NE(out.getClient(), nullptr);
    ASSERT_NE(in.getClient(), nullptr);

    out.setUsbDevice(pedalName, modePedalboard, channelMonoLeft, 1);
    EXPECT_EQ(controller().getInMask(), 2);
    EXPECT_EQ(controller().getOutMask(), 1);

    struct Ask
    {
        int channels, side;
        bool granted;
    };
    const Ask asks[] = {{channelMonoRight, 0, false}, {channelMonoLeft, 1, false}, {channelMonoRight, 1, true}};
    for (const auto& ask : asks)
    {
        auto& third = makeInstance();
        third.setUsbDevice(pedalName, modePedalboard, ask.channels, ask.side);
        EXPECT_EQ(third.getClient() != nullptr, ask.granted) << ask.channels << " on side " << ask.side;
        instances.pop_back();
    }
}

TEST_F(SharingFixture, ThePedalsEffectStaysOnWhileAnySharingInstanceHasItOn)
{
    makeInstance();
    configure(0, measuredExtraLatency);
    auto& left = makeInstance();
    auto& right = makeInstance();
    left.setUsbDevice(pedalName, modeControl, channelMonoLeft, -1);
    right.setUsbDevice(pedalName, modeControl, channelMonoRight, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == modeControl; }));
    runMessageLoopFor(300); // the state exchange settles

    auto bypassMessages = [&]
    {
        std::vector<int> values;
        for (const auto& frame : framesReceived(*pedal, paramChangeCommand, ParamChange))
            if (frame.size() == 2 && frame[0] == bypassParameter)
                values.push_back(frame[1]);
        return values;
    };

    // Each step: which instance switches, to what, and what the pedal has heard in all.
    struct Step
    {
        ThornvaleAudioProcessor* instance;
        int value;
        std::vector<int> heard;
    };
    const Step steps[] = {{&left, 0, {}},       {&right, 0, {0}},    {&left, 1, {0, 64}},
                          {&right, 1, {0, 64}}, {&left, 0, {0, 64}}, {&right, 0, {0, 64, 0}}};
    for (const auto& step : steps)
    {
        setParameter(*step.instance, "bypass", step.value);
        pedal->waitUntilIdle();
        EXPECT_EQ(bypassMessages(), step.heard);
    }
}

TEST_F(SharingFixture, AMonoPedalChannelCarriesTheDownMixBackOnBothHostChannels)
{
    auto& p = makeInstance();
    configure(0, measuredExtraLatency, false);
    RealtimeHost host(p, 44100.0, 256, 1.0, RealtimeHost::Signal::sines);
    host.start();
    p.setUsbDevice(pedalName, modeAudio, channelMonoLeft, -1);
    ASSERT_TRUE(waitForStreaming(p));
    runMessageLoopFor(400);         // the pedal's preset (balance included) is taken on connect
    setParameter(p, "mixWet", 127); // then: wet only
    runMessageLoopFor(300);
    ASSERT_TRUE(recordWhileStreaming({&host}, {&p})) << "the stream keeps restarting";
    host.stop();

    // The pedal (unity gain, inverted) returns -(left + right) / 2 at the reported latency (see
    // the timing truth test), on both host channels.
    using Sig = RealtimeHost::Signal;
    const auto delay = p.getLatency() + wetArrivalFromReportedLatency;
    const auto first = host.getRecordingStart();
    double worst = 0.0, energy = 0.0;
    for (int n = delay; n < host.getRecorded(); ++n)
    {
        const auto source = first + n - delay;
        const auto expected = -0.5f * (RealtimeHost::inputSample(Sig::sines, source, 0, 44100.0) +
                                       RealtimeHost::inputSample(Sig::sines, source, 1, 44100.0));
        worst = juce::jmax(worst, (double)std::abs(host.left()[(size_t)n] - expected));
        worst = juce::jmax(worst, (double)std::abs(host.right()[(size_t)n] - expected));
        energy += std::abs(expected);
    }
    EXPECT_LT(worst, 1.0e-4);
    EXPECT_GT(energy, 1.0);
    EXPECT_EQ(host.getViolations(), 0u);
    EXPECT_EQ(host.getBadSamples(), 0);
}

TEST_F(SharingFixture, AnOutInstanceFeedsThePedalAndAnInInstanceHearsIt)
{
    auto& out = makeInstance();
    configure(0, measuredExtraLatency, false);
    auto& in = makeInstance();
    RealtimeHost sender(out, 44100.0, 256, 1.0, RealtimeHost::Signal::sines);
    RealtimeHost listener(in, 44100.0, 256, 1.0, RealtimeHost::Signal::silence);
    sender.start();
    listener.start();

    // OUT joins first: the IN stream, called after it, must not wipe what OUT gave the pedal.
    out.setUsbDevice(pedalName, modePedalboard, channelStereo, 1);
    in.setUsbDevice(pedalName, modePedalboard, channelStereo, 0);
    ASSERT_TRUE(waitForStreaming(out));
    ASSERT_TRUE(waitForStreaming(in));
    runMessageLoopFor(400); // the pedal's preset (balance included) reaches both on connect
    for (auto* p : {&out, &in})
        setParameter(*p, "mixWet", 127);
    runMessageLoopFor(300);
    sender.restartRecording();
    listener.restartRecording();
    ASSERT_TRUE(runMessageLoopUntil([&] { return sender.isRecordingFull() && listener.isRecordingFull(); }));
    sender.stop();
    listener.stop();

    // The OUT instance passes its own signal on, delayed by exactly the latency it reports (the
    // host compensates the track by it); the IN instance hears the pedal.
    const auto outLatency = out.getLatency();
    EXPECT_EQ(outLatency, out.getClient()->getStream().getStreamLatency());
    ASSERT_GT(outLatency, 0);
    double outError = 0.0, inEnergy = 0.0;
    for (int n = outLatency; n < sender.getRecorded(); ++n)
        outError =
            juce::jmax(outError, (double)std::abs(sender.left()[(size_t)n] - sender.input()[(size_t)(n - outLatency)]));
    for (int n = 0; n < listener.getRecorded(); ++n)
        inEnergy += std::abs(listener.left()[(size_t)n]) + std::abs(listener.right()[(size_t)n]);
    EXPECT_LT(outError, 1.0e-6) << out.getClient()->getStream().getRecoveryCount() << " restarts, "
                                << in.getClient()->getStream().getRecoveryCount();
    EXPECT_GT(inEnergy / listener.getRecorded(), 0.05) << "the IN instance hears nothing";
    EXPECT_EQ(sender.getViolations() + listener.getViolations(), 0u);
}

namespace
{
/** How far a pedalboard pair's return may land from the IN instance's reported latency. One
    stream primes both its rings with one estimate of the pedal's device phase (read from the
    clock at its first block), so the estimate's error cancels on its round trip; the pair's
    path is primed by two streams, the OUT instance's ring to the pedal and the IN instance's
    ring from it, each with its own estimate, and their errors add. Seen: 0 in Release on a quiet
    machine, up to 5 under ThreadSanitizer, and once 26 there (256-sample blocks, pedal block the
    host's, in a fresh-clone CI run; it passed in six runs after); the loop the fault left out is
    at least 68. */
constexpr int pairPrimingSpread = 16;

/** The worst difference between a recorded channel and the inverted source channel, delayed. */
double worstInvertedError(const RealtimeHost& host, const std::vector<float>& recorded, int sourceChannel, int delay)
{
    double worst = 0.0;
    const auto first = host.getRecordingStart();
    for (int n = juce::jmax(0, delay); n < host.getRecorded(); ++n)
    {
        const auto expected =
            -RealtimeHost::inputSample(RealtimeHost::Signal::sines, first + n - delay, sourceChannel, 44100.0);
        worst = juce::jmax(worst, (double)std::abs(recorded[(size_t)n] - expected));
    }
    return worst;
}
} // namespace

TEST_F(SharingFixture, AnInInstanceHearsTheOutInstancesSignalInvertedOnItsOwnChannelsAtItsReportedLatency)
{
    // One host thread runs both (as a session does), so the IN instance's output can be compared
    // sample by sample with what the OUT instance played: the pedal's effect inverts it, left
    // stays left, and it lands where the IN instance's reported latency says.
    auto& in = makeInstance();
    configure(0, measuredExtraLatency, false);
    auto& out = makeInstance();
    RealtimeHost host(in, 44100.0, 256, 1.0, RealtimeHost::Signal::sines);
    host.alsoProcess(out);
    host.start();
    out.setUsbDevice(pedalName, modePedalboard, channelStereo, 1);
    in.setUsbDevice(pedalName, modePedalboard, channelStereo, 0);
    ASSERT_TRUE(waitForStreaming(out));
    ASSERT_TRUE(waitForStreaming(in));
    runMessageLoopFor(400);
    for (auto* p : {&out, &in})
        setParameter(*p, "mixWet", 127);
    runMessageLoopFor(300);
    ASSERT_TRUE(recordWhileStreaming({&host}, {&in, &out})) << "the streams keep restarting";
    host.stop();

    // Where the pedal's return matches the inverted source exactly.
    int best = -1;
    double bestError = 1.0e9;
    for (int d = 0; d < 8192; ++d)
        if (const auto e = worstInvertedError(host, host.left(), 0, d); e < bestError)
        {
            bestError = e;
            best = d;
        }
    ASSERT_LT(bestError, 1.0e-3) << "the left channel is not the inverted left source at any delay";
    EXPECT_LT(worstInvertedError(host, host.right(), 1, best), 1.0e-3) << "the right channel";
    EXPECT_GT(worstInvertedError(host, host.left(), 1, best), 0.1) << "left carries the right source";
    EXPECT_GT(worstInvertedError(host, host.right(), 0, best), 0.1) << "right carries the left source";

    // The pair's path lands at the IN instance's reported latency (the pedal's loop counted, as
    // for an Audio instance; see ThePedalboardPairsReturnArrivesThePedalsLoopLaterThanTheInInstanceReports),
    // within the pair's priming spread.
    const auto arrival = best - (in.getLatency() + wetArrivalFromReportedLatency);
    EXPECT_NEAR(arrival, 0, pairPrimingSpread) << "delay " << best << ", reported latency " << in.getLatency();
}

// Regression: the pair's return came back later than the IN instance reports by the pedal's own
// loop (less the measurement's 32), seen as about one host block at 256-sample blocks: in
// Pedalboard mode the IN instance reported its latency without the measured figure, although
// what the OUT instance sends takes the same loop through the pedal as an Audio instance's signal.
TEST_F(SharingFixture, ThePedalboardPairsReturnArrivesThePedalsLoopLaterThanTheInInstanceReports)
{
    struct Case
    {
        int hostBlock, pedalBlock; // pedalBlock 0: the host's
    };
    const Case cases[] = {{256, 0}, {256, 128}, {128, 512}};
    auto& first = makeInstance();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.hostBlock) + " / " + juce::String(c.pedalBlock));
        const auto loop = juce::jmax(pedal->getConfig().loopLatency, c.pedalBlock != 0 ? c.pedalBlock : c.hostBlock);
        // As the first Audio connection's measurement leaves it.
        configure(c.pedalBlock, loop - 32, false);
        auto& in = makeInstance(44100.0, c.hostBlock);
        auto& out = makeInstance(44100.0, c.hostBlock);
        RealtimeHost host(in, 44100.0, c.hostBlock, 1.0, RealtimeHost::Signal::sines);
        host.alsoProcess(out);
        host.start();
        out.setUsbDevice(pedalName, modePedalboard, channelStereo, 1);
        in.setUsbDevice(pedalName, modePedalboard, channelStereo, 0);
        ASSERT_TRUE(waitForStreaming(out));
        ASSERT_TRUE(waitForStreaming(in));
        runMessageLoopFor(400);
        for (auto* p : {&out, &in})
            setParameter(*p, "mixWet", 127);
        runMessageLoopFor(300);
        ASSERT_TRUE(recordWhileStreaming({&host}, {&in, &out})) << "the streams keep restarting";
        host.stop();

        int best = -1;
        double bestError = 1.0e9;
        for (int d = 0; d < 8192; ++d)
            if (const auto e = worstInvertedError(host, host.left(), 0, d); e < bestError)
            {
                bestError = e;
                best = d;
            }
        ASSERT_LT(bestError, 1.0e-3) << "the return is not the inverted source at any delay";
        EXPECT_NEAR(best, in.getLatency() + wetArrivalFromReportedLatency, pairPrimingSpread)
            << "reported " << in.getLatency() << ", the pedal's loop " << loop;
        in.disconnectUsbClient();
        out.disconnectUsbClient();
        runMessageLoopFor(200);
    }
    juce::ignoreUnused(first);
}
