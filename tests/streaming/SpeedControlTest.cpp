// The stream bridge's speed control in virtual time: the clock-bridge simulator's own scenario
// runner drives the product's stream between a host and a pedal whose clocks drift apart, one
// thread, exactly repeatable, minutes or hours in seconds. Each case is a fault the speed control
// once had (docs/clock-bridge.md keeps the old figures).

#include "ClockBridgePedal.h"
#include "ClockBridgeScenario.h"
#include "Devices/StreamMonitors.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <tuple>
#include <utility>

namespace
{
Scenario scenario(int host, int device, int settingsClass, double driftPpm, double jitter, double minutes)
{
    Scenario s;
    s.hostBlock = host;
    s.deviceBlock = device;
    s.settingsClass = settingsClass;
    s.driftPpm = driftPpm;
    s.jitter = jitter;
    s.hours = minutes / 60.0;
    s.seed = 7;
    return s;
}

/** A scenario of the clock-bridge simulator's goal matrix, with the matrix's seed for it. */
Scenario matrixScenario(int host, int device, int settingsClass, double driftPpm, double minutes,
                        Scenario::Change change = Scenario::Change::none)
{
    auto s = scenario(host, device, settingsClass, driftPpm, 0.2, minutes);
    s.change = change;
    s.driftChangePpm = Scenario::matrixChangePpm(change);
    s.driftChangeSeconds = 900.0;
    s.seed = s.seedFor(1);
    return s;
}

/** A scenario whose drift steps by the matrix's 50 ppm at stepAt seconds. */
Scenario steppedScenario(int host, int device, int settingsClass, double driftPpm, double minutes, double stepAt)
{
    auto s = scenario(host, device, settingsClass, driftPpm, 0.2, minutes);
    s.change = Scenario::Change::step;
    s.driftChangePpm = Scenario::matrixChangePpm(s.change);
    s.driftChangeSeconds = stepAt;
    return s;
}

std::string describe(const Scenario& s)
{
    return s.describe();
}

void expectLockedAndOnThePrimedPath(const ScenarioResult& r)
{
    EXPECT_GE(r.lockSeconds, 0.0) << "never locked";
    EXPECT_LE(r.lockSeconds, 10.0);
    ASSERT_GT(r.delayAfterLock.clicks, 10);
    EXPECT_LE(r.delayAfterLock.max, 1.0) << "RMS " << r.delayAfterLock.rms;
}

/** Runs the scenario at 96 kHz: no restart, no dropout, locked and on the primed path. */
void expectCleanAt96kHz(Scenario s)
{
    s.sampleRate = 96000.0;
    SCOPED_TRACE(describe(s));
    const auto r = runScenario(s);
    EXPECT_EQ(r.restarts, 0);
    EXPECT_EQ(r.dropouts, 0) << "lost " << r.toDeviceLost << " / " << r.fromDeviceLost << " samples";
    expectLockedAndOnThePrimedPath(r);
}

/** Runs each scenario: no restart, locked, and the last click where priming put it (align +4: the
    two readers' centres). */
void expectEachRunsCleanOnThePrimedPath(std::initializer_list<Scenario> cases)
{
    for (const auto& s : cases)
    {
        SCOPED_TRACE(describe(s));
        const auto r = runScenario(s);
        EXPECT_EQ(r.restarts, 0);
        expectLockedAndOnThePrimedPath(r);
        EXPECT_NEAR(r.alignmentLast, 4.0, 1.0);
    }
}
} // namespace

// Once settled, the wet path used to arrive about one device block later than right after priming
// (the toDevice fill was read after the device's read, and the control pulled it up by a block):
// +461 samples at 512x512 Small, +1432 at 1024x1024 Small, without any drift. Now every click
// after lock sits at the primed path (align +4: the two readers' centres), drift or none.
TEST(SpeedControl, TheWetDelayStaysWhereTheRingsWerePrimed)
{
    expectEachRunsCleanOnThePrimedPath({
        scenario(512, 512, Scenario::small, 0.0, 0.0, 10.0),
        scenario(1024, 1024, Scenario::small, 0.0, 0.0, 10.0),
        scenario(512, 512, Scenario::standard, 300.0, 0.2, 10.0),
        scenario(64, 64, Scenario::standard, -300.0, 0.2, 10.0),
        scenario(256, 1024, Scenario::medium, 90.0, 0.0, 10.0),
    });
}

