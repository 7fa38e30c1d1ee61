#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>

/** How one ring's reader rides through a writer that came late (or a shift the message thread
    asks for), instead of stopping the stream.

    A read that finds fewer samples than it needs plays what there is and silence for the rest,
    and counts the missing samples as owed: its position in the writer's stream moves on as if it
    had read them. When the late writer catches up, the reader first drops what it owes (audio
    that can no longer be played in time) and then reads on, so the wet path is back at the delay
    the latency reports the moment the late side has caught up. A negative debt is silence the
    reader plays before it consumes again (the message thread moves content from one ring to the
    other that way, see AudioIODeviceSource::rebalance).

    The ring's level, as far as the control and the range checks are concerned, is
    ready - debt: where the reader stands in the writer's stream. */
struct RideThrough
{
    /** Only while the stream is stopped (the counts stay: they are the stream's history). */
    void reset() noexcept
    {
        debt.store(0, std::memory_order_relaxed);
        wasShort = false;
        fraction = 0.0;
        excess = 0.0;
    }

    /** Reader thread: `outputs` samples played as silence stand for outputs x ratio input samples
        (at a ratio off 1 the reader follows a drift; silence at ratio 1 would move the delay by
        the drift's share of them). The whole samples of that, to be added to the debt. */
    int inputFor(int outputs, double ratio) noexcept
    {
        const auto exact = (double)outputs * ratio + fraction;
        const auto whole = (int)std::lround(exact); // what waits stays within half a sample
        fraction = exact - (double)whole;
        // As the ring's read excess counts it: the reader moves by whole samples, the rest waits
        // for the next silence, and the delay loop sees exactly where it stands.
        excess += (double)(whole - outputs);
        return whole;
    }

    int level(int ready) const noexcept { return ready - debt.load(std::memory_order_relaxed); }

    // written: the reader (fetch_sub / fetch_add) and the message thread (fetch_add, a rebalance);
    // read: both. Samples the reader has played as silence beyond what was there (> 0), or still
    // has to play as silence before it consumes (< 0).
    std::atomic<int> debt{0};
    // written: the reader; read: the message thread. Dropouts (a read that came up short after
    // one that did not) and the samples played as silence for them, since the stream was built.
    std::atomic<int> dropouts{0};
    std::atomic<juce::int64> lostSamples{0};
    // reader thread only (or the message thread while stopped)
    bool wasShort = false;
    double fraction = 0.0; // what inputFor has not yet handed out, within half a sample
    double excess = 0.0;   // the read excess of the silence played, beyond the ring's own
};
