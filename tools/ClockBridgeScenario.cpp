#include "ClockBridgeScenario.h"
#include "ClockBridgePedal.h"
#include "ClockBridgeProbe.h"

#include <chrono>
#include <cmath>
#include <sstream>

namespace
{
constexpr juce::int64 ticksPerSecond = 1000000000; // virtual nanoseconds

class VirtualClock final : public StreamClock
{
public:
    juce::int64 now() const noexcept override { return time; }
    juce::int64 ticksPerSecond() const noexcept override { return ::ticksPerSecond; }
    juce::int64 time = 0;
};

/** splitmix64: small, fast, and the same sequence on every platform and library. */
class Random
{
public:
    explicit Random(std::uint64_t seed) : state(seed) {}

    /** Uniform in [-1, 1). */
    double nextSigned() noexcept { return (double)(next() >> 11) * (2.0 / 9007199254740992.0) - 1.0; }

private:
    std::uint64_t next() noexcept
    {
        auto z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint64_t state;
};

/** The callback moments of one side: a clock that keeps its rate, each callback displaced from
    its nominal moment by up to ± jitter periods without the displacement adding up. */
class CallbackSchedule
{
public:
    CallbackSchedule(double periodSeconds, double phase, double jitterFraction, std::uint64_t seed)
        : period(periodSeconds), offset(phase), jitter(jitterFraction), random(seed)
    {
        advance();
    }

    juce::int64 next() const noexcept { return moment; }

    void advance() noexcept
    {
        ++count;
        const auto nominal = offset + (double)count * period;
        moment = (juce::int64)std::llround((nominal + jitter * period * random.nextSigned()) * (double)ticksPerSecond);
    }

private:
    const double period, offset, jitter;
    Random random;
    long long count = 0;
    juce::int64 moment = 0;
};

/** Running mean and deviation (Welford) with the extremes. */
struct FillStatistics
{
    void add(int fill) noexcept
    {
        ++n;
        const auto delta = fill - mean;
        mean += delta / (double)n;
        squares += delta * (fill - mean);
        lowest = n == 1 ? fill : std::min(lowest, fill);
        highest = n == 1 ? fill : std::max(highest, fill);
    }
    double deviation() const noexcept { return n > 1 ? std::sqrt(squares / (double)(n - 1)) : 0.0; }

