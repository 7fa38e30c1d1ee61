#include "BenchPeers.h"
#include "Utilities/ResamplingCircularAudioBuffer.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <zita-resampler/vresampler.h>

#include <vector>

// The stream's resampling read (2 channels, blocks of 512 output samples, 1.0001 input samples per
// output sample) against two peers reading the same noise from a ring-sized buffer in the same
// run: JUCE's five-point Lagrange interpolator (the same kernel at a fixed ratio, so the goal is
// not to be slower) and zita-resampler's VResampler at quality hlen 32 (a windowed-sinc resampler
// of the kind one would otherwise reach for).

namespace
{
constexpr int ringLength = 32768;
constexpr int numChannels = 2;
constexpr double ratio = 1.0001;

std::vector<float> makeNoise(int channel)
{
    juce::Random random(42 + channel);
    std::vector<float> samples((size_t)ringLength);
    for (auto& s : samples)
        s = random.nextFloat() * 2.0f - 1.0f;
    return samples;
}

void countOutputSamples(benchmark::State& state, int blockSize)
{
    state.SetItemsProcessed(state.iterations() * blockSize);
    state.counters["per_sample"] = benchmark::Counter((double)state.iterations() * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void ringRead(benchmark::State& state, ResamplingCircularAudioBuffer::Kernel kernel)
{
    const auto blockSize = (int)state.range(0);
    ResamplingCircularAudioBuffer ring(numChannels, ringLength);
    ring.setKernel(kernel);
    {
        const std::vector<float> noise[] = {makeNoise(0), makeNoise(1)};
        const float* source[] = {noise[0].data(), noise[1].data()};
        ring.writeBuffer(source, numChannels, ringLength - 1, 0, true);
    }
    // No ramp length: the first read takes the ratio at once, and the steady state is measured (a
    // ramp runs the same loop with a non-zero step).
    ring.setTargetRatio(ratio);

    juce::AudioBuffer<float> output(numChannels, blockSize);
    for (auto _ : state)
    {
        // Keep the ring full, as if a writer ran alongside: one atomic store.
        ring.setWritePosition(ring.getReadPosition() - 1);
        ring.readBuffer(output.getArrayOfWritePointers(), numChannels, blockSize, 0, true);
        benchmark::DoNotOptimize(output.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    countOutputSamples(state, blockSize);
}

void BM_ResamplingRingRead(benchmark::State& state)
{
    ringRead(state, ResamplingCircularAudioBuffer::Kernel::standard);
}

// The band-limited kernel: its goal is zita's cost at hlen 32 (a kernel of the same length).
void BM_ResamplingRingReadHighQuality(benchmark::State& state)
{
    ringRead(state, ResamplingCircularAudioBuffer::Kernel::highQuality);
}

void BM_JuceLagrangeInterpolator(benchmark::State& state)
{
    const auto blockSize = (int)state.range(0);
    const std::vector<float> noise[] = {makeNoise(0), makeNoise(1)};
    juce::LagrangeInterpolator interpolators[numChannels];
    juce::AudioBuffer<float> output(numChannels, blockSize);
    int position = 0;

    for (auto _ : state)
    {
        int used = 0;
        for (int ch = 0; ch < numChannels; ++ch)
            used = interpolators[ch].process(ratio, noise[ch].data() + position, output.getWritePointer(ch), blockSize,
                                             ringLength - position, ringLength);
        position = (position + used) % ringLength;
        benchmark::DoNotOptimize(output.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    countOutputSamples(state, blockSize);
}

void BM_ZitaVResampler(benchmark::State& state)
{
    const auto blockSize = (int)state.range(0);
    const std::vector<float> noise[] = {makeNoise(0), makeNoise(1)};
    std::vector<float> interleaved((size_t)(ringLength * numChannels));
    for (int i = 0; i < ringLength; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            interleaved[(size_t)(i * numChannels + ch)] = noise[ch][(size_t)i];

    // zita's ratio is output rate over input rate: the inverse of input samples per output sample.
    VResampler resampler;
    if (resampler.setup(1.0 / ratio, numChannels, 32) != 0)
    {
        state.SkipWithError("VResampler setup failed");
        return;
    }

    std::vector<float> output((size_t)(blockSize * numChannels));
    unsigned int position = 0;

    for (auto _ : state)
    {
        resampler.out_count = (unsigned int)blockSize;
        resampler.out_data = output.data();
        while (resampler.out_count > 0)
        {
            const auto available = (unsigned int)ringLength - position;
            resampler.inp_count = available;
            resampler.inp_data = interleaved.data() + position * numChannels;
            resampler.process();
            position = (position + available - resampler.inp_count) % (unsigned int)ringLength;
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    countOutputSamples(state, blockSize);
}
} // namespace

BENCHMARK(BM_ResamplingRingRead)->Arg(512);
BENCHMARK(BM_ResamplingRingReadHighQuality)->Arg(512);
BENCHMARK(BM_JuceLagrangeInterpolator)->Arg(512);
BENCHMARK(BM_ZitaVResampler)->Arg(512);

static RegisterBenchPeer ringAgainstJuce("BM_ResamplingRingRead", "BM_JuceLagrangeInterpolator", 1.0);
static RegisterBenchPeer ringAgainstZita("BM_ResamplingRingRead", "BM_ZitaVResampler", 0.3);
static RegisterBenchPeer highQualityAgainstZita("BM_ResamplingRingReadHighQuality", "BM_ZitaVResampler", 1.0);