// The correction was capped at 100 ppm and proportional only: everything restarted at ±110 ppm,
// Medium at ±90 in the small and unequal block pairs. Two ordinary crystals can be 200 ppm apart.
TEST(SpeedControl, TwoHundredPpmApartRunsWithoutARestart)
{
    for (const auto drift : {200.0, -200.0})
        for (const auto& [h, d] : {std::pair{64, 64}, std::pair{512, 64}, std::pair{64, 512}, std::pair{512, 512}})
            for (const auto settingsClass : {Scenario::medium, Scenario::standard})
            {
                const auto s = scenario(h, d, settingsClass, drift, 0.2, 5.0);
                SCOPED_TRACE(describe(s));
                const auto r = runScenario(s);
                EXPECT_EQ(r.restarts, 0);
                EXPECT_NEAR(r.finalDriftEstimatePpm, drift, 25.0);
            }
}

// The fill was read only when the two sides' call counts stood in the exact ratio of the block
// sizes within 64 calls: never with 441-sample host blocks over 128, with host blocks that vary,
// or with the pedal's default 8-sample block under a 1024-sample host. The speed control and the
// range check were silently off, and a 500 ppm pedal restarted about every 85 s.
TEST(SpeedControl, TheFillIsMeasuredWhateverTheBlockSizes)
{
    struct Case
    {
        int host, device;
        bool variable;
    };
    for (const auto& c : {Case{441, 128, false}, Case{441, 512, false}, Case{512, 128, true}, Case{1024, 8, false},
                          Case{1024, 8, true}})
    {
        auto s = scenario(c.host, c.device, Scenario::standard, 500.0, 0.2, 5.0);
        s.variableHostBlocks = c.variable;
        SCOPED_TRACE(describe(s));
        const auto r = runScenario(s);
        EXPECT_EQ(r.restarts, 0);
        EXPECT_NEAR(r.finalDriftEstimatePpm, 500.0, 25.0);
        expectLockedAndOnThePrimedPath(r);
    }
}

// Where the host primed in the pedal's period decided how the two rings' headroom was shared: the
// host primes at its first callback after the pedal's, so the ring to the pedal kept about a device
// block and the ring from it about a host block. With the pedal's default 8-sample block under a
// large host block, a host callback 20 % late emptied the ring to the pedal (Small at 1024x8:
// 11 107 restarts in half an hour; 64x8 and 256x8 more), and under 64-sample host blocks a late
// 512-sample pedal callback emptied the ring from it (the default settings at 64x512). Priming now
// gives each ring half of a host and a device block beyond its adjust, whatever the phase, and
// the latency stays what it was.
TEST(SpeedControl, PrimingSharesTheHeadroomWhateverThePhase)
{
    expectEachRunsCleanOnThePrimedPath({
        scenario(1024, 8, Scenario::small, 0.0, 0.2, 3.0),
        scenario(256, 8, Scenario::small, 200.0, 0.2, 3.0),
        scenario(512, 64, Scenario::small, 0.0, 0.2, 3.0),
        scenario(64, 512, Scenario::standard, 0.0, 0.2, 3.0),
        scenario(64, 512, Scenario::standard, -500.0, 0.2, 3.0),
    });
}

// With the default settings (output Medium, input Small) the ring from the pedal kept only half a
// host and a device block at its lowest, while the ring to the pedal had a whole adjust more: at
// 64x8 under 500 ppm of drift and jitter it ran dry in the first second, before the drift was
// learnt (one restart in the goal matrix, at -500 ppm). Priming now gives both rings half of the
// larger adjust, and the latency stays what it was.
TEST(SpeedControl, TheDefaultSettingsHoldALargeDriftFromTheFirstSecondAtSmallBlocks)
{
    expectEachRunsCleanOnThePrimedPath({matrixScenario(64, 8, Scenario::standard, -500.0, 1.0),
                                        matrixScenario(64, 8, Scenario::standard, 500.0, 1.0)});
}

