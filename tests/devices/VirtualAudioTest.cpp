#include "DeviceTestSupport.h"
#include "Platform/Virtual/VirtualAudioDevice.h"
#include "support/AllocationTrap.h"

#include <chrono>
#include <optional>

using namespace device_tests;
using testing_support::runMessageLoopUntil;
using testing_support::ScopedAllocationTrap;

namespace
{
// Seconds on a clock that never jumps when the system time is set; only differences between two
// readings have a meaning.
double steadyNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

float signalAt(juce::int64 index, int channel)
{
    // Never zero, so silence cannot pass for signal: the values run from 0.001 to 0.997 and repeat
    // after 997 samples, far more than the latency under test. The second channel has half the
    // level, which would reveal swapped channels.
    return (float)((index % 997) + 1) / 1000.0f * (channel == 0 ? 1.0f : 0.5f);
}

/** Plays a known signal, records what comes back, when each callback came and how many samples
    it had; keeps the allocation trap armed on the device thread from the end of one callback to
    the end of the next, so the device's own work between callbacks is covered too. */
struct Probe : juce::AudioIODeviceCallback
{
    // Limits the recorded samples and the recorded callbacks alike. At 48000 Hz the samples fill
    // up after about 1.4 seconds; the Probe plays on, but later samples are not kept.
    static constexpr int capacity = 1 << 16;
    std::vector<float> sent[2], got[2];
    std::vector<double> times;
    std::vector<juce::int64> counts;
    std::atomic<int> callbacks{0};
    std::atomic<juce::int64> samples{0};
    std::atomic<size_t> violations{0};
    // finishing is the request from the test thread, finished the answer from the device thread.
    std::atomic<bool> finishing{false}, finished{false};
    std::atomic<int> errors{0};
    bool armTrap = true;                      // set before start
    std::optional<ScopedAllocationTrap> trap; // device thread only

    Probe()
    {
        // All vectors get their full size here, so the callback can store into them without
        // allocating.
        for (int ch = 0; ch < 2; ++ch)
        {
            sent[ch].assign(capacity, 0.0f);
            got[ch].assign(capacity, 0.0f);
        }
        times.assign(capacity, 0.0);
        counts.assign(capacity, 0);
    }

    void audioDeviceIOCallbackWithContext(const float* const* ins, int numIns, float* const* outs, int numOuts,
                                          int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        // Reads and removes the trap set at the end of the previous callback, so the count covers
        // what the device did between the two.
        if (trap.has_value())
        {
            violations += trap->getViolations();
            trap.reset();
        }
        if (finished.load())
            return;

        const double now = steadyNow();
        const auto start = samples.load();
        const int index = callbacks.load();
        if (index < capacity)
        {
            times[(size_t)index] = now;
            // The number of samples delivered before this callback, which pairs with its arrival
            // time when a rate is worked out.
            counts[(size_t)index] = start;
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int n = 0; n < numSamples; ++n)
            {
                const auto i = start + n;
                const float value = signalAt(i, ch);
                if (ch < numOuts)
                    outs[ch][n] = value;
                if (i < capacity)
                {
                    sent[ch][(size_t)i] = value;
                    // An input channel the device does not supply is recorded as silence.
                    got[ch][(size_t)i] = ch < numIns ? ins[ch][n] : 0.0f;
                }
            }
        }
        // The counters rise only after the records are stored, so a reader that sees a callback
        // counted can rely on its entries.
        samples = start + numSamples;
        callbacks = index + 1;

        // On the closing callback the old trap is already removed and no new one is set, which
        // leaves the device thread free to shut down.
        if (finishing.load())
            finished = true;
        else if (armTrap)
            trap.emplace();
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    void audioDeviceError(const juce::String&) override { ++errors; }

