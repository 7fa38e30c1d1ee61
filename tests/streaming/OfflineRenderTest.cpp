#include "StreamTestSupport.h"

using namespace stream_tests;
using namespace testing_support;

namespace
{
constexpr double rate = 48000.0;
constexpr int hostBlock = 256;
constexpr double recordSeconds = 2.0;

/** An instance streaming clicks through a calibrated virtual pedal (loop 100), fully wet, with a
    host that can switch between real time and an offline render. */
struct OfflineFixture : ::testing::Test
{
    ScopedTemporaryHome home;
    ScopedVirtualPlatform platform;
    std::shared_ptr<VirtualPedal> pedal;
    DeviceCallbackTrap deviceTrap;
    ThornvaleAudioProcessor p;
    std::unique_ptr<RealtimeHost> host;

    void SetUp() override
    {
        VirtualPedalConfig config;
        config.identity = pedalName;
        config.loopLatency = 100;
        pedal = platform.platform->addPedal(config);

        p.prepareToPlay(rate, hostBlock);
        ASSERT_TRUE(waitForPedal(p, pedalName));
        host = std::make_unique<RealtimeHost>(p, rate, hostBlock, recordSeconds, RealtimeHost::Signal::clicks);
        host->start();
        p.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
        auto& settings = p.getRegistry().findDevice(pedalName)->getDriver().getSettings();
        ASSERT_TRUE(runMessageLoopUntil([&] { return settings.extraLatency.get() > 0; }, 10000));
        ASSERT_TRUE(waitForStreaming(p));
        setParameter(p, "mixWet", 127);
        runMessageLoopFor(300); // the gains and the dry path's latency fade settle
    }

    void TearDown() override
    {
        host->stop();
        EXPECT_EQ(host->getViolations(), 0u) << "processBlock allocated or locked";
        EXPECT_EQ(deviceTrap.violations.load(), 0u);
        p.disconnectUsbClient();
    }

    /** Renders a fresh recording; returns the wall-clock seconds it took (negative: not in 20 s). */
    double record()
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        host->restartRecording();
        if (!runMessageLoopUntil([&] { return host->isRecordingFull(); }, 20000))
            return -1.0;
        return (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    }

    /** Starts an offline render of a fresh recording and returns once half a second of it is done. */
    void beginOfflineTake()
    {
        ASSERT_TRUE(host->setOffline(true));
        host->restartRecording();
        const auto blocksBefore = host->getBlocks();
        ASSERT_TRUE(runMessageLoopUntil(
            [&] { return host->getBlocks() > blocksBefore + (int)(0.5 * rate) / hostBlock; }, 5000));
    }
};

// The virtual pedal's wet path arrives this far from the reported latency (docs/timing-truth.md).
constexpr int expectedError = wetArrivalFromReportedLatency;
} // namespace

// An export outruns a hardware pedal unless the instance holds it to the pedal's real time. Held,
// it sounds exactly like the real-time take: every click where the latency says, no restart.
TEST_F(OfflineFixture, AnExportThroughThePedalTakesRealTimeAndLandsWhereRealTimeDoes)
{
    auto* c = p.getClient();
    ASSERT_NE(c, nullptr);

    // A loaded machine (a sanitizer, two cores) may starve the pedal's device thread or the host's
    // for longer than a ring's headroom, and the stream then rightly restarts, in real time as
    // much as in a render: such a take is made again.
    auto restartsBefore = c->getStream().getRecoveryCount();
    double seconds = 0.0;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        ASSERT_TRUE(waitForStreaming(p));
        restartsBefore = c->getStream().getRecoveryCount();
        ASSERT_TRUE(host->setOffline(true));
        seconds = record();
        ASSERT_TRUE(host->setOffline(false));
        ASSERT_GT(seconds, 0.0) << "the offline render did not end";
        // Back in real time the stream goes on as before.
        runMessageLoopFor(300);
        if (c->getStream().getRecoveryCount() == restartsBefore)
            break;
    }
    EXPECT_GT(seconds, 0.9 * recordSeconds) << "the render outran the pedal";
    EXPECT_EQ(c->getStream().getRecoveryCount(), restartsBefore)
        << "the stream restarted during the render or on the way back to real time";
    EXPECT_EQ(stateOf(p), AudioIODeviceSource::streaming);
    EXPECT_FALSE(p.hasOfflineRenderFault());

    const auto reported = p.getLatency();
    const auto delays = clickDelays(*host, RealtimeHost::clickPeriod / 2);
    ASSERT_GE(delays.size(), 4u);
    for (auto d : delays)
        EXPECT_NEAR(d - reported, expectedError, 1) << "reported " << reported;
}

// The pedal's stream set up again in the middle of an export (here its buffer size changes; a
// host's new block size does the same): the render waits for it instead of going on dry, says it
// has a gap, and ends through the pedal.
TEST_F(OfflineFixture, AnExportWaitsForTheStreamSetUpAgainAndSaysItHasAGap)
{
    ASSERT_NO_FATAL_FAILURE(beginOfflineTake());
    auto& settings = p.getRegistry().findDevice(pedalName)->getDriver().getSettings();
    settings.blockSize.setValue(64, nullptr);

    ASSERT_TRUE(runMessageLoopUntil([&] { return host->isRecordingFull(); }, 20000));
    EXPECT_TRUE(p.hasOfflineRenderFault());
    EXPECT_EQ(stateOf(p), AudioIODeviceSource::streaming);

    // The last clicks of the take come back through the pedal, inverted.
    const auto delays = clickDelays(*host, RealtimeHost::clickPeriod / 2);
    ASSERT_FALSE(delays.empty());
    EXPECT_NEAR(delays.back() - p.getLatency(), expectedError, 1);
}

