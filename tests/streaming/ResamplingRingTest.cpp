#include "Utilities/ResamplingCircularAudioBuffer.h"
#include "support/AllocationTrap.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
struct Planar
{
    Planar(int channels, int samples) : data((size_t)channels, std::vector<float>((size_t)samples, 0.0f))
    {
        for (auto& ch : data)
            pointers.push_back(ch.data());
    }

    float* const* get() noexcept { return pointers.data(); }
    void fill(float value)
    {
        for (auto& ch : data)
            std::fill(ch.begin(), ch.end(), value);
    }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Writes a signal, a function of (channel, sample index), into a ring block by block.
template <typename Signal>
class Feeder
{
public:
    Feeder(CircularAudioBuffer& r, Signal s, int maxBlock = 4096)
        : ring(r), signal(s), block(r.getNumChannels(), maxBlock)
    {
    }

    void write(int n)
    {
        while (n > 0)
        {
            const auto count = std::min(n, (int)block.data[0].size());
            for (size_t ch = 0; ch < block.data.size(); ++ch)
                for (int i = 0; i < count; ++i)
                    block.data[ch][(size_t)i] = signal((int)ch, next + i);
            ASSERT_TRUE(ring.writeBuffer(block.get(), (int)block.data.size(), count, 0, true));
            next += count;
            n -= count;
        }
    }

    void fillTo(int level) { write(level - ring.getNumReady()); }

private:
    CircularAudioBuffer& ring;
    Signal signal;
    Planar block;
    long long next = 0;
};

// Reads n outputs and returns how far the read position moved.
int readAndMeasure(ResamplingCircularAudioBuffer& ring, Planar& out, int n, int destStart = 0)
{
    const auto before = ring.getReadPosition();
    EXPECT_TRUE(ring.readBuffer(out.get(), (int)out.data.size(), n, destStart, true));
    return (ring.getReadPosition() - before + ring.getCapacity()) % ring.getCapacity();
}

float noise(int channel, long long index)
{
    // Deterministic, different per channel, no structure an interpolator could hide a fault in.
    auto x = (unsigned long long)index * 2654435761ull + (unsigned long long)channel * 40503ull + 12345ull;
    x ^= x >> 13;
    x *= 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return (float)((double)(x & 0xFFFFFF) / (double)0x800000 - 1.0);
}
} // namespace

// At ratio 1 every output sits on an input sample: the output is the input two samples late, bit
// for bit, and each read consumes exactly what it outputs, also where reads cross the ring end.
// With the band-limited kernel the same holds 32 samples late (its phase at a fraction of 0 is one
// sample alone).
TEST(ResamplingRing, RatioOneOutputsTheInputTwoSamplesLateAndConsumesNForN)
{
    struct Case
    {
        int capacity, block, startPosition;
    };
    const Case cases[] = {{64, 16, 0}, {64, 16, 60}, {37, 5, 33}, {32768, 512, 32768 - 100}, {2048, 511, 2047}};
    using Kernel = ResamplingCircularAudioBuffer::Kernel;
    const std::pair<Kernel, int> kernels[] = {{Kernel::standard, 2},
                                              {Kernel::highQuality, BandLimitedInterpolator::delay}};

    for (const auto& [kernel, delay] : kernels)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "kernel " << (int)kernel << " capacity " << c.capacity << " block "
                                            << c.block << " start " << c.startPosition);
            ResamplingCircularAudioBuffer ring(2, c.capacity);
            ring.setKernel(kernel);
            EXPECT_EQ(ring.getKernelDelay(), delay);
            ring.setReadPosition(c.startPosition);
            ring.setWritePosition(c.startPosition);
            const auto ramp = [](int ch, long long i) { return (float)(ch == 0 ? i + 1 : -3 * (i + 1)); };
            Feeder feeder(ring, ramp);
            feeder.write(c.block + 4);

            Planar out(2, c.block);
            long long produced = 0;
            for (int pass = 0; pass < 3 * c.capacity / c.block + 4; ++pass)
            {
                testing_support::ScopedAllocationTrap trap;
                feeder.write(c.block);
                ASSERT_EQ(readAndMeasure(ring, out, c.block), c.block);
                EXPECT_EQ(trap.getViolations(), 0u);

                for (int i = 0; i < c.block; ++i)
                {
                    const auto k = produced + i;
                    for (int ch = 0; ch < 2; ++ch)
                        ASSERT_EQ(out.data[(size_t)ch][(size_t)i], k < delay ? 0.0f : ramp(ch, k - delay))
                            << "output " << k;
                }
                produced += c.block;
            }
            EXPECT_EQ(ring.getNumReady(), c.block + 4);
        }
}

