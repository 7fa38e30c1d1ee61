/*
 * Drives a ThornvaleAudioProcessor with no pedal attached through synthetic blocks and checks its
 * host-facing behaviour: delay and gain of the dry path, bypass and latency fades, block size
 * tracking, latency and capacity arithmetic, and bus layouts. Input is a function of an absolute
 * sample index, so a test can compute what the delayed output must be. The harness keeps that
 * index running across blocks, and the fixture pairs it with a processor in a temporary home.
 * Audio tests generally prepare, set parameters, run enough blocks to finish the gain ramps, and
 * only then measure. The block size tests also run the message loop, because the watch lives on a
 * timer there.
 */
#include "PluginProcessor.h"
#include "support/AllocationTrap.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace testing_support;

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 512;
// 56 + (8 + 8 - 1) + (0 + 8 - 1) with no block seen yet, + 52 for the default band-limited kernel (2 x (28 - 2))
constexpr int defaultLatency = 78 + 52;

/** Runs blocks through a processor with the allocation trap armed around every call, feeding a
    known signal and keeping everything that comes out. */
struct Harness
{
    // Keeps only a reference, so the processor must outlive the harness. The channel count has to
    // match the processor's bus layout, since it sets the width of the buffers passed in.
    explicit Harness(ThornvaleAudioProcessor& p, int channels = 2) : processor(p), numChannels(channels) {}

    // Leaves position alone, so the signal carries on where it was after a second prepare.
    void prepare(int blockSize = block, double sampleRate = rate) { processor.prepareToPlay(sampleRate, blockSize); }

    /** Processes one block of `length` samples whose input is signal(absoluteIndex, channel). */
    template <typename Signal>
    juce::AudioBuffer<float> run(int length, Signal&& signal, bool bypassed = false)
    {
        // The buffer is allocated and filled before the trap exists, so the test's own allocations
        // are not counted against the processor.
        juce::AudioBuffer<float> buffer(numChannels, length);
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < length; ++i)
                buffer.setSample(ch, i, signal(position + i, ch));

        juce::MidiBuffer midi;
        {
            // Armed only inside this inner scope: it covers the process call and is gone before
            // the buffer is handed back to the test.
            ScopedAllocationTrap trap;
            if (bypassed)
                processor.processBlockBypassed(buffer, midi);
            else
                processor.processBlock(buffer, midi);
            EXPECT_EQ(trap.getAllocations(), 0u) << "the audio thread allocated";
            EXPECT_EQ(trap.getLocks(), 0u) << "the audio thread took a lock";
        }

        // The next block continues the signal where this one ended, which lets expected values
        // reach back across block borders. A block of length 0 leaves it unchanged.
        position += length;
        return buffer;
    }

    juce::AudioBuffer<float> runConstant(float value, int length = block)
    {
        return run(length, [value](juce::int64, int) { return value; });
    }

    // Twenty blocks of 512 are 10240 samples, about 232 ms at 44100 Hz. That outlasts the 0.1 s
    // gain ramps and also leaves nothing but zeros in the default 130-sample delay.
    void settle(int blocks = 20)
    {
        for (int i = 0; i < blocks; ++i)
            runConstant(0.0f);
    }

    ThornvaleAudioProcessor& processor;
    int numChannels;
    juce::int64 position = 0;
};

// Values run from -0.5 to just under 0.5. Index 1 on channel 0 gives 940 / 997 - 0.5, about 0.443;
// index 0 on channel 1 gives 44 / 997 - 0.5, about -0.456, so swapped channels or a read one
// sample off show up.
float impulseTrain(juce::int64 index, int channel)
{
    // Distinct, non-periodic within the test span, different per channel.
    return ((index * 7919 + channel * 104729) % 997) / 997.0f - 0.5f;
}

struct Processor : ::testing::Test
{
    // Takes the plain value, such as 0 to 127 for mixWet, and converts it to the 0 to 1 range that
    // setValueNotifyingHost expects. The id must exist, because the pointer is used directly.
    void setParam(const char* id, int value)
    {
        auto* p = processor.findParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1((float)value));
    }

    // Declaration order matters: the temporary home is in place before the processor is
    // constructed and is removed after it is destroyed, and the harness is bound to a processor
    // that already exists.
    ScopedTemporaryHome home;
    ThornvaleAudioProcessor processor;
    Harness harness{processor};
};
} // namespace

