#include "StreamTestSupport.h"

using namespace stream_tests;
using namespace testing_support;

namespace
{
struct TimingCase
{
    double rate;
    int hostBlock;
    int deviceBlock;         // 0: same as host
    int resampleQuality = 1; // the rings' kernel: 0 Lagrange, 1 band-limited (the default)
    int adjust = -1;         // both rings' headroom class ("inAdjust", "outAdjust"); -1: the pedal's defaults
};

juce::String describe(const TimingCase& c)
{
    return juce::String(c.rate) + " Hz, H " + juce::String(c.hostBlock) + ", D " + juce::String(c.deviceBlock) +
           ", kernel " + juce::String(c.resampleQuality) + (c.adjust >= 0 ? ", adjust " + juce::String(c.adjust) : "");
}

/** Streams clicks through a calibrated virtual pedal and compares their delay through the wet path
    with the latency the instance reports. Returns the errors (delay - reported) of every click.
    With a drifting pedal the speed control runs, and the clicks are taken once it has locked. */
std::vector<int> measure(const TimingCase& c, int& reported, double driftPpm = 0.0)
{
    ScopedTemporaryHome home;
    ScopedVirtualPlatform platform;
    VirtualPedalConfig config;
    config.identity = pedalName;
    config.loopLatency = 100;
    config.driftPpm = driftPpm;
    platform.platform->addPedal(config);
    DeviceCallbackTrap deviceTrap;

    ThornvaleAudioProcessor p;
    p.prepareToPlay(c.rate, c.hostBlock);
    EXPECT_TRUE(waitForPedal(p, pedalName));
    auto& settings = p.getRegistry().findDevice(pedalName)->getDriver().getSettings();
    settings.blockSize.setValue(c.deviceBlock, nullptr);
    settings.resampleQuality.setValue(c.resampleQuality, nullptr);
    if (c.adjust >= 0)
    {
        settings.outAdjust.setValue(c.adjust, nullptr);
        settings.inAdjust.setValue(c.adjust, nullptr);
    }
    // Without drift the path itself is measured, at a fixed ratio; with drift the speed control
    // must hold it there.
    const bool drifting = driftPpm != 0.0;
    settings.ascEnabled.setValue(drifting ? 1 : 0, nullptr);
    RealtimeHost host(p, c.rate, c.hostBlock, 3.0, RealtimeHost::Signal::clicks);
    host.start();
    p.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
    // The first connection measures the loop; the stream restarts with the result.
    EXPECT_TRUE(runMessageLoopUntil([&] { return settings.extraLatency.get() > 0; }, 10000));
    EXPECT_TRUE(waitForStreaming(p));
    // Wet only (after the connection: a fresh instance takes the pedal's preset, balance included).
    p.findParameter("mixWet")->setValueNotifyingHost(1.0f);
    p.getParameterState().updateParameters();
    runMessageLoopFor(300); // the gains and the dry path's latency fade settle
    if (drifting)
        runMessageLoopFor(15000); // lock: within 10 s of priming
    // A restart on the way (a loaded machine may starve a ring) primes the rings at the same
    // positions again: it loses clicks, not the delay of those measured.
    host.restartRecording();
    EXPECT_TRUE(runMessageLoopUntil([&] { return host.isRecordingFull(); }, 10000));
    host.stop();

    reported = p.getLatency();
    EXPECT_EQ(host.getViolations(), 0u);
    EXPECT_EQ(deviceTrap.violations.load(), 0u);

    std::vector<int> errors;
    for (auto delay : clickDelays(host, RealtimeHost::clickPeriod / 2))
        errors.push_back(delay - reported);
    p.disconnectUsbClient();
    return errors;
}
} // namespace

// What the reported latency counts beyond the two rings and the measured loop is 56 - 32 = 24
// samples; the path adds the two interpolators' centre of 2 samples each (the band-limited
// kernel's 32 each are 2 + 30, and the 2 x 30 are reported on top) and the virtual pedal's
// converters, which music takes and its measuring pulse does not, 20. So the wet signal arrives at
// the reported latency, whatever the block sizes and the rate: every position in the path is fixed
// when the rings are primed, so the phase of the two clocks does not enter.
constexpr int expectedError = wetArrivalFromReportedLatency;