// At a fixed ratio the ring must give what JUCE's Lagrange interpolator gives over the same input
// laid out flat, block by block, consumption included: the same kernel (up to float rounding, as the
// ring evaluates it with fewer multiplications), read in place across the ring end.
TEST(ResamplingRing, FixedRatioMatchesJuceLagrangeInterpolatorAcrossTheRingEnd)
{
    const double ratios[] = {1.0001, 0.9999, 0.5, 1.7, 1.0};
    const int blocks[] = {100, 37, 256, 1, 300};
    constexpr int capacity = 1000;

    for (const auto r : ratios)
    {
        SCOPED_TRACE(testing::Message() << "ratio " << r);
        ResamplingCircularAudioBuffer ring(2, capacity);
        ring.setReadPosition(900);
        ring.setWritePosition(900);
        ring.setTargetRatio(r); // no ramp length set: the ratio is used at once

        Feeder feeder(ring, noise);
        std::vector<float> flat[2];
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 20000; ++i)
                flat[ch].push_back(noise(ch, i));

        juce::LagrangeInterpolator reference[2];
        int referenceUsed[2] = {0, 0};
        Planar out(2, 300);
        std::vector<float> expected(300);

        for (int pass = 0; pass < 40; ++pass)
        {
            const auto n = blocks[pass % 5];
            feeder.fillTo((int)(n * r) + 8);
            const auto consumed = readAndMeasure(ring, out, n);

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto used = reference[ch].process(r, flat[ch].data() + referenceUsed[ch], expected.data(), n);
                referenceUsed[ch] += used;
                ASSERT_EQ(consumed, used) << "pass " << pass;
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR(out.data[(size_t)ch][(size_t)i], expected[(size_t)i], 1e-6)
                        << "pass " << pass << " channel " << ch << " sample " << i;
            }
        }
    }
}

TEST(ResamplingRing, NewTargetRampsLinearlyOverATenthOfASecondOfOutput)
{
    struct Case
    {
        double sampleRate;
        int block;
    };
    const Case cases[] = {{44100.0, 512}, {48000.0, 100}, {96000.0, 1024}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, block " << c.block);
        ResamplingCircularAudioBuffer ring(2, 32768);
        ring.setRampLength(c.sampleRate);
        ring.setTargetRatio(1.0001);
        EXPECT_EQ(ring.getCurrentRatio(), 1.0) << "the reader moves the ratio, not the controller";

        const auto steps = (int)std::floor(0.1 * c.sampleRate);
        Feeder feeder(ring, noise);
        Planar out(2, c.block);
        for (int produced = c.block; produced < steps + 2 * c.block; produced += c.block)
        {
            feeder.fillTo(2 * c.block);
            readAndMeasure(ring, out, c.block);
            if (produced >= steps)
                EXPECT_EQ(ring.getCurrentRatio(), 1.0001) << "after " << produced;
            else
                EXPECT_NEAR(ring.getCurrentRatio(), 1.0 + 0.0001 * produced / steps, 1e-13) << "after " << produced;
        }
        EXPECT_EQ(ring.getTargetRatio(), 1.0001);
    }
}