TEST_F(Processor, HostFacingConfiguration)
{
    EXPECT_EQ(processor.getName(), "Vellicor");
    EXPECT_EQ(processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_EQ(processor.getTailLengthSeconds(), 0.0);
    // Without a bypass parameter, JUCE hosts bypass the plug-in through processBlockBypassed, the
    // path the ramp test below also runs.
    EXPECT_EQ(processor.getBypassParameter(), nullptr);
}

TEST_F(Processor, WithoutAPedalTheOutputIsTheInputDelayedByTheReportedLatency)
{
    harness.prepare();
    EXPECT_EQ(processor.getLatencySamples(), defaultLatency);

    // Balance 0 gives a dry gain of exactly 1. Settling afterwards ends any gain ramp, so the
    // samples can be compared without a scale factor.
    setParam("mixWet", 0);
    harness.settle();

    const auto start = harness.position;
    for (int b = 0; b < 4; ++b)
    {
        const auto out = harness.run(block, impulseTrain);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
            {
                const auto index = start + b * block + i;
                // The first 130 samples still come from the zeros of settle(). Sample start + 130
                // is the first to carry impulseTrain(start), and later blocks read across the
                // border into the one before.
                const auto expected = index - defaultLatency >= start ? impulseTrain(index - defaultLatency, ch) : 0.0f;
                ASSERT_FLOAT_EQ(out.getSample(ch, i), expected) << "channel " << ch << " sample " << index;
            }
    }
}

TEST_F(Processor, FullyWetWithoutAPedalIsSilence)
{
    harness.prepare();
    setParam("mixWet", 127);
    harness.settle();

    // With no pedal there is no wet signal, and the dry gain has settled at 0, so the result must
    // be exact silence rather than merely quiet.
    const auto out = harness.run(block, impulseTrain);
    EXPECT_EQ(out.getMagnitude(0, block), 0.0f);
}

TEST_F(Processor, DryGainFollowsTheBalanceAround63And64)
{
    struct Case
    {
        int mix;
        float dry;
    };
    // Up to 63 the dry signal stays at full level; from 64 on it is (127 - mix) / 63.5. So 64
    // gives about 0.992, 100 about 0.425 and 127 gives 0.
    const Case cases[] = {{0, 1.0f}, {63, 1.0f}, {64, 63.0f / 63.5f}, {100, 27.0f / 63.5f}, {127, 0.0f}};

    harness.prepare();
    for (const auto& c : cases)
    {
        setParam("mixWet", c.mix);
        // Twelve blocks are 6144 samples, more than the 4410 of a 0.1 s ramp, so each case is
        // measured at its final gain and not on the way from the previous one.
        for (int i = 0; i < 12; ++i)
            harness.runConstant(1.0f);
        const auto out = harness.runConstant(1.0f);
        // The last sample of one channel and the first of the other are checked, so a gain still
        // moving within the block would be noticed.
        EXPECT_NEAR(out.getSample(0, block - 1), c.dry, 1e-6) << "mixWet " << c.mix;
        EXPECT_NEAR(out.getSample(1, 0), c.dry, 1e-6) << "mixWet " << c.mix;
    }
}

TEST_F(Processor, BypassRampsTheDryGainInEightBlocksAt44100And512)
{
    // A constant input of 1 makes each output sample equal to the dry gain, so the ramp can be
    // read straight from the output.
    harness.prepare();
    setParam("mixWet", 127); // dry 0 while the effect is on
    for (int i = 0; i < 12; ++i)
        harness.runConstant(1.0f);
    ASSERT_EQ(harness.runConstant(1.0f).getSample(0, block - 1), 0.0f);

    setParam("bypass", 0); // footswitch off: dry 1
    // A 0.1 s ramp is 4410 samples, which holds eight whole blocks of 512. Block 1 therefore ends
    // at 0.125 and block 8 at 1; blocks 9 and 10 check that the gain stays there.
    for (int k = 1; k <= 10; ++k)
    {
        const auto out = harness.runConstant(1.0f);
        const auto expectedEnd = juce::jmin(1.0f, (float)k / 8.0f);
        EXPECT_NEAR(out.getSample(0, block - 1), expectedEnd, 2e-3) << "block " << k;
    }

    // The host's own bypass does the same from the other side.
    setParam("bypass", 1);
    // Brings the dry gain back to 0 first, so the single host-bypassed block starts from a known
    // level.
    for (int i = 0; i < 12; ++i)
        harness.runConstant(1.0f);
    const auto hostBypassed = harness.run(
        block, [](auto, int) { return 1.0f; }, true);
    // One block into the ramp the gain is 1/8: host bypass must start the same ramp and not jump
    // to the dry signal.
    EXPECT_NEAR(hostBypassed.getSample(0, block - 1), 1.0f / 8.0f, 2e-3);
}

TEST_F(Processor, LatencyChangeFadesOutInFiveBlocksSwitchesAndFadesBackIn)
{
    harness.prepare();
    harness.settle();
    for (int i = 0; i < 12; ++i)
        harness.runConstant(1.0f);
    ASSERT_EQ(processor.getAppliedLatency(), defaultLatency);

    processor.setReportedLatency(300);
    // The host is told the new figure at once, while the delay actually in use changes only during
    // the fade.
    EXPECT_EQ(processor.getLatencySamples(), 300);

    std::vector<float> ends;
    for (int k = 0; k < 12; ++k)
        ends.push_back(harness.runConstant(1.0f).getSample(0, block - 1));

    // Each block moves the gain by 0.2. The fifth ends at 0, where the delay length can change
    // without a click, and five more bring the gain back to 1. The dry gain is 1 at the default
    // balance, so these are the fade levels themselves.
    const std::vector<float> expected{0.8f, 0.6f, 0.4f, 0.2f, 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f, 1.0f};
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(ends[k], expected[k], 2e-3) << "block " << k;
    EXPECT_EQ(processor.getAppliedLatency(), 300);
}

TEST_F(Processor, BlockSizeWatchReactsToThreeMismatchingBlocksBeforeItsFirstTick)
{
    harness.prepare(512);
    // The message loop does not run between these blocks, so the timer cannot tick before the
    // third mismatch has raised the flag.
    for (int i = 0; i < 3; ++i)
        harness.runConstant(0.0f, 256);
    EXPECT_TRUE(processor.hasBlockSizeChanged());

    // The timer stopping is the sign that the watch has acted. Only then is the prepared size
    // read, which must now be what the host really sends.
    ASSERT_TRUE(runMessageLoopUntil(
        [&] { return !processor.isTimerRunning(ThornvaleAudioProcessor::blockSizeWatchTimer); }, 2000));
    EXPECT_EQ(processor.getPreparedBlockSize(), 256);
}

TEST_F(Processor, BlockSizeWatchWaitsForTheThirdMismatchWhenTheHostsBlocksComeSlowly)
{
    // A host that prepares with its largest block and then sends shorter ones, one every 21 ms
    // (JUCE's LV2 wrapper in Ardour: prepared for 8192, blocks of 1024): the watch ticks between
    // the blocks and must still be there when the third short one raises the flag.
    harness.prepare(512);
    for (int i = 0; i < 3; ++i)
    {
        harness.runConstant(0.0f, 256);
        runMessageLoopFor(30);
    }
    ASSERT_TRUE(runMessageLoopUntil(
        [&] { return !processor.isTimerRunning(ThornvaleAudioProcessor::blockSizeWatchTimer); }, 2000));
    EXPECT_EQ(processor.getPreparedBlockSize(), 256);
    // Preparing for the new size also clears the flag, so the same mismatch is not reported again.
    EXPECT_FALSE(processor.hasBlockSizeChanged());
}

TEST_F(Processor, BlockSizeWatchStopsAfterANormalBlockAndTwoMismatchesDoNotCount)
{
    harness.prepare(512);
    // One block of the prepared size is enough for the watch to end on a later tick.
    harness.runConstant(0.0f, 512);
    ASSERT_TRUE(runMessageLoopUntil(
        [&] { return !processor.isTimerRunning(ThornvaleAudioProcessor::blockSizeWatchTimer); }, 2000));

    harness.runConstant(0.0f, 100);
    harness.runConstant(0.0f, 100);
    EXPECT_FALSE(processor.hasBlockSizeChanged());
    // A matching block resets the count: two mismatches, a match and one more mismatch leave a run
    // of one, below the three needed.
    harness.runConstant(0.0f, 512);
    harness.runConstant(0.0f, 100);
    EXPECT_FALSE(processor.hasBlockSizeChanged()) << "the run of mismatches was broken";
    for (int i = 0; i < 3; ++i)
        harness.runConstant(0.0f, 100);
    // The count goes on in the audio callback after the timer has stopped, so the flag still
    // rises, but nothing is left to prepare the processor again.
    EXPECT_TRUE(processor.hasBlockSizeChanged());
    runMessageLoopFor(50);
    EXPECT_EQ(processor.getPreparedBlockSize(), 512) << "the watch has stopped";
}

TEST_F(Processor, LatencyEstimateFollowsTheDeviceSettings)
{
    struct Case
    {
        // In the settings, -1 means the property is left out of the tree, which is different from
        // a stored 0. For hostBlock, -1 means no block has been seen.
        int blockSize, outAdjust, inAdjust, extraLatency, hostBlock, expected;
    };
    // The default kernel (band-limited) adds its 2 x 30 samples beyond the Lagrange's to each.
    constexpr int hq = 52;
    ASSERT_EQ(AudioIODeviceSource::getKernelLatency(1), hq);
    // Each result is the output side plus the input side, the extra latency, 56 and the kernel.
    // The fourth row gives 2 x 896 + 100 + 56 + 52 = 2000.
    const Case cases[] = {
        {-1, -1, -1, -1, -1, 78 + hq},                  // fresh tree, no block seen yet
        {-1, -1, -1, -1, 512, 1608 + hq},               // B 8: (512 + 520) + (0 + 520) + 56
        {0, -1, -1, -1, 512, 2616 + hq},                // B follows the host: (512 + 1024) + 1024 + 56
        {256, 2, 2, 100, 128, 2 * 896 + 100 + 56 + hq}, // M 256, A 384: 2 x 256 + 384 each side
        {0, 0, 0, 0, -1, 52 + hq},                      // follows the host before any block: -2 - 2 + 56
        {-1, 3, 3, 0, 1024, 2 * 774 + 56 + hq},         // "Minimal": 0.75 (1024 + 8) each side
        {256, 3, 0, 0, 128, 288 + 384 + 56 + hq},       // Minimal out (0.75 x 384), Small in (384)
    };

    for (const auto& c : cases)
    {
        juce::ValueTree tree("DEVICE");
        if (c.blockSize >= 0)
            tree.setProperty("blockSize", c.blockSize, nullptr);
        if (c.outAdjust >= 0)
            tree.setProperty("outAdjust", c.outAdjust, nullptr);
        if (c.inAdjust >= 0)
            tree.setProperty("inAdjust", c.inAdjust, nullptr);
        if (c.extraLatency >= 0)
            tree.setProperty("extraLatency", c.extraLatency, nullptr);
        EXPECT_EQ(ThornvaleAudioProcessor::computeLatencyEstimate(tree, c.hostBlock), c.expected)
            << tree.toXmlString() << " host " << c.hostBlock;
    }
}

// At host block 8192 with the pedal's block "Same As Host" the latency is 41 016 samples or more, and
// the dry line (32 768 samples then) clamped its read: dry and wet parted, and any mix comb-filtered.
TEST(DryDelayLine, ClampedAtLargeHostBlocksWhereTheLatencyPassedItsFixedSize)
{
    // The largest latency of every setting, by host block: a pedal block that follows the host
    // (M = A / 2 = H, both adjusts 2) gives 8 H, or 2 (2 x 2048 + 2048 + H) below 2048; the extra
    // latency at most 9999, 56, and the band-limited kernel's 60.
    struct Case
    {
        int hostBlock, largestLatency, capacity;
    };
    const int hq = AudioIODeviceSource::getKernelLatency(1);
    // At 8192 the largest latency is 65536 + 9999 + 56 + 52 = 75643. Adding one block gives 83835,
    // which passes 65536, so the capacity is the next power of two, 131072.
    const Case cases[] = {
        {1, 2 * (2 * 2048 + 2048 + 1) + 9999 + 56 + hq, 32768},
        {64, 2 * (2 * 2048 + 2048 + 64) + 9999 + 56 + hq, 32768},
        {512, 2 * (2 * 2048 + 2048 + 512) + 9999 + 56 + hq, 32768},
        {2048, 8 * 2048 + 9999 + 56 + hq, 32768},
        {4096, 8 * 4096 + 9999 + 56 + hq, 65536},
        {8192, 8 * 8192 + 9999 + 56 + hq, 131072},
        {32768, 8 * 32768 + 9999 + 56 + hq, 524288},
        {131072, 8 * 131072 + 9999 + 56 + hq, ThornvaleAudioProcessor::maximumDryDelayCapacity},
        {262144, 8 * 262144 + 9999 + 56 + hq, ThornvaleAudioProcessor::maximumDryDelayCapacity}, // the bound
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ(ThornvaleAudioProcessor::maximumLatencyFor(c.hostBlock), c.largestLatency) << c.hostBlock;
        EXPECT_EQ(ThornvaleAudioProcessor::dryDelayCapacityFor(c.hostBlock), c.capacity) << c.hostBlock;
        // The line must hold the longest delay and a whole host block on top of it. At the maximum
        // capacity the size is capped, so this margin is not asserted there.
        if (c.capacity < ThornvaleAudioProcessor::maximumDryDelayCapacity)
        {
            EXPECT_GT(c.capacity, c.largestLatency + c.hostBlock) << c.hostBlock;
        }
    }

    // prepareToPlay sizes the line (never the audio thread), for the larger of the prepared block and
    // the last one the host sent.
    ScopedTemporaryHome home;
    ThornvaleAudioProcessor processor;
    EXPECT_EQ(processor.getDryDelayCapacity(), ThornvaleAudioProcessor::initialDryDelayCapacity);
    // The sizes go down and up again on purpose: 512 after 8192 must bring the line back to 32768,
    // so an earlier, larger preparation is not remembered.
    for (const auto preparedBlock : {8192, 512, 4096})
    {
        processor.prepareToPlay(44100.0, preparedBlock);
        EXPECT_EQ(processor.getDryDelayCapacity(), ThornvaleAudioProcessor::dryDelayCapacityFor(preparedBlock))
            << preparedBlock;
    }
    Harness harness(processor);
    // The harness trap also shows that this oversized block does not grow the line on the audio
    // thread; the larger size takes effect at the next prepareToPlay.
    harness.runConstant(0.0f, 8192); // a host block larger than prepared
    processor.prepareToPlay(44100.0, 512);
    EXPECT_EQ(processor.getDryDelayCapacity(), ThornvaleAudioProcessor::dryDelayCapacityFor(8192));
}

//==============================================================================
TEST_F(Processor, OversizedHostBlocksStayAlignedAndAllocateNothing)
{
    harness.prepare(64);
    setParam("mixWet", 0);
    for (int i = 0; i < 100; ++i) // the 0.1 s ramps take 68 blocks of 64 samples
        harness.runConstant(0.0f, 64);

    const auto start = harness.position;
    // One block of 1000 samples against a prepared 64 is more than fifteen times too long, yet the
    // delay must stay at 130 samples throughout.
    const auto out = harness.run(1000, impulseTrain);
    for (int i = defaultLatency; i < 1000; ++i)
        ASSERT_FLOAT_EQ(out.getSample(1, i), impulseTrain(start + i - defaultLatency, 1)) << i;
}

TEST_F(Processor, ZeroLengthBlocksChangeNothing)
{
    harness.prepare();
    harness.runConstant(0.0f);
    const auto hostBlock = processor.getHostBlockSize();

    // Five empty blocks are more than the three mismatches that would raise the flag, so counting
    // them as size changes would fail here.
    for (int i = 0; i < 5; ++i)
        harness.runConstant(1.0f, 0);

    EXPECT_EQ(processor.getHostBlockSize(), hostBlock);
    EXPECT_FALSE(processor.hasBlockSizeChanged());
}

TEST_F(Processor, NonFiniteInputBecomesSilenceAndDoesNotPoisonTheOutput)
{
    harness.prepare();
    setParam("mixWet", 0);
    harness.settle();

    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    // The index modulo 3 cycles through NaN and both infinities, so a single block contains all of
    // them.
    harness.run(block, [&](juce::int64 i, int) { return bad[i % 3]; });

    // The first 130 samples read here still come out of the delay from the bad block, so this
    // covers what was stored as well as what follows.
    for (int b = 0; b < 3; ++b)
    {
        const auto out = harness.run(block, impulseTrain);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE(std::isfinite(out.getSample(ch, i)));
    }
}

TEST_F(Processor, DenormalsAreFlushedWhileProcessing)
{
    harness.prepare();
    setParam("mixWet", 64); // a dry gain below 1, so the dry signal is multiplied
    harness.settle();

    // Eight of the smallest denormals times 63 / 63.5 would round back to eight, not to 0, so a
    // zero result can only come from flushing.
    const auto tiny = std::numeric_limits<float>::denorm_min() * 8.0f;
    harness.runConstant(tiny);
    // The second block is the one measured, because by then the delay holds the tiny value and not
    // the zeros of settle().
    const auto out = harness.runConstant(tiny);
    EXPECT_EQ(out.getSample(0, block - 1), 0.0f) << "denormal arithmetic is flushed to zero";
}

TEST_F(Processor, UnpreparedProcessingOutputsSilence)
{
    // prepare() is deliberately left out: a host that processes too early must get zeros, not its
    // own input back.
    const auto out = harness.runConstant(1.0f);
    EXPECT_EQ(out.getMagnitude(0, block), 0.0f);
}

TEST(ProcessorLayouts, OnlyMonoOrStereoTheSameOnBothSidesIsOffered)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool supported;
    };
    // Two discrete channels are refused although stereo has as many, so the decision rests on the
    // channel set and not on the count.
    const Case cases[] = {
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::mono(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::createLCR(), Set::createLCR(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set::create7point1(), Set::create7point1(), false},
        {Set::discreteChannels(2), Set::discreteChannels(2), false},
        {Set::disabled(), Set::stereo(), false},
        {Set::stereo(), Set::disabled(), false},
    };

    ScopedTemporaryHome home;
    ThornvaleAudioProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.supported)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }

    // A second bus on either side is not offered either.
    juce::AudioProcessor::BusesLayout twoInputs;
    twoInputs.inputBuses.add(Set::stereo());
    twoInputs.inputBuses.add(Set::stereo());
    twoInputs.outputBuses.add(Set::stereo());
    EXPECT_FALSE(processor.checkBusesLayoutSupported(twoInputs));
}