    long long n = 0;
    double mean = 0.0, squares = 0.0;
    int lowest = 0, highest = 0;
};

/** Turns the stream's running fill sum into the individual readings it was made of. */
struct SteadyReadingTap
{
    void poll(const RingMonitor& monitor, FillStatistics& statistics) noexcept
    {
        const auto count = monitor.steadyCount.load(std::memory_order_relaxed);
        const auto sum = monitor.steadySum.load(std::memory_order_relaxed);
        if (count == lastCount + 1)
            statistics.add((int)(sum - lastSum));
        lastCount = count;
        lastSum = sum;
    }
    int lastCount = 0;
    juce::int64 lastSum = 0;
};

/** What the product's own detector measures on this loop, as calibration would store it. */
int calibrateLoop(const Scenario& scenario)
{
    SimulatedPedal pedal(scenario.effectiveLoopLatency(), scenario.deviceBlock);
    VirtualClock clock;
    AudioIODeviceSource stream(&pedal, nullptr, {&clock, false});
    stream.setRequestedSettings(scenario.deviceBlock, scenario.adjust, scenario.adjust, 0);
    stream.prepareToPlay(scenario.hostBlock, scenario.sampleRate);

    auto& detector = stream.getLatencyDetector();
    detector.start(scenario.deviceBlock);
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
    return state - AudioIODeviceSource::fromDeviceUnderrun;
}

void fillRing(RingFigures& figures, const RingMonitor& monitor, const FillStatistics& statistics,
              const std::vector<float>& filtered, size_t tailStart)
{
    figures.target = monitor.targetFill;
    figures.tolerance = monitor.tolerance;
    figures.fillMean = statistics.mean;
    figures.fillDeviation = statistics.deviation();
    figures.fillMin = statistics.lowest;
    figures.fillMax = statistics.highest;
    figures.samples = statistics.n;
    figures.finalCorrectionPpm = (double)monitor.correction * 1.0e6;

    double sum = 0.0;
    for (auto i = tailStart; i < filtered.size(); ++i)
        sum += filtered[i];
    figures.equilibrium = filtered.size() > tailStart ? sum / (double)(filtered.size() - tailStart) : 0.0;
}

/** The first second from which every later filtered fill is within tolerance/4 of the
    equilibrium, counted from the last restart; -1 if the run ends outside that band. */
double lockTime(const std::vector<float>& filtered, const RingFigures& figures, size_t from)
{
    const auto band = figures.tolerance / 4.0;
    auto lock = filtered.size();
    for (auto i = filtered.size(); i-- > from;)
    {
        if (std::abs(filtered[i] - figures.equilibrium) > band)
            break;
        lock = i;
    }
    return lock < filtered.size() ? (double)(lock + 1) : -1.0;
}
} // namespace

std::string Scenario::describe() const
{
    std::ostringstream text;
    text << "H " << hostBlock << " D " << deviceBlock << (adjust == 0 ? " Small" : " Medium") << " drift " << driftPpm
         << " ppm jitter " << jitter * 100.0 << " %";
    return text.str();
}

ScenarioResult runScenario(const Scenario& scenario)
{
    const auto wallStart = std::chrono::steady_clock::now();
    ScenarioResult result;

    const auto loop = scenario.effectiveLoopLatency();
    result.calibratedLoop = calibrateLoop(scenario);
    result.extraLatency = std::max(result.calibratedLoop - AudioIODeviceSource::detectorOffset, 0);

    SimulatedPedal pedal(loop, scenario.deviceBlock);
    VirtualClock clock;
    const std::atomic<int> pedalMode{-1};
    AudioIODeviceSource stream(&pedal, &pedalMode, {&clock, false});
    stream.setRequestedSettings(scenario.deviceBlock, scenario.adjust, scenario.adjust, result.extraLatency);
    stream.prepareToPlay(scenario.hostBlock, scenario.sampleRate);
    result.streamLatency = stream.getStreamLatency();

    const auto& toMonitor = stream.getMonitor(true);
    const auto& fromMonitor = stream.getMonitor(false);
    // The click's path: both ring targets and the loop. What the stream reports adds the extra
    // latency (calibration's loop - 32) and 56 for the converters, instead of the loop.
    const auto expectedDelay = (double)(toMonitor.targetFill + fromMonitor.targetFill + loop);

    Random phases(scenario.seed * 3 + 1);
    const auto hostPeriod = scenario.hostBlock / scenario.sampleRate;
    const auto devicePeriod = scenario.deviceBlock / (scenario.sampleRate * (1.0 + scenario.driftPpm * 1.0e-6));
    CallbackSchedule host(hostPeriod, 0.0, scenario.jitter, scenario.seed * 3 + 2);
    CallbackSchedule device(devicePeriod, devicePeriod * (0.5 + 0.5 * phases.nextSigned()), scenario.jitter,
                            scenario.seed * 3 + 3);

    juce::AudioBuffer<float> hostBuffer(AudioIODeviceSource::ringChannels, scenario.hostBlock);
    const juce::AudioSourceChannelInfo hostInfo(&hostBuffer, 0, scenario.hostBlock);
    ClickProbe probe(16384);
    bool firstDelay = true;
    const std::function<void(double)> onDelay = [&](double delay)
    {
        const auto error = delay - expectedDelay;
        result.alignmentMin = firstDelay ? error : std::min(result.alignmentMin, error);
        result.alignmentMax = firstDelay ? error : std::max(result.alignmentMax, error);
        result.alignmentLast = error;
        ++result.alignmentCount;
        firstDelay = false;
    };

    FillStatistics toFill, fromFill;
    SteadyReadingTap toTap, fromTap;
    std::vector<float> toFiltered, fromFiltered; // once a second, after the speed control
    size_t lastRestartSecond = 0;
    int lastState = stream.getState();

    const auto recoveryPeriod = (juce::int64)AudioIODeviceSource::recoveryTimerMs * ticksPerSecond / 1000;
    const auto ticksPerSpeed = AudioIODeviceSource::speedTimerMs / AudioIODeviceSource::recoveryTimerMs;
    const auto end = (juce::int64)std::llround(scenario.hours * 3600.0 * (double)ticksPerSecond);
    juce::int64 nextTimer = recoveryPeriod;
    long long timerTicks = 0;

    const auto noteState = [&]
    {
        const auto s = stream.getState();
        if (s >= AudioIODeviceSource::fromDeviceUnderrun && lastState < AudioIODeviceSource::fromDeviceUnderrun)
        {
            ++result.faults[faultIndex(s)];
            if (result.firstRestartSeconds < 0.0)
                result.firstRestartSeconds = (double)clock.time / (double)ticksPerSecond;
        }
        lastState = s;
    };

    while (clock.time < end)
    {
        const auto t = std::min({host.next(), device.next(), nextTimer});
        clock.time = t;

        if (t == nextTimer)
        {
            ++timerTicks;
            const auto restartsBefore = stream.getRecoveryCount();
            if (timerTicks % ticksPerSpeed == 0)
            {
                stream.timerCallback(AudioIODeviceSource::speedTimer);
                toFiltered.push_back(toMonitor.filteredFill);
                fromFiltered.push_back(fromMonitor.filteredFill);
            }
            stream.timerCallback(AudioIODeviceSource::recoveryTimer);
            if (stream.getRecoveryCount() != restartsBefore)
                lastRestartSecond = toFiltered.size();
            nextTimer += recoveryPeriod;
            lastState = stream.getState();
        }
        else if (t == device.next())
        {
            pedal.runCallback(stream);
            toTap.poll(toMonitor, toFill);
            noteState();
            device.advance();
        }
        else
        {
            for (int ch = 0; ch < hostBuffer.getNumChannels(); ++ch)
                probe.fillInput(hostBuffer.getWritePointer(ch), scenario.hostBlock);
            stream.getNextAudioBlock(hostInfo);
            probe.examineOutput(hostBuffer.getReadPointer(0), scenario.hostBlock, onDelay);
            fromTap.poll(fromMonitor, fromFill);
            noteState();
            host.advance();
        }
    }

    result.restarts = stream.getRecoveryCount();
    const auto tailSeconds = std::min<size_t>(3600, toFiltered.size() / 4);
    const auto tailStart = toFiltered.size() - tailSeconds;
    fillRing(result.toDevice, toMonitor, toFill, toFiltered, tailStart);
    fillRing(result.fromDevice, fromMonitor, fromFill, fromFiltered, tailStart);

    // An equilibrium means something only if the stream ran the whole tail without a restart.
    if (lastRestartSecond <= tailStart)
    {
        const auto toLock = lockTime(toFiltered, result.toDevice, lastRestartSecond);
        const auto fromLock = lockTime(fromFiltered, result.fromDevice, lastRestartSecond);
        result.lockSeconds = toLock < 0.0 || fromLock < 0.0 ? -1.0 : std::max(toLock, fromLock);
    }

    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return result;
}
