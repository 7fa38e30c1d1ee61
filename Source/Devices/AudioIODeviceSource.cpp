#include "AudioIODeviceSource.h"
#include "SysexMessage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

// State transitions and who makes them:
//   message thread: any -> 0 (stopStreaming), 0 -> 1 (activate, recovery)
//   device thread:  1 -> 2 (first callback of an armed stream), 3 -> 5 / 7 (faults)
//   host thread:    2 -> 3 (priming), 3 -> 4 / 6 (faults)
// The audio threads change the state only by compare-and-swap from the state they saw, so a
// stop made meanwhile by the message thread is never overwritten.

namespace
{
/** What made a stream re-prime, for the host's log. */
juce::String faultName(int faultState)
{
    switch (faultState)
    {
        case AudioIODeviceSource::fromDeviceUnderrun:
            return "the ring from the pedal ran dry";
        case AudioIODeviceSource::toDeviceUnderrun:
            return "the ring to the pedal ran dry";
        case AudioIODeviceSource::fromDeviceOutOfRange:
            return "the ring from the pedal overflowed";
        case AudioIODeviceSource::toDeviceOutOfRange:
            return "the ring to the pedal overflowed";
        default:
            return "state " + juce::String(faultState);
    }
}
} // namespace

AudioIODeviceSource::AudioIODeviceSource(DeviceLink* deviceLink, const std::atomic<int>* mode, Options options)
    : link(deviceLink), pedalMode(mode), clock(options.clock != nullptr ? *options.clock : StreamClock::system())
{
    computeDerivedValues();
    if (options.runTimers)
    {
        startTimer(speedTimer, speedTimerMs);
        startTimer(recoveryTimer, recoveryTimerMs);
    }
}

AudioIODeviceSource::~AudioIODeviceSource()
{
    stopTimer(speedTimer);
    stopTimer(recoveryTimer);
    stopTimer(calibrationTimer);
    stopStreaming();
}

//==============================================================================
void AudioIODeviceSource::prepareToPlay(int hostBlockSize, double sampleRate)
{
    if (state.load() == stopped)
        resetStreaming();
    requested.hostBlockSize = hostBlockSize;
    requested.sampleRate = sampleRate;
    updateAudioParameters(true);
}

void AudioIODeviceSource::releaseResources()
{
    stopStreaming();
}

void AudioIODeviceSource::setRequestedSettings(int blockSize, int inAdjust, int outAdjust, int extraLatency)
{
    requested.blockSize = blockSize;
    requested.inAdjust = inAdjust;
    requested.outAdjust = outAdjust;
    requested.extraLatency = extraLatency;
}

void AudioIODeviceSource::setRequestedResampleQuality(int resampleQuality) noexcept
{
    requested.resampleQuality = resampleQuality == 0 ? 0 : 1;
}

int AudioIODeviceSource::getKernelLatency(int resampleQuality) noexcept
{
    using Ring = ResamplingCircularAudioBuffer;
    const auto kernel = resampleQuality == 0 ? Ring::Kernel::standard : Ring::Kernel::highQuality;
    return 2 * (Ring::getKernelDelay(kernel) - Ring::getKernelDelay(Ring::Kernel::standard));
}

bool AudioIODeviceSource::activate() noexcept
{
    int expected = stopped;
    return state.compare_exchange_strong(expected, armed);
}