TEST(ProcessorLayouts, AMonoLayoutHasADefinedOutput)
{
    struct Case
    {
        juce::AudioChannelSet set;
        int channels;
    };
    const Case cases[] = {{juce::AudioChannelSet::mono(), 1}};

    for (const auto& c : cases)
    {
        ScopedTemporaryHome home;
        ThornvaleAudioProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.set);
        layout.outputBuses.add(c.set);
        // The layout has to be accepted before prepareToPlay, and the harness then sends buffers
        // of the same width.
        ASSERT_TRUE(processor.setBusesLayout(layout));

        Harness harness(processor, c.channels);
        harness.prepare();
        // This test has no fixture and so no setParam; the normalised 0 is the low end of the
        // range, mixWet 0, where the dry gain is 1.
        processor.findParameter("mixWet")->setValueNotifyingHost(0.0f);
        harness.settle();

        const auto start = harness.position;
        const auto out = harness.run(block, impulseTrain);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = defaultLatency; i < block; ++i)
            {
                // The dry path carries the first two channels; the rest have no dry source.
                const auto expected = ch < 2 ? impulseTrain(start + i - defaultLatency, ch) : 0.0f;
                ASSERT_FLOAT_EQ(out.getSample(ch, i), expected) << c.channels << " channels, channel " << ch;
            }
    }
}