// "Minimal" primes only once the host's and the pedal's delay-locked loops have settled. A host
// rendering faster than real time calls in bursts and never settles: set up again during an export,
// the stream waited for ever, primed, and the rest of the export had no wet signal at all. It now
// waits twice the settling time's worth of the host's blocks and primes as the other classes do.
TEST_F(OfflineFixture, MinimalSetUpAgainDuringAnExportPrimesAndGoesOnThroughThePedal)
{
    auto& settings = p.getRegistry().findDevice(pedalName)->getDriver().getSettings();
    settings.outAdjust.setValue(AudioIODeviceSource::minimalAdjust, nullptr);
    settings.inAdjust.setValue(AudioIODeviceSource::minimalAdjust, nullptr);
    ASSERT_TRUE(waitForStreaming(p));
    ASSERT_NO_FATAL_FAILURE(beginOfflineTake());
    settings.blockSize.setValue(64, nullptr);

    ASSERT_TRUE(runMessageLoopUntil([&] { return host->isRecordingFull(); }, 20000));
    EXPECT_TRUE(p.hasOfflineRenderFault());
    EXPECT_EQ(stateOf(p), AudioIODeviceSource::streaming);
    EXPECT_FALSE(clickDelays(*host, RealtimeHost::clickPeriod / 2).empty()) << "no click came back through the pedal";

    // The next take of the render goes through the pedal at the reported latency, every click.
    host->restartRecording();
    ASSERT_TRUE(runMessageLoopUntil([&] { return host->isRecordingFull(); }, 20000));
    const auto delays = clickDelays(*host, RealtimeHost::clickPeriod / 2);
    ASSERT_GE(delays.size(), 4u);
    for (auto d : delays)
        EXPECT_NEAR(d - p.getLatency(), expectedError, 1);
}

// A pedal unplugged, or one whose audio stops for longer than a render waits, in the middle of an
// export: the render still ends soon, the rest of it is the dry signal (not silence, although the
// mix is fully wet), and the instance says so.
struct LostPedalCase
{
    const char* name;
    void (*lose)(VirtualPedal&);
    int backAfterMs; // the pedal's audio comes back this long after it was lost (0: never)
};

class OfflineLostPedal : public OfflineFixture, public ::testing::WithParamInterface<LostPedalCase>
{
};

INSTANTIATE_TEST_SUITE_P(Faults, OfflineLostPedal,
                         ::testing::Values(LostPedalCase{"unplugged", [](VirtualPedal& pedal) { pedal.unplug(); }, 0},
                                           LostPedalCase{"audio_stalls",
                                                         [](VirtualPedal& pedal) {
                                                             pedal.stallAudio(
                                                                 2 * ThornvaleAudioProcessor::offlineStreamWaitMs);
                                                         },
                                                         2 * ThornvaleAudioProcessor::offlineStreamWaitMs}),
                         [](const ::testing::TestParamInfo<LostPedalCase>& testCase)
                         { return std::string(testCase.param.name); });

TEST_P(OfflineLostPedal, TheExportEndsDryAndSaysSo)
{
    ASSERT_NO_FATAL_FAILURE(beginOfflineTake());
    const auto recordedAtLoss = host->getRecorded();
    GetParam().lose(*pedal);
    const auto lost = juce::Time::getMillisecondCounterHiRes();

    ASSERT_TRUE(runMessageLoopUntil([&] { return host->isRecordingFull(); }, 20000));
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - lost) / 1000.0;
    EXPECT_LT(seconds, recordSeconds + ThornvaleAudioProcessor::offlineStreamWaitMs / 1000.0 + 1.0)
        << "the render waited too long for the pedal";
    EXPECT_TRUE(p.hasOfflineRenderFault());

    // The last click of the take (far enough from its end for the dry path's delay) comes
    // through dry: positive, at full level.
    const auto& in = host->input();
    const auto& out = host->left();
    ASSERT_LT(p.getLatency(), 4096);
    int lastClick = -1;
    for (int i = 0; i < host->getRecorded() - 4096; ++i)
        if (in[(size_t)i] > 0.5f)
            lastClick = i;
    ASSERT_GT(lastClick, recordedAtLoss + (int)(0.2 * rate));
    float loudest = 0.0f;
    for (int i = lastClick; i < host->getRecorded(); ++i)
        loudest = juce::jmax(loudest, out[(size_t)i]);
    EXPECT_GT(loudest, 0.9f) << "the end of the render is not the dry signal";

    // The next render starts clean. A pedal that still stalls would rightly fault it again, and
    // the stream reads "streaming" until its rings notice a stall, so a pedal that comes back is
    // waited for until its stall is over and the stream runs steadily again.
    ASSERT_TRUE(host->setOffline(false));
    if (const auto backAfter = GetParam().backAfterMs; backAfter > 0)
    {
        const auto stallLeft = lost + backAfter + 100 - juce::Time::getMillisecondCounterHiRes();
        if (stallLeft > 0)
            runMessageLoopFor((int)stallLeft);
        ASSERT_TRUE(waitForSteadyStream(p, 15000));
    }
    ASSERT_TRUE(host->setOffline(true));
    EXPECT_FALSE(p.hasOfflineRenderFault());
}