    /** Disarms on the device thread, then the device may stop. */
    void finish()
    {
        // Needs a device that still calls back, since only a callback can set finished; otherwise
        // the wait runs to its limit.
        finishing = true;
        runMessageLoopUntil([this] { return finished.load(); }, 3000);
    }
};

std::unique_ptr<juce::AudioIODevice> openDevice(VirtualPlatform& platform, const juce::String& name, double rate,
                                                int buffer)
{
    // The type is destroyed on return, so the device has to work without the type that created it.
    auto type = platform.createAudioDeviceType();
    type->scanForDevices();
    std::unique_ptr<juce::AudioIODevice> device(type->createDevice(name, name));
    if (device != nullptr)
    {
        // 3 is a bit mask for channels 0 and 1, and an empty string means that opening succeeded.
        EXPECT_TRUE(device->open(3, 3, rate, buffer).isEmpty());
    }
    return device;
}
} // namespace

TEST(VirtualAudio, ReturnsTheOutputsThroughTheEffectAfterTheLoopAndTheConverters)
{
    struct Case
    {
        bool effectOn;
        int adc, dac;
        float gain;
    };
    const Case cases[] = {{true, 63, 63, -1.0f}, {true, 126, 63, -2.0f}, {true, 0, 63, 0.0f}, {false, 20, 20, 1.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.effectOn ? "on " : "off ") + juce::String(c.adc) + "/" + juce::String(c.dac));
        ScopedVirtualPlatform scoped;
        VirtualPedalConfig config;
        config.loopLatency = 100;
        auto pedal = scoped.platform->addPedal(config);
        pedal->turnKnob(105, (juce::uint8)c.adc);
        pedal->turnKnob(112, (juce::uint8)c.dac);
        if (!c.effectOn)
            pedal->pressFootswitch();

        auto device = openDevice(*scoped.platform, "KVO-0001", 48000.0, 64);
        ASSERT_NE(device, nullptr);
        // The loop's 100 samples and the pedal's converters' 20.
        EXPECT_EQ(device->getInputLatencyInSamples() + device->getOutputLatencyInSamples(), 120);
        Probe probe;
        device->start(&probe);
        ASSERT_TRUE(runMessageLoopUntil([&] { return probe.samples.load() >= 3000; }));
        probe.finish();
        device->stop();

        EXPECT_EQ(probe.violations.load(), 0u);
        const auto total = (int)juce::jmin<juce::int64>(probe.samples.load(), Probe::capacity);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int n = 0; n < 120; ++n)
                ASSERT_EQ(probe.got[ch][(size_t)n], 0.0f) << n;
            for (int n = 120; n < total; ++n)
                ASSERT_NEAR(probe.got[ch][(size_t)n], c.gain * probe.sent[ch][(size_t)(n - 120)], 1.0e-6f)
                    << "channel " << ch << " sample " << n;
        }
    }
}

TEST(VirtualAudio, LoopLatencyIsAtLeastOneBuffer)
{
    ScopedVirtualPlatform scoped;
    VirtualPedalConfig config;
    config.loopLatency = 10;
    scoped.platform->addPedal(config);
    auto device = openDevice(*scoped.platform, "KVO-0001", 44100.0, 256);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getInputLatencyInSamples() + device->getOutputLatencyInSamples(), 256 + 20);
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), 256);

    // Buffer size 0 (follow the host) opens with the default size.
    ASSERT_TRUE(device->open(3, 3, 44100.0, 0).isEmpty());
    EXPECT_EQ(device->getCurrentBufferSizeSamples(), device->getDefaultBufferSize());
}

namespace
{
/** Plays what the computer's latency detector plays (silence, then an 8-sample pulse of 0.5 at
    the start of a block, silence again), then a click every 1000 samples; records channel 0. */
struct MeasurementProbe : juce::AudioIODeviceCallback
{
    static constexpr int capacity = 1 << 16;
    int silence = 16384;   // before the pulse (rounded up to a block)
    int pulseOffset = 0;   // where in its block the pulse begins
    int musicFrom = 20000; // the clicks begin
    std::vector<float> got = std::vector<float>(capacity, 0.0f);
    std::atomic<juce::int64> samples{0};
    juce::int64 pulseAt = -1;

