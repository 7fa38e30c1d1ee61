#pragma once

#include "PluginProcessor.h"
#include "Platform/Virtual/VirtualAudioDevice.h"
#include "devices/DeviceTestSupport.h"
#include "support/AllocationTrap.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace stream_tests
{
using device_tests::ScopedVirtualPlatform;
using testing_support::ScopedAllocationTrap;

/** Arms the allocation trap around every callback of every virtual audio device while it lives
    and counts what the device threads allocated or locked. */
class DeviceCallbackTrap : public VirtualAudioIODevice::CallbackObserver
{
public:
    DeviceCallbackTrap() { VirtualAudioIODevice::setCallbackObserver(this); }
    ~DeviceCallbackTrap() override { VirtualAudioIODevice::setCallbackObserver(nullptr); }

    void callbackStarting() noexcept override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto previous = lastCallbackMs.exchange(now);
        if (previous > 0.0 && now - previous >= resumeGapMs)
            resumedAfterGapMs.store(now);
        new (slot()) ScopedAllocationTrap();
    }
    void callbackFinished() noexcept override
    {
        auto* trap = std::launder(reinterpret_cast<ScopedAllocationTrap*>(slot()));
        violations.fetch_add(trap->getViolations());
        trap->~ScopedAllocationTrap();
        callbacks.fetch_add(1);
    }

    std::atomic<std::size_t> violations{0};
    std::atomic<juce::int64> callbacks{0};

    /** A gap between two device callbacks this long counts as a stall. */
    static constexpr double resumeGapMs = 150.0;
    // written: device threads; read: the test's thread. Millisecond counter of the last callback,
    // and of the first callback after the last stall (0 before any).
    std::atomic<double> lastCallbackMs{0.0};
    std::atomic<double> resumedAfterGapMs{0.0};

private:
    static void* slot() noexcept
    {
        alignas(ScopedAllocationTrap) static thread_local unsigned char storage[sizeof(ScopedAllocationTrap)];
        return storage;
    }
};

/** A host audio thread: calls processBlock in real time (block k is due k block periods after
    the start), feeds a test signal, records the first two output channels and the input, and
    checks every output sample. The allocation trap is armed around every call. */
class RealtimeHost : private juce::Thread
{
public:
    enum class Signal
    {
        silence,
        sines,       // a different sine on each channel
        clicks,      // one full-scale sample every clickPeriod samples on both channels
        sparseClicks // the same every sparseClickPeriod samples, for latencies beyond clickPeriod
    };

    static constexpr int clickPeriod = 16384;
    static constexpr int sparseClickPeriod = 65536;
    /** The largest block setBlockSize accepts: the buffer is sized for it up front, so a change
        of block size never allocates on the host thread. */
    static constexpr int maximumBlockSize = 8192;

    RealtimeHost(ThornvaleAudioProcessor& p, double sampleRate, int blockSize, double recordSeconds,
                 Signal s = Signal::sines)
        : juce::Thread("Test host audio"), processor(p), rate(sampleRate), block(blockSize), signal(s),
          buffer(2, juce::jmax(blockSize, maximumBlockSize)), capacity((int)(recordSeconds * sampleRate))
    {
        jassert(blockSize > 0 && blockSize <= maximumBlockSize);
        buffer.setSize(2, blockSize, false, false, true);
        for (auto* v : {&recordedLeft, &recordedRight, &recordedInput})
            v->assign((size_t)capacity, 0.0f);
    }

    /** Another instance the same host thread processes after the first one, as a DAW's audio
        thread runs every plug-in of a session in turn (same signal, not recorded, but checked
        and trapped like the first). Only before start(). */
    void alsoProcess(ThornvaleAudioProcessor& other)
    {
        jassert(!isThreadRunning());
        auto extra = std::make_unique<Extra>(other);
        extra->buffer.setSize(2, block, false, false, true);
        extras.push_back(std::move(extra));
    }