// The stream's drift control moves the ratio across 1.0 and back, in ramps that span many reads and
// by jumps between reads. The read position must never skip or repeat: a sine read through the ring
// stays on the sine the model of the ratios predicts, and the input consumed follows the integral
// of the ratios to within a sample, block after block.
TEST(ResamplingRing, RatioCrossingOneKeepsTheSignalContinuousAndConsumptionOnTheIntegral)
{
    constexpr double sampleRate = 48000.0;
    constexpr double omega = 2.0 * juce::MathConstants<double>::pi * 997.0 / sampleRate;
    const double rampRates[] = {sampleRate, 0.0}; // ramps over 4800 outputs; jumps at read starts
    const int blocks[] = {512, 480, 64, 1024, 333, 1};

    // Targets set before certain reads (1 + sign x deviation); some interrupt a ramp halfway.
    struct Change
    {
        int read;
        int sign;
    };
    const Change schedule[] = {{0, -1},   {30, 1},  {45, -1},  {60, 1},  {120, 0},
                               {150, -1}, {200, 1}, {260, -1}, {262, 1}, {400, -1}};
    // 100 ppm, and the largest ratio the speed control can ask for: its drift and common limits
    // together (1500 ppm).
    const double deviations[] = {1.0e-4, 1.5e-3};

    for (const auto deviation : deviations)
        for (const auto rampRate : rampRates)
        {
            SCOPED_TRACE(testing::Message() << "ramp length from " << rampRate << " Hz, ratios 1 ± " << deviation);
            ResamplingCircularAudioBuffer ring(2, 32768);
            ring.setRampLength(rampRate);
            juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> model(1.0);
            model.reset((int)std::floor(0.1 * rampRate));

            const auto sine = [](int ch, long long i) { return (float)(0.5 * std::sin(omega * (double)i + ch)); };
            Feeder feeder(ring, sine);
            Planar out(2, 1024);

            double inputTime = 0.0; // the model's input position of the next output, before the kernel delay
            long long consumed = 0, produced = 0;
            float previous[2] = {0.0f, 0.0f};
            double worstError = 0.0, worstStep = 0.0;

            for (int read = 0; read < 600; ++read)
            {
                for (const auto& change : schedule)
                    if (change.read == read)
                    {
                        ring.setTargetRatio(1.0 + change.sign * deviation);
                        model.setTargetValue(1.0 + change.sign * deviation);
                    }

                const auto n = blocks[read % 6];
                feeder.fillTo(3000);
                {
                    testing_support::ScopedAllocationTrap trap;
                    consumed += readAndMeasure(ring, out, n);
                    ASSERT_EQ(trap.getViolations(), 0u);
                }

                for (int i = 0; i < n; ++i, ++produced)
                {
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const auto y = out.data[(size_t)ch][(size_t)i];
                        if (produced >= 8) // before that the history still holds start-up silence
                        {
                            const auto expected = 0.5 * std::sin(omega * (inputTime - 2.0) + ch);
                            worstError = std::max(worstError, std::abs(y - expected));
                            worstStep = std::max(worstStep, (double)std::abs(y - previous[ch]));
                        }
                        previous[ch] = y;
                    }
                    inputTime += model.getNextValue();
                }

                // consumed = 1 + integral - position, and the position lies in [ratio, 1 + ratio)
                ASSERT_LE((double)consumed, inputTime + deviation + 1e-6) << "read " << read;
                ASSERT_GT((double)consumed, inputTime - 1.0 - deviation - 1e-6) << "read " << read;
                // The excess is the integral of (ratio - 1) exactly, fraction included.
                ASSERT_NEAR(ring.getReadExcess(), inputTime - (double)produced, 1e-6) << "read " << read;
            }

            EXPECT_LT(worstError, 1e-5) << "the output left the sine: a skip or repeat of input";
            EXPECT_LT(worstStep, 0.5 * omega * (1.0 + deviation) + 1e-5) << "a step larger than the sine can make";
            EXPECT_GT(produced, 200000);
        }
}