    void audioDeviceIOCallbackWithContext(const float* const* ins, int numIns, float* const* outs, int numOuts,
                                          int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        const auto start = samples.load();
        if (pulseAt < 0 && start >= silence)
            pulseAt = start + pulseOffset;
        for (int n = 0; n < numSamples; ++n)
        {
            const auto i = start + n;
            float value = 0.0f;
            if (pulseAt >= 0 && i >= pulseAt && i < pulseAt + 8)
                value = 0.5f;
            else if (i >= musicFrom && (i - musicFrom) % 1000 == 0)
                value = 0.9f;
            for (int ch = 0; ch < numOuts; ++ch)
                outs[ch][n] = value;
            if (i < capacity && numIns > 0)
                got[(size_t)i] = ins[0][n];
        }
        samples = start + numSamples;
    }
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    /** Where the pulse came back (the first sample of at least 0.4, as the detector looks). */
    juce::int64 pulseReturn() const
    {
        for (auto n = pulseAt; n >= 0 && n < pulseAt + 4000; ++n)
            if (std::abs(got[(size_t)n]) >= 0.4f)
                return n - pulseAt;
        return -1;
    }
    /** The delay of every click that came back (the loudest sample after it). */
    std::vector<int> clickDelays() const
    {
        std::vector<int> delays;
        for (juce::int64 c = musicFrom; c + 1000 < juce::jmin<juce::int64>(samples.load(), capacity); c += 1000)
        {
            int best = 0;
            for (int d = 1; d < 1000; ++d)
                if (std::abs(got[(size_t)(c + d)]) > std::abs(got[(size_t)(c + best)]))
                    best = d;
            delays.push_back(best);
        }
        return delays;
    }
};
} // namespace

// The pedal's converters are outside what the measuring pulse sees: while the computer measures,
// the pulse comes back after the loop alone (the measured loop), and music after the loop and the
// converters. Outside a measurement everything takes the converters.
TEST(VirtualAudio, AMeasuringPulseSkipsTheConvertersAndMusicTakesThem)
{
    enum class Window
    {
        none,
        audioConnect,
        calibrateStart,
        pedalAsks,
        controlConnect,
        endedBeforePulse
    };
    struct Case
    {
        const char* name;
        Window window;
        int pulseOffset, pulseDelay;
    };
    const Case cases[] = {
        {"no measurement", Window::none, 0, 120},
        {"after an Audio connect", Window::audioConnect, 0, 100},
        {"after CalibrateStart", Window::calibrateStart, 0, 100},
        {"after the pedal's CalibrateNow", Window::pedalAsks, 0, 100},
        {"after a Control connect (no audio, no measurement)", Window::controlConnect, 0, 120},
        {"CalibrateEnd before the pulse", Window::endedBeforePulse, 0, 120},
        {"a sound inside its block is music", Window::audioConnect, 5, 120},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedVirtualPlatform scoped;
        VirtualPedalConfig config;
        config.loopLatency = 100;
        auto pedal = scoped.platform->addPedal(config);
        const int generation = pedal->getGeneration();
        const auto send = [&](int sub, std::vector<juce::uint8> payload = {})
        { pedal->receiveFromComputer(pedalFrame(0x21, 1, 0, sub, std::move(payload)), generation); };
        switch (c.window)
        {
            case Window::none:
                break;
            case Window::audioConnect:
                send(1);
                break;
            case Window::calibrateStart:
                send(13, {1});
                break;
            case Window::pedalAsks:
                pedal->sendCalibrateNow();
                break;
            case Window::controlConnect:
                send(2);
                break;
            case Window::endedBeforePulse:
                send(1);
                send(13, {0});
                break;
        }
        pedal->waitUntilIdle();

        auto device = openDevice(*scoped.platform, "KVO-0001", 48000.0, 64);
        ASSERT_NE(device, nullptr);
        MeasurementProbe probe;
        probe.pulseOffset = c.pulseOffset;
        device->start(&probe);
        ASSERT_TRUE(runMessageLoopUntil([&] { return probe.samples.load() >= 30000; }, 5000));
        device->stop();

        EXPECT_EQ(probe.pulseReturn(), c.pulseDelay);
        const auto delays = probe.clickDelays();
        ASSERT_GE(delays.size(), 5u);
        for (const auto d : delays)
            ASSERT_EQ(d, 120) << "music takes the loop and the converters";
        EXPECT_EQ(pedal->getOpenMeasurementWindow(), 0) << "the window stays open";
    }
}