    /** From the next block on, blocks of this length (up to maximumBlockSize); the host's clock
        goes on in samples, so the pace stays real time. */
    void setBlockSize(int newBlockSize)
    {
        jassert(newBlockSize > 0 && newBlockSize <= maximumBlockSize);
        requestedBlock.store(juce::jlimit(1, maximumBlockSize, newBlockSize));
    }
    int getBlockSize() const noexcept { return requestedBlock.load(); }

    ~RealtimeHost() override { stop(); }

    /** On a real-time thread where the system permits one, as a host's audio thread is. */
    void start()
    {
        juce::Thread::RealtimeOptions realtime;
        realtime.priority = 7;
        if (!startRealtimeThread(realtime))
            startThread(juce::Thread::Priority::highest);
    }
    void stop() { stopThread(4000); }

    /** From the next block on, the host renders offline (an export or a freewheel): it tells the
        instances so, as a host does from its audio thread, and calls as fast as it can instead of
        on its clock. Back in real time its clock starts again from where it is. Returns once a
        block has been processed in the new mode (false: not within 10 s), so that a render left
        and begun again is two renders to the instance, as it is in a host. */
    bool setOffline(bool offline)
    {
        offlineRequested.store(offline);
        return testing_support::runMessageLoopUntil([this, offline] { return processedOffline.load() == offline; },
                                                    10000);
    }

    /** The host stops calling for a while (its thread sleeps), then goes on where its clock says. */
    void pauseFor(int milliseconds) { pauseMs.store(milliseconds); }
    /** The host drops its next `count` cycles, as JACK does on a loaded machine: their time passes
        with no callback, and their audio never comes. */
    void skipCycles(int count) { skipsPending.fetch_add(count); }
    /** Recording restarts at the next block; until then the recording does not count as full. */
    void restartRecording() { restartRequested.store(true); }

    juce::int64 getBlocks() const noexcept { return blocks.load(); }
    std::size_t getViolations() const noexcept { return violations.load(); }
    int getBadSamples() const noexcept { return badSamples.load(); }
    int getRecorded() const noexcept { return recorded.load(); }
    /** The absolute index of the input sample recorded first. */
    juce::int64 getRecordingStart() const noexcept { return recordingStart.load(); }
    bool isRecordingFull() const noexcept { return !restartRequested.load() && recorded.load() >= capacity; }

    /** Millisecond counter when the host went on after its last pause (0 before any). */
    double getLastResumeTime() const noexcept { return resumedMs.load(); }

    const std::vector<float>& left() const { return recordedLeft; }
    const std::vector<float>& right() const { return recordedRight; }
    const std::vector<float>& input() const { return recordedInput; }

    static float inputSample(Signal s, juce::int64 index, int channel, double sampleRate)
    {
        switch (s)
        {
            case Signal::sines:
                return 0.25f * (float)std::sin(juce::MathConstants<double>::twoPi * (channel == 0 ? 220.0 : 330.0) *
                                               (double)index / sampleRate);
            case Signal::clicks:
                return index % clickPeriod == 0 ? 1.0f : 0.0f;
            case Signal::sparseClicks:
                return index % sparseClickPeriod == 0 ? 1.0f : 0.0f;
            case Signal::silence:
                break;
        }
        return 0.0f;
    }

private:
    struct Extra
    {
        explicit Extra(ThornvaleAudioProcessor& p) : processor(p), buffer(2, maximumBlockSize) {}
        ThornvaleAudioProcessor& processor;
        juce::AudioBuffer<float> buffer;
    };