// The read needs n x max(target, current) + 4 input samples; one fewer fails, clears the output
// span, and leaves the ring exactly as it was, so the next read is the one a ring that never saw
// the failure gives.
TEST(ResamplingRing, ReadWithoutEnoughInputFailsWithSilenceAndConsumesNothing)
{
    struct Case
    {
        const char* name;
        double settledRatio, targetRatio;
        int n, need;
    };
    const Case cases[] = {
        {"ratio 1", 1.0, 1.0, 512, 516},
        {"faster", 1.0001, 1.0001, 512, 516},
        {"slower", 0.9999, 0.9999, 512, 515},
        {"ramping down needs room for the current ratio", 1.0001, 0.9999, 512, 516},
        {"long read", 1.5, 1.5, 1000, 1504},
    };

    for (const auto& c : cases)
    {
        for (const auto shortBy : {1, 0})
        {
            SCOPED_TRACE(testing::Message() << c.name << ", ready " << c.need - shortBy);
            ResamplingCircularAudioBuffer ring(2, 4096), twin(2, 4096);
            Feeder feeder(ring, noise), twinFeeder(twin, noise);
            Planar out(3, c.n + 2), twinOut(3, c.n + 2);

            // Settle on the first ratio (no ramp yet), then ramp towards the second.
            for (auto* r : {&ring, &twin})
                r->setTargetRatio(c.settledRatio);
            feeder.fillTo(16);
            twinFeeder.fillTo(16);
            readAndMeasure(ring, out, 1);
            readAndMeasure(twin, twinOut, 1);
            for (auto* r : {&ring, &twin})
            {
                r->setRampLength(48000.0);
                r->setTargetRatio(c.targetRatio);
            }
            feeder.fillTo(c.need - shortBy);
            twinFeeder.fillTo(c.need - shortBy);

            out.fill(7.0f);
            const auto readBefore = ring.getReadPosition();
            const auto ok = ring.readBuffer(out.get(), 3, c.n, 2, true);
            EXPECT_EQ(ok, shortBy == 0);
            if (ok)
                continue;

            for (auto& ch : out.data)
            {
                EXPECT_EQ(ch[0], 7.0f);
                EXPECT_EQ(ch[1], 7.0f);
                EXPECT_EQ(std::vector<float>(ch.begin() + 2, ch.end()), std::vector<float>((size_t)c.n, 0.0f));
            }
            EXPECT_EQ(ring.getReadPosition(), readBefore);
            EXPECT_EQ(ring.getCurrentRatio(), c.settledRatio);

            feeder.write(shortBy + c.n);
            twinFeeder.write(shortBy + c.n);
            ASSERT_TRUE(ring.readBuffer(out.get(), 3, c.n, 0, true));
            ASSERT_TRUE(twin.readBuffer(twinOut.get(), 3, c.n, 0, true));
            EXPECT_EQ(out.data, twinOut.data);
            EXPECT_EQ(ring.getReadPosition(), twin.getReadPosition());
        }
    }
}

TEST(ResamplingRing, ResetGivesBackAFreshRingButKeepsTheRampLength)
{
    ResamplingCircularAudioBuffer used(2, 2048), fresh(2, 2048);
    used.setRampLength(1000.0);
    fresh.setRampLength(1000.0);

    {
        Feeder feeder(used, noise);
        Planar out(2, 64);
        used.setTargetRatio(1.0001);
        for (int i = 0; i < 50; ++i)
        {
            feeder.fillTo(200);
            readAndMeasure(used, out, i % 2 == 0 ? 64 : 17);
        }
        used.setTargetRatio(0.9);
        feeder.fillTo(200);
        readAndMeasure(used, out, 30); // mid-ramp
    }

    used.reset();
    EXPECT_EQ(used.getTargetRatio(), 1.0);
    EXPECT_EQ(used.getCurrentRatio(), 1.0);
    EXPECT_EQ(used.getReadPosition(), 0);
    EXPECT_EQ(used.getWritePosition(), 0);
    EXPECT_EQ(used.getNumReady(), 0);

    Feeder usedFeeder(used, noise), freshFeeder(fresh, noise);
    Planar a(2, 64), b(2, 64);
    for (int i = 0; i < 30; ++i)
    {
        if (i == 3)
        {
            used.setTargetRatio(1.2);
            fresh.setTargetRatio(1.2);
        }
        usedFeeder.fillTo(200);
        freshFeeder.fillTo(200);
        readAndMeasure(used, a, 64);
        readAndMeasure(fresh, b, 64);
        ASSERT_EQ(a.data, b.data) << "read " << i;
        ASSERT_EQ(used.getCurrentRatio(), fresh.getCurrentRatio());
        ASSERT_EQ(used.getReadPosition(), fresh.getReadPosition());
    }
}