void AudioIODeviceSource::stopStreaming() noexcept
{
    state.store(stopped);
    // An audio callback that saw another state before the store is still at work; it leaves
    // within one callback. The audio threads never wait: only this (message) thread does.
    for (int spins = 0; hostInside.load() != 0 || deviceInside.load() != 0; ++spins)
    {
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void AudioIODeviceSource::resetStreaming()
{
    jassert(state.load() == stopped);
    fromDevice.reset();
    toDevice.reset();
    fromDevice.clearStorage();
    toDevice.clearStorage();
    fromDeviceMonitor.reset();
    toDeviceMonitor.reset();
    fromDeviceRide.reset();
    toDeviceRide.reset();
    primingWaitSamples = 0;
    primedAtSteadyMoments.store(false, std::memory_order_relaxed);
    hostTiming.reset();
    deviceTiming.reset();
    hostClock.reset(current.sampleRate);
    deviceClock.reset(current.sampleRate);
    driftTakenFromCallbacks = false;
    stallsSeen =
        hostTiming.stalls.load(std::memory_order_relaxed) + deviceTiming.stalls.load(std::memory_order_relaxed);
    stallsAtStart = stallsSeen;
    holdUntilSeconds = -1.0;
    // What was learnt of the clocks stays: the stream starts again at the drift it followed.
    speedControlLaw.restart();
    learntDrift.store(speedControlLaw.getDriftEstimate(), std::memory_order_relaxed);
    lastSpeedTick = StreamClock::noTime;
    secondsStreaming = 0.0;
    phaseStartSeconds = 0.0;
    rebalancedExcess = 0.0;
    owingTicks = 0;
    toExcessHistory.clear();
    delayError = 0.0;
    applyStartingRatios();
}

void AudioIODeviceSource::applyStartingRatios() noexcept
{
    if (!speedControl.load())
        return;
    toDevice.setTargetRatio(speedControlLaw.getStartingToDeviceRatio());
    fromDevice.setTargetRatio(speedControlLaw.getStartingFromDeviceRatio());
    toDeviceMonitor.correction = (float)(1.0 - speedControlLaw.getStartingToDeviceRatio());
    fromDeviceMonitor.correction = (float)(1.0 - speedControlLaw.getStartingFromDeviceRatio());
}

int AudioIODeviceSource::targetFillFor(int adjust, int h, int d) noexcept
{
    // "Minimal": three quarters of a host and a device block, so that the two rings together
    // hold 1.5 (H + D); the other classes a host and a device block plus their adjust's worth of
    // the larger block.
    if (adjust == minimalAdjust)
        return (int)(0.75 * (double)(h + d));
    return (int)((float)adjust * (float)juce::jmax(h, d) + (float)h + (float)d);
}

void AudioIODeviceSource::computeDerivedValues()
{
    const int h = current.hostBlockSize;
    const int d = getDeviceBlockSize();
    const int m = juce::jmax(h, d);

    toDeviceMonitor.targetFill = targetFillFor(current.outAdjust, h, d);
    fromDeviceMonitor.targetFill = targetFillFor(current.inAdjust, h, d);
    maximumDebt = (int)(maximumStallSeconds * current.sampleRate);
    for (auto* monitor : {&toDeviceMonitor, &fromDeviceMonitor})
    {
        monitor->tolerance = juce::jmin(3 * m, monitor->targetFill / 2);
        // A reader held up for as long as a stall may last finds its ring that much fuller; beyond
        // that, or beyond what the ring holds (with room for a block of each side), it restarts.
        monitor->upperLimit = juce::jmax(8 * monitor->targetFill, monitor->targetFill + maximumDebt);
        // Where the ring holds its target and a block pair of each side at most (blocks of 8192
        // with the pedal's block "Same As Host"), the limit it can hold is no limit at all.
        const auto holds = ringCapacity - 2 * (h + d) - 64;
        if (holds > monitor->targetFill + h + d)
            monitor->upperLimit = juce::jmin(monitor->upperLimit, holds);
        monitor->filteredFill = (float)monitor->targetFill;
    }

    if (current.sampleRate > 0.0)
    {
        hostTiming.setInterval((double)h / current.sampleRate, clock.ticksPerSecond());
        deviceTiming.setInterval((double)d / current.sampleRate, clock.ticksPerSecond());
        samplesPerTick = current.sampleRate / (double)clock.ticksPerSecond();
        ticksPerSample = 1.0 / samplesPerTick;
        hostTiming.setTicksPerSecond(clock.ticksPerSecond());
        deviceTiming.setTicksPerSecond(clock.ticksPerSecond());
        hostTiming.setSettlingSamples((juce::int64)(0.2 * current.sampleRate));
        deviceTiming.setSettlingSamples((juce::int64)(0.2 * current.sampleRate));
        speedControlLaw.setSampleRate(current.sampleRate, m);
        speedControlLaw.setLoopSpeed(driftLoopSpeed());
        const auto loopTimeConstant =
            1.0 / (2.0 * juce::MathConstants<double>::pi * TimingMonitor::smoothingBandwidthHz);
        settlingSeconds =
            baseSettlingSeconds + loopTimeConstant * std::log(juce::jmax(1.0, (double)m / (double)baseSettlingBlock));
        settledSamples = (juce::int64)(settlingSeconds * current.sampleRate);
        for (auto* timing : {&hostTiming, &deviceTiming})
            timing->setSettledSamples(settledSamples);
    }
}

void AudioIODeviceSource::updateAudioParameters(bool restart)
{
    if (requested.sampleRate <= 0.0 || requested.hostBlockSize <= 0)
        return;

    stopStreaming();
    resetStreaming();

    const auto requestedDevice = requested.blockSize != 0 ? requested.blockSize : requested.hostBlockSize;
    if ((requested.sampleRate != current.sampleRate || requestedDevice != getDeviceBlockSize()) && link != nullptr &&
        link->isAudioDeviceOpen())
        link->closeAudioDevice();

    current = requested;
    computeDerivedValues();

    const int h = current.hostBlockSize;
    const int d = getDeviceBlockSize();
    const int m = juce::jmax(h, d);
    if (link != nullptr)
    {
        const auto milliseconds = (int)(1000.0 / current.sampleRate * 2.0 * (double)(m + h + d));
        const auto bytes = SysexProtocol::encodeStreamLatency(milliseconds);
        link->sendStreamLatencyReport(bytes[0], bytes[1]);
    }

    fromDevice.setRampLength(current.sampleRate);
    toDevice.setRampLength(current.sampleRate);
    const auto kernel = current.resampleQuality == 0 ? ResamplingCircularAudioBuffer::Kernel::standard
                                                     : ResamplingCircularAudioBuffer::Kernel::highQuality;
    fromDevice.setKernel(kernel);
    toDevice.setKernel(kernel);

    if (restart && link != nullptr && link->audioDeviceExists() && !link->isAudioDeviceOpen())
        link->openAndStartAudioDevice((int)current.sampleRate, d);

    if (link != nullptr && link->isAudioDeviceOpen())
        activate();
}

//==============================================================================
void AudioIODeviceSource::fail(int errorState) noexcept
{
    int expected = streaming;
    state.compare_exchange_strong(expected, errorState);
}

void AudioIODeviceSource::checkFillRange(const RingMonitor& monitor, const ResamplingCircularAudioBuffer& ring,
                                         const RideThrough& ride, int errorState) noexcept
{
    // A ring that runs short is ridden through (readRidingThrough); one that holds more than its
    // limit has a reader that fell too far behind.
    if (ride.level(ring.getNumReady()) >= monitor.upperLimit)
        fail(errorState);
}

bool AudioIODeviceSource::readRidingThrough(ResamplingCircularAudioBuffer& ring, RideThrough& ride, float* const* dest,
                                            int numChannels, int numSamples, int startSample) noexcept
{
    auto owed = ride.debt.load(std::memory_order_acquire);
    auto ready = ring.getNumReady();
    if (owed > 0 && ready > 0)
    {
        // The late writer has caught up (or is catching up): what was played as silence meanwhile
        // is dropped, so the reader is back where the latency says.
        const auto drop = juce::jmin(owed, ready);
        ring.setReadPosition((ring.getReadPosition() + drop) % ring.getCapacity());
        ride.debt.fetch_sub(drop, std::memory_order_acq_rel);
        ready -= drop;
        owed -= drop;
    }

    int done = 0;
    if (owed < 0)
    {
        // Silence asked for by a rebalance: played before the ring's content, consuming nothing.
        done = juce::jmin(-owed, numSamples);
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::clear(dest[ch] + startSample, done);
        ride.debt.fetch_add(ride.inputFor(done, ring.getCurrentRatio()), std::memory_order_acq_rel);
        ride.lostSamples.store(ride.lostSamples.load(std::memory_order_relaxed) + done, std::memory_order_relaxed);
    }

    const auto wanted = numSamples - done;
    if (wanted <= 0 || ring.readBuffer(dest, numChannels, wanted, startSample + done, true))
    {
        ride.wasShort = false;
        return true;
    }

    // Short: what there is, then silence for what is missing, which the reader now owes. The
    // resampler needs its ratio's worth of input per output and a few samples of margin.
    const auto ratio = juce::jmax(ring.getTargetRatio(), ring.getCurrentRatio()) + 1.0e-3;
    auto got = juce::jlimit(0, wanted - 1, (int)std::floor((double)(ready - 6) / ratio));
    if (got > 0 && !ring.readBuffer(dest, numChannels, got, startSample + done, true))
        got = 0;
    const auto missing = wanted - got;
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::clear(dest[ch] + startSample + done + got, missing);
    const auto missingInput = ride.inputFor(missing, ring.getCurrentRatio());
    const auto debt = ride.debt.fetch_add(missingInput, std::memory_order_acq_rel) + missingInput;
    ride.lostSamples.store(ride.lostSamples.load(std::memory_order_relaxed) + missing, std::memory_order_relaxed);
    if (!ride.wasShort)
        ride.dropouts.store(ride.dropouts.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    ride.wasShort = true;
    return debt <= maximumDebt;
}

void AudioIODeviceSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    const CallbackScope inside(hostInside);
    const juce::ScopedNoDenormals noDenormals;

    auto* buffer = info.buffer;
    const auto numChannels = buffer->getNumChannels();
    const auto numSamples = info.numSamples;

    int expected = primed;
    if (state.load() == primed)
    {
        const auto now = clock.now();
        auto phase = (double)devicePhase(now);
        if (holdsRingsBalanced())
        {
            // With the rings' headroom as small as "Minimal" keeps it, the phase is taken between
            // the two sides' steady moments rather than at this callback's: the jitter of this
            // callback and of the pedal's last one would otherwise misplace the share of each
            // ring by up to 0.2 (H + D) at 20 %, nearly all of its headroom. So the host waits,
            // silent, until both delay-locked loops have settled.
            // A host that never settles (one rendering faster than real time, whose callbacks
            // come in bursts) waits twice as long and is primed as the other classes are.
            hostTiming.check(now);
            hostClock.add(now, numSamples);
            hostTiming.smoothTime(now, numSamples, ticksPerSample);
            const auto settled = hostTiming.isSettled() && deviceTiming.isSettled();
            primingWaitSamples += numSamples;
            // Settled, it also waits (up to a second and a half) for the drift the callbacks show,
            // where they will show it within that time: so the stream starts at the pedal's pace,
            // and its drift does not eat the headroom while the fills learn it.
            const auto waitForDrift =
                settled && primingWaitSamples < (juce::int64)(maximumDriftWaitSeconds * current.sampleRate) &&
                !callbackDriftWaitIsOver(maximumDriftWaitSeconds);
            if ((!settled && primingWaitSamples < 2 * settledSamples) || waitForDrift)
            {
                info.clearActiveBufferRegion();
                return;
            }
            // Where the host stands against the pedal is its callback's own steady moment: with
            // host blocks that vary, the moment of its block's start lies up to most of a block
            // before it, and the share of each ring was off by as much.
            if (settled)
                phase = nominalDevicePhase(hostTiming.steadyTime());
            primedAtSteadyMoments.store(settled, std::memory_order_relaxed); // published by the state
        }
        // Priming: the rings hold their two targets between them. Where the host stands in the
        // pedal's period decides how their headroom is shared: primed right after a device
        // callback, the ring from the pedal would have a device block less to spare until the
        // next one and the ring to the pedal a device block more; right before one, the other
        // way round. So part of one ring's content goes into the other, and each keeps half of a
        // host and a device block beyond its adjust, whatever the phase. Their sum, and with it
        // the wet delay and the reported latency, is unchanged. The positions move before the
        // state says streaming, so the device never reads toDevice half-primed. Neither ring is
        // primed below empty: a host whose blocks vary can have its steady moment most of a block
        // after the pedal's last callback, and a shift beyond a ring's target wrapped its read
        // position round the ring, which then read as full and overflowed at once (a re-prime).
        const auto shift = juce::jlimit(-fromDeviceMonitor.targetFill, toDeviceMonitor.targetFill,
                                        primingBalance() - (int)std::lround(phase));
        const auto written = fromDevice.getWritePosition();
        fromDevice.setReadPosition(written - (fromDeviceMonitor.targetFill + shift));
        toDevice.setWritePosition(toDevice.getReadPosition() + (toDeviceMonitor.targetFill - shift));
        primedFromDeviceWrite.store(written, std::memory_order_relaxed); // published by the state
        state.compare_exchange_strong(expected, streaming);
        info.clearActiveBufferRegion();
        return;
    }

    if (state.load() != streaming)
    {
        info.clearActiveBufferRegion();
        return;
    }

    const auto now = clock.now();
    hostTiming.check(now);
    hostClock.add(now, numSamples);
    const auto moment = hostTiming.smoothTime(now, numSamples, ticksPerSample);
    const auto mode = getPedalMode();

    if (mode != 0)
    {
        toDeviceMonitor.beginWrite();
        const auto written =
            toDevice.writeBuffer(buffer->getArrayOfReadPointers(), numChannels, numSamples, info.startSample, true);
        toDeviceMonitor.endWrite(moment, numSamples);
        if (!written)
            fail(toDeviceOutOfRange); // the pedal fell further behind than the ring holds
    }

    if (mode != 1)
    {
        fromDeviceMonitor.measure(moment, samplesPerTick,
                                  [this] { return fromDeviceRide.level(fromDevice.getNumReady()); });
        if (readRidingThrough(fromDevice, fromDeviceRide, buffer->getArrayOfWritePointers(), numChannels, numSamples,
                              info.startSample))
        {
            // The excess of the block just read holds for its middle: the moment the pedal path
            // refers to (it counts the host's block as taken half a block early).
            fromDeviceMonitor.publishExcess(fromDevice.getReadExcess() + fromDeviceRide.excess,
                                            moment + 0.5 * numSamples * ticksPerSample);
            checkFillRange(fromDeviceMonitor, fromDevice, fromDeviceRide, fromDeviceOutOfRange);
        }
        else
        {
            fail(fromDeviceUnderrun);
        }
    }
}

void AudioIODeviceSource::catchUpWithPriming(int mode, int numSamples) noexcept
{
    // Only the first streaming callback finds something to take: the others only look.
    if (primedFromDeviceWrite.load(std::memory_order_relaxed) < 0)
        return;
    const auto primedAt = primedFromDeviceWrite.exchange(-1, std::memory_order_relaxed);
    if (primedAt < 0 || mode == 0)
        return;

    // The host may prime while a device callback is under way: one that had seen the stream
    // primed writes its block into the ring from the pedal after the host placed the positions,
    // and reads nothing from the ring to the pedal. The path would stay that much longer than the
    // latency says. What it missed is read past now, as if it had read it: the content priming
    // left ahead of the host's first block.
    const auto missed =
        (fromDevice.getWritePosition() - primedAt + fromDevice.getCapacity()) % fromDevice.getCapacity();
    // This callback's own read still finds its block (and the resampler's few more).
    const auto skip = juce::jmin(missed, toDevice.getNumReady() - numSamples - 8);
    if (skip > 0)
        toDevice.setReadPosition(toDevice.getReadPosition() + skip);
}

int AudioIODeviceSource::devicePhase(juce::int64 now) const noexcept
{
    const auto lastDeviceCallback = fromDeviceMonitor.lastWriteTicks.load(std::memory_order_relaxed);
    if (lastDeviceCallback == StreamClock::noTimeTicks)
        return 0;
    const auto elapsed = ((double)now - lastDeviceCallback) * samplesPerTick;
    return (int)juce::jlimit(0.0, (double)getDeviceBlockSize(), elapsed);
}

double AudioIODeviceSource::nominalDevicePhase(double hostMoment) const noexcept
{
    const auto lastDeviceCallback = fromDeviceMonitor.lastWriteTicks.load(std::memory_order_relaxed);
    if (lastDeviceCallback == StreamClock::noTimeTicks)
        return 0.0;
    // The pedal's last callback may lie after the host's steady moment: this host callback came
    // late (by up to a fifth of its block at 20 % jitter, while the pedal went on calling). Beyond
    // a block of each side it is no phase but a clock that jumped.
    const auto d = (double)getDeviceBlockSize();
    const auto h = (double)current.hostBlockSize;
    return juce::jlimit(-(h + d), h + 2.0 * d, (hostMoment - lastDeviceCallback) * samplesPerTick);
}

bool AudioIODeviceSource::isHostBlockDue(int numSamples) noexcept
{
    // Inside the stream like a host callback, so that a stop waits until this has read the
    // parameters, and nothing is read once it has begun.
    const CallbackScope inside(hostInside);
    if (state.load() != streaming)
        return false;

    // The rings' content counted at the pedal's steady pace: the device moves a whole block at
    // once, of which only the part its clock has reached since counts. In real time the host's
    // callback comes when that has moved a host block beyond where priming put it.
    const auto phase = devicePhase(clock.now());
    if (getPedalMode() == 1)
        return getRingLevel(true) - phase <= toDeviceMonitor.targetFill - primingBalance() - numSamples;
    return getRingLevel(false) + phase >= fromDeviceMonitor.targetFill + primingBalance() + numSamples;
}

void AudioIODeviceSource::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                           float* const* outputs, int numOutputs, int numSamples,
                                                           const juce::AudioIODeviceCallbackContext&)
{
    const CallbackScope inside(deviceInside);
    const juce::ScopedNoDenormals noDenormals;

    // The outputs arrive silent (the driver clears them before it calls the streams) and a stream
    // writes them only when it feeds the pedal: with an IN and an OUT instance on one pedal, the
    // IN stream must not wipe what the OUT stream wrote.
    const auto s = state.load();
    if (s != stopped)
    {
        const auto now = clock.now();
        deviceTiming.check(now);
        deviceClock.add(now, numSamples);
        // The pedal's pace for its delay-locked loop: the drift learnt so far, or with "Minimal"'s
        // headroom, in the first seconds, where its callbacks show it within 5 ppm, their own
        // pace. A loop of the first order lags a pace it is told wrongly by error / (2 pi
        // bandwidth): 500 ppm not yet learnt put the pedal's moments 0.16 ms late, 15 samples of
        // the fill readings at 96 kHz, which "Minimal" took for a drift and could not hold. (The
        // other classes measure where priming put the rings while the loop still moves: there the
        // change of pace in the first second costs more than the lag.)
        const auto learntPace = ticksPerSample / (1.0 + learntDrift.load(std::memory_order_relaxed));
        const auto deviceTicksPerSample =
            holdsRingsBalanced() ? deviceClock.paceOr(maximumOwnPaceError, learntPace) : learntPace;
        const auto moment = deviceTiming.smoothTime(now, numSamples, deviceTicksPerSample);
        const auto mode = getPedalMode();
        if (s == streaming)
            catchUpWithPriming(mode, numSamples);

        fromDeviceMonitor.beginWrite();
        const auto written = mode == 1 || detector.isBusy()
                                 ? fromDevice.writeBuffer(nullptr, 0, numSamples, 0, s == streaming)
                                 : fromDevice.writeBuffer(inputs, numInputs, numSamples, 0, s == streaming);
        fromDeviceMonitor.endWrite(moment, numSamples);
        // The host fell further behind than the ring holds. An OUT instance reads nothing from
        // it: its ring fills up and stays full, which harms nobody.
        if (!written && mode != 1)
            fail(fromDeviceOutOfRange);

        if (mode != 0 && s == streaming)
        {
            toDeviceMonitor.measure(moment, samplesPerTick,
                                    [this] { return toDeviceRide.level(toDevice.getNumReady()); });
            if (readRidingThrough(toDevice, toDeviceRide, outputs, numOutputs, numSamples, 0))
            {
                // The pedal plays what it has just read after this callback: its excess holds
                // for the end of the block.
                toDeviceMonitor.publishExcess(toDevice.getReadExcess() + toDeviceRide.excess,
                                              moment + numSamples * deviceTicksPerSample);
                checkFillRange(toDeviceMonitor, toDevice, toDeviceRide, toDeviceOutOfRange);
            }
            else
            {
                fail(toDeviceUnderrun);
            }
        }

        int expected = armed;
        state.compare_exchange_strong(expected, primed);
    }

    detector.process(inputs, numInputs, outputs, numOutputs, numSamples);
}

//==============================================================================
namespace
{
enum class Phase
{
    settling,  // the delay-locked loops settle: readings are dropped
    measuring, // where priming put the rings is measured
    running
};

/** The readings since the last tick. In `settling` they are dropped, in `measuring` they make up
    the primed fill, and when running the result is their mean minus the primed fill. False when
    the ring took no reading (it carries no audio, or the tick came first) or is not running. */
bool takeDeviation(RingMonitor& monitor, Phase phase, double& deviation, double& meanReading) noexcept
{
    double sum = 0.0;
    juce::int64 count = 0;
    meanReading = std::numeric_limits<double>::quiet_NaN();
    if (!monitor.collect(sum, count) || count <= monitor.collectedCount)
        return false;
    const auto newSum = sum - monitor.collectedSum;
    const auto newCount = count - monitor.collectedCount;
    monitor.collectedSum = sum;
    monitor.collectedCount = count;
    meanReading = newSum / (double)newCount;

    if (phase == Phase::settling)
        return false;
    if (phase == Phase::measuring)
    {
        monitor.primedSum += newSum;
        monitor.primedCount += newCount;
        return false;
    }
    if (!monitor.primedFillKnown)
    {
        monitor.primedFill =
            monitor.primedCount > 0 ? monitor.primedSum / (double)monitor.primedCount : newSum / (double)newCount;
        monitor.primedFillKnown = true;
    }
    deviation = newSum / (double)newCount - monitor.primedFill;
    return true;
}
} // namespace

bool AudioIODeviceSource::callbackDrift(double& drift, double& error) const noexcept
{
    ClockFit::Pace host, device;
    if (!hostClock.pace(host) || !deviceClock.pace(device))
        return false;
    drift = host.ticksPerSample / device.ticksPerSample - 1.0;
    error = std::hypot(host.relativeError, device.relativeError);
    return true;
}

bool AudioIODeviceSource::callbackDriftWaitIsOver(double seconds) const noexcept
{
    double drift = 0.0, error = 0.0;
    if (!callbackDrift(drift, error))
        return false;
    if (error <= maximumCallbackDriftError)
        return true; // known
    // The error of a line's slope falls as the 1.5th power of its length: where it cannot get
    // there in time (large or irregular blocks), waiting is no use.
    const auto sofar = (double)primingWaitSamples / current.sampleRate;
    return sofar >= seconds || error * std::pow(sofar / seconds, 1.5) > maximumCallbackDriftError;
}

bool AudioIODeviceSource::takeDriftFromCallbacks() noexcept
{
    if (!speedControlLaw.isStarting())
        return true; // the drift loop has begun: the fills know better from here on
    if (hostTiming.stalls.load(std::memory_order_relaxed) + deviceTiming.stalls.load(std::memory_order_relaxed) !=
        stallsAtStart)
        return true; // a side held up puts a step into its line
    double drift = 0.0, error = 0.0;
    if (!callbackDrift(drift, error) || error > maximumCallbackDriftError)
        return false; // not yet: large or irregular blocks may never get there
    if (std::abs(drift) > SpeedControl::maximumDrift)
        return true; // no pair of real-time clocks (a host rendering faster): the rings will tell
    // A drift learnt by an earlier stream stays where the callbacks agree with it.
    if (std::abs(drift - speedControlLaw.getDriftEstimate()) > 3.0 * error)
    {
        speedControlLaw.startAt(drift);
        learntDrift.store(drift, std::memory_order_relaxed);
    }
    return true;
}

void AudioIODeviceSource::runSpeedControl()
{
    const auto now = clock.now();
    const auto previous = std::exchange(lastSpeedTick, now);
    if (state.load() != streaming || previous == StreamClock::noTime)
        return; // the first tick of a stream only starts the clock

    SpeedControl::Measurement m;
    m.elapsedSeconds = (double)(now - previous) / (double)clock.ticksPerSecond();
    secondsStreaming += m.elapsedSeconds;

    // A side that was held up makes the fill readings wrong until it has caught up and its
    // delay-locked loop has locked on again: the control holds meanwhile. Held before it ran, the
    // stream measures where priming put the rings afresh once the hold is over.
    const auto stallsNow =
        hostTiming.stalls.load(std::memory_order_relaxed) + deviceTiming.stalls.load(std::memory_order_relaxed);
    if (std::exchange(stallsSeen, stallsNow) != stallsNow)
        holdUntilSeconds = secondsStreaming + stallHoldSeconds;
    const bool holding = secondsStreaming < holdUntilSeconds;
    const bool wasHeld = !holding && holdUntilSeconds > 0.0 && secondsStreaming - m.elapsedSeconds < holdUntilSeconds;
    auto phaseSeconds = secondsStreaming - phaseStartSeconds;
    auto phase = phaseSeconds < settlingSeconds                      ? Phase::settling
                 : phaseSeconds < settlingSeconds + measuringSeconds ? Phase::measuring
                                                                     : Phase::running;
    if (holding && phase != Phase::running)
    {
        phaseStartSeconds = holdUntilSeconds;
        for (auto* monitor : {&toDeviceMonitor, &fromDeviceMonitor})
            monitor->primedSum = 0.0, monitor->primedCount = 0;
        phase = Phase::settling;
    }
    if (holdsRingsBalanced() && primedAtSteadyMoments.load(std::memory_order_relaxed))
    {
        // Primed once both delay-locked loops had settled, at the moments they give: nothing to
        // wait for, and nothing to measure. (Primed without them, by a host that never settled,
        // the stream measures where priming put the rings, as the other classes do.)
        balancePrimedFills();
        phase = Phase::running;
    }
    if (!driftTakenFromCallbacks && !holding)
        driftTakenFromCallbacks = takeDriftFromCallbacks();
    double toReading = 0.0, fromReading = 0.0; // this tick's mean readings; NaN where none came
    m.toDeviceActive = takeDeviation(toDeviceMonitor, phase, m.toDeviceDeviation, toReading);
    m.fromDeviceActive = takeDeviation(fromDeviceMonitor, phase, m.fromDeviceDeviation, fromReading);
    // Where a hold ends, and also where a reader has owed more than a block pair for several ticks
    // in a row (a shortfall within a block pair is the drift loop's to take out): a
    // host that skips cycles (JACK dropping them on a loaded machine) leaves the ring to the
    // pedal short by a block each time with no stall to hold for, and its reader, owing more
    // than a block, pays the debt off with every fresh block and comes up short again, silent
    // for as long as nothing moves the content back (the drift loop, at its few hundred ppm,
    // hardly does).
    const auto blockPair = current.hostBlockSize + getDeviceBlockSize();
    const bool owing = toDeviceRide.debt.load(std::memory_order_relaxed) > blockPair ||
                       fromDeviceRide.debt.load(std::memory_order_relaxed) > blockPair;
    owingTicks = owing ? owingTicks + 1 : 0;
    const bool caught = owingTicks >= owingTicksForRebalance;
    const bool shifted =
        !holding && (wasHeld || caught) &&
        ((m.toDeviceActive && m.fromDeviceActive && rebalance(m.toDeviceDeviation, m.fromDeviceDeviation)) ||
         (caught && rebalanceAgainstPriming(toReading, fromReading)));
    if (holding || shifted)
        m.toDeviceActive = m.fromDeviceActive = false;
    // A reader that runs ahead of ratio 1 shortens the delay through its ring by as much. What the
    // host hears now left toDevice a pedal path ago (the loop and the fromDevice ring), so it took
    // the toDevice excess of that moment, not today's.
    // A rebalance moved the readers' positions by as much as it shifted (RideThrough).
    // Each reader published its excess at its last callback, up to a block ago (21 ms at 2048
    // samples and 96 kHz, in which 500 ppm moves it by a sample): it is carried forward to this
    // tick at the reader's ratio, over at most two of its blocks (a reader held up beyond that
    // has not read since). Taken as it stood, it put up to a sample of noise into the delay
    // error at large blocks, and the delay loop turned it into the wet delay's.
    const auto excessNow = [&](const RingMonitor& monitor, double ratio, int block)
    {
        double excess = 0.0, ticks = 0.0;
        if (!monitor.collectExcess(excess, ticks))
            return monitor.readExcess.load(std::memory_order_relaxed);
        const auto span = 2.0 * block * ticksPerSample;
        return excess + (ratio - 1.0) * std::clamp((double)now - ticks, -span, span) * samplesPerTick;
    };
    const auto toExcess =
        excessNow(toDeviceMonitor, speedControlLaw.getToDeviceRatio(), getDeviceBlockSize()) + rebalancedExcess;
    const auto fromExcess =
        excessNow(fromDeviceMonitor, speedControlLaw.getFromDeviceRatio(), current.hostBlockSize) - rebalancedExcess;
    const auto seconds = secondsStreaming;
    toExcessHistory.push(seconds, toExcess);
    const auto fromFill =
        fromDeviceMonitor.primedFillKnown ? fromDeviceMonitor.primedFill : (double)fromDeviceMonitor.targetFill;
    // The host takes a whole block at its callback: on average half a block sooner than the
    // corrected fill (which counts the block as read out at the host's pace) says.
    const auto pedalPath =
        ((double)(current.extraLatency + detectorOffset) + fromFill - 0.5 * current.hostBlockSize) / current.sampleRate;
    delayError = -(toExcessHistory.at(seconds - pedalPath) + fromExcess);
    m.delayError = delayError;
    m.pedalPathSeconds = pedalPath;
    speedControlLaw.update(m);
    learntDrift.store(speedControlLaw.getDriftEstimate(), std::memory_order_relaxed);

    toDeviceMonitor.filteredFill = (float)(toDeviceMonitor.targetFill + speedControlLaw.getToDeviceFilteredDeviation());
    fromDeviceMonitor.filteredFill =
        (float)(fromDeviceMonitor.targetFill + speedControlLaw.getFromDeviceFilteredDeviation());
    toDeviceMonitor.correction = (float)(1.0 - speedControlLaw.getToDeviceRatio());
    fromDeviceMonitor.correction = (float)(1.0 - speedControlLaw.getFromDeviceRatio());

    if (state.load() == streaming)
    {
        toDevice.setTargetRatio(speedControlLaw.getToDeviceRatio());
        fromDevice.setTargetRatio(speedControlLaw.getFromDeviceRatio());
    }
}

double AudioIODeviceSource::driftLoopSpeed() const noexcept
{
    if (current.outAdjust != minimalAdjust && current.inAdjust != minimalAdjust)
        return 1.0;
    const auto largest = juce::jmax(current.hostBlockSize, getDeviceBlockSize());
    return juce::jlimit(1.0, 3.0, 3.0 * 512.0 / (double)juce::jmax(1, largest));
}

bool AudioIODeviceSource::holdsRingsBalanced() const noexcept
{
    const auto mode = getPedalMode();
    return (current.outAdjust == minimalAdjust || current.inAdjust == minimalAdjust) && mode != 0 && mode != 1;
}

void AudioIODeviceSource::balancePrimedFills() noexcept
{
    // Where the rings hold equal headroom is known: each ring's continuous content (its corrected
    // reading plus its writer's block) is half the two targets and a host and a device block. The
    // readings of the two rings then differ by D - H. Only that difference steers the drift loop
    // (their sum is the delay's, held by the read excess), so nothing needs measuring, and the
    // share priming gave each ring (off by up to the jitter of the priming callback and of the
    // pedal's last one, 0.2 (H + D) at 20 %: nearly all of Minimal's headroom) is taken out by
    // the drift loop in its first seconds, without moving the delay.
    // A host whose blocks vary needs more in one ring than its mean block says: paced by the
    // previous block (see TimingMonitor::getPacing), the ring from the pedal must hold the
    // largest block before each read; paced by its own, the ring to the pedal drains by the
    // largest block between two writes. The readings' difference at equal headroom is then
    // D - H + 2 pacing (H - mean host block), H the largest block the host may bring; with blocks
    // that never vary, D - H.
    equalHeadroomFills(toDeviceMonitor.primedFill, fromDeviceMonitor.primedFill);
    toDeviceMonitor.primedFillKnown = fromDeviceMonitor.primedFillKnown = true;
}

void AudioIODeviceSource::equalHeadroomFills(double& toFill, double& fromFill) const noexcept
{
    const auto meanHostBlock =
        hostTiming.getMeanSamples() > 0.0 ? hostTiming.getMeanSamples() : (double)current.hostBlockSize;
    const auto half = 0.5 * (double)(toDeviceMonitor.targetFill + fromDeviceMonitor.targetFill);
    const auto largest = (double)current.hostBlockSize;
    const auto split =
        0.5 * ((double)getDeviceBlockSize() - largest + 2.0 * hostTiming.getPacing() * (largest - meanHostBlock));
    toFill = half + split;
    fromFill = half - split;
}

bool AudioIODeviceSource::rebalance(double toDeviation, double fromDeviation) noexcept
{
    // A side that was held up and went on without catching up (its audio of the stall never
    // comes) leaves one ring short and the other long by as much: the pedal's side of the path
    // kept moving while the host's did not (or the other way round). The sum, the wet delay, is
    // right; the split is not, and one ring would keep running dry. Content moves back from the
    // long ring to the short one: the long one's reader drops it, the short one's plays as much
    // silence. A shortfall within a block pair is the drift loop's to take out.
    const auto shift = (int)std::lround((fromDeviation - toDeviation) / 2.0);
    if (std::abs(shift) <= current.hostBlockSize + getDeviceBlockSize())
        return false;
    toDeviceRide.debt.fetch_sub(shift, std::memory_order_acq_rel);
    fromDeviceRide.debt.fetch_add(shift, std::memory_order_acq_rel);
    rebalancedExcess -= shift;
    holdUntilSeconds = secondsStreaming + stallHoldSeconds;
    ++rebalances;
    return true;
}

bool AudioIODeviceSource::rebalanceAgainstPriming(double toReading, double fromReading) noexcept
{
    // A reader caught owing while the fills look as primed: they were measured with it already
    // owing (a host that dropped cycles in the stream's first moments), so the primed fills carry
    // the split. The fills at which both rings hold equal headroom (what priming aims at) tell it
    // instead, against this tick's mean readings. Without readings from both (a side in the middle
    // of a stall) nothing is judged. The primed fills are measured afresh once the hold is over.
    const auto mode = getPedalMode();
    if (mode == 0 || mode == 1 || std::isnan(toReading) || std::isnan(fromReading))
        return false; // one ring alone is the path: nothing to move content to
    double toAim = 0.0, fromAim = 0.0;
    equalHeadroomFills(toAim, fromAim);
    if (!rebalance(toReading - toAim, fromReading - fromAim))
        return false;
    if (!(holdsRingsBalanced() && primedAtSteadyMoments.load(std::memory_order_relaxed)))
    {
        phaseStartSeconds = holdUntilSeconds;
        for (auto* monitor : {&toDeviceMonitor, &fromDeviceMonitor})
        {
            monitor->primedSum = 0.0, monitor->primedCount = 0;
            monitor->primedFillKnown = false;
        }
    }
    return true;
}

void AudioIODeviceSource::timerCallback(int timerId)
{
    if (timerId == calibrationTimer)
    {
        const auto detectorState = detector.getState();
        if (detectorState != AudioLatencyDetector::done && detectorState != AudioLatencyDetector::timedOut)
            return;
        stopTimer(calibrationTimer);
        const auto measured = detectorState == AudioLatencyDetector::done;
        const auto r = detector.getResult();
        detector.clear();
        calibrationOutcome = measured ? CalibrationOutcome::measured : CalibrationOutcome::timedOut;
        // A measurement that heard nothing keeps the extra latency in force.
        if (auto callback = std::exchange(calibrationCallback, nullptr))
            callback(measured ? juce::jmax(r - detectorOffset, 0) : current.extraLatency);
        return;
    }

    const bool faulted = state.load() >= fromDeviceUnderrun;
    if (timerId == speedTimer && !faulted && speedControl.load())
        runSpeedControl();

    if ((timerId == speedTimer || timerId == recoveryTimer) && faulted)
    {
        const auto reason = state.load();
        stopStreaming();
        resetStreaming();
        ++recoveries;
        // One line per re-prime on the host's log (the message thread's): what the options dialog
        // counts as "Stream Restarts", countable from outside (scripts/soak.sh).
        juce::Logger::writeToLog("Vellicor: stream re-primed (" + juce::String(recoveries) +
                                 " so far): " + faultName(reason));
        state.store(armed);
    }
}

void AudioIODeviceSource::startLatencyCalibration(std::function<void(int)> callback)
{
    if (current.blockSize == 0 && current.hostBlockSize == 0)
        return;

    calibrationCallback = std::move(callback);
    calibrationOutcome = CalibrationOutcome::running;
    detector.start(getDeviceBlockSize());
    startTimer(calibrationTimer, calibrationPollMs);
}
