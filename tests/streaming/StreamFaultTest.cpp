// Faults on a streaming pedal, with real threads: the host thread (RealtimeHost), the pedal's
// device thread and the message thread (this one). The allocation trap is armed in both audio
// callbacks throughout, and every output sample is checked for NaN, infinity and denormals.
//
// Recovery times are measured and printed (and recorded as test properties); they are not
// asserted: a loaded machine or a sanitizer stretches them. What is asserted is the behaviour: the
// stream restarts through its own recovery, then streams steadily and carries the pedal's audio.

#include "StreamTestSupport.h"

#include <functional>
#include <iostream>

using namespace stream_tests;
using namespace testing_support;

namespace
{
constexpr double hostRate = 44100.0;
constexpr int hostBlock = 256;
// The pedal's loop is taken as measured, so that no calibration runs on connect.
constexpr int measuredLoop = 40;
// A stream that has run this long without a break counts as back.
constexpr double steadyMs = 500.0;
// How long the tests wait for anything; generous for a sanitizer on a loaded 2-core machine.
constexpr int patienceMs = 15000;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** Runs the message loop until the stream has streamed without a break for steadyMs; returns the
    millisecond counter of the moment it last began streaming, or -1 at the deadline. */
double waitForSteadyStreaming(const std::function<int()>& state)
{
    double since = -1.0;
    const bool steady = runMessageLoopUntil(
        [&]
        {
            if (state() != AudioIODeviceSource::streaming)
            {
                since = -1.0;
                return false;
            }
            const auto t = nowMs();
            if (since < 0.0)
                since = t;
            return t - since >= steadyMs;
        },
        patienceMs);
    return steady ? since : -1.0;
}

double waitForSteadyStreaming(ThornvaleAudioProcessor& p)
{
    return waitForSteadyStreaming([&p] { return stateOf(p); });
}

/** Streaming when every one of the instances streams, else the first other state. */
int jointState(const std::vector<ThornvaleAudioProcessor*>& instances)
{
    for (auto* p : instances)
        if (const auto s = stateOf(*p); s != AudioIODeviceSource::streaming)
            return s;
    return AudioIODeviceSource::streaming;
}

void report(const char* what, double milliseconds)
{
    std::cout << "[ measured ] " << what << ": " << juce::String(milliseconds, 1) << " ms" << std::endl;
    ::testing::Test::RecordProperty(what, juce::String(milliseconds, 1).toStdString());
}

float rms(const std::vector<float>& v, size_t from, size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += (double)v[i] * (double)v[i];
    return to > from ? (float)std::sqrt(sum / (double)(to - from)) : 0.0f;
}

/** The level of the host's last recording against its input's. */
float levelOf(const RealtimeHost& host)
{
    const auto n = (size_t)host.getRecorded();
    return rms(host.left(), n / 4, n) / juce::jmax(1.0e-9f, rms(host.input(), n / 4, n));
}

/** Records a fresh stretch of the host's output while the instances stream (a recording spoilt by
    a restart is made again) and returns its level against the input's; -1 when no recording
    without a restart came about. */
float streamedLevel(RealtimeHost& host, const std::vector<ThornvaleAudioProcessor*>& instances)
{
    if (!recordWhileStreaming({&host}, instances, 3, patienceMs))
        return -1.0f;
    return levelOf(host);
}

/** The output of a fresh recording is exactly the input delayed by the reported latency: the dry
    path alone (balance at its default, where the dry gain is 1). Returns the worst difference. */
float dryPathError(ThornvaleAudioProcessor& p, RealtimeHost& host)
{
    // The latency fade settles within a few blocks of the new latency.
    runMessageLoopFor(300);
    host.restartRecording();
    if (!runMessageLoopUntil([&] { return host.isRecordingFull(); }, patienceMs))
        return 1.0f;
    const auto latency = (size_t)p.getLatency();
    const auto& out = host.left();
    const auto& in = host.input();
    float worst = 0.0f;
    for (auto n = latency; n < (size_t)host.getRecorded(); ++n)
        worst = juce::jmax(worst, std::abs(out[n] - in[n - latency]));
    return worst;
}

/** The pedal, instances made on demand and a host thread that processes them. */
struct FaultFixture : PedalFixture
{
    // goes before the base's instances it processes
    std::unique_ptr<RealtimeHost> host;