// The stream took a moment below zero on its clock for "the pedal has not called yet". Where the
// pedal's first callback came before the clock read zero (the simulator's clock starts at zero,
// and the pedal's first callback can come up to a fifth of a period early), priming ignored where
// the host stood in the pedal's period and left the ring to the pedal up to a device block short:
// with the default settings at 1024x1024, a jittered double pedal callback emptied it after 3 884
// s of an 8-hour run. Priming now shares the rings the same whatever the clock reads.
TEST(SpeedControl, PrimingDoesNotDependOnWhatTheClockReads)
{
    auto s = steppedScenario(1024, 1024, Scenario::standard, 0.0, 0.05, 3600.0);
    s.seed = s.seedFor(1); // the 8-hour matrix's scenario that restarted
    const auto atZero = runScenario(s);
    ASSERT_LT(atZero.firstDeviceCallbackSeconds, 0.0) << "the case is no longer covered";
    ASSERT_GE(atZero.primedToDevice, 0);
    for (const auto start : {-100.0, 100.0, 1.0e5})
    {
        SCOPED_TRACE(start);
        s.clockStartSeconds = start;
        const auto r = runScenario(s);
        EXPECT_EQ(r.primedToDevice, atZero.primedToDevice);
        EXPECT_EQ(r.primedFromDevice, atZero.primedFromDevice);
    }
    // The host primed a tenth of a pedal period before the pedal's callback: the ring to the pedal
    // holds what the pedal is about to read beyond its share.
    EXPECT_EQ(atZero.primedToDevice - atZero.primedFromDevice, 2 * 1024);
}

// On two cores the host can prime the rings while a pedal callback is under way. The pedal's block
// then landed in the ring from it after the host had placed that ring's read position, with
// nothing taken from the ring to it, and the wet path stayed one device block longer than the
// latency the host is told, for as long as the stream ran (+64 samples at 256x64).
TEST(SpeedControl, APedalCallbackDuringPrimingLeavesTheWetPathWhereTheLatencySays)
{
    const auto primedMidCallback = [](int host, int device)
    {
        auto s = scenario(host, device, Scenario::small, 0.0, 0.0, 1.0);
        s.primeDuringDeviceCallback = true;
        return s;
    };
    expectEachRunsCleanOnThePrimedPath({primedMidCallback(256, 64), primedMidCallback(1024, 8),
                                        primedMidCallback(64, 8), primedMidCallback(441, 128)});
}

// The fill was averaged since the stream started, so the loop answered ever more slowly: after an
// hour an average of 340 000 readings had to move before the correction did (lock after 2 to 17
// minutes, swings decaying like t^-1/4). A drift step after two hours is now followed as fast as
// one after a minute.
TEST(SpeedControl, ALateDriftStepIsFollowedAsFastAsAnEarlyOne)
{
    for (const auto stepAt : {60.0, 7200.0})
    {
        const auto s = steppedScenario(512, 512, Scenario::standard, 100.0, (stepAt + 120.0) / 60.0, stepAt);
        SCOPED_TRACE(describe(s));
        const auto r = runScenario(s);
        EXPECT_EQ(r.restarts, 0);
        EXPECT_GE(r.relockSeconds, 0.0);
        EXPECT_LE(r.relockSeconds, 10.0);
        EXPECT_NEAR(r.finalDriftEstimatePpm, 150.0, 20.0);
        expectLockedAndOnThePrimedPath(r);
    }
}

// At 32-sample blocks and 96 kHz the rings' tolerances are a few samples, and a 50 ppm step moves
// the fills by 4.8 samples a second. The drift loop, as slow there as at 256-sample blocks, left
// them outside a quarter of their tolerance for 11 to 14 s after the step, and at 550 ppm (500
// stepped by 50) drained the fromDevice ring 118 times. Below 128-sample blocks it now follows up
// to twice as fast.
TEST(SpeedControl, AtSmallBlocksADriftStepIsFollowedWithinTenSeconds)
{
    for (const auto& [device, drift] : {std::pair{8, 500.0}, {8, -250.0}, {32, 250.0}})
    {
        auto s = steppedScenario(32, device, Scenario::standard, drift, 2.0, 60.0);
        s.sampleRate = 96000.0;
        SCOPED_TRACE(describe(s));
        const auto r = runScenario(s);
        EXPECT_EQ(r.restarts, 0);
        EXPECT_EQ(r.dropouts, 0) << "lost " << r.toDeviceLost << " / " << r.fromDeviceLost << " samples";
        EXPECT_GE(r.relockSeconds, 0.0) << "never locked again";
        EXPECT_LE(r.relockSeconds, 10.0);
        EXPECT_LE(r.delayAfterLock.max, 1.0) << "RMS " << r.delayAfterLock.rms;
    }
}