    void checkOutput(const juce::AudioBuffer<float>& output, int numSamples)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
            {
                const auto v = output.getSample(ch, i);
                if (!std::isfinite(v) || (v != 0.0f && std::abs(v) < std::numeric_limits<float>::min()))
                    badSamples.fetch_add(1);
            }
    }

    void fillInput(juce::AudioBuffer<float>& input, juce::int64 firstSample, int numSamples) const
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                input.setSample(ch, i, inputSample(signal, firstSample + i, ch, rate));
    }

    void process(ThornvaleAudioProcessor& p, juce::AudioBuffer<float>& b)
    {
        ScopedAllocationTrap trap;
        p.processBlock(b, midi);
        violations.fetch_add(trap.getViolations());
    }

    void run() override
    {
        auto started = juce::Time::getMillisecondCounterHiRes();
        juce::int64 k = 0;
        juce::int64 sampleIndex = 0;
        juce::int64 clockOrigin = 0; // the sample at which the clock started
        bool offline = false;
        while (!threadShouldExit())
        {
            if (const auto wanted = offlineRequested.load(); wanted != offline)
            {
                offline = wanted;
                processor.setNonRealtime(offline);
                for (auto& extra : extras)
                    extra->processor.setNonRealtime(offline);
                // The clock goes on a block after the last block, as a host's next callback would.
                started = juce::Time::getMillisecondCounterHiRes() + 1000.0 * block / rate;
                clockOrigin = sampleIndex;
            }

            if (const auto pause = pauseMs.exchange(0); pause > 0)
            {
                juce::Thread::sleep(pause);
                resumedMs.store(juce::Time::getMillisecondCounterHiRes());
            }

            // Block k starts at sample sampleIndex of the host's clock.
            const auto due = started + 1000.0 * (double)(sampleIndex - clockOrigin) / rate;
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (!offline && due > now)
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(due - now));
            if (threadShouldExit())
                return;

            if (skipsPending.load() > 0)
            {
                skipsPending.fetch_sub(1);
                sampleIndex += block;
                continue;
            }

            if (const auto wanted = requestedBlock.load(); wanted != block)
            {
                // Within the capacity allocated up front: no allocation.
                block = wanted;
                buffer.setSize(2, block, false, false, true);
                for (auto& extra : extras)
                    extra->buffer.setSize(2, block, false, false, true);
            }

            // The request is cleared only after the count, so a full old recording never passes
            // for the new one.
            if (restartRequested.load())
            {
                recorded.store(0);
                recordingStart.store(sampleIndex);
                restartRequested.store(false);
            }

            fillInput(buffer, sampleIndex, block);

            const auto start = recorded.load();
            for (int i = 0; i < block && start + i < capacity; ++i)
                recordedInput[(size_t)(start + i)] = buffer.getSample(0, i);

            process(processor, buffer);
            checkOutput(buffer, block);

            for (auto& extra : extras)
            {
                fillInput(extra->buffer, sampleIndex, block);
                process(extra->processor, extra->buffer);
                checkOutput(extra->buffer, block);
            }

            for (int i = 0; i < block && start + i < capacity; ++i)
            {
                recordedLeft[(size_t)(start + i)] = buffer.getSample(0, i);
                recordedRight[(size_t)(start + i)] = buffer.getSample(1, i);
            }
            recorded.store(juce::jmin(capacity, start + block));
            processedOffline.store(offline);

            sampleIndex += block;
            ++k;
            blocks.store(k);
        }
    }

    ThornvaleAudioProcessor& processor;
    const double rate;
    // host thread only (requestedBlock carries a change to it)
    int block;
    std::atomic<int> requestedBlock{block};
    const Signal signal;
    juce::AudioBuffer<float> buffer;
    std::vector<std::unique_ptr<Extra>> extras;
    juce::MidiBuffer midi;
    const int capacity;
    std::vector<float> recordedLeft, recordedRight, recordedInput;
    std::atomic<int> recorded{0};
    std::atomic<bool> restartRequested{false};
    std::atomic<juce::int64> recordingStart{0};
    std::atomic<int> pauseMs{0};
    std::atomic<int> skipsPending{0};
    std::atomic<bool> offlineRequested{false};
    std::atomic<bool> processedOffline{false}; // the mode of the last block processed
    std::atomic<double> resumedMs{0.0};
    std::atomic<juce::int64> blocks{0};
    std::atomic<std::size_t> violations{0};
    std::atomic<int> badSamples{0};
};