// A stored calibration: the computer connects and does not measure, and plays music (here
// clicks 1000 samples apart) from the start; the window expires unused and no click is looped.
TEST(VirtualAudio, MusicAfterAConnectWithoutAMeasurementTakesTheConverters)
{
    ScopedVirtualPlatform scoped;
    VirtualPedalConfig config;
    config.loopLatency = 100;
    auto pedal = scoped.platform->addPedal(config);
    pedal->receiveFromComputer(pedalFrame(0x21, 1, 0, 1), pedal->getGeneration());
    pedal->waitUntilIdle();
    auto device = openDevice(*scoped.platform, "KVO-0001", 48000.0, 64);
    ASSERT_NE(device, nullptr);
    MeasurementProbe probe;
    probe.silence = 1 << 30; // no pulse
    probe.musicFrom = 0;
    device->start(&probe);
    ASSERT_TRUE(runMessageLoopUntil([&] { return probe.samples.load() >= 30000; }, 5000));
    device->stop();
    for (const auto d : probe.clickDelays())
        ASSERT_EQ(d, 120);
}

TEST(VirtualAudio, APedalAtPlus100PpmDelivers100PpmMoreSamplesPerSecond)
{
    ScopedVirtualPlatform scoped;
    VirtualPedalConfig steady, fast;
    steady.identity = "KVO-0001";
    fast.identity = "KVO-0002";
    // 100 ppm at 48000 Hz is 4.8 extra samples a second, or about 38 over the run below, less than
    // one buffer. That is why the rate is measured from arrival times.
    fast.driftPpm = 100.0;
    scoped.platform->addPedal(steady);
    scoped.platform->addPedal(fast);

    auto steadyDevice = openDevice(*scoped.platform, "KVO-0001", 48000.0, 64);
    auto fastDevice = openDevice(*scoped.platform, "KVO-0002", 48000.0, 64);
    ASSERT_NE(steadyDevice, nullptr);
    ASSERT_NE(fastDevice, nullptr);
    Probe steadyProbe, fastProbe;
    steadyDevice->start(&steadyProbe);
    fastDevice->start(&fastProbe);
    testing_support::runMessageLoopFor(8000);
    steadyProbe.finish();
    fastProbe.finish();
    steadyDevice->stop();
    fastDevice->stop();

    // Each callback comes at its clock's deadline plus a scheduling delay that is never negative.
    // The callbacks with the least delay near the start and near the end give the clock's rate
    // against the system clock; the constant part of the delay cancels.
    const auto measurePpm = [](const Probe& probe)
    {
        const int n = juce::jmin(probe.callbacks.load(), Probe::capacity);
        // The two callbacks chosen come from the first and last sixth of the run, so they lie at
        // least two thirds of it apart. Over 8 seconds that is some 5.3 seconds, where a timing
        // error of 0.2 ms shifts the result by about 40 ppm.
        const int window = n / 6;
        const auto bestIn = [&](int from, int to)
        {
            int best = from;
            // Arrival time less the nominal time of the samples delivered so far is the callback's
            // lateness, up to a constant; the smallest value marks the least delayed one.
            for (int i = from; i < to; ++i)
                if (probe.times[(size_t)i] - (double)probe.counts[(size_t)i] / 48000.0 <
                    probe.times[(size_t)best] - (double)probe.counts[(size_t)best] / 48000.0)
                    best = i;
            return best;
        };
        const int a = bestIn(5, window);
        const int b = bestIn(n - window, n);
        const double rate = (double)(probe.counts[(size_t)b] - probe.counts[(size_t)a]) /
                            (probe.times[(size_t)b] - probe.times[(size_t)a]);
        // For example, 48004.8 samples a second gives a ratio of 1.0001 and a result of 100.
        return (rate / 48000.0 - 1.0) * 1.0e6;
    };

    ASSERT_GT(steadyProbe.callbacks.load(), 3000);
    const double steadyPpm = measurePpm(steadyProbe);
    const double fastPpm = measurePpm(fastProbe);
    RecordProperty("steadyPpm", juce::String(steadyPpm, 1).toStdString());
    RecordProperty("fastPpm", juce::String(fastPpm, 1).toStdString());
    EXPECT_NEAR(steadyPpm, 0.0, 40.0);
    // Taking the difference removes an error of the system clock that both measurements share.
    EXPECT_NEAR(fastPpm - steadyPpm, 100.0, 40.0);
    EXPECT_EQ(steadyProbe.violations.load() + fastProbe.violations.load(), 0u);
}