    /** The pedal's stream options: the host's block size and a measured loop. */
    void configure() { PedalFixture::configure(0, measuredLoop); }

    RealtimeHost& startHost(ThornvaleAudioProcessor& p, double rate = hostRate, int block = hostBlock,
                            std::vector<ThornvaleAudioProcessor*> others = {})
    {
        stopHost();
        host = std::make_unique<RealtimeHost>(p, rate, block, 0.5);
        for (auto* other : others)
            host->alsoProcess(*other);
        host->start();
        return *host;
    }

    /** Stops the host thread and adds up what it saw. */
    void stopHost()
    {
        if (host == nullptr)
            return;
        host->stop();
        hostViolations += host->getViolations();
        hostBadSamples += host->getBadSamples();
        host.reset();
    }

    void TearDown() override
    {
        stopHost();
        PedalFixture::TearDown();
        EXPECT_EQ(hostViolations, 0u) << "processBlock allocated or locked";
        EXPECT_EQ(hostBadSamples, 0) << "NaN, infinity or a denormal in the output";
    }

    /** One instance on the pedal in Audio, stereo, streaming steadily and fully wet (set after the
        pedal's state was adopted, which brings the balance's default): whatever reaches the output
        came through the pedal, and it is heard. Use with ASSERT_NO_FATAL_FAILURE. */
    void attachFullyWet(ThornvaleAudioProcessor*& instance)
    {
        auto& p = makeInstance();
        instance = &p;
        configure();
        startHost(p);
        p.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
        ASSERT_GT(waitForSteadyStreaming(p), 0.0) << "never streamed";
        setParameter(p, "mixWet", 127);
        ASSERT_GT(streamedLevel(*host, {&p}), 0.5f) << "no pedal audio to begin with";
    }

    std::size_t hostViolations = 0;
    int hostBadSamples = 0;
};

//==============================================================================
// A side held up for less than the stream's bound used to restart the stream like any fault: the
// wet path fell silent for a tenth of a second or more each time. Now the stream rides through:
// a dropout, no restart, the pedal's audio back at once; neither audio thread allocates or locks
// on the way (the fixture's traps).
struct ShortStall
{
    const char* name;
    std::function<void(FaultFixture&)> run;
};

void PrintTo(const ShortStall& stall, std::ostream* os)
{
    *os << stall.name;
}

class ShortStalls : public FaultFixture, public ::testing::WithParamInterface<ShortStall>
{
};

const ShortStall shortStalls[] = {
    {"PedalStalls20ms", [](FaultFixture& f) { f.pedal->stallAudio(20); }},
    {"PedalStalls100ms", [](FaultFixture& f) { f.pedal->stallAudio(100); }},
    {"HostPauses20ms", [](FaultFixture& f) { f.host->pauseFor(20); }},
    {"HostPauses100ms", [](FaultFixture& f) { f.host->pauseFor(100); }},
};

TEST_P(ShortStalls, AreRiddenThroughWithoutARestart)
{
    ThornvaleAudioProcessor* instance = nullptr;
    ASSERT_NO_FATAL_FAILURE(attachFullyWet(instance));
    auto& p = *instance;

    auto& stream = p.getClient()->getStream();
    // A loaded machine may hold a side up beyond the bound on its own: such a run is made again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto restartsBefore = stream.getRecoveryCount();
        GetParam().run(*this);
        runMessageLoopFor(600);
        if (stream.getRecoveryCount() != restartsBefore)
            continue;
        EXPECT_EQ(stream.getState(), AudioIODeviceSource::streaming);
        EXPECT_GT(streamedLevel(*host, {&p}), 0.5f) << "no pedal audio after the stall";
        EXPECT_EQ(stream.getRecoveryCount(), restartsBefore);
        return;
    }
    ADD_FAILURE() << "every stall restarted the stream; dropouts " << stream.getDropoutCount();
}