// Where the callbacks jitter by a fifth of a 1024-sample block, the first corrections of the drift
// and delay loops queued behind the ratios' slew limit while the drift was being learnt, and the
// wet delay wandered up to 1.9 samples from the primed path in the first seconds. While acquiring,
// the ratios may now move five times as fast.
TEST(SpeedControl, WhileTheDriftIsLearntTheWetDelayStaysWithinASample)
{
    // Three of the goal matrix's scenarios that went beyond a sample, with the matrix's seeds.
    expectEachRunsCleanOnThePrimedPath({
        matrixScenario(1024, 1024, Scenario::medium, -500.0, 30.0),
        matrixScenario(1024, 1024, Scenario::small, 200.0, 30.0),
        matrixScenario(1024, 1024, Scenario::small, 0.0, 30.0, Scenario::Change::wander),
    });
}

// Each side's delay-locked loop locks on at one jittered callback and carries that error until its
// tracking takes it out, which at 1024-sample blocks under a fifth of a block of jitter takes about
// a second. The primed fill used to be measured from 0.2 to 0.4 s whatever the blocks, so it held
// up to 200 samples of that error in each ring, opposite in the two; the drift loop took it for a
// drift, ran to its 1000 ppm limit and overshot by 300 ppm, which cost a restart at 1024x8 Small
// +20 ppm (8 s in) and put the wet delay 1.01 samples off at 1024x1024 Medium -20 ppm.
TEST(SpeedControl, ThePrimedFillWaitsUntilTheLoopsHaveSettledAtLargeBlocks)
{
    expectEachRunsCleanOnThePrimedPath({
        matrixScenario(1024, 8, Scenario::small, 20.0, 1.0),
        matrixScenario(1024, 1024, Scenario::medium, -20.0, 1.0),
    });
}

// "Minimal" keeps a quarter of a host and a device block of headroom in each ring, of which 20 %
// jitter takes 0.2 (H + D). Held where priming put them, the rings kept the share priming gave each,
// off by the jitter of the priming callback and of the pedal's last one: at 256x8 thousands of
// dropouts in three minutes, without drift. Now the host primes once both sides' delay-locked
// loops have settled, at their moments, and the drift loop holds the rings at equal headroom.
TEST(SpeedControl, MinimalHoldsItsRingsAtEqualHeadroomWhateverThePrimingCallbacksJitter)
{
    for (const auto& s :
         {matrixScenario(256, 8, Scenario::minimal, 0.0, 3.0), matrixScenario(1024, 8, Scenario::minimal, 0.0, 3.0),
          matrixScenario(256, 8, Scenario::minimal, 200.0, 3.0),
          matrixScenario(64, 512, Scenario::minimal, -200.0, 3.0)})
    {
        SCOPED_TRACE(describe(s));
        const auto r = runScenario(s);
        EXPECT_EQ(r.restarts, 0);
        EXPECT_EQ(r.dropouts, 0) << "lost " << r.toDeviceLost << " / " << r.fromDeviceLost << " samples";
        EXPECT_LE(r.toDevice.target + r.fromDevice.target, 3 * (s.hostBlock + s.deviceBlock) / 2);
        expectLockedAndOnThePrimedPath(r);
    }
}

// At 32x8 and 32x32, 96 kHz, the rings hold 20 samples beyond their jitter, which 500 ppm eats in
// 0.4 s: while the drift loop learnt the drift from the fills (7 s), the wet dropped out 7 552 times
// (Default, +500 ppm). The two sides' callbacks show the drift within 50 ppm after a few tenths of
// a second where the blocks are small; the stream now starts at it.
TEST(SpeedControl, AtSmallBlocksTheStreamStartsAtTheDriftTheCallbacksShow)
{
    for (const auto& [host, device, drift] :
         {std::tuple{32, 8, 500.0}, {32, 8, -500.0}, {32, 32, 500.0}, {64, 8, -500.0}})
        expectCleanAt96kHz(scenario(host, device, Scenario::standard, drift, 0.2, 0.5));
}

