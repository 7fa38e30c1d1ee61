/*
 * Plays a scenario in virtual time, as a loop over events: the host's callbacks, the device's
 * callbacks and the stream's timers each have a next moment, and the earliest is run until the
 * scenario's hours are up. Before that, a separate stream measures the loop, and the result sets
 * the extra latency of the stream under test. During the run, ring fills are noted once a second,
 * along with clicks, faults and restarts. Lock, relock and delay after lock are worked out from
 * those notes at the end. Event moments follow from drift, jitter, stalls and seed, not from the
 * machine's speed.
 */
#include "ClockBridgeScenario.h"
#include "ClockBridgePedal.h"
#include "ClockBridgeProbe.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <cmath>
#include <functional>
#include <sstream>
#include <utility>

namespace
{
constexpr juce::int64 ticksPerSecond = 1000000000; // virtual nanoseconds

// Time stands still while a callback runs: runScenario moves `time` to the moment of the next
// event before running it. calibrateLoop leaves it at 0 throughout.
class VirtualClock final : public StreamClock
{
public:
    juce::int64 now() const noexcept override
    {
        // The hook is taken out before it is called. It runs a host callback on the same stream,
        // which may look at the clock again and would otherwise start the hook a second time from
        // inside itself. Being mutable lets this const method clear it.
        if (interleave)
            std::exchange(interleave, nullptr)();
        return start + time;
    }
    // The :: is needed because this method's name hides the constant.
    juce::int64 ticksPerSecond() const noexcept override { return ::ticksPerSecond; }
    juce::int64 time = 0;
    /** What the clock reads at time 0. */
    juce::int64 start = 0;
    /** Runs once, at the next look at the clock: what another core does meanwhile. */
    mutable std::function<void()> interleave;
};

/** splitmix64: small, fast, and the same sequence on every platform and library. */
class Random
{
public:
    explicit Random(std::uint64_t seed) : state(seed) {}

    /** Uniform in [-1, 1). */
    double nextSigned() noexcept { return (double)(next() >> 11) * (2.0 / 9007199254740992.0) - 1.0; }
    /** Uniform in [lo, hi]. */
    int nextInt(int lo, int hi) noexcept { return lo + (int)(next() % (std::uint64_t)(hi - lo + 1)); }

private:
    // The state advances by a fixed odd step and the result is mixed from it, relying on unsigned
    // overflow wrapping round. nextSigned() keeps the upper 53 bits, as many as a double holds
    // exactly, and scales them: 0 gives -1 and 2^52 gives 0.
    std::uint64_t next() noexcept
    {
        auto z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint64_t state;
};

/** The callback moments of one side: a clock whose nominal moments follow its (possibly
    changing) period, each callback displaced from its nominal moment by up to ± jitter periods
    without the displacement adding up. */
class CallbackSchedule
{
public:
    CallbackSchedule(double phase, double jitterFraction, std::uint64_t seed)
        : nominal(phase), jitter(jitterFraction), random(seed)
    {
    }

    // Reads 0 until the first advance(), so a schedule has to be advanced once before its first
    // moment is used.
    juce::int64 next() const noexcept { return moment; }
    double nominalSeconds() const noexcept { return nominal; }