/** Where the virtual pedal's wet signal lands against the latency the instance reports, in
    samples: at it. The report counts 56 - 32 = 24 samples beyond the two rings and the measured
    loop; the path adds the two interpolators' centre of 2 samples each, and the virtual pedal's
    converters, which its measuring pulse does not pass, the other 20 (docs/timing-truth.md).
    A literal figure, not one computed from the product's constants, so that a changed constant
    turns the timing tests red instead of moving their expectation along. Every arrival check
    goes through it. */
constexpr int wetArrivalFromReportedLatency = 0;

/** Delays of the clicks through the wet path, measured at the strongest sample after each click. */
inline std::vector<int> clickDelays(const RealtimeHost& host, int searchLength)
{
    std::vector<int> delays;
    const auto recorded = host.getRecorded();
    const auto& in = host.input();
    const auto& out = host.left();
    for (int i = 0; i + searchLength < recorded; ++i)
    {
        if (in[(size_t)i] < 0.5f)
            continue;
        // The pedal's effect inverts the polarity: the returned click is the most negative sample.
        int best = -1;
        float bestLevel = -0.25f;
        for (int j = i; j < i + searchLength; ++j)
            if (out[(size_t)j] < bestLevel)
            {
                bestLevel = out[(size_t)j];
                best = j;
            }
        if (best >= 0)
            delays.push_back(best - i);
        i += searchLength;
    }
    return delays;
}

/** The bytes of the frames the pedal received with this command and sub-command, in order. */
inline std::vector<std::vector<juce::uint8>> framesReceived(VirtualPedal& pedal, int command, int sub)
{
    std::vector<std::vector<juce::uint8>> found;
    for (const auto& m : pedal.getReceivedMessages())
    {
        const auto* raw = m.getRawData();
        const auto size = m.getRawDataSize();
        if (size >= 10 && raw[0] == 0xF0 && (raw[7] >> 4) == command && raw[8] == sub)
            found.emplace_back(raw + 9, raw + size - 1);
    }
    return found;
}

inline int stateOf(ThornvaleAudioProcessor& p)
{
    auto* c = p.getClient();
    return c != nullptr ? c->getStream().getState() : -1;
}

/** Waits until the instance's stream is streaming (state 3). */
inline bool waitForStreaming(ThornvaleAudioProcessor& p, int timeoutMs = 8000)
{
    return testing_support::runMessageLoopUntil([&p] { return stateOf(p) == AudioIODeviceSource::streaming; },
                                                timeoutMs);
}

/** Waits until the stream has been streaming for half a second without a restart. */
inline bool waitForSteadyStream(ThornvaleAudioProcessor& p, int timeoutMs)
{
    const auto restarts = [&p]
    { return p.getClient() != nullptr ? p.getClient()->getStream().getRecoveryCount() : -1; };
    auto since = juce::Time::getMillisecondCounterHiRes();
    auto seen = restarts();
    return testing_support::runMessageLoopUntil(
        [&]
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (stateOf(p) != AudioIODeviceSource::streaming || restarts() != seen)
            {
                seen = restarts();
                since = now;
            }
            return now - since >= 500.0;
        },
        timeoutMs);
}

/** How often the instances' streams restarted themselves so far, all together. */
inline juce::int64 restartsOf(const std::vector<ThornvaleAudioProcessor*>& instances)
{
    juce::int64 sum = 0;
    for (auto* p : instances)
        if (auto* c = p->getClient())
            sum += c->getStream().getRecoveryCount();
    return sum;
}

inline bool allStreaming(const std::vector<ThornvaleAudioProcessor*>& instances)
{
    for (auto* p : instances)
        if (stateOf(*p) != AudioIODeviceSource::streaming)
            return false;
    return true;
}