TEST(VirtualAudio, AStallDelaysACallbackAndTheClockCatchesUp)
{
    ScopedVirtualPlatform scoped;
    auto pedal = scoped.add("KVO-0001");
    auto device = openDevice(*scoped.platform, "KVO-0001", 48000.0, 256);
    ASSERT_NE(device, nullptr);
    Probe probe;
    device->start(&probe);
    ASSERT_TRUE(runMessageLoopUntil([&] { return probe.callbacks.load() > 20; }));
    const int before = probe.callbacks.load();
    pedal->stallAudio(300);
    // 200 callbacks of 256 samples last a little over a second, so the 300 ms stall and the
    // catch-up both fall within the recording.
    ASSERT_TRUE(runMessageLoopUntil([&] { return probe.callbacks.load() > before + 200; }, 10000));
    probe.finish();
    device->stop();

    double longestGap = 0.0;
    const int n = juce::jmin(probe.callbacks.load(), Probe::capacity);
    for (int i = 1; i < n; ++i)
        longestGap = juce::jmax(longestGap, probe.times[(size_t)i] - probe.times[(size_t)i - 1]);
    // Callbacks normally come about 5.3 ms apart, so a gap above 0.2 seconds can be put down to
    // the stall.
    EXPECT_GT(longestGap, 0.2);

    // The samples delivered still follow the clock from the first callback on: without the
    // catch-up the stall alone would leave 300 ms (14400 samples) missing.
    const double elapsed = probe.times[(size_t)n - 1] - probe.times[0];
    const double expected = elapsed * 48000.0;
    // The tolerance is 4800 samples, well below the 14400 that would be missing if the clock did
    // not catch up.
    EXPECT_NEAR((double)(probe.counts[(size_t)n - 1] - probe.counts[0]), expected, 48000.0 * 0.1);
}

TEST(VirtualAudio, AnUnpluggedDeviceReportsAnErrorAndFallsSilent)
{
    ScopedVirtualPlatform scoped;
    auto pedal = scoped.add("KVO-0001");
    auto device = openDevice(*scoped.platform, "KVO-0001", 48000.0, 128);
    ASSERT_NE(device, nullptr);
    Probe probe;
    // An unplugged device gives no further callback in which to remove the trap, so it is not
    // armed here and finish is not called.
    probe.armTrap = false;
    device->start(&probe);
    ASSERT_TRUE(runMessageLoopUntil([&] { return probe.callbacks.load() > 0; }));
    pedal->unplug();
    ASSERT_TRUE(runMessageLoopUntil([&] { return probe.errors.load() == 1; }));
    const int callbacks = probe.callbacks.load();
    testing_support::runMessageLoopFor(100);
    // One callback may already have been under way when the error was reported, hence the
    // allowance of one.
    EXPECT_LE(probe.callbacks.load(), callbacks + 1);
    device->stop();
    // Stopping the dead device must not report the loss a second time.
    EXPECT_EQ(probe.errors.load(), 1);

    // After the replug the old device stays dead; a new one works.
    pedal->plug();
    EXPECT_FALSE(device->open(3, 3, 48000.0, 128).isEmpty());
    auto fresh = openDevice(*scoped.platform, "KVO-0001", 48000.0, 128);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->isOpen());
}
