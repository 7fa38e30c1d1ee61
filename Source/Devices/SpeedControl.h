#pragma once

#include <algorithm>

/** A value sampled at the last speed ticks, looked up at an earlier moment: linear between
    ticks, the oldest before them, the newest after. Fixed size, no allocation. */
struct TickHistory
{
    static constexpr int size = 32; // 3.2 s of ticks: more than any pedal path

    void clear() noexcept { count = next = 0; }
    void push(double t, double v) noexcept
    {
        seconds[next] = t;
        values[next] = v;
        next = (next + 1) % size;
        count = std::min(count + 1, size);
    }
    double at(double t) const noexcept
    {
        if (count == 0)
            return 0.0;
        for (int k = 0; k < count; ++k) // newest first
        {
            const auto i = (next - 1 - k + 2 * size) % size;
            if (seconds[i] <= t)
            {
                if (k == 0)
                    return values[i];
                const auto j = (i + 1) % size;
                const auto span = seconds[j] - seconds[i];
                return span > 0.0 ? values[i] + (values[j] - values[i]) * (t - seconds[i]) / span : values[j];
            }
        }
        return values[(next - count + size) % size];
    }

    double seconds[size]{}, values[size]{};
    int count = 0, next = 0;
};

/** The control law of the stream's speed control: turns what the two rings measured since the
    last tick into the two readers' ratios. Pure arithmetic, message thread only (the stream calls
    it from its speed timer), so it is tested in virtual time on its own.

    Two quantities are controlled, each by the error that measures it best:

    - The wet delay. Every sample's way through the path is fixed when the rings are primed; after
      that, the delay changes only by what the two readers consume beyond ratio 1 (each ring's
      "read excess", counted exactly in samples by its reader). So the delay error is
      -(excess toDevice + excess fromDevice): no block sawtooth, no jitter, no clock estimate in
      it. A proportional loop moves both ratios together ("common") and holds it at 0, and with
      it the latency the host is told.
    - The clocks' drift. A drift moves the two rings in opposite directions (one fills as the
      other drains) and cancels in the delay. The difference of the two rings' fill deviations
      (each a phase-corrected fill, see RingMonitor) drives a proportional-integral loop whose
      integral is the drift estimate: the toDevice reader runs at 1 / (1 + drift) and the
      fromDevice reader at 1 + drift, which holds both rings with zero steady error under a
      constant drift and keeps the delay sum exact to second order. The estimate survives a
      restart (the clocks have not changed), so a restarted stream starts at the right speed.
      The fromDevice reader takes each drift command a pedal path (loop + fromDevice ring) after
      the toDevice reader: audio that left toDevice before a change then also meets the
      fromDevice ratio of before the change, and the change does not move its delay.

    Elapsed time comes in with each tick (a message-thread timer is late under load). Every ratio
    change is limited to maximumSlewPerSecond (five times that while acquiring), so the pitch of
    the pedal's signal glides slowly, and by 2.6 cents at the very most.
*/
class SpeedControl
{
public:
    /** The largest drift the estimate may take, as a fraction (1000 ppm). USB audio clocks are
        specified within ±500 ppm; two of them can therefore disagree by up to 1000 ppm. */
    static constexpr double maximumDrift = 1000.0e-6;
    /** The largest common correction (500 ppm): enough to take a whole block of delay error back
        within a few seconds, small enough to stay inaudible. */
    static constexpr double maximumCommon = 500.0e-6;
    /** How fast a ratio may move (per second of elapsed time): 1000 ppm/s is 1.7 cents per
        second of pitch glide at most. */
    static constexpr double maximumSlewPerSecond = 1000.0e-6;
    /** While acquiring, a ratio may move this many times as fast. A ratio never leaves 1 by
        more than the drift range and the common correction (1500 ppm, 2.6 cents), so the faster
        glide is over within a third of a second, and comes once: inaudible. Where the callbacks'
        jitter is large (1024-sample blocks at ±20 %), the drift and delay loops' first
        corrections then no longer queue behind the slew limit, and the wet delay keeps within a
        sample of the primed path while the drift is learnt (1.9 samples at the slower slew). */
    static constexpr double acquiringSlewFactor = 5.0;

    /** The common (delay) loop's time constant. */
    static constexpr double delaySeconds = 0.4;
    /** The drift loop: natural frequency in Hz (for blocks of 128 to 256 samples) and damping.
        It acquires fast for the first seconds of a stream (a drift not yet learnt must not drain
        a ring of one block's headroom), then follows slowly, so that what is left of the
        callbacks' jitter in the fill readings hardly moves the ratios. */
    static constexpr double acquiringBandwidthHz = 0.1;
    static constexpr double acquiringSeconds = 10.0;
    static constexpr double acquiringScaleExponent = 0.8;
    static constexpr double trackingBandwidthHz = 0.03;
    static constexpr double driftDamping = 0.9;
    /** Above 256-sample blocks the loop slows in proportion to the block (the jitter in the fill
        readings grows with it). Below 128 it speeds up as much, up to twice: there the jitter is a
        few samples, but so are the rings' tolerances, and after a 50 ppm step at 96 kHz
        (4.8 samples a second) the slow loop left the fills outside a quarter of them for 11 to
        14 s at 32-sample blocks, and drained a ring at 550 ppm. */
    static constexpr int slowingBlock = 256, quickeningBlock = 128;
    static constexpr double maximumQuickening = 2.0;
    /** The fill deviations are smoothed with this time constant before the drift loop (while
        acquiring, and then while tracking), longer or shorter by as much as the loop is slower or
        faster at the block, so that it keeps the same share of the loop's phase. At 2048-sample
        blocks and 44.1 kHz the fills jump by 150 samples from one tick to the next; smoothed for
        only 0.3 s they moved the drift command by 300 ppm a tick, and the pedal's and the host's
        callbacks, which take a new ratio up to a block apart, turned that into a sample of the
        wet delay's. */
    static constexpr double acquiringSmoothingSeconds = 0.3;
    static constexpr double trackingSmoothingSeconds = 1.0;

