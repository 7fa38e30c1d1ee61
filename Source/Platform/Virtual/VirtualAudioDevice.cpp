/*
 * Simulates a pedal's two-channel audio interface whose own thread plays the part of the hardware
 * clock. Each block mixes delayed output back into the input, passes it through the pedal, calls
 * the host's callback and stores the new output for later blocks. Stored output travels by one of
 * two rings: a digital loopback while a latency measurement runs, or the converter path otherwise.
 * The device type lists the pedals found by its last scan and creates devices from that list. A
 * device must be opened before it is started, and the buffers belong to its thread until stop()
 * has ended it.
 */
#include "VirtualAudioDevice.h"

#include <chrono>
#include <thread>

namespace
{
std::atomic<VirtualAudioIODevice::CallbackObserver*> callbackObserver{nullptr};

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

void VirtualAudioIODevice::setCallbackObserver(CallbackObserver* observer) noexcept
{
    // Takes effect from the next block: the audio thread loads the pointer once per block, so both
    // notifications of a block go to the same observer. The observer must outlive a block that has
    // already loaded it.
    callbackObserver.store(observer);
}

// The generation is read through the member because pedalToUse has been moved from by then, so
// pedal must stay declared before generationCreated.
VirtualAudioIODevice::VirtualAudioIODevice(std::shared_ptr<VirtualPedal> pedalToUse, const juce::String& deviceName)
    // The thread's name fits Linux's 15 characters ("KVO-0001 audio"), so that top and the soak
    // can tell it from the host's threads.
    : juce::AudioIODevice(deviceName, "Virtual pedal"), juce::Thread(deviceName + " audio"),
      pedal(std::move(pedalToUse)), generationCreated(pedal->getGeneration())
{
}

VirtualAudioIODevice::~VirtualAudioIODevice()
{
    // The thread uses this object's members, so it has to end before they are destroyed.
    stop();
    close();
}

juce::Array<int> VirtualAudioIODevice::getAvailableBufferSizes()
{
    return {8, 16, 32, 64, 96, 128, 192, 256, 512, 1024, 2048, 4096};
}

juce::String VirtualAudioIODevice::open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                        double newSampleRate, int bufferSizeSamples)
{
    // The thread must be gone before the buffers it works on are resized.
    stop();
    lastError.clear();
    // A device object is tied to the generation it was created in. Once that changes it stays
    // refused, even with the endpoint present again, and a new object is needed.
    if (pedal->getGeneration() != generationCreated || !pedal->isPresent(VirtualPedal::audioEndpoint))
    {
        opened = false;
        return lastError = "The device is not connected";
    }

    activeInputs = inputChannels;
    activeOutputs = outputChannels;
    // Drops every channel above the first two. With bits 0 to 3 set, the highest bit is 3, so two
    // bits from bit 2 on are cleared; with none set the count is clamped to 0.
    activeInputs.setRange(2, juce::jmax(0, activeInputs.getHighestBit() - 1), false);
    activeOutputs.setRange(2, juce::jmax(0, activeOutputs.getHighestBit() - 1), false);
    numInputs = activeInputs.countNumberOfSetBits();
    numOutputs = activeOutputs.countNumberOfSetBits();

    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    bufferSize = bufferSizeSamples > 0 ? juce::jmin(bufferSizeSamples, maximumBufferSize) : getDefaultBufferSize();
    // The pedal cannot return a sample before it has been given it.
    effectiveLatency = juce::jmax(pedal->getConfig().loopLatency, bufferSize);

    inputs.setSize(2, bufferSize);
    outputs.setSize(2, bufferSize);
    // Room for the delay plus one block keeps the stretch being read apart from the one being
    // written. Latency 300 and block 256 give 556 samples: at sample 556 reading starts at 256 and
    // writing at 0.
    loop.setSize(2, effectiveLatency + bufferSize);
    loop.clear();
    converters.setSize(2, musicLatency() + bufferSize);
    converters.clear();
    watchedWindow = 0;
    silentRun = 0;
    // Sample positions start at 0, so -1 means that nothing is looped back yet.
    loopbackUntil = -1;
    inputPointers.assign(2, nullptr);
    outputPointers.assign(2, nullptr);
    samplesDone = 0;
    opened = true;
    return {};
}

void VirtualAudioIODevice::close()
{
    stop();
    opened = false;
}