INSTANTIATE_TEST_SUITE_P(StreamFaults, ShortStalls, ::testing::ValuesIn(shortStalls),
                         [](const ::testing::TestParamInfo<ShortStall>& testCase) { return testCase.param.name; });

//==============================================================================
// Faults that end by themselves (or by the host's next step): the stream must restart on its own.
struct TransientFault
{
    const char* name;
    /** Brings the fault about on a streaming instance and returns once it has ended, with the
        millisecond counter of its end (negative when the end never came). */
    std::function<double(FaultFixture&, ThornvaleAudioProcessor&)> run;
    /** Whether the stream stops and restarts on its own (recovery timer) rather than being
        re-prepared by the processor. */
    bool throughRecovery;
    /** What else must hold once streaming is back. */
    std::function<void(FaultFixture&, ThornvaleAudioProcessor&)> check = [](FaultFixture&, ThornvaleAudioProcessor&) {};
};

void PrintTo(const TransientFault& fault, std::ostream* os)
{
    *os << fault.name;
}

class TransientFaults : public FaultFixture, public ::testing::WithParamInterface<TransientFault>
{
};

const TransientFault transientFaults[] = {
    {"DeviceCallbackStalls300ms",
     [](FaultFixture& f, ThornvaleAudioProcessor&)
     {
         const auto start = nowMs();
         f.pedal->stallAudio(300);
         // The end: the first device callback after the gap.
         if (!runMessageLoopUntil([&] { return f.deviceTrap.resumedAfterGapMs.load() > start; }, patienceMs))
             return -1.0;
         return f.deviceTrap.resumedAfterGapMs.load();
     },
     true},

    {"HostStopsCallingFor200ms",
     [](FaultFixture& f, ThornvaleAudioProcessor&)
     {
         const auto start = nowMs();
         f.host->pauseFor(200);
         if (!runMessageLoopUntil([&] { return f.host->getLastResumeTime() > start; }, patienceMs))
             return -1.0;
         return f.host->getLastResumeTime();
     },
     true},

    {"SampleRateChangesThroughPrepareToPlay",
     [](FaultFixture& f, ThornvaleAudioProcessor& p)
     {
         // A host stops processing while it prepares again.
         f.stopHost();
         p.prepareToPlay(48000.0, hostBlock);
         f.startHost(p, 48000.0, hostBlock);
         return nowMs();
     },
     false,
     [](FaultFixture& f, ThornvaleAudioProcessor& p)
     {
         EXPECT_EQ(f.findPedal()->getDriver().getSampleRate(), 48000);
         EXPECT_EQ(p.getClient()->getStream().getCurrentParameters().sampleRate, 48000.0);
         // Counted in samples of unchanged block sizes, the latency stays.
         EXPECT_EQ(p.getLatency(), 768 + 512 + measuredLoop + 56 + AudioIODeviceSource::getKernelLatency(1));
     }},

    {"BlockSizeChangesAfterPrepareToPlay",
     [](FaultFixture& f, ThornvaleAudioProcessor& p)
     {
         // Prepared for 512, the host sends 256: after three such blocks the processor's watch
         // prepares the stream for what the host really sends. The watch ticks on this thread, so
         // the loop is not pumped until the host has sent its three blocks.
         f.stopHost();
         p.prepareToPlay(hostRate, 2 * hostBlock);
         auto& host = f.startHost(p, hostRate, hostBlock);
         while (host.getBlocks() < 3)
             juce::Thread::sleep(1);
         return nowMs();
     },
     false,
     [](FaultFixture&, ThornvaleAudioProcessor& p)
     {
         EXPECT_EQ(p.getClient()->getStream().getCurrentParameters().hostBlockSize, hostBlock);
         EXPECT_EQ(p.getPreparedBlockSize(), hostBlock);
         // H = D = 256 again: 1 x 256 + 512 towards the pedal, 512 back, the loop, 56.
         EXPECT_EQ(p.getLatency(), 768 + 512 + measuredLoop + 56 + AudioIODeviceSource::getKernelLatency(1));
     }},

    {"BlockSizeChangesMidStream",
     [](FaultFixture& f, ThornvaleAudioProcessor&)
     {
         // Long after the watch has stopped: the stream is not prepared again and must carry the
         // smaller blocks as they come.
         const auto before = f.host->getBlocks();
         f.host->setBlockSize(hostBlock / 2);
         if (!runMessageLoopUntil([&] { return f.host->getBlocks() >= before + 3; }, patienceMs))
             return -1.0;
         return nowMs();
     },
     false,
     [](FaultFixture&, ThornvaleAudioProcessor& p)
     {
         EXPECT_EQ(p.getClient()->getStream().getCurrentParameters().hostBlockSize, hostBlock);
         EXPECT_EQ(p.getHostBlockSize(), hostBlock / 2);
     }},
};