/** Records a fresh stretch on every host while all the instances stream without a break, and
    returns whether it managed to.

    A ring primed with one block of headroom (the default towards the host) underruns when a
    loaded machine (a sanitizer, other work on two cores) holds one audio thread back for longer
    than a block, and the stream then rightly restarts. A recording spoilt that way is made again,
    up to `attempts` times; a stream that keeps restarting spoils every attempt. */
inline bool recordWhileStreaming(const std::vector<RealtimeHost*>& hosts,
                                 const std::vector<ThornvaleAudioProcessor*>& instances, int attempts = 3,
                                 int timeoutMs = 15000)
{
    using testing_support::runMessageLoopUntil;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        if (!runMessageLoopUntil([&] { return allStreaming(instances); }, timeoutMs))
            return false;
        const auto restartsBefore = restartsOf(instances);
        for (auto* host : hosts)
            host->restartRecording();
        const bool full = runMessageLoopUntil(
            [&]
            {
                for (auto* host : hosts)
                    if (!host->isRecordingFull())
                        return false;
                return true;
            },
            timeoutMs);
        if (!full)
            return false;
        if (restartsOf(instances) == restartsBefore && allStreaming(instances))
            return true;
    }
    return false;
}

/** Waits until the registry lists the pedal. */
inline bool waitForPedal(ThornvaleAudioProcessor& p, const juce::String& name, int timeoutMs = 5000)
{
    return testing_support::runMessageLoopUntil([&] { return p.getRegistry().findDevice(name) != nullptr; }, timeoutMs);
}

/** The name of the virtual pedal the streaming tests play with. */
inline const juce::String pedalName{"KVO-0001"};

/** Sets a parameter to a value of its own range, as the editor would, and publishes it. */
inline void setParameter(ThornvaleAudioProcessor& p, const char* id, int value)
{
    auto* parameter = p.findParameter(id);
    parameter->setValueNotifyingHost(parameter->getNormalisableRange().convertTo0to1((float)value));
    p.getParameterState().updateParameters();
}

/** A temporary home, one virtual pedal, the device-thread trap and instances made on demand. */
struct PedalFixture : ::testing::Test
{
    testing_support::ScopedTemporaryHome home;
    ScopedVirtualPlatform platform;
    std::shared_ptr<VirtualPedal> pedal = platform.add(pedalName);
    DeviceCallbackTrap deviceTrap;
    std::vector<std::unique_ptr<ThornvaleAudioProcessor>> instances;

    /** A prepared instance whose registry lists the pedal. */
    ThornvaleAudioProcessor& makeInstance(double rate = 44100.0, int block = 256)
    {
        instances.push_back(std::make_unique<ThornvaleAudioProcessor>());
        auto& p = *instances.back();
        p.prepareToPlay(rate, block);
        EXPECT_TRUE(waitForPedal(p, pedalName));
        return p;
    }

    /** The pedal as the first instance's registry lists it; nullptr once it is gone. */
    UsbDevice* findPedal() { return instances.front()->getRegistry().findDevice(pedalName); }
    UsbDevice& device() { return *findPedal(); }

    /** The pedal's stream options, set before anyone attaches: its block size (0: the host's), the
        extra latency as a measurement of its loop would leave it (being set, no measurement runs on
        connect) and the speed control. */
    void configure(int blockSize, int extraLatency, bool speedControl = true)
    {
        auto& settings = device().getDriver().getSettings();
        settings.blockSize.setValue(blockSize, nullptr);
        settings.extraLatency.setValue(extraLatency, nullptr);
        settings.ascEnabled.setValue(speedControl ? 1 : 0, nullptr);
    }

    void TearDown() override
    {
        instances.clear();
        pedal->waitUntilIdle();
        EXPECT_EQ(deviceTrap.violations.load(), 0u) << "a device callback allocated or locked";
    }
};
} // namespace stream_tests