    /** The next callback comes one period after the nominal moment of this one. */
    void advance(double period) noexcept
    {
        nominal += period;
        // Jitter is added to the moment but not to `nominal`. With a 10 ms period and a jitter of
        // 0.3, the nominal moments 10 and 20 ms can become 13 and 17 ms, a gap of 4 ms, or 7 and
        // 23 ms, a gap of 16 ms; the next one is still placed around 30 ms.
        moment = (juce::int64)std::llround((nominal + jitter * period * random.nextSigned()) * (double)ticksPerSecond);
    }

private:
    double nominal;
    const double jitter;
    Random random;
    juce::int64 moment = 0;
};

/** What the product's own detector measures on this loop, as calibration would store it. */
int calibrateLoop(const Scenario& scenario)
{
    // Calibration has a pedal and a stream of its own, so none of its audio or state reaches the
    // run that follows. Extra latency is 0 here, since that is the figure being sought.
    SimulatedPedal pedal(scenario.effectiveLoopLatency(), scenario.deviceBlock);
    VirtualClock clock;
    AudioIODeviceSource stream(&pedal, nullptr, {&clock, false});
    stream.setRequestedSettings(scenario.deviceBlock, scenario.inAdjust(), scenario.outAdjust(), 0);
    stream.setRequestedResampleQuality(scenario.resampleQuality);
    stream.prepareToPlay(scenario.hostBlock, scenario.sampleRate);

    auto& detector = stream.getLatencyDetector();
    detector.start(scenario.deviceBlock);
    // Device callbacks alone drive the detector; the host side is not called. The bound is four
    // timeouts' worth of blocks with two spare blocks each, so a detector that does not finish
    // ends in -1 instead of an endless loop.
    for (int i = 0; i < 4 * (AudioLatencyDetector::defaultTimeoutSamples / scenario.deviceBlock + 2); ++i)
    {
        pedal.runCallback(stream);
        if (detector.getState() == AudioLatencyDetector::done)
            return detector.getResult();
    }
    return -1;
}

int faultIndex(int state) noexcept
{
    // Relies on the four fault states being consecutive, beginning with fromDeviceUnderrun. The
    // result indexes ScenarioResult::faults and must fit the order of names in the report.
    return state - AudioIODeviceSource::fromDeviceUnderrun;
}

/** The first second (counted from `from`) from which every later sample is inside the band; -1
    if the last one is outside. */
double lockTime(const std::vector<float>& deviation, double band, size_t from)
{
    // Walks back from the end and stops at the first sample outside the band, so a fill that only
    // passes through the band does not count as locked. Deviations {9, 3, 1, 0} with a band of 2
    // give 2 counted from 0, and 1 counted from 1.
    auto lock = deviation.size();
    // The comparison comes before the decrement, so the unsigned index does not wrap below zero
    // when `from` is 0.
    for (auto i = deviation.size(); i-- > from;)
    {
        if (std::abs(deviation[i]) > band)
            break;
        lock = i;
    }
    if (deviation.size() <= from)
        return -1.0;
    // `lock` still equals the size when even the last sample lay outside.
    return lock < deviation.size() ? (double)(lock - from) : -1.0;
}
} // namespace

// A step applies from driftChangeSeconds itself onwards. A wander begins at driftPpm and swings to
// both sides: with 50 ppm over 600 s it is at +50 after 150 s and at -50 after 450 s.
double Scenario::driftAt(double seconds) const noexcept
{
    switch (change)
    {
        case Change::step:
            return driftPpm + (seconds >= driftChangeSeconds ? driftChangePpm : 0.0);
        case Change::wander:
            return driftPpm + driftChangePpm * std::sin(2.0 * 3.141592653589793 * seconds / wanderPeriodSeconds);
        case Change::none:
            break;
    }
    return driftPpm;
}

std::string Scenario::className() const
{
    return settingsClass == small     ? "Small"
           : settingsClass == medium  ? "Medium"
           : settingsClass == minimal ? "Minimal"
                                      : "Default";
}

std::string Scenario::changeName() const
{
    std::ostringstream text;
    if (change == Change::step)
        text << (driftChangePpm >= 0 ? "+" : "") << driftChangePpm << " at " << driftChangeSeconds << " s";
    else if (change == Change::wander)
        text << "±" << driftChangePpm << " / " << wanderPeriodSeconds << " s";
    else
        text << "—";
    return text.str();
}

// Besides naming the scenario in reports, this text is what seedFor() hashes: a change of wording
// here or in className() and changeName() gives scenarios other seeds, and so other jitter.
std::string Scenario::describe() const
{
    std::ostringstream text;
    text << "H " << hostBlock << (variableHostBlocks ? " variable" : "") << " D " << deviceBlock << " " << className()
         << " drift " << driftPpm << " ppm";
    if (change != Change::none)
        text << " change " << changeName();
    text << " jitter " << jitter * 100.0 << " %";
    return text.str();
}

// Scenarios with the same description and base get the same seed. Settings that describe() leaves
// out, such as the length of the run or the stalls, do not alter it, so such variants can be
// compared under the same random sequences.
std::uint64_t Scenario::seedFor(std::uint64_t base) const
{
    std::uint64_t hash = 0xcbf29ce484222325ULL ^ base;
    for (const auto c : describe())
        hash = (hash ^ (std::uint8_t)c) * 0x100000001b3ULL;
    return hash;
}

ScenarioResult runScenario(const Scenario& scenario)
{
    const auto wallStart = std::chrono::steady_clock::now();
    ScenarioResult result;

    const auto loop = scenario.effectiveLoopLatency();
    result.calibratedLoop = calibrateLoop(scenario);
    // A failed calibration (-1) ends up as no extra latency, as does a loop shorter than the
    // detector's offset.
    result.extraLatency = std::max(result.calibratedLoop - AudioIODeviceSource::detectorOffset, 0);

    SimulatedPedal pedal(loop, scenario.deviceBlock);
    VirtualClock clock;
    // Shifts what the stream reads from the clock, while the loop's own events are still counted
    // from 0 in `clock.time`.
    clock.start = (juce::int64)std::llround(scenario.clockStartSeconds * (double)::ticksPerSecond);
    const std::atomic<int> pedalMode{-1};
    // The stream is given the addresses of the pedal, the mode and the clock; they are declared
    // before it so that they outlive it.
    AudioIODeviceSource stream(&pedal, &pedalMode, {&clock, false});
    stream.setRequestedSettings(scenario.deviceBlock, scenario.inAdjust(), scenario.outAdjust(), result.extraLatency);
    stream.setRequestedResampleQuality(scenario.resampleQuality);
    stream.prepareToPlay(scenario.hostBlock, scenario.sampleRate);
    result.streamLatency = stream.getStreamLatency();

    // True picks the ring towards the device, false the one from it. The expected delay is worked
    // out once, from the targets as prepareToPlay left them.
    const auto& toMonitor = stream.getMonitor(true);
    const auto& fromMonitor = stream.getMonitor(false);
    // The click's path: both ring targets and the loop. What the stream reports adds the extra
    // latency (calibration's loop - 32) and 56 for the converters, instead of the loop. The
    // band-limited kernel's delay beyond the Lagrange's is part of the path (and of the report).
    const auto expectedDelay =
        (double)(toMonitor.targetFill + fromMonitor.targetFill + loop + stream.getKernelLatency());

    // Each use has a generator of its own, so turning on variable host blocks, for instance, draws
    // nothing from the sequences behind the jitter or the starting phase.
    Random phases(scenario.seed * 3 + 1);
    Random hostBlocks(scenario.seed * 3 + 4);
    const auto rate = scenario.sampleRate;
    // The host's rate is the reference and the drift is put on the device: a positive drift
    // shortens its period. 480 samples at 48 kHz last 10 ms, and at +100 ppm about 9.999 ms.
    const auto devicePeriodAt = [&](double seconds)
    { return scenario.deviceBlock / (rate * (1.0 + scenario.driftAt(seconds) * 1.0e-6)); };
    const auto nextHostBlock = [&]
    {
        // Variable blocks lie between a quarter of the nominal size and the full size: 128 to 512
        // for 512. The lower limit of 1 keeps a tiny host block from yielding an empty one.
        return scenario.variableHostBlocks ? hostBlocks.nextInt(std::max(1, scenario.hostBlock / 4), scenario.hostBlock)
                                           : scenario.hostBlock;
    };

    CallbackSchedule host(0.0, scenario.jitter, scenario.seed * 3 + 2);
    // The size is drawn before the schedule advances, because a block's own length sets how long
    // after the last one it is due. runHostCallback keeps this order.
    int hostBlock = nextHostBlock();
    host.advance(hostBlock / rate);
    const auto firstDevicePeriod = devicePeriodAt(0.0);
    // The random term lies in [0, 1) periods. Starting one period early and then advancing once
    // puts the first nominal moment within the first period, so the two sides meet at a different
    // phase for each seed.
    CallbackSchedule device(firstDevicePeriod * (0.5 + 0.5 * phases.nextSigned()) - firstDevicePeriod, scenario.jitter,
                            scenario.seed * 3 + 3);
    device.advance(firstDevicePeriod);
    result.firstDeviceCallbackSeconds = (double)device.next() / (double)::ticksPerSecond;

    // Sized for the largest block; smaller ones use its beginning.
    juce::AudioBuffer<float> hostBuffer(AudioIODeviceSource::ringChannels, scenario.hostBlock);
    ClickProbe probe(16384);

    // Once a second, after the speed control: each ring's filtered fill minus its target.
    std::vector<float> toDeviation, fromDeviation;
    // Every click: the second it came back and its distance from the primed path.
    std::vector<std::pair<double, double>> clicks;
    const std::function<void(double)> onDelay = [&](double delay)
    {
        // With an expected delay of 1000 samples, a click heard after 1004.5 has an error of 4.5.
        // The alignment figures keep that number and take in clicks from before lock too; the
        // trace and delayAfterLock measure from +4, which makes it 0.5.
        const auto error = delay - expectedDelay;
        if (scenario.trace && std::abs(error - 4.0) > 0.75)
            std::fprintf(stderr, "click at %.2f s: %+.2f\n", (double)clock.time / (double)::ticksPerSecond,
                         error - 4.0);
        clicks.emplace_back((double)clock.time / (double)ticksPerSecond, error);
        result.alignmentMin = result.alignmentCount == 0 ? error : std::min(result.alignmentMin, error);
        result.alignmentMax = result.alignmentCount == 0 ? error : std::max(result.alignmentMax, error);
        result.alignmentLast = error;
        ++result.alignmentCount;
    };

    size_t lastRestartSecond = 0;
    int lastState = stream.getState();

    const auto recoveryPeriod = (juce::int64)AudioIODeviceSource::recoveryTimerMs * ticksPerSecond / 1000;
    // Both timers run off one tick, the recovery timer's. The lower limit of 1 guards the modulo
    // below against zero, should the speed timer be the shorter one.
    const auto ticksPerSpeed = std::max(1, AudioIODeviceSource::speedTimerMs / AudioIODeviceSource::recoveryTimerMs);
    // Seconds are counted in whole ticks, so recoveryTimerMs has to divide 1000: at 30 ms, 33
    // ticks would make a "second" of 0.99 s, and the fill samples would slide against the times
    // they are compared with.
    const auto timerTicksPerSecond = 1000 / AudioIODeviceSource::recoveryTimerMs;
    const auto end = (juce::int64)std::llround(scenario.hours * 3600.0 * (double)::ticksPerSecond);
    juce::int64 nextTimer = recoveryPeriod;
    long long timerTicks = 0;

    // The last callbacks, for --trace to print when a fault comes.
    std::deque<std::string> recentCallbacks;
    // Serves two separate requests: a chosen time span is printed at once, while --trace keeps the
    // latest 24 lines until noteState() finds a fault. It returns early otherwise, to spare long
    // runs the formatting.
    const auto traceCallback = [&](const char* side)
    {
        const auto now = (double)clock.time / (double)::ticksPerSecond;
        const bool wanted = now >= scenario.traceCallbacksFrom && now < scenario.traceCallbacksTo;
        if (!scenario.trace && !wanted)
            return;
        const auto& to = stream.getRing(true);
        const auto& from = stream.getRing(false);
        char line[200];
        std::snprintf(line, sizeof(line), "%.6f s %-12s state %d to %5d from %5d ratios to %.7f from %.7f", now, side,
                      stream.getState(), to.getNumReady(), from.getNumReady(), to.getCurrentRatio(),
                      from.getCurrentRatio());
        if (wanted)
            std::fprintf(stderr, "%s\n", line);
        if (scenario.trace)
        {
            recentCallbacks.emplace_back(line);
            if (recentCallbacks.size() > 24)
                recentCallbacks.pop_front();
        }
    };

    const auto noteState = [&]
    {
        const auto s = stream.getState();
        // Counts the step from a normal state into a fault, not the fault's duration: a stream
        // that stays in the fault over ten callbacks adds one. This needs a call after each
        // callback that ran, so that lastState is current.
        if (s >= AudioIODeviceSource::fromDeviceUnderrun && lastState < AudioIODeviceSource::fromDeviceUnderrun)
        {
            if (scenario.trace)
            {
                std::fprintf(stderr, "fault %d; the callbacks before it:\n", s);
                for (const auto& line : recentCallbacks)
                    std::fprintf(stderr, "  %s\n", line.c_str());
            }
            ++result.faults[faultIndex(s)];
            if (result.firstRestartSeconds < 0.0)
                result.firstRestartSeconds = (double)clock.time / (double)::ticksPerSecond;
        }
        lastState = s;
    };

    // Called by the event loop or, through the clock's hook, from inside a device callback. Either
    // way it schedules its own successor, so a callback run through the hook is not run again at
    // its due time.
    const std::function<void()> runHostCallback = [&]
    {
        const juce::AudioSourceChannelInfo hostInfo(&hostBuffer, 0, hostBlock);
        // fillInput is const and cannot move the probe's position, so every channel gets the same
        // clicks. The position can move on only in examineOutput, which is therefore called once
        // per block, for channel 0, after the stream has replaced the input.
        for (int ch = 0; ch < hostBuffer.getNumChannels(); ++ch)
            probe.fillInput(hostBuffer.getWritePointer(ch), hostBlock);
        traceCallback("host before");
        // Noted before the call, because going from primed to streaming within this one block
        // marks the callback that primed the rings. The fills are taken right after it, for the
        // first priming only.
        const auto priming = stream.getState() == AudioIODeviceSource::primed;
        stream.getNextAudioBlock(hostInfo);
        traceCallback("host after");
        if (priming && result.primedToDevice < 0 && stream.getState() == AudioIODeviceSource::streaming)
        {
            result.primedToDevice = stream.getRing(true).getNumReady();
            result.primedFromDevice = stream.getRing(false).getNumReady();
        }
        probe.examineOutput(hostBuffer.getReadPointer(0), hostBlock, onDelay);
        noteState();
        hostBlock = nextHostBlock();
        host.advance(hostBlock / rate);
    };

    // A negative start means no stall. The nominal moment decides, so jitter does not change which
    // callbacks fall into it, and the end itself is already outside.
    const auto inStall = [](double nominal, double from, double length)
    { return from >= 0.0 && nominal >= from && nominal < from + length; };
    const auto stallEnd = [](double from, double length)
    { return (juce::int64)std::llround((from + length) * (double)::ticksPerSecond); };
    // When each side's next callback comes: held back to a stall's end if it catches up.
    const auto hostNext = [&]
    {
        // Callbacks held back like this come in a burst: with a stall from 10 s lasting 0.5 s, all
        // those nominally due in between run at 10.5 s, one after another. The maximum keeps a
        // moment that jitter had already put beyond the end.
        if (scenario.stallCatchesUp &&
            inStall(host.nominalSeconds(), scenario.hostStallSeconds, scenario.hostStallLength))
            return std::max(host.next(), stallEnd(scenario.hostStallSeconds, scenario.hostStallLength));
        return host.next();
    };
    const auto deviceNext = [&]
    {
        if (scenario.stallCatchesUp &&
            inStall(device.nominalSeconds(), scenario.deviceStallSeconds, scenario.deviceStallLength))
            return std::max(device.next(), stallEnd(scenario.deviceStallSeconds, scenario.deviceStallLength));
        return device.next();
    };

    while (clock.time < end)
    {
        // When moments coincide, one event runs per pass, in the order timer, device, host; the
        // others are still due at the same time in the next pass.
        const auto t = std::min({hostNext(), deviceNext(), nextTimer});
        clock.time = t;

        if (t == nextTimer)
        {
            ++timerTicks;
            // Compared again after the timers have run, which is how a restart made by them is
            // noticed.
            const auto restartsBefore = stream.getRecoveryCount();
            // The speed control runs ahead of the recovery check and of the sampling, so the fills
            // noted below are those it has just worked with.
            if (timerTicks % ticksPerSpeed == 0)
                stream.timerCallback(AudioIODeviceSource::speedTimer);
            stream.timerCallback(AudioIODeviceSource::recoveryTimer);
            if (timerTicks % timerTicksPerSecond == 0)
            {
                if (scenario.trace)
                    std::fprintf(
                        stderr,
                        "t %lld state %d to %+.1f from %+.1f drift %+.1f common %+.1f delay %+.2f dropouts %d\n",
                        timerTicks / timerTicksPerSecond, stream.getState(),
                        toMonitor.filteredFill - (float)toMonitor.targetFill,
                        fromMonitor.filteredFill - (float)fromMonitor.targetFill,
                        stream.getSpeedControl().getDriftEstimate() * 1e6,
                        stream.getSpeedControl().getCommonCorrection() * 1e6, stream.getDelayError(),
                        stream.getDropoutCount());
                // Both lists grow together, which lets one index serve both later. Entry 0 is
                // taken at the end of the first second.
                toDeviation.push_back(toMonitor.filteredFill - (float)toMonitor.targetFill);
                fromDeviation.push_back(fromMonitor.filteredFill - (float)fromMonitor.targetFill);
            }
            if (stream.getRecoveryCount() != restartsBefore)
            {
                // The size after this tick's sample is the index of the next one, so lock is
                // looked for only in samples taken after the restart.
                lastRestartSecond = toDeviation.size();
                result.toCorrectionAfterRestartPpm = (double)toMonitor.correction * 1.0e6;
                result.fromCorrectionAfterRestartPpm = (double)fromMonitor.correction * 1.0e6;
            }
            nextTimer += recoveryPeriod;
            // The timers may have changed the state. Without this, a fault following soon after a
            // recovery would be compared with the old fault state and not be counted.
            lastState = stream.getState();
        }
        else if (t == deviceNext() && !scenario.stallCatchesUp &&
                 inStall(device.nominalSeconds(), scenario.deviceStallSeconds, scenario.deviceStallLength))
        {
            // The schedule moves on without running the stream, so the block is lost and later
            // callbacks keep their places. The catching-up stall loses none.
            device.advance(devicePeriodAt(device.nominalSeconds())); // held up: this callback never comes
        }
        else if (t == deviceNext())
        {
            // On two cores the host's callback that primes the rings can run while the device's
            // is under way, after the device looked at the stream's state: here the one due
            // before the device's next.
            if (scenario.primeDuringDeviceCallback && stream.getState() == AudioIODeviceSource::primed &&
                host.next() < t + (juce::int64)(devicePeriodAt(device.nominalSeconds()) * (double)ticksPerSecond))
                clock.interleave = runHostCallback;
            traceCallback("pedal before");
            pedal.runCallback(stream);
            // If the stream did not look at the clock, the hook is still set; left there, it would
            // run the host callback at some later look.
            clock.interleave = nullptr;
            traceCallback("pedal after");
            noteState();
            device.advance(devicePeriodAt(device.nominalSeconds()));
        }
        else if (!scenario.stallCatchesUp &&
                 inStall(host.nominalSeconds(), scenario.hostStallSeconds, scenario.hostStallLength))
        {
            // The block size is kept rather than drawn anew, so the dropped callback takes up the
            // time of the block that was due.
            host.advance(hostBlock / rate); // the host is held up: this callback never comes
        }
        else
        {
            runHostCallback();
        }
    }

    result.restarts = stream.getRecoveryCount();
    result.dropouts = stream.getDropoutCount();
    result.toDeviceLost = stream.getLostSamples(true);
    result.fromDeviceLost = stream.getLostSamples(false);
    result.rebalances = stream.getRebalanceCount();
    result.toPrimedFill = toMonitor.primedFill;
    result.fromPrimedFill = fromMonitor.primedFill;
    if (scenario.trace)
        std::fprintf(stderr, "primed fills to %.1f from %.1f (targets %d/%d), lost to %lld from %lld\n",
                     result.toPrimedFill, result.fromPrimedFill, toMonitor.targetFill, fromMonitor.targetFill,
                     (long long)stream.getLostSamples(true), (long long)stream.getLostSamples(false));
    // Runs the same copying for both directions, each pair joining a field of the result with the
    // monitor it is read from.
    for (auto [figures, monitor] :
         {std::pair{&result.toDevice, &toMonitor}, std::pair{&result.fromDevice, &fromMonitor}})
    {
        figures->target = monitor->targetFill;
        figures->tolerance = monitor->tolerance;
        figures->finalCorrectionPpm = (double)monitor->correction * 1.0e6;
    }
    result.finalDriftEstimatePpm = stream.getSpeedControl().getDriftEstimate() * 1.0e6;

    // Lock: both filtered fills within tolerance/4 of their targets from then on.
    const auto toLock = lockTime(toDeviation, toMonitor.tolerance / 4.0, lastRestartSecond);
    const auto fromLock = lockTime(fromDeviation, fromMonitor.tolerance / 4.0, lastRestartSecond);
    // Both rings have to settle, so the later one decides, and one that did not makes the whole
    // -1. With a tolerance of 40 samples the band is ±10.
    result.lockSeconds = toLock < 0.0 || fromLock < 0.0 ? -1.0 : std::max(toLock, fromLock);

    // Relock is judged only if no restart came after the step and the run went on past it; a
    // restart would prime the rings afresh and hide how the control copes with the step. Otherwise
    // relockSeconds keeps its initial value.
    if (scenario.change == Scenario::Change::step && lastRestartSecond <= (size_t)scenario.driftChangeSeconds &&
        toDeviation.size() > (size_t)scenario.driftChangeSeconds)
    {
        const auto from = (size_t)scenario.driftChangeSeconds;
        // Counted from the step, so fills that stay inside the band throughout give 0.
        const auto toRelock = lockTime(toDeviation, toMonitor.tolerance / 4.0, from);
        const auto fromRelock = lockTime(fromDeviation, fromMonitor.tolerance / 4.0, from);
        result.relockSeconds = toRelock < 0.0 || fromRelock < 0.0 ? -1.0 : std::max(toRelock, fromRelock);
    }

    if (result.lockSeconds >= 0.0)
    {
        // Turns the lock time, which counts from the last restart, back into an index of the
        // per-second lists.
        const auto lockedAt = (double)lastRestartSecond + result.lockSeconds;
        bool first = true;
        // The first sample sets both ends of each range; starting them at 0 would stretch a range
        // lying wholly on one side of the target.
        for (auto i = (size_t)lockedAt; i < toDeviation.size(); ++i)
        {
            const auto to = (double)toDeviation[i], from = (double)fromDeviation[i];
            result.toDeviationMin = first ? to : std::min(result.toDeviationMin, to);
            result.toDeviationMax = first ? to : std::max(result.toDeviationMax, to);
            result.fromDeviationMin = first ? from : std::min(result.fromDeviationMin, from);
            result.fromDeviationMax = first ? from : std::max(result.fromDeviationMax, from);
            first = false;
        }

        // A click leaves a whole path earlier than it is heard: count those that left after lock.
        double squares = 0.0;
        for (const auto& [second, error] : clicks)
        {
            if (second < lockedAt + 1.0)
                continue;
            const auto deviation = error - 4.0;
            result.delayAfterLock.max = std::max(result.delayAfterLock.max, std::abs(deviation));
            squares += deviation * deviation;
            ++result.delayAfterLock.clicks;
        }
        // The mean is taken around +4, not around the clicks' own average, so a constant offset
        // counts as well: deviations of 0.3, -0.4 and 0 give √(0.25 / 3), about 0.29. Without
        // clicks the division would be by zero.
        if (result.delayAfterLock.clicks > 0)
            result.delayAfterLock.rms = std::sqrt(squares / (double)result.delayAfterLock.clicks);
    }

    // Real time spent, calibration included; the figures of the simulation do not depend on it.
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return result;
}