// The delay error took each reader's excess as it stood at the speed tick, up to a block after the
// callback that left it there: at 2048-sample blocks, 96 kHz and 500 ppm that is up to a sample of
// noise and half a block's drift of bias, which the delay loop put into the wet delay (up to 2.02
// samples off the primed path, RMS 0.55). And the drift loop, slowed in proportion to the block,
// locked only after 15 to 25 s where one side's blocks were 2048. Each excess is now carried
// forward from the moment it holds for, and the loop acquires faster.
TEST(SpeedControl, AtLargeBlocksTheWetDelayHoldsToAFractionOfASampleAndLocksWithinTenSeconds)
{
    for (const auto& [host, device, settingsClass, drift] : {std::tuple{2048, 2048, Scenario::medium, 500.0},
                                                             {2048, 2048, Scenario::standard, -500.0},
                                                             {2048, 8, Scenario::standard, 500.0},
                                                             {32, 2048, Scenario::standard, -500.0}})
    {
        auto s = scenario(host, device, settingsClass, drift, 0.2, 2.0);
        s.sampleRate = 96000.0;
        SCOPED_TRACE(describe(s));
        const auto r = runScenario(s);
        EXPECT_EQ(r.restarts, 0);
        expectLockedAndOnThePrimedPath(r);
        EXPECT_LE(r.delayAfterLock.max, 0.6);
        EXPECT_LE(r.delayAfterLock.rms, 0.15);
    }
}

// At 2048-sample blocks one fill reading carries hundreds of samples of the callbacks' jitter. The
// filters used to start at the first one, and the drift loop's proportional part answered it at
// once with 600 ppm, which the two readers took a block apart: one click 1.84 samples off the
// primed path 2.2 s after priming (the first minutes of a scenario of the published data, with its
// seed). At large blocks the filters now start at the primed fills.
TEST(SpeedControl, AtLargeBlocksTheFirstJitteredReadingDoesNotMoveTheWetDelay)
{
    auto s = steppedScenario(2048, 2048, Scenario::standard, -450.0, 5.0, 1800.0);
    s.sampleRate = 44100.0;
    s.seed = s.seedFor(1);
    SCOPED_TRACE(describe(s));
    const auto r = runScenario(s);
    EXPECT_EQ(r.restarts, 0);
    expectLockedAndOnThePrimedPath(r);
    EXPECT_LE(r.delayAfterLock.max, 0.5);
}

// "Minimal" at 128x8 and 256x8, 96 kHz, has 34 and 66 samples beyond its jitter. Learning 500 ppm
// from the fills cost it 181 and 29 dropouts in the first seconds; then, starting at the drift the
// callbacks showed while its pedal's delay-locked loop still lagged the pace it had not learnt,
// 48 and 8. The host now waits to prime until the callbacks show the drift (where they can within
// 1.5 s), and the pedal's loop runs at its callbacks' own pace meanwhile.
TEST(SpeedControl, MinimalStartsAtThePedalsPaceWhereTheCallbacksShowIt)
{
    for (const auto& [host, drift] : {std::pair{128, 500.0}, {128, -500.0}, {256, 500.0}, {256, -500.0}})
        expectCleanAt96kHz(scenario(host, 8, Scenario::minimal, drift, 0.2, 1.0));
}

// Priming shares the two targets between the rings by where the host's steady moment stands in
// the pedal's period. A host whose blocks vary (256 to 1024) can have that moment most of a block
// after the pedal's last callback: the shift went beyond the ring from the pedal's target, its
// read position wrapped round the ring, which then read as full and overflowed at once. So
// "Minimal" re-primed in its first second: once in the published data at 20 % jitter (this one,
// with its seed), and at 40 %. Neither ring is now primed below empty.
TEST(SpeedControl, PrimingNeverTakesARingBelowEmpty)
{
    auto s = scenario(1024, 32, Scenario::minimal, -500.0, 0.2, 1.0);
    s.variableHostBlocks = true;
    s.sampleRate = 44100.0;
    s.seed = s.seedFor(1);
    SCOPED_TRACE(describe(s));
    const auto r = runScenario(s);
    EXPECT_EQ(r.restarts, 0) << "fromDevice out of range " << r.faults[2];
}

