#include "BenchPeers.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

// The processing path without a pedal, against the least any pass-through with a smoothed gain
// must do: copy the block and apply a linear gain ramp. Both run in the same process so that the
// ratio (printed by scripts/bench.sh) is meaningful on a noisy machine.

namespace
{
void fillNoise(juce::AudioBuffer<float>& buffer)
{
    juce::Random random(42);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);
}

void BM_ProcessBlockWithoutPedal(benchmark::State& state)
{
    const auto blockSize = (int)state.range(0);
    ThornvaleAudioProcessor processor;
    processor.prepareToPlay(48000.0, blockSize);

    juce::AudioBuffer<float> input(2, blockSize), buffer(2, blockSize);
    fillNoise(input);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf(input, true);
        processor.processBlockEx(buffer, midi, false);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}

void BM_CopyAndGainRamp(benchmark::State& state)
{
    const auto blockSize = (int)state.range(0);
    juce::AudioBuffer<float> input(2, blockSize), buffer(2, blockSize);
    fillNoise(input);
    float gain = 0.5f;

    for (auto _ : state)
    {
        buffer.makeCopyOf(input, true);
        const auto next = gain > 0.9f ? 0.5f : gain + 0.01f;
        for (int ch = 0; ch < 2; ++ch)
            buffer.applyGainRamp(ch, 0, blockSize, gain, next);
        gain = next;
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockSize);
}
} // namespace

BENCHMARK(BM_ProcessBlockWithoutPedal)->Arg(64)->Arg(512);
BENCHMARK(BM_CopyAndGainRamp)->Arg(64)->Arg(512);

static RegisterBenchPeer processBlockPeer("BM_ProcessBlockWithoutPedal", "BM_CopyAndGainRamp", 2.0);