    struct Measurement
    {
        /** Seconds since the previous tick (real elapsed time). */
        double elapsedSeconds = 0.0;
        /** Whether each ring carried audio and was measured during the interval. */
        bool toDeviceActive = false, fromDeviceActive = false;
        /** Mean phase-corrected fill of each ring over the interval, minus its equilibrium. */
        double toDeviceDeviation = 0.0, fromDeviceDeviation = 0.0;
        /** Delay of the path minus the primed one, in samples, for audio the host gets now:
            -(toDevice excess when that audio left toDevice + fromDevice excess now). */
        double delayError = 0.0;
        /** How long audio takes from the toDevice reader to the fromDevice reader. */
        double pedalPathSeconds = 0.0;
    };

    explicit SpeedControl(double sampleRate = 48000.0) noexcept { setSampleRate(sampleRate); }

    /** The loop gains follow the rate (fills are counted in samples) and the largest block of the
        two sides: the jitter left in the fill readings grows with the block, and so does the
        rings' headroom, so above 256 samples the drift loop's tracking bandwidth shrinks in
        proportion. Its acquiring bandwidth shrinks less (to the power acquiringScaleExponent),
        and the fast phase lasts as much longer: in proportion, a drift of 500 ppm took 15 to 25 s
        to settle at 2048-sample blocks, at 96 kHz, and the ring with a block of headroom ("Small")
        left a quarter of its tolerance meanwhile. Keeps the drift estimate. */
    void setSampleRate(double sampleRate, int largestBlock = 256) noexcept;

    /** How many times faster the drift loop runs (and its fill smoothing settles) than the
        bandwidths below: 1 for the classes with a block or more of headroom; more where the rings
        hold little beyond their jitter ("Minimal"), so that a drift not yet learnt is taken out
        before it has moved them by their headroom. Only while stopped. */
    void setLoopSpeed(double factor) noexcept { loopSpeed = factor > 0.0 ? factor : 1.0; }

    /** A new stream starts (after priming): filters restart, the drift estimate stays. */
    void restart() noexcept;

    /** Whether the stream has not yet had a tick with a ring to measure (its ratios are still the
        starting ones). */
    bool isStarting() const noexcept { return streamSeconds == 0.0; }
    /** Before the first measured tick: the stream starts at this drift instead (the readers take it
        at once), and the loop follows on from it. */
    void startAt(double driftEstimate) noexcept;

    /** One tick while streaming. */
    void update(const Measurement& m) noexcept;

    /** The readers' ratios (input samples per output sample). */
    double getToDeviceRatio() const noexcept { return toDeviceRatio; }
    double getFromDeviceRatio() const noexcept { return fromDeviceRatio; }
    /** The ratios a stream starts with: the drift estimate alone. */
    double getStartingToDeviceRatio() const noexcept { return 1.0 / (1.0 + drift); }
    double getStartingFromDeviceRatio() const noexcept { return 1.0 + drift; }

    /** Positive: the pedal's clock runs fast. */
    double getDriftEstimate() const noexcept { return drift; }
    /** Smoothed fill deviations (samples) of the two rings, as the drift loop sees them. */
    double getToDeviceFilteredDeviation() const noexcept { return toFiltered; }
    double getFromDeviceFilteredDeviation() const noexcept { return fromFiltered; }
    double getCommonCorrection() const noexcept { return common; }

private:
    static double slew(double current, double wanted, double limit) noexcept;
    double proportionalGain() const noexcept;
    /** The acquiring value for the fast phase (which lasts longer where the loop is slower), the tracking value after a
       hand-over as long as it, and in between a glide from one to the other: switched at once, the drift loop's
        proportional part jumped (by 220 ppm at 2048-sample blocks with the fills 100 samples off),
        which the slew limit let through to the two readers a pedal path apart, and the wet delay
        moved by 1.7 samples for a moment. */
    double blend(double acquiringValue, double trackingValue) const noexcept;
    double integralGain() const noexcept;

    double rate = 48000.0;
    double delayGain = 0.0;
    double bandwidthScale = 1.0, acquiringBandwidthScale = 1.0;
    double loopSpeed = 1.0;
    double streamSeconds = 0.0;

    double drift = 0.0; // integral part: kept across restarts
    TickHistory driftCommands;
    double common = 0.0;
    double toFiltered = 0.0, fromFiltered = 0.0;
    /** Whether the filters have started. Up to 256-sample blocks they start at the first reading,
        which shows where a drift not yet learnt has taken the fills. Above, a reading carries up
        to a fifth of a block of the callbacks' jitter (hundreds of samples), and started there the
        drift loop's proportional part answered it with 600 ppm at once, which the two readers,
        taking it a block apart, turned into 1.8 samples of the wet delay's (2048-sample blocks at
        44.1 kHz); there the filters start at the primed fills (no deviation) and smooth the first
        readings in. */
    bool filtersPrimed = false;
    double toDeviceRatio = 1.0, fromDeviceRatio = 1.0;
};