// A host whose blocks vary calls with each block its own length after the previous one. Read as
// if it came the previous block's length later, the spread of the blocks went into the moments
// (a fifth of a block of noise in the fills), priming shared the rings by a moment up to most of a
// block away from the callback, and the headroom aimed at took the mean block for the largest.
// So "Minimal" ran dry a few hundred times an hour at every pair of the published data with host
// blocks that vary, at every drift. It now learns how the host paces its calls.
TEST(SpeedControl, MinimalHoldsWithHostBlocksThatVary)
{
    for (const auto& [host, device, drift] : {std::tuple{256, 64, 500.0}, {1024, 64, 0.0}, {1024, 1024, -500.0}})
    {
        auto s = scenario(host, device, Scenario::minimal, drift, 0.2, 3.0);
        s.variableHostBlocks = true;
        s.sampleRate = 48000.0;
        SCOPED_TRACE(describe(s));
        const auto r = runScenario(s);
        EXPECT_EQ(r.restarts, 0);
        EXPECT_EQ(r.dropouts, 0);
        EXPECT_LE(r.delayAfterLock.max, 1.0) << "RMS " << r.delayAfterLock.rms;
    }
}

// The pace a side's callbacks show, and how sure of it the fit is: from jittered callbacks, and from
// callbacks that come in bursts (8-sample blocks, six to a 0.5 ms USB frame), and from a host whose
// blocks vary (against the samples before each callback alone, the blocks' spread read as noise:
// an error of 85 ppm after 600 callbacks), the stated error covers the true pace; a handful of
// callbacks gives none.
TEST(ClockFit, TheCallbacksPaceComesWithAnErrorThatCoversIt)
{
    constexpr double ticksPerSecond = 1.0e9, rate = 96000.0;
    struct Case
    {
        const char* name;
        int block, callbacks, burst;
        double jitter, drift;
        /** Blocks of a quarter to a whole `block`, each called its own length after the last. */
        bool varying = false;
    };
    for (const auto& c : {Case{"8-sample blocks, jittered", 8, 3600, 1, 0.2, 500.0e-6},
                          Case{"32-sample blocks, jittered", 32, 900, 1, 0.2, -500.0e-6},
                          Case{"8-sample blocks in bursts of six", 8, 3600, 6, 0.0, 300.0e-6},
                          Case{"host blocks of 64 to 256, jittered", 256, 600, 1, 0.2, 500.0e-6, true}})
    {
        SCOPED_TRACE(c.name);
        ClockFit fit;
        fit.reset(rate);
        juce::Random random(3);
        const auto samplePeriod = ticksPerSecond / (rate * (1.0 + c.drift));
        const auto period = c.block * samplePeriod;
        double samplesBefore = 0.0;
        for (int k = 0; k < c.callbacks; ++k)
        {
            const auto block = c.varying ? random.nextInt({c.block / 4, c.block + 1}) : c.block;
            const auto nominal = c.varying
                                     ? (samplesBefore + block) * samplePeriod
                                     : (double)(k / c.burst * c.burst + c.burst) * period; // a burst comes at its end
            const auto moment = nominal + (random.nextDouble() * 2.0 - 1.0) * c.jitter * block * samplePeriod;
            fit.add((juce::int64)moment, block);
            samplesBefore += block;
        }
        ClockFit::Pace pace;
        ASSERT_TRUE(fit.pace(pace));
        const auto truePace = ticksPerSecond / (rate * (1.0 + c.drift));
        EXPECT_LT(pace.relativeError, 50.0e-6) << "the stream takes a drift known within 50 ppm";
        EXPECT_NEAR(pace.ticksPerSample / truePace - 1.0, 0.0, 3.0 * pace.relativeError + 1.0e-7);
    }

    ClockFit few;
    few.reset(rate);
    for (int k = 0; k < 15; ++k)
        few.add(k * 100000, 8);
    ClockFit::Pace pace;
    EXPECT_FALSE(few.pace(pace));
}