TEST_P(TransientFaults, StreamingComesBackAndCarriesThePedalsAudio)
{
    const auto& fault = GetParam();
    ThornvaleAudioProcessor* instance = nullptr;
    ASSERT_NO_FATAL_FAILURE(attachFullyWet(instance));
    auto& p = *instance;

    const auto recoveriesBefore = p.getClient()->getStream().getRecoveryCount();
    const auto faultEnded = fault.run(*this, p);
    ASSERT_GT(faultEnded, 0.0) << "the fault never ended";

    const auto back = waitForSteadyStreaming(p);
    ASSERT_GT(back, 0.0) << "streaming did not come back; state " << stateOf(p);
    report("streaming back after the fault ended", juce::jmax(0.0, back - faultEnded));

    auto& stream = p.getClient()->getStream();
    if (fault.throughRecovery)
    {
        EXPECT_GT(stream.getRecoveryCount(), recoveriesBefore) << "the stream never restarted itself";
    }

    // Back for good: no restart loop, and the pedal's audio reaches the output again.
    const auto recoveriesWhenBack = stream.getRecoveryCount();
    ASSERT_TRUE(recordWhileStreaming({host.get()}, {&p}, 3, patienceMs))
        << "the stream keeps restarting: " << stream.getRecoveryCount() - recoveriesWhenBack
        << " restarts since it was back; state " << stateOf(p);
    EXPECT_GT(levelOf(*host), 0.5f);

    // The reported latency is still the stream's.
    EXPECT_EQ(p.getLatency(), stream.getStreamLatency());
    auto* audioDevice = findPedal()->getDriver().getAudioDevice();
    ASSERT_NE(audioDevice, nullptr);
    EXPECT_EQ(audioDevice->getCurrentSampleRate(), stream.getCurrentParameters().sampleRate);
    EXPECT_EQ(audioDevice->getCurrentBufferSizeSamples(), stream.getDeviceBlockSize());
    fault.check(*this, p);
}

TEST_F(FaultFixture, SkippedHostCyclesLeftTheWetPathSilent)
{
    // A loaded machine's JACK drops cycles, each too short a gap to count as a stall: the ring to
    // the pedal is left short by their audio, the ring from it long by as much. A reader left
    // owing more than a block pair must not stay caught paying it off with every fresh block.
    ThornvaleAudioProcessor* instance = nullptr;
    ASSERT_NO_FATAL_FAILURE(attachFullyWet(instance));
    auto& p = *instance;

    auto& stream = p.getClient()->getStream();
    const auto restartsBefore = stream.getRecoveryCount();
    for (int i = 0; i < 8; ++i)
    {
        host->skipCycles(1);
        runMessageLoopFor(40);
    }
    runMessageLoopFor(2500); // the speed control's ticks see the caught reader

    host->restartRecording();
    ASSERT_TRUE(runMessageLoopUntil([&] { return host->isRecordingFull(); }, patienceMs));
    EXPECT_GT(levelOf(*host), 0.5f) << "the wet path stayed silent after the skipped cycles";
    EXPECT_EQ(stream.getRecoveryCount(), restartsBefore) << "a re-prime instead of a ride-through";
}