void VirtualAudioIODevice::start(juce::AudioIODeviceCallback* newCallback)
{
    if (!opened || newCallback == nullptr)
        return;
    stop();
    callback = newCallback;
    // Called before the thread exists, so the callback is prepared before its first block arrives.
    callback->audioDeviceAboutToStart(this);
    errorReported = false;
    // A real interface calls back on a real-time thread; so does this device where the system
    // permits one, else on a thread of the highest ordinary priority.
    juce::Thread::RealtimeOptions realtime;
    realtime.priority = 8;
    if (!startRealtimeThread(realtime))
        startThread(juce::Thread::Priority::highest);
}

void VirtualAudioIODevice::stop()
{
    // The thread uses the callback pointer without a lock, so it must have ended before the
    // pointer is cleared. The exchange lets repeated calls report the stop only once per start.
    if (isThreadRunning())
        stopThread(2000);
    if (auto* previous = std::exchange(callback, nullptr))
        previous->audioDeviceStopped();
}

bool VirtualAudioIODevice::waitUntil(double deadline)
{
    // Short sleeps, so that stop() is answered within a few milliseconds.
    for (;;)
    {
        if (threadShouldExit())
            return false;
        const double remaining = deadline - steadySeconds();
        if (remaining <= 0.0)
            return true;
        std::this_thread::sleep_for(std::chrono::duration<double>(juce::jmin(remaining, 0.005)));
    }
}

void VirtualAudioIODevice::run()
{
    const auto& config = pedal->getConfig();
    // A positive drift makes blocks come early: 48000 Hz with 100 ppm runs at 48004.8 Hz.
    const double clockRate = sampleRate * (1.0 + config.driftPpm * 1.0e-6);
    const double maxJitter = juce::jmax(0.0, config.jitterMs) * 0.001;
    juce::Random jitter(config.identity.hashCode64());
    const double started = steadySeconds();
    juce::int64 blocks = 0;

    while (!threadShouldExit())
    {
        // Counted from the start, not from the previous block, so jitter and late wake-ups never
        // add up. At 48000 Hz without drift, blocks of 480 are due at 10 ms, 20 ms and so on;
        // after a stall the overdue blocks follow without waiting.
        double due = started + (double)((blocks + 1) * bufferSize) / clockRate;
        if (maxJitter > 0.0)
            due += jitter.nextDouble() * maxJitter;
        if (const int stall = pedal->takeAudioStall(); stall > 0)
            due = juce::jmax(due, steadySeconds() + stall * 0.001);

        if (!waitUntil(due))
            return;

        // Checked after the wait, so that an unplugging during it is noticed before the callback
        // runs. The block count stands still here, so the due time soon lies in the past and only
        // the sleep below keeps the loop from spinning.
        if (pedal->getGeneration() != generationCreated || !pedal->isPresent(VirtualPedal::audioEndpoint))
        {
            if (!errorReported)
            {
                errorReported = true;
                callback->audioDeviceError("The device was unplugged");
            }
            // A vanished device keeps quiet; stop() ends the thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }

        processOneBlock();
        ++blocks;
    }
}

void VirtualAudioIODevice::processOneBlock()
{
    const int loopSize = loop.getNumSamples();
    const int converterSize = converters.getNumSamples();

    // What the pedal returns now: the outputs of effectiveLatency samples ago that it looped back
    // plus those of musicLatency samples ago that went through its converters, through its effect.
    for (int ch = 0; ch < 2; ++ch)
    {
        auto* in = inputs.getWritePointer(ch);
        const auto* ring = loop.getReadPointer(ch);
        const auto* analog = converters.getReadPointer(ch);
        // Adding the ring's size first keeps the position from going negative while fewer samples
        // than the latency have been played.
        auto readPos = (int)((samplesDone + loopSize - effectiveLatency) % loopSize);
        auto analogPos = (int)((samplesDone + converterSize - musicLatency()) % converterSize);
        for (int n = 0; n < bufferSize; ++n)
        {
            in[n] = ring[readPos] + analog[analogPos];
            if (++readPos == loopSize)
                readPos = 0;
            if (++analogPos == converterSize)
                analogPos = 0;
        }
        pedal->processAudio(ch, in, in, bufferSize);
    }

    // Active channels are packed to the front: with only channel 1 active, its pointer is entry 0.
    int k = 0;
    for (int ch = 0; ch < 2; ++ch)
        if (activeInputs[ch])
            inputPointers[(size_t)k++] = inputs.getReadPointer(ch);
    k = 0;
    // A callback that writes nothing must leave silence, and an inactive channel must not look
    // like sound to followMeasurement().
    outputs.clear();
    for (int ch = 0; ch < 2; ++ch)
        if (activeOutputs[ch])
            outputPointers[(size_t)k++] = outputs.getWritePointer(ch);

    const juce::AudioIODeviceCallbackContext context{};
    auto* observer = callbackObserver.load();
    if (observer != nullptr)
        observer->callbackStarting();
    callback->audioDeviceIOCallbackWithContext(inputPointers.data(), numInputs, outputPointers.data(), numOutputs,
                                               bufferSize, context);
    if (observer != nullptr)
        observer->callbackFinished();

    // Has to come before the routing below, so that a pulse found in this block is itself looped
    // back.
    followMeasurement();

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* out = outputs.getReadPointer(ch);
        auto* ring = loop.getWritePointer(ch);
        auto* analog = converters.getWritePointer(ch);
        auto writePos = (int)(samplesDone % loopSize);
        auto analogPos = (int)(samplesDone % converterSize);
        for (int n = 0; n < bufferSize; ++n)
        {
            const bool looped = samplesDone + n <= loopbackUntil;
            // Each sample goes into one ring and a zero into the other. The zero matters: it
            // overwrites an old sample that would otherwise be played again when the ring comes
            // round.
            ring[writePos] = looped ? out[n] : 0.0f;
            analog[analogPos] = looped ? 0.0f : out[n];
            if (++writePos == loopSize)
                writePos = 0;
            if (++analogPos == converterSize)
                analogPos = 0;
        }
    }
    samplesDone += bufferSize;
}

