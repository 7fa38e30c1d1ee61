#pragma once

#include "PluginProcessor.h"
#include "Platform/VirtualAudioDevice.h"
#include "devices/DeviceTestSupport.h"
#include "support/AllocationTrap.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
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

    void callbackStarting() noexcept override { new (slot()) ScopedAllocationTrap(); }
    void callbackFinished() noexcept override
    {
        auto* trap = std::launder(reinterpret_cast<ScopedAllocationTrap*>(slot()));
        violations.fetch_add(trap->getViolations());
        trap->~ScopedAllocationTrap();
        callbacks.fetch_add(1);
    }

    std::atomic<std::size_t> violations{0};
    std::atomic<juce::int64> callbacks{0};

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
        sines, // a different sine on each channel
        clicks // one full-scale sample every clickPeriod samples on both channels
    };

    static constexpr int clickPeriod = 16384;

    RealtimeHost(ThornvaleAudioProcessor& p, double sampleRate, int blockSize, double recordSeconds,
                 Signal s = Signal::sines)
        : juce::Thread("Test host audio"), processor(p), rate(sampleRate), block(blockSize), signal(s),
          buffer(2, blockSize), capacity((int)(recordSeconds * sampleRate))
    {
        for (auto* v : {&recordedLeft, &recordedRight, &recordedInput})
            v->assign((size_t)capacity, 0.0f);
    }

    ~RealtimeHost() override { stop(); }

    void start() { startThread(juce::Thread::Priority::high); }
    void stop() { stopThread(4000); }

    /** The host stops calling for a while (its thread sleeps), then goes on where its clock says. */
    void pauseFor(int milliseconds) { pauseMs.store(milliseconds); }
    /** Recording restarts at the next block. */
    void restartRecording() { restartRequested.store(true); }

    juce::int64 getBlocks() const noexcept { return blocks.load(); }
    std::size_t getViolations() const noexcept { return violations.load(); }
    int getBadSamples() const noexcept { return badSamples.load(); }
    int getRecorded() const noexcept { return recorded.load(); }
    /** The absolute index of the input sample recorded first. */
    juce::int64 getRecordingStart() const noexcept { return recordingStart.load(); }
    bool isRecordingFull() const noexcept { return recorded.load() >= capacity; }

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
            case Signal::silence:
                break;
        }
        return 0.0f;
    }

private:
    void run() override
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        juce::int64 k = 0;
        juce::int64 sampleIndex = 0;
        while (!threadShouldExit())
        {
            if (const auto pause = pauseMs.exchange(0); pause > 0)
                juce::Thread::sleep(pause);

            const auto due = started + 1000.0 * (double)(k * block) / rate;
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (due > now)
                juce::Thread::sleep(juce::jmax(0, (int)(due - now)));
            if (threadShouldExit())
                return;

            if (restartRequested.exchange(false))
            {
                recorded.store(0);
                recordingStart.store(sampleIndex);
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample(ch, i, inputSample(signal, sampleIndex + i, ch, rate));

            const auto start = recorded.load();
            for (int i = 0; i < block && start + i < capacity; ++i)
                recordedInput[(size_t)(start + i)] = buffer.getSample(0, i);

            {
                ScopedAllocationTrap trap;
                processor.processBlock(buffer, midi);
                violations.fetch_add(trap.getViolations());
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                {
                    const auto v = buffer.getSample(ch, i);
                    if (!std::isfinite(v) || (v != 0.0f && std::abs(v) < std::numeric_limits<float>::min()))
                        badSamples.fetch_add(1);
                }

            for (int i = 0; i < block && start + i < capacity; ++i)
            {
                recordedLeft[(size_t)(start + i)] = buffer.getSample(0, i);
                recordedRight[(size_t)(start + i)] = buffer.getSample(1, i);
            }
            recorded.store(juce::jmin(capacity, start + block));

            sampleIndex += block;
            ++k;
            blocks.store(k);
        }
    }

    ThornvaleAudioProcessor& processor;
    const double rate;
    const int block;
    const Signal signal;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    const int capacity;
    std::vector<float> recordedLeft, recordedRight, recordedInput;
    std::atomic<int> recorded{0};
    std::atomic<bool> restartRequested{false};
    std::atomic<juce::int64> recordingStart{0};
    std::atomic<int> pauseMs{0};
    std::atomic<juce::int64> blocks{0};
    std::atomic<std::size_t> violations{0};
    std::atomic<int> badSamples{0};
};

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

/** Waits until the registry lists the pedal. */
inline bool waitForPedal(ThornvaleAudioProcessor& p, const juce::String& name, int timeoutMs = 5000)
{
    return testing_support::runMessageLoopUntil([&] { return p.getRegistry().findDevice(name) != nullptr; }, timeoutMs);
}
} // namespace stream_tests
