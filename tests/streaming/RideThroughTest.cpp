// A side of the stream that comes late, in virtual time through the clock-bridge simulator's own
// scenario runner. Every late callback used to stop the stream and prime the rings again: the wet
// path fell silent for a tenth of a second or more each time, however short the stall. Now the
// stream rides through: the wet loses what its ring could not cover, and the delay is back on the
// primed path the moment the late side has caught up.

#include "ClockBridgeScenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
struct Stall
{
    bool host; // the host's callbacks stop (else the pedal's)
    double milliseconds;
    bool catchesUp;
    int hostBlock, deviceBlock;
    int settingsClass;
    double sampleRate;
};

std::string describe(const Stall& stall)
{
    return std::string(stall.host ? "host" : "pedal") + " stalls " + std::to_string(stall.milliseconds) + " ms" +
           (stall.catchesUp ? ", catching up" : ", never catching up") + ", " + std::to_string(stall.hostBlock) + "x" +
           std::to_string(stall.deviceBlock) + " at " + std::to_string((int)stall.sampleRate) + " Hz, class " +
           std::to_string(stall.settingsClass);
}

Scenario scenarioOf(const Stall& stall)
{
    Scenario s;
    s.hostBlock = stall.hostBlock;
    s.deviceBlock = stall.deviceBlock;
    s.settingsClass = stall.settingsClass;
    s.sampleRate = stall.sampleRate;
    s.driftPpm = 100.0;
    s.jitter = 0.2;
    s.hours = 40.0 / 3600.0;
    s.seed = 11;
    s.stallCatchesUp = stall.catchesUp;
    const auto at = 20.0, length = stall.milliseconds / 1000.0;
    if (stall.host)
        s.hostStallSeconds = at, s.hostStallLength = length;
    else
        s.deviceStallSeconds = at, s.deviceStallLength = length;
    return s;
}

const Stall catchingUp[] = {
    {true, 1.0, true, 256, 8, Scenario::standard, 48000.0},
    {true, 5.0, true, 256, 8, Scenario::standard, 48000.0},
    {true, 20.0, true, 256, 8, Scenario::standard, 48000.0},
    {true, 100.0, true, 256, 8, Scenario::standard, 48000.0},
    {false, 1.0, true, 256, 8, Scenario::standard, 48000.0},
    {false, 5.0, true, 256, 8, Scenario::standard, 48000.0},
    {false, 20.0, true, 256, 8, Scenario::standard, 48000.0},
    {false, 100.0, true, 256, 8, Scenario::standard, 48000.0},
    {true, 20.0, true, 32, 32, Scenario::small, 96000.0},
    {false, 20.0, true, 32, 32, Scenario::small, 96000.0},
    {true, 100.0, true, 1024, 1024, Scenario::medium, 44100.0},
    {false, 100.0, true, 2048, 8, Scenario::standard, 96000.0},
};
} // namespace

// A stall that the late side makes up for costs the wet at most the part its ring's headroom
// could not cover, plus a device block; no restart; and the delay after it is the primed one.
TEST(RideThrough, AStallTheLateSideCatchesUpCostsOnlyWhatTheHeadroomCouldNotCover)
{
    for (const auto& stall : catchingUp)
    {
        SCOPED_TRACE(describe(stall));
        const auto s = scenarioOf(stall);
        const auto r = runScenario(s);
        EXPECT_EQ(r.restarts, 0);
        const auto stallSamples = stall.milliseconds / 1000.0 * stall.sampleRate;
        // The ring the late side feeds runs down: its headroom is what it holds where priming put
        // it beyond one block of its reader (the pedal reads the ring to it, the host the ring
        // from it). The other ring's reader has all it needs.
        const auto headroom = stall.host ? r.toPrimedFill - stall.deviceBlock : r.fromPrimedFill - stall.hostBlock;
        const auto allowed = std::max(0.0, stallSamples - headroom) + stall.deviceBlock;
        const auto lost = (double)(r.toDeviceLost + r.fromDeviceLost);
        EXPECT_LE(lost, allowed) << "lost to the pedal " << r.toDeviceLost << ", from it " << r.fromDeviceLost
                                 << ", headroom " << headroom;
        std::printf("%-60s lost %6.0f of %6.0f allowed, dropouts %d, delay after lock within %.2f\n",
                    describe(stall).c_str(), lost, allowed, r.dropouts, r.delayAfterLock.max);
        EXPECT_EQ(r.rebalances, 0);
        ASSERT_GT(r.delayAfterLock.clicks, 10);
        EXPECT_LE(r.delayAfterLock.max, 1.0) << "RMS " << r.delayAfterLock.rms;
        EXPECT_NEAR(r.alignmentLast, 4.0, 1.0);
    }
}

namespace
{
const Stall neverCatchingUp[] = {
    {true, 20.0, false, 256, 8, Scenario::standard, 48000.0},
    {true, 100.0, false, 256, 8, Scenario::standard, 48000.0},
    {false, 20.0, false, 256, 8, Scenario::standard, 48000.0},
    {false, 100.0, false, 256, 8, Scenario::standard, 48000.0},
    {true, 100.0, false, 64, 64, Scenario::small, 96000.0},
    {false, 100.0, false, 1024, 1024, Scenario::medium, 44100.0},
};
} // namespace

// A side that is held up and goes on from where it is (its audio of the stall never comes) leaves
// one ring short and the other long by the stall. The ring left short would have run dry for
// good (its reader owing what never comes); now the content moves back between the rings once,
// and the stream goes on at the primed delay without a restart.
TEST(RideThrough, AStallTheLateSideNeverMakesUpForIsRiddenThroughToo)
{
    for (const auto& stall : neverCatchingUp)
    {
        SCOPED_TRACE(describe(stall));
        const auto r = runScenario(scenarioOf(stall));
        EXPECT_EQ(r.restarts, 0);
        EXPECT_LE(r.rebalances, 1);
        const auto lost = (double)(r.toDeviceLost + r.fromDeviceLost);
        std::printf("%-60s lost %6.0f, dropouts %d, rebalances %d, delay after lock within %.2f\n",
                    describe(stall).c_str(), lost, r.dropouts, r.rebalances, r.delayAfterLock.max);
        // The clicks on their way through the pedal while the content moves are off by up to 1.07
        // samples (64x64 at 96 kHz) until the delay loop has taken it out; then on the path.
        ASSERT_GT(r.delayAfterLock.clicks, 10);
        EXPECT_LE(r.delayAfterLock.max, 1.25) << "RMS " << r.delayAfterLock.rms;
        EXPECT_NEAR(r.alignmentLast, 4.0, 1.0);
    }
}