// A restart zeroed the filtered fills, so both readers started at the full 100 ppm in the same
// direction, one of them the wrong way for its ring. Now a restarted stream starts at the drift it
// had learnt: the toDevice reader slower and the fromDevice reader faster for a fast pedal, and
// the other way round for a slow one.
TEST(SpeedControl, ARestartedStreamStartsAtTheDriftItLearnt)
{
    for (const auto drift : {300.0, -300.0})
    {
        auto s = scenario(512, 512, Scenario::standard, drift, 0.2, 2.0);
        s.hostStallSeconds = 60.0;
        SCOPED_TRACE(describe(s));
        const auto r = runScenario(s);
        EXPECT_EQ(r.restarts, 1) << "only the host's stall may restart the stream";
        // correction = 1 - ratio: toDevice 1 - 1 / (1 + drift), fromDevice -drift
        EXPECT_NEAR(r.toCorrectionAfterRestartPpm, drift, 25.0);
        EXPECT_NEAR(r.fromCorrectionAfterRestartPpm, -drift, 25.0);
        EXPECT_GE(r.lockSeconds, 0.0);
        EXPECT_LE(r.lockSeconds, 10.0) << "counted from the restart";
        EXPECT_NEAR(r.alignmentLast, 4.0, 1.0);
    }
}

//==============================================================================
namespace
{
/** A pedal whose loop is open: its inputs stay silent, so a measuring pulse never returns. */
struct SilentPedal final : AudioIODeviceSource::DeviceLink
{
    bool audioDeviceExists() override { return true; }
    bool isAudioDeviceOpen() override { return open; }
    void closeAudioDevice() override { open = false; }
    void openAndStartAudioDevice(int, int) override { open = true; }
    void sendStreamLatencyReport(juce::uint8, juce::uint8) override {}
    bool open = false;

    void runCallback(AudioIODeviceSource& stream, int block)
    {
        std::vector<float> in((size_t)block, 0.0f), out0((size_t)block, 0.0f), out1((size_t)block, 0.0f);
        const float* inputs[] = {in.data(), in.data()};
        float* outputs[] = {out0.data(), out1.data()};
        stream.audioDeviceIOCallbackWithContext(inputs, 2, outputs, 2, block, {});
    }
};
} // namespace

// A measurement that heard nothing used to leave the calibration timer polling every 100 ms for
// ever; its callback never ran, so the pedal never got CalibrateEnd. Now it ends: the callback runs
// once with the extra latency already in force, the outcome says it timed out, the timer stops.
TEST(LatencyCalibration, AMeasurementThatTimesOutEndsAndKeepsTheExtraLatency)
{
    struct Case
    {
        bool loopClosed;
        AudioIODeviceSource::CalibrationOutcome outcome;
        int expected; // what the callback gets
    };
    constexpr int block = 128, loop = 300, previousExtra = 123;
    for (const auto& c :
         {Case{false, AudioIODeviceSource::CalibrationOutcome::timedOut, previousExtra},
          Case{true, AudioIODeviceSource::CalibrationOutcome::measured, loop - AudioIODeviceSource::detectorOffset}})
    {
        SCOPED_TRACE(c.loopClosed ? "loop closed" : "loop open");
        SilentPedal silent;
        SimulatedPedal looped(loop, block);
        AudioIODeviceSource::DeviceLink* link = c.loopClosed ? (AudioIODeviceSource::DeviceLink*)&looped : &silent;
        AudioIODeviceSource stream(link, nullptr, {nullptr, false});
        stream.setRequestedSettings(block, 0, 1, previousExtra);
        stream.prepareToPlay(256, 48000.0);
        EXPECT_EQ(stream.getCalibrationOutcome(), AudioIODeviceSource::CalibrationOutcome::none);

        std::vector<int> results;
        stream.startLatencyCalibration([&](int r) { results.push_back(r); });
        EXPECT_EQ(stream.getCalibrationOutcome(), AudioIODeviceSource::CalibrationOutcome::running);
        EXPECT_TRUE(stream.isTimerRunning(AudioIODeviceSource::calibrationTimer));

        // The settling silence, then the listening window, and more.
        for (int i = 0; i < 3 * (AudioLatencyDetector::defaultTimeoutSamples / block + 2); ++i)
        {
            if (c.loopClosed)
                looped.runCallback(stream);
            else
                silent.runCallback(stream, block);
        }
        stream.timerCallback(AudioIODeviceSource::calibrationTimer);
        stream.timerCallback(AudioIODeviceSource::calibrationTimer); // a late tick changes nothing

        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], c.expected);
        EXPECT_EQ(stream.getCalibrationOutcome(), c.outcome);
        EXPECT_FALSE(stream.isTimerRunning(AudioIODeviceSource::calibrationTimer));
        EXPECT_EQ(stream.getLatencyDetector().getState(), AudioLatencyDetector::idle);
    }
}