// floor(0.1 x rate) output samples per ramp, read back from the ratio after one output; a rate that
// is no positive number gives no ramp rather than an undefined conversion.
TEST(ResamplingRing, SetRampLengthTakesATenthOfTheRateAndSettlesTheRatio)
{
    struct Case
    {
        double sampleRate;
        double steps; // 0: the new target is used at once
    };
    const Case cases[] = {{48000.0, 4800},
                          {44100.0, 4410},
                          {22050.5, 2205},
                          {19.99, 1},
                          {9.99, 0},
                          {0.0, 0},
                          {-48000.0, 0},
                          {std::numeric_limits<double>::quiet_NaN(), 0},
                          {std::numeric_limits<double>::infinity(), (double)std::numeric_limits<int>::max()}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "rate " << c.sampleRate);
        ResamplingCircularAudioBuffer ring(2, 1024);
        Feeder feeder(ring, noise);
        Planar out(2, 1);
        ring.setRampLength(c.sampleRate);
        ring.setTargetRatio(1.5);
        feeder.fillTo(16);
        readAndMeasure(ring, out, 1);

        if (c.steps <= 1)
            EXPECT_EQ(ring.getCurrentRatio(), 1.5);
        else
            EXPECT_NEAR(0.5 / (ring.getCurrentRatio() - 1.0), c.steps, c.steps * 1e-3);
    }

    // Mid-ramp, a new ramp length puts the ratio on its target at once.
    ResamplingCircularAudioBuffer ring(2, 1024);
    Feeder feeder(ring, noise);
    Planar out(2, 100);
    ring.setRampLength(48000.0);
    ring.setTargetRatio(1.0001);
    feeder.fillTo(200);
    readAndMeasure(ring, out, 100);
    ASSERT_LT(ring.getCurrentRatio(), 1.0001);
    ring.setRampLength(44100.0);
    EXPECT_EQ(ring.getCurrentRatio(), 1.0001);
}

// A ratio that is not a positive finite number would make the reader spin for ever (infinity),
// poison every output (NaN) or run backwards: it is ignored and the last good target stays.
TEST(ResamplingRing, TargetRatiosThatAreNotPositiveFiniteNumbersAreIgnored)
{
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          0.0,
                          -0.0,
                          -1.0};

    for (const auto value : bad)
    {
        SCOPED_TRACE(testing::Message() << "ratio " << value);
        ResamplingCircularAudioBuffer ring(2, 4096);
        Feeder feeder(ring, noise);
        Planar out(2, 512);
        ring.setTargetRatio(1.0001);
        ring.setTargetRatio(value);
        EXPECT_EQ(ring.getTargetRatio(), 1.0001);

        feeder.fillTo(1200);
        const auto consumed = readAndMeasure(ring, out, 512) + readAndMeasure(ring, out, 512);
        EXPECT_NEAR(consumed, 1024.1, 1.0);
        for (const auto& ch : out.data)
            for (const auto sample : ch)
                ASSERT_TRUE(std::isfinite(sample));
    }
}

namespace
{
void channelsNotReadStayInStep(ResamplingCircularAudioBuffer::Kernel kernel);
}

// A caller that takes fewer channels than the ring holds (a mono reader of a stereo ring) must not
// leave the other channel behind: when it later reads both, both are where a full reader would be.
TEST(ResamplingRing, ChannelsNotReadStayInStepAndExtraDestinationsAreSilent)
{
    for (const auto kernel :
         {ResamplingCircularAudioBuffer::Kernel::standard, ResamplingCircularAudioBuffer::Kernel::highQuality})
    {
        SCOPED_TRACE(testing::Message() << "kernel " << (int)kernel);
        channelsNotReadStayInStep(kernel);
    }
}

namespace
{
void channelsNotReadStayInStep(ResamplingCircularAudioBuffer::Kernel kernel)
{
    ResamplingCircularAudioBuffer partial(2, 2048), full(2, 2048);
    partial.setKernel(kernel);
    full.setKernel(kernel);
    Feeder partialFeeder(partial, noise), fullFeeder(full, noise);
    Planar a(3, 100), b(2, 100);
    float* leftOnly[] = {a.pointers[0]};
    float* rightOnly[] = {nullptr, a.pointers[1]};

    for (auto* ring : {&partial, &full})
        ring->setTargetRatio(1.3);

    struct Step
    {
        float* const* dest;
        int numChannels;
    };
    const Step steps[] = {{leftOnly, 1}, {rightOnly, 2}, {a.get(), 0}, {leftOnly, 1}, {a.get(), 3}};

    for (const auto& step : steps)
    {
        partialFeeder.fillTo(300);
        fullFeeder.fillTo(300);
        a.fill(5.0f);
        ASSERT_TRUE(partial.readBuffer(step.dest, step.numChannels, 100, 0, true));
        ASSERT_TRUE(full.readBuffer(b.get(), 2, 100, 0, true));
        ASSERT_EQ(partial.getReadPosition(), full.getReadPosition());
    }

    EXPECT_EQ(a.data[0], b.data[0]);
    EXPECT_EQ(a.data[1], b.data[1]);
    EXPECT_EQ(a.data[2], std::vector<float>(100, 0.0f)) << "no storage channel 2";
}
} // namespace

