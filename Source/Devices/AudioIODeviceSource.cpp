#include "AudioIODeviceSource.h"
#include "SysexMessage.h"

#include <thread>

// State transitions and who makes them:
//   message thread: any -> 0 (stopStreaming), 0 -> 1 (activate, recovery)
//   device thread:  1 -> 2 (first callback of an armed stream), 3 -> 5 / 7 (faults)
//   host thread:    2 -> 3 (priming), 3 -> 4 / 6 (faults)
// The audio threads change the state only by compare-and-swap from the state they saw, so a
// stop made meanwhile by the message thread is never overwritten.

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
    hostTiming.reset();
    deviceTiming.reset();
}

void AudioIODeviceSource::computeDerivedValues()
{
    const int h = current.hostBlockSize;
    const int d = getDeviceBlockSize();
    const int m = juce::jmax(h, d);

    toDeviceMonitor.targetFill = (int)((float)current.outAdjust * (float)m + (float)h + (float)d);
    fromDeviceMonitor.targetFill = (int)((float)current.inAdjust * (float)m + (float)h + (float)d);
    for (auto* monitor : {&toDeviceMonitor, &fromDeviceMonitor})
    {
        monitor->tolerance = juce::jmin(3 * m, monitor->targetFill / 2);
        monitor->upperLimit = 8 * monitor->targetFill;
        monitor->filteredFill = (float)monitor->targetFill;
    }

    if (current.sampleRate > 0.0)
    {
        hostTiming.setInterval((double)h / current.sampleRate, clock.ticksPerSecond());
        deviceTiming.setInterval((double)d / current.sampleRate, clock.ticksPerSecond());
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

    fromDeviceRatio = (float)d / (float)h;
    toDeviceRatio = (float)h / (float)d;
    for (auto* counter : {&hostReads, &deviceWrites, &deviceReads, &hostWrites})
        counter->store(0);

    fromDevice.setRampLength(current.sampleRate);
    toDevice.setRampLength(current.sampleRate);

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

void AudioIODeviceSource::runFillCheck(RingMonitor& monitor, ResamplingCircularAudioBuffer& ring,
                                       std::atomic<int>& readerCount, std::atomic<int>& writerCount,
                                       float expectedRatio, int errorState) noexcept
{
    const auto ready = ring.getNumReady();
    const auto reader = readerCount.load(std::memory_order_relaxed);
    const auto writer = writerCount.load(std::memory_order_relaxed);

    if (reader > 64 || writer > 64)
    {
        readerCount.store(0, std::memory_order_relaxed);
        writerCount.store(0, std::memory_order_relaxed);
        return;
    }

    // Only when as much audio has entered as has left does the fill say anything: in between it
    // follows the sawtooth of unequal block sizes.
    if (writer == 0 || (float)reader / (float)writer != expectedRatio)
        return;

    readerCount.store(0, std::memory_order_relaxed);
    writerCount.store(0, std::memory_order_relaxed);

    if (!hostTiming.irregular.load(std::memory_order_relaxed) &&
        !deviceTiming.irregular.load(std::memory_order_relaxed))
    {
        const auto count = monitor.steadyCount.load(std::memory_order_relaxed) + 1;
        const auto sum = monitor.steadySum.load(std::memory_order_relaxed) + ready;
        monitor.steadyCount.store(count, std::memory_order_relaxed);
        monitor.steadySum.store(sum, std::memory_order_relaxed);
        monitor.steadyAverage.store((float)(sum / count), std::memory_order_relaxed);
    }

    if (ready <= 0 || ready >= monitor.upperLimit)
        fail(errorState);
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
        // Priming: both rings start exactly at their targets. The positions move before the
        // state says streaming, so the device never reads toDevice half-primed.
        fromDevice.setReadPosition(fromDevice.getWritePosition() - fromDeviceMonitor.targetFill);
        toDevice.setWritePosition(toDevice.getReadPosition() + toDeviceMonitor.targetFill);
        state.compare_exchange_strong(expected, streaming);
        info.clearActiveBufferRegion();
        return;
    }

    if (state.load() != streaming)
    {
        info.clearActiveBufferRegion();
        return;
    }

    hostTiming.check(clock.now());
    const auto mode = getPedalMode();

    if (mode != 0)
    {
        toDevice.writeBuffer(buffer->getArrayOfReadPointers(), numChannels, numSamples, info.startSample, true);
        hostWrites.fetch_add(1, std::memory_order_relaxed);
    }

    if (mode != 1)
    {
        if (fromDevice.readBuffer(buffer->getArrayOfWritePointers(), numChannels, numSamples, info.startSample, true))
            hostReads.fetch_add(1, std::memory_order_relaxed);
        else
            fail(fromDeviceUnderrun);
    }

    runFillCheck(fromDeviceMonitor, fromDevice, hostReads, deviceWrites, fromDeviceRatio, fromDeviceOutOfRange);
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
        deviceTiming.check(clock.now());
        const auto mode = getPedalMode();

        if (mode == 1 || detector.isBusy())
        {
            fromDevice.writeBuffer(nullptr, 0, numSamples, 0, s == streaming);
        }
        else
        {
            fromDevice.writeBuffer(inputs, numInputs, numSamples, 0, s == streaming);
            deviceWrites.fetch_add(1, std::memory_order_relaxed);
        }

        if (mode != 0 && s == streaming)
        {
            if (toDevice.readBuffer(outputs, numOutputs, numSamples, 0, true))
                deviceReads.fetch_add(1, std::memory_order_relaxed);
            else
                fail(toDeviceUnderrun);
        }

        int expected = armed;
        state.compare_exchange_strong(expected, primed);
        if (state.load() == streaming)
            runFillCheck(toDeviceMonitor, toDevice, deviceReads, hostWrites, toDeviceRatio, toDeviceOutOfRange);
    }

    detector.process(inputs, numInputs, outputs, numOutputs, numSamples);
}