TEST_F(FaultFixture, HostCyclesSkippedWhileTheStreamMeasuredItsRingsLeftItSilent)
{
    // The first moments of a stream measure where priming put the rings. A host that drops
    // cycles then (JACK on a loaded machine, right after a re-prime) leaves the ring to the pedal
    // short and the ring from it long while they are measured: that split must not be taken for
    // the primed one, or nothing ever moves the content back and the wet path stays silent.
    auto& p = makeInstance();
    configure();
    startHost(p);
    p.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return stateOf(p) == AudioIODeviceSource::streaming; }, patienceMs));
    for (int i = 0; i < 14; ++i)
    {
        host->skipCycles(1); // each gap too short to count as a stall
        runMessageLoopFor(30);
    }
    auto& stream = p.getClient()->getStream();
    const auto restartsAfterSkips = stream.getRecoveryCount();
    setParameter(p, "mixWet", 127);
    runMessageLoopFor(2500); // the speed control's ticks see the caught reader

    host->restartRecording();
    ASSERT_TRUE(runMessageLoopUntil([&] { return host->isRecordingFull(); }, patienceMs));
    EXPECT_GT(levelOf(*host), 0.5f) << "the wet path stayed silent after the skipped cycles";
    EXPECT_EQ(stream.getRecoveryCount(), restartsAfterSkips) << "a re-prime instead of a ride-through";
}

INSTANTIATE_TEST_SUITE_P(StreamFaults, TransientFaults, ::testing::ValuesIn(transientFaults),
                         [](const ::testing::TestParamInfo<TransientFault>& testCase) { return testCase.param.name; });

//==============================================================================
// The pedal goes away: the instances fall back to the dry path at once and come back when the
// user picks the pedal again.
struct LostPedal
{
    const char* name;
    /** Takes the pedal away. */
    std::function<void(VirtualPedal&)> fault;
    /** Whether the instances keep their clients. Neither case does: an unplugged pedal's record
        goes, and a pedal that says Disconnected is let go by every instance on it, which frees
        the slots for the menu. */
    bool clientsStay;
    /** Undoes the fault before the user picks the pedal again. */
    std::function<void(VirtualPedal&)> mend;
};

void PrintTo(const LostPedal& lost, std::ostream* os)
{
    *os << lost.name;
}

class LostPedals : public FaultFixture, public ::testing::WithParamInterface<LostPedal>
{
};

const LostPedal lostPedals[] = {
    {"Unplugged", [](VirtualPedal& pedal) { pedal.unplug(); }, false, [](VirtualPedal& pedal) { pedal.plug(); }},
    {"ReportsDisconnected", [](VirtualPedal& pedal) { pedal.reportDisconnected(); }, false, [](VirtualPedal&) {}},
};