TEST(TimingTruth, TheWetPathArrivesAFixedDistanceFromTheReportedLatency)
{
    // "Minimal" (3) primes at the two sides' steady moments and holds its rings at equal
    // headroom: the path's delay is still what its targets say.
    const TimingCase cases[] = {{44100.0, 512, 0},         {48000.0, 256, 128},    {96000.0, 64, 512},
                                {48000.0, 256, 128, 0},    {96000.0, 64, 512, 0},  {48000.0, 256, 128, 1, 3},
                                {96000.0, 1024, 32, 1, 3}, {44100.0, 128, 0, 0, 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(describe(c));
        int reported = 0;
        const auto errors = measure(c, reported);
        ASSERT_GE(errors.size(), 3u);
        for (auto e : errors)
            EXPECT_NEAR(e, expectedError, 1) << "reported " << reported;
    }
}

// A pedal whose clock runs 300 ppm fast or slow: 14 samples a second at 48 kHz, 0.4 s of drift in
// a 20-minute song. With the speed control on, every click after lock arrives where it does
// without drift (the old control let the delay grow by about a device block).
TEST(TimingTruth, UnderDriftTheWetPathStaysAtTheSameDistanceFromTheReportedLatency)
{
    for (const auto& [c, drift] :
         {std::pair{TimingCase{48000.0, 256, 128}, 300.0}, std::pair{TimingCase{48000.0, 256, 128}, -300.0},
          std::pair{TimingCase{48000.0, 256, 32, 1, 3}, 300.0}})
    {
        SCOPED_TRACE(describe(c) + ", " + juce::String(drift) + " ppm");
        int reported = 0;
        const auto errors = measure(c, reported, drift);
        ASSERT_GE(errors.size(), 3u);
        for (auto e : errors)
            EXPECT_NEAR(e, expectedError, 1) << "reported " << reported;
    }
}

// Host block 8192 with the pedal's block "Same As Host": a latency of about 41 000 samples, which the
// dry line's fixed 32 768 samples could not hold (its read was clamped, dry and wet parted). Mostly
// wet: the dry click (positive) and the wet one (the pedal inverts it) must both arrive exactly at
// the reported latency, so they meet in one sample, the wet one's less the dry one's; a dry click
// or a wet one elsewhere would stand alone.
TEST(TimingTruth, DryAndWetClicksAtHostBlock8192SameAsHostArriveAtTheReportedLatency)
{
    ScopedTemporaryHome home;
    ScopedVirtualPlatform platform;
    VirtualPedalConfig config;
    config.identity = pedalName;
    config.loopLatency = 100;
    platform.platform->addPedal(config);
    DeviceCallbackTrap deviceTrap;

    constexpr int hostBlock = 8192;
    ThornvaleAudioProcessor p;
    p.prepareToPlay(44100.0, hostBlock);
    ASSERT_TRUE(waitForPedal(p, pedalName));
    auto& settings = p.getRegistry().findDevice(pedalName)->getDriver().getSettings();
    settings.blockSize.setValue(0, nullptr); // "Same As Host"
    settings.ascEnabled.setValue(0, nullptr);
    RealtimeHost host(p, 44100.0, hostBlock, 5.0, RealtimeHost::Signal::sparseClicks);
    host.start();
    p.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return settings.extraLatency.get() > 0; }, 15000));
    ASSERT_TRUE(waitForStreaming(p, 15000));
    p.findParameter("mixWet")->setValueNotifyingHost(p.findParameter("mixWet")->convertTo0to1(95.0f));
    p.getParameterState().updateParameters();
    runMessageLoopFor(1500); // the gains and the latency fade settle (a ramp step is a 186 ms block)
    host.restartRecording();
    ASSERT_TRUE(runMessageLoopUntil([&] { return host.isRecordingFull(); }, 15000));
    host.stop();

    const auto reported = p.getLatency();
    EXPECT_GT(reported + hostBlock, ThornvaleAudioProcessor::initialDryDelayCapacity) << "the case that clamped";
    ASSERT_LT(reported, RealtimeHost::sparseClickPeriod) << "each click must come back before the next";
    EXPECT_EQ(p.getAppliedLatency(), reported);

    const auto recorded = host.getRecorded();
    const auto& in = host.input();
    const auto& out = host.left();
    const auto search = RealtimeHost::sparseClickPeriod - 1; // the latency stays below the period
    int clicks = 0;
    for (int i = 0; i + search < recorded; ++i)
    {
        if (in[(size_t)i] < 0.5f)
            continue;
        int wetAt = -1;
        float dryLevel = 0.0f, wetLevel = -0.1f;
        for (int j = i; j < i + search; ++j)
        {
            const auto v = out[(size_t)j];
            dryLevel = juce::jmax(dryLevel, v);
            if (v < wetLevel)
                wetLevel = v, wetAt = j;
        }
        EXPECT_LT(dryLevel, 0.05f) << "a dry click apart from the wet one, input sample " << i;
        EXPECT_NEAR(wetAt - i - reported, expectedError, 1) << "wet click of input sample " << i;
        EXPECT_GT(wetLevel, -0.9f) << "the wet click without the dry one, input sample " << i;
        ++clicks;
        i += search;
    }
    EXPECT_GE(clicks, 2);
    EXPECT_EQ(host.getViolations(), 0u);
    EXPECT_EQ(deviceTrap.violations.load(), 0u);
    p.disconnectUsbClient();
}

// The whole table, for docs/timing-truth.md (about two minutes):
//   build/tests/streaming/vellicor_streaming_tests --gtest_also_run_disabled_tests
//       --gtest_filter=TimingTruth.DISABLED_Table
TEST(TimingTruth, DISABLED_Table)
{
    std::printf("| rate | H | D | reported | clicks | error min | error max |\n|---|---|---|---|---|---|---|\n");
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const int h : {64, 256, 512, 1024})
            for (const int d : {0, 128, 512})
            {
                int reported = 0;
                const auto errors = measure({rate, h, d}, reported);
                const auto [lo, hi] = errors.empty()
                                          ? std::pair<int, int>{0, 0}
                                          : std::pair<int, int>{*std::min_element(errors.begin(), errors.end()),
                                                                *std::max_element(errors.begin(), errors.end())};
                std::printf("| %.0f | %d | %s | %d | %d | %d | %d |\n", rate, h,
                            d == 0 ? "same" : juce::String(d).toRawUTF8(), reported, (int)errors.size(), lo, hi);
                std::fflush(stdout);
            }
}