//==============================================================================
void AudioIODeviceSource::runSpeedControl(RingMonitor& monitor, ResamplingCircularAudioBuffer& ring)
{
    const auto average = (int)monitor.steadyAverage.load(std::memory_order_relaxed);
    if (average > 0)
    {
        monitor.filteredFill = (float)average * monitor.smoothing + monitor.filteredFill * (1.0f - monitor.smoothing);
        const auto error =
            juce::jlimit(-1.0f, 1.0f, ((float)monitor.targetFill - monitor.filteredFill) / (float)monitor.tolerance);
        monitor.correction = error * maximumCorrection;
    }

    if (state.load() <= streaming)
        ring.setTargetRatio(1.0 - (double)monitor.correction);
}

void AudioIODeviceSource::timerCallback(int timerId)
{
    if (timerId == calibrationTimer)
    {
        if (detector.getState() != AudioLatencyDetector::done)
            return;
        stopTimer(calibrationTimer);
        const auto r = detector.getResult();
        detector.clear();
        if (auto callback = std::exchange(calibrationCallback, nullptr))
            callback(juce::jmax(r - detectorOffset, 0));
        return;
    }

    const bool faulted = state.load() >= fromDeviceUnderrun;
    if (timerId == speedTimer || faulted)
    {
        if (speedControl.load())
        {
            runSpeedControl(toDeviceMonitor, toDevice);
            runSpeedControl(fromDeviceMonitor, fromDevice);
        }
    }

    if ((timerId == speedTimer || timerId == recoveryTimer) && faulted)
    {
        stopStreaming();
        resetStreaming();
        ++recoveries;
        state.store(armed);
    }
}

void AudioIODeviceSource::startLatencyCalibration(std::function<void(int)> callback)
{
    if (current.blockSize == 0 && current.hostBlockSize == 0)
        return;

    calibrationCallback = std::move(callback);
    detector.start(getDeviceBlockSize());
    startTimer(calibrationTimer, calibrationPollMs);
}