TEST_P(LostPedals, InstancesFallBackToTheDryPathAndAttachAgain)
{
    const auto& lost = GetParam();
    // Two instances sharing the pedal as mono channels, processed by one host thread.
    auto& left = makeInstance();
    auto& right = makeInstance();
    configure();
    startHost(left, hostRate, hostBlock, {&right});
    left.setUsbDevice(pedalName, modeAudio, channelMonoLeft, -1);
    right.setUsbDevice(pedalName, modeAudio, channelMonoRight, -1);
    ASSERT_GT(waitForSteadyStreaming([&] { return jointState({&left, &right}); }), 0.0);

    lost.fault(*pedal);
    // Unplugged: the registry's next scan (every second) misses the pedal and its record goes,
    // taking the clients with it. Disconnected: the driver hears it at once.
    ASSERT_TRUE(runMessageLoopUntil(
        [&]
        {
            return left.getDevice() == nullptr && right.getDevice() == nullptr &&
                   (lost.clientsStay || (left.getClient() == nullptr && right.getClient() == nullptr));
        },
        patienceMs));
    if (lost.clientsStay)
    {
        EXPECT_NE(left.getClient(), nullptr);
        EXPECT_NE(right.getClient(), nullptr);
    }
    else
    {
        if (lost.name == std::string("Unplugged"))
        {
            EXPECT_EQ(findPedal(), nullptr) << "the registry still lists an unplugged pedal";
        }
        EXPECT_EQ(left.getChannelSetting(), channelNone);
        EXPECT_EQ(right.getChannelSetting(), channelNone);
        if (auto* stillListed = findPedal())
        {
            // Every slot is free again: the menu offers every row.
            EXPECT_EQ(stillListed->getNumClients(), 0);
            EXPECT_EQ(stillListed->getController().getInMask(), 0);
            EXPECT_EQ(stillListed->getController().getOutMask(), 0);
        }
    }

    // Nothing but the dry path: the input, delayed by the latency the host was told.
    EXPECT_LT(dryPathError(left, *host), 1.0e-6f);

    lost.mend(*pedal);
    ASSERT_TRUE(waitForPedal(left, pedalName, patienceMs));
    const auto picked = nowMs();
    left.setUsbDevice(pedalName, modeAudio, channelMonoLeft, -1);
    right.setUsbDevice(pedalName, modeAudio, channelMonoRight, -1);
    const auto back = waitForSteadyStreaming([&] { return jointState({&left, &right}); });
    ASSERT_GT(back, 0.0) << stateOf(left) << " " << stateOf(right);
    report("streaming after the pedal was picked again", back - picked);

    auto* device = findPedal();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getNumClients(), 2);
    EXPECT_EQ(device->getController().getInMask(), 3);
}

INSTANTIATE_TEST_SUITE_P(StreamFaults, LostPedals, ::testing::ValuesIn(lostPedals),
                         [](const ::testing::TestParamInfo<LostPedal>& testCase) { return testCase.param.name; });

//==============================================================================
TEST_F(FaultFixture, FourInstancesShareOnePedalAsAPedalboardOfMonoChannels)
{
    // The most a pedal takes: IN and OUT on each channel (Audio and Control instances share one
    // side, so at most two of them fit). OUT plays its host signal into the pedal; IN on the same
    // channel gets it back through the pedal's effect. One host thread runs all four.
    auto& inLeft = makeInstance();
    auto& inRight = makeInstance();
    auto& outLeft = makeInstance();
    auto& outRight = makeInstance();
    const std::vector<ThornvaleAudioProcessor*> four{&inLeft, &inRight, &outLeft, &outRight};
    configure();
    startHost(inLeft, hostRate, hostBlock, {&inRight, &outLeft, &outRight});

    outLeft.setUsbDevice(pedalName, modePedalboard, channelMonoLeft, 1);
    outRight.setUsbDevice(pedalName, modePedalboard, channelMonoRight, 1);
    inLeft.setUsbDevice(pedalName, modePedalboard, channelMonoLeft, 0);
    inRight.setUsbDevice(pedalName, modePedalboard, channelMonoRight, 0);
    for (auto* p : four)
        ASSERT_NE(p->getClient(), nullptr);
    ASSERT_GT(waitForSteadyStreaming([&] { return jointState(four); }), 0.0);
    for (auto* p : four)
        setParameter(*p, "mixWet", 127);

    auto& controller = findPedal()->getController();
    EXPECT_EQ(controller.getNumClients(), 4);
    EXPECT_EQ(controller.getInMask(), 3);
    EXPECT_EQ(controller.getOutMask(), 3);
    EXPECT_EQ(controller.getSplitFlag(), 1);

    EXPECT_GT(streamedLevel(*host, four), 0.5f) << "the left IN instance hears nothing of the loop";

    // Every seat of every side is taken now.
    auto& fifth = makeInstance();
    for (const auto& [channels, side] :
         {std::pair{channelMonoLeft, 0}, std::pair{channelStereo, 1}, std::pair{channelMonoRight, -1}})
    {
        fifth.setUsbDevice(pedalName, modePedalboard, channels, side);
        EXPECT_EQ(fifth.getClient(), nullptr);
    }
    EXPECT_EQ(controller.getNumClients(), 4);
    EXPECT_EQ(jointState(four), AudioIODeviceSource::streaming);

    // They leave one by one while the host runs; the last one lets the pedal go.
    for (auto* p : four)
        p->disconnectUsbClient();
    EXPECT_EQ(controller.getNumClients(), 0);
    EXPECT_EQ(controller.getInMask(), 0);
    EXPECT_EQ(controller.getOutMask(), 0);
    EXPECT_EQ(findPedal()->getDriver().getStatus(), modeNone);
}