TEST(ResamplingRing, DegenerateReadsChangeNothing)
{
    ResamplingCircularAudioBuffer ring(2, 256);
    Feeder feeder(ring, noise);
    Planar out(2, 16);
    feeder.fillTo(100);
    ring.setRampLength(48000.0);
    ring.setTargetRatio(1.0001);

    struct Case
    {
        float* const* dest;
        int n;
        bool result;
    };
    const Case cases[] = {{out.get(), 0, true}, {out.get(), -5, false}, {nullptr, 16, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "n " << c.n << (c.dest == nullptr ? ", no destination" : ""));
        EXPECT_EQ(ring.readBuffer(c.dest, 2, c.n, 0, true), c.result);
        EXPECT_EQ(ring.getReadPosition(), 0);
        EXPECT_EQ(ring.getCurrentRatio(), 1.0);
    }
}

// The stream's two audio threads and its drift control at once: a writer, a reader and a thread
// that moves the target ratio. The reader must get the writer's sequence in order, with nothing
// lost or repeated; at ratio 1 bit for bit. Runs under ThreadSanitizer in CI.
TEST(ResamplingRing, WriterAndReaderThreadsPassTheSequenceInOrder)
{
    for (const bool driftControl : {false, true})
    {
        SCOPED_TRACE(driftControl ? "ratio moved by a third thread" : "ratio 1");
        ResamplingCircularAudioBuffer ring(2, 4096);
        ring.setRampLength(4800.0); // 480-sample ramps: many of them, often crossing 1.0
        // Sample numbers below 2^18: the interpolator's float arithmetic rounds them by far less
        // than half a sample (near 2^20 its rounding reaches half a sample).
        constexpr int total = 1 << 18;
        std::atomic<bool> writerDone{false}, readerDone{false}, writerAllocationFree{true};

        std::thread writer(
            [&]
            {
                Planar block(2, 512);
                int next = 0, pass = 0;
                testing_support::ScopedAllocationTrap trap;
                while (next < total)
                {
                    const auto n = std::min(total - next, 1 + (pass++ * 97) % 512);
                    for (int i = 0; i < n; ++i)
                    {
                        block.data[0][(size_t)i] = (float)(next + i);
                        block.data[1][(size_t)i] = -(float)(next + i);
                    }
                    if (ring.writeBuffer(block.get(), 2, n, 0, true))
                        next += n;
                    else
                        std::this_thread::yield();
                }
                writerAllocationFree = trap.getAllocations() == 0;
                writerDone = true;
            });

        std::thread controller(
            [&]
            {
                const double targets[] = {1.0001, 0.9999, 1.0, 0.99995, 1.00007};
                for (int i = 0; driftControl && !readerDone; ++i)
                {
                    ring.setTargetRatio(targets[i % 5]);
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            });

        std::vector<float> received[2];
        received[0].reserve(total);
        received[1].reserve(total);
        Planar block(2, 512);
        size_t readerAllocations = 0;
        for (int pass = 0;; ++pass)
        {
            const auto finished = writerDone.load();
            const auto n = 1 + (pass * 131) % 512;
            bool ok;
            {
                testing_support::ScopedAllocationTrap trap;
                ok = ring.readBuffer(block.get(), 2, n, 0, true);
                readerAllocations += trap.getAllocations();
            }
            if (ok)
            {
                for (int ch = 0; ch < 2; ++ch)
                    received[ch].insert(received[ch].end(), block.data[(size_t)ch].begin(),
                                        block.data[(size_t)ch].begin() + n);
            }
            else if (finished)
            {
                break;
            }
            else
            {
                std::this_thread::yield();
            }
        }
        readerDone = true;
        writer.join();
        controller.join();

        EXPECT_EQ(readerAllocations, 0u);
        EXPECT_TRUE(writerAllocationFree.load());
        ASSERT_GT(received[0].size(), (size_t)(total - 2000));

        for (size_t k = 4; k < received[0].size(); ++k)
        {
            if (!driftControl)
            {
                ASSERT_EQ(received[0][k], (float)(k - 2)) << "output " << k;
                ASSERT_EQ(received[1][k], -(float)(k - 2)) << "output " << k;
            }
            else
            {
                // A skip or repeat moves the sequence by a whole sample; the ratio by 1e-4 and the
                // float rounding of values below 2^18 by far less than 0.5.
                const auto step = received[0][k] - received[0][k - 1];
                ASSERT_GT(step, 0.5f) << "output " << k;
                ASSERT_LT(step, 1.5f) << "output " << k;
                ASSERT_EQ(received[1][k], -received[0][k]) << "channels apart at output " << k;
            }
        }
    }
}

// The band-limited kernel is the transparent one: a tone high in the band comes back within
// -110 dB of the exact tone at every ratio the speed control can ask for (±1500 ppm, fixed or
// ramping across 1) and at every rate the stream runs at, also where reads cross the ring end.
// An error in its phase table, its interpolation between phases or its history shows far above.
TEST(ResamplingRing, HighQualityKernelCarriesAToneHighInTheBandAtEveryRatioAndRate)
{
    struct Case
    {
        double sampleRate, frequency, deviation;
        bool ramped;
    };
    const Case cases[] = {{48000.0, 15000.0, 1.5e-3, false}, {48000.0, 18000.0, -1.5e-3, false},
                          {48000.0, 15000.0, 1.0e-4, true},  {44100.0, 15000.0, -1.0e-4, true},
                          {96000.0, 20000.0, 1.5e-3, true},  {48000.0, 10000.0, 0.0, false}};
    constexpr double amplitude = 0.5;
    const auto bound = amplitude * std::pow(10.0, -110.0 / 20.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, tone " << c.frequency << " Hz, ratio 1 + "
                                        << c.deviation << (c.ramped ? ", ramped across 1" : ""));
        const auto omega = 2.0 * juce::MathConstants<double>::pi * c.frequency / c.sampleRate;
        ResamplingCircularAudioBuffer ring(2, 4096);
        ring.setKernel(ResamplingCircularAudioBuffer::Kernel::highQuality);
        ring.setRampLength(c.ramped ? c.sampleRate : 0.0);
        juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> model(1.0);
        model.reset(c.ramped ? (int)std::floor(0.1 * c.sampleRate) : 0);

        const auto sine = [omega](int ch, long long i)
        { return (float)(amplitude * std::sin(omega * (double)i + 0.7 * ch)); };
        Feeder feeder(ring, sine);
        Planar out(2, 480);
        double inputTime = 0.0, worst = 0.0;
        long long produced = 0;

        for (int read = 0; read < 400; ++read)
        {
            if (read == 0 || (c.ramped && read % 100 == 50))
            {
                const auto target = 1.0 + (read % 200 == 50 ? -c.deviation : c.deviation);
                ring.setTargetRatio(target);
                model.setTargetValue(target);
            }
            feeder.fillTo(2000);
            readAndMeasure(ring, out, 480);
            for (int i = 0; i < 480; ++i, ++produced)
            {
                if (produced >= 64) // before that the history still holds start-up silence
                    for (int ch = 0; ch < 2; ++ch)
                    {
                        const auto expected =
                            amplitude * std::sin(omega * (inputTime - BandLimitedInterpolator::delay) + 0.7 * ch);
                        worst = std::max(worst, std::abs(out.data[(size_t)ch][(size_t)i] - expected));
                    }
                inputTime += model.getNextValue();
            }
        }
        EXPECT_LT(worst, bound) << "worst error " << 20.0 * std::log10(worst / amplitude) << " dB";
    }
}

// The band-limited kernel carries two channels; a ring of more keeps the standard kernel rather
// than leaving channels unread.
TEST(ResamplingRing, HighQualityKernelOnARingOfMoreChannelsThanItCarriesKeepsTheStandardOne)
{
    ResamplingCircularAudioBuffer wide(BandLimitedInterpolator::maxChannels + 1, 256);
    wide.setKernel(ResamplingCircularAudioBuffer::Kernel::highQuality);
    EXPECT_EQ(wide.getKernel(), ResamplingCircularAudioBuffer::Kernel::standard);
    EXPECT_EQ(wide.getKernelDelay(), 2);

    ResamplingCircularAudioBuffer stereo(2, 256);
    stereo.setKernel(ResamplingCircularAudioBuffer::Kernel::highQuality);
    EXPECT_EQ(stereo.getKernel(), ResamplingCircularAudioBuffer::Kernel::highQuality);
}