void VirtualAudioIODevice::followMeasurement()
{
    // The first and the last sounding sample of this block, on any channel.
    int first = -1, last = -1;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* out = outputs.getReadPointer(ch);
        for (int n = 0; n < bufferSize; ++n)
            if (out[n] != 0.0f)
            {
                first = first < 0 ? n : juce::jmin(first, n);
                last = juce::jmax(last, n);
            }
    }

    const int open = pedal->getOpenMeasurementWindow();
    // Window 0 means none is open. A different number restarts the countdown, which runs in
    // samples and drops by one block at a time.
    if (open != watchedWindow)
    {
        watchedWindow = open;
        windowSamplesLeft = (juce::int64)(VirtualPedal::measurementWindowSeconds * sampleRate);
    }

    // The silence may span blocks: 900 silent samples before this block and a first sound at index
    // 100 make 1000. Sound during a running loopback is not judged. Pulse or music, the window is
    // closed, so each one is decided once.
    if (watchedWindow != 0 && loopbackUntil < samplesDone && first >= 0 && silentRun + first >= measuringSilence)
    {
        // The first sound after a measuring silence: a pulse if it begins the block, else music.
        if (first == 0)
            loopbackUntil = samplesDone + effectiveLatency;
        pedal->closeMeasurementWindow(watchedWindow);
        watchedWindow = 0;
    }
    else if (watchedWindow != 0 && (windowSamplesLeft -= bufferSize) <= 0)
    {
        pedal->closeMeasurementWindow(watchedWindow);
        watchedWindow = 0;
    }

    // Carries the silence at the block's end forward: with 256 samples and the last sound at index
    // 200, 55 remain.
    silentRun = first < 0 ? silentRun + bufferSize : bufferSize - 1 - last;
}

//==============================================================================
VirtualAudioIODeviceType::VirtualAudioIODeviceType(PedalSource source)
    : juce::AudioIODeviceType("Virtual pedal"), pedals(std::move(source))
{
}

void VirtualAudioIODeviceType::scanForDevices()
{
    // Names, indices and creation all work from this snapshot, so a pedal plugged in later appears
    // only after another scan.
    scanned.clear();
    for (auto& pedal : pedals())
        if (pedal->isPresent(VirtualPedal::audioEndpoint))
            scanned.push_back(pedal);
}

juce::StringArray VirtualAudioIODeviceType::getDeviceNames(bool) const
{
    juce::StringArray names;
    for (const auto& pedal : scanned)
        names.add(pedal->getConfig().getAudioDeviceName());
    return names;
}

int VirtualAudioIODeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool) const
{
    return device != nullptr ? getDeviceNames().indexOf(device->getName()) : -1;
}

juce::AudioIODevice* VirtualAudioIODeviceType::createDevice(const juce::String& outputName,
                                                            const juce::String& inputName)
{
    const auto name = outputName.isNotEmpty() ? outputName : inputName;
    // One pedal serves both directions, so two different names cannot be met; either name may be
    // empty.
    if (inputName.isNotEmpty() && inputName != name)
        return nullptr;
    // Presence is asked again because the pedal may have gone since the scan. The caller owns the
    // returned device.
    for (const auto& pedal : scanned)
        if (pedal->getConfig().getAudioDeviceName() == name && pedal->isPresent(VirtualPedal::audioEndpoint))
            return new VirtualAudioIODevice(pedal, name);
    return nullptr;
}