//==============================================================================
TEST_F(FaultFixture, AThousandAttachAndDetachCyclesLeaveNothingBehind)
{
    // LeakSanitizer (the sanitizer build) finds what a cycle leaks; here the records must come
    // back to where they started. No host thread: the cycles themselves are the test.
    auto& stay = makeInstance();
    auto& cycler = makeInstance();
    configure();
    auto* device = findPedal();
    ASSERT_NE(device, nullptr);
    auto& controller = device->getController();

    // Alone on the pedal: every cycle connects and disconnects the pedal; the loop is pumped now
    // and then, so some connect replies land and open the audio device before the next leave.
    for (int cycle = 0; cycle < 1000; ++cycle)
    {
        cycler.setUsbDevice(pedalName, modeAudio, cycle % 2 == 0 ? channelStereo : channelMonoRight, -1);
        ASSERT_NE(cycler.getClient(), nullptr) << "cycle " << cycle;
        if (cycle % 50 == 0)
            runMessageLoopFor(20);
        cycler.disconnectUsbClient();
        ASSERT_EQ(controller.getNumClients(), 0);
    }
    EXPECT_EQ(controller.getInMask(), 0);
    EXPECT_EQ(controller.getOutMask(), 0);
    EXPECT_EQ(device->getDriver().getStatus(), modeNone);
    EXPECT_EQ(device->getDriver().getAudioDevice(), nullptr);

    // Beside an instance whose pedal runs: the device thread calls into the routing while the
    // other instance joins and leaves.
    stay.setUsbDevice(pedalName, modeAudio, channelMonoLeft, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return stateOf(stay) == AudioIODeviceSource::primed; }, patienceMs));
    const auto callbacksBefore = deviceTrap.callbacks.load();
    for (int cycle = 0; cycle < 1000; ++cycle)
    {
        cycler.setUsbDevice(pedalName, modeAudio, channelMonoRight, -1);
        ASSERT_NE(cycler.getClient(), nullptr) << "cycle " << cycle;
        if (cycle % 50 == 0)
            runMessageLoopFor(20);
        cycler.disconnectUsbClient();
    }
    EXPECT_EQ(controller.getNumClients(), 1);
    EXPECT_EQ(controller.getInMask(), 1);
    EXPECT_GT(deviceTrap.callbacks.load(), callbacksBefore) << "the pedal's device thread stopped";
    // The instance that stayed still gets the pedal's audio.
    EXPECT_TRUE(runMessageLoopUntil([&] { return stateOf(stay) == AudioIODeviceSource::primed; }, patienceMs));
    EXPECT_EQ(device->getDriver().getStatus(), modeAudio);
}
} // namespace
