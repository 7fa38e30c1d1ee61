#include "BenchPeers.h"
#include "PluginProcessor.h"
#include "Platform/Virtual/VirtualPlatform.h"
#include "support/MessageLoop.h"

#include <benchmark/benchmark.h>

// The processing path with a streaming pedal, per host block, against the same copy plus gain ramp
// as the path without a pedal. The host side pays the stream's ring write, its resampling ring
// read, the fill check, the peaks and the dry/wet mix; the device side (the pedal's callback
// through the driver's routing) is measured once alone with the host side and once excluded.
//
// A real device thread would make the rings drift against the benchmark's loop and underrun
// within milliseconds, so the virtual pedal's thread is stopped once the stream is primed and the
// benchmark plays the device itself, one device block per host block: the stream then stays in
// state 3 for any number of iterations, and each run checks that it did.

namespace
{
const juce::String pedalName{"KVO-0001"};
constexpr double sampleRate = 48000.0;

void fillNoise(juce::AudioBuffer<float>& buffer, int seed)
{
    juce::Random random(seed);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(ch, i, random.nextFloat() * 2.0f - 1.0f);
}

/** One processor attached in Audio mode (stereo, device block size "same as host", a measured
    pedal so that no calibration runs) to a virtual pedal, streaming, with the device played by
    the caller. */
class StreamingRig
{
public:
    explicit StreamingRig(int blockSize)
        : block(blockSize), input(2, blockSize), buffer(2, blockSize), deviceInputs(2, blockSize),
          deviceOutputs(2, blockSize)
    {
        Platform::setCurrent(platform);
        VirtualPedalConfig config;
        config.identity = pedalName;
        pedal = platform->addPedal(config);

        fillNoise(input, 42);
        fillNoise(deviceInputs, 43);
        deviceOutputs.clear();

        processor = std::make_unique<ThornvaleAudioProcessor>();
        processor->prepareToPlay(sampleRate, blockSize);
        error = attach();
    }

    ~StreamingRig()
    {
        processor.reset();
        pedal->waitUntilIdle();
        Platform::setCurrent(nullptr);
    }

    void playHostBlock()
    {
        buffer.makeCopyOf(input, true);
        processor->processBlockEx(buffer, midi, false);
    }

    void playDeviceBlock()
    {
        driver->audioDeviceIOCallbackWithContext(deviceInputs.getArrayOfReadPointers(), 2,
                                                 deviceOutputs.getArrayOfWritePointers(), 2, block, context);
    }

    int getState() const { return stream != nullptr ? stream->getState() : -1; }
    const float* getOutput() const { return buffer.getReadPointer(0); }
    juce::int64 getDeviceCallbacks() const { return driver->getAudioCallbackCount(); }

    /** Why the rig is not streaming; empty when it is. */
    juce::String error;

private:
    juce::String attach()
    {
        auto& registry = processor->getRegistry();
        if (!testing_support::runMessageLoopUntil([&] { return registry.findDevice(pedalName) != nullptr; }, 5000))
            return "the registry did not list the virtual pedal";

        driver = &registry.findDevice(pedalName)->getDriver();
        driver->getSettings().blockSize.setValue(0, nullptr);
        driver->getSettings().extraLatency.setValue(40, nullptr);

        processor->setUsbDevice(pedalName, modeAudio, channelStereo, -1);
        if (processor->getClient() == nullptr)
            return "no client after setUsbDevice";
        stream = &processor->getClient()->getStream();

        const auto primed = [this] { return getState() == AudioIODeviceSource::primed; };
        if (!testing_support::runMessageLoopUntil(primed, 8000))
            return "the stream was not primed: state " + juce::String(getState());
        // Let the connection's message exchange finish while the device still runs, so that
        // nothing reconfigures the stream once the benchmark plays the device.
        testing_support::runMessageLoopFor(250);
        if (!testing_support::runMessageLoopUntil(primed, 8000))
            return "the stream left the primed state: " + juce::String(getState());

        // Primed rather than streaming: no device block has run unanswered by a host block, so
        // priming sets both rings exactly at their targets.
        driver->closeAudioDevice();
        if (getState() != AudioIODeviceSource::primed)
            return "closing the device moved the stream to state " + juce::String(getState());
        if (stream->getDeviceBlockSize() != block || driver->getAudioDevice()->getCurrentBufferSizeSamples() != block)
            return "the device block size is not the host's";

        playHostBlock();
        if (getState() != AudioIODeviceSource::streaming)
            return "the first host block did not start the stream: state " + juce::String(getState());

        // A second of audio: the gain and latency fades and the interpolators settle.
        for (int i = 0; i < (int)sampleRate / block; ++i)
        {
            playHostBlock();
            playDeviceBlock();
        }
        if (getState() != AudioIODeviceSource::streaming)
            return "the stream faulted while warming up: state " + juce::String(getState());
        return {};
    }

    const int block;
    std::shared_ptr<VirtualPlatform> platform = std::make_shared<VirtualPlatform>();
    std::shared_ptr<VirtualPedal> pedal;
    std::unique_ptr<ThornvaleAudioProcessor> processor;
    UsbDeviceDriver* driver = nullptr;
    const AudioIODeviceSource* stream = nullptr;
    juce::AudioBuffer<float> input, buffer, deviceInputs, deviceOutputs;
    juce::MidiBuffer midi;
    const juce::AudioIODeviceCallbackContext context{};
};

void checkStillStreaming(benchmark::State& state, const StreamingRig& rig, juce::int64 deviceBlocks)
{
    if (rig.getState() != AudioIODeviceSource::streaming)
        state.SkipWithError(("the stream ended the run in state " + juce::String(rig.getState())).toRawUTF8());
    else if (rig.getDeviceCallbacks() != deviceBlocks)
        state.SkipWithError("the device callbacks do not match the blocks played");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StreamHostAndDevice(benchmark::State& state)
{
    StreamingRig rig((int)state.range(0));
    if (rig.error.isNotEmpty())
    {
        state.SkipWithError(rig.error.toRawUTF8());
        return;
    }
    const auto deviceBlocksBefore = rig.getDeviceCallbacks();

    for (auto _ : state)
    {
        rig.playHostBlock();
        rig.playDeviceBlock();
        benchmark::DoNotOptimize(rig.getOutput());
        benchmark::ClobberMemory();
    }
    checkStillStreaming(state, rig, deviceBlocksBefore + state.iterations());
}

// Pausing the timer reads the thread's CPU clock twice, a system call each, and part of that
// lands inside the timed span; the device side therefore runs three blocks per pause. The rings
// hold five blocks between them (two incoming, three outgoing at their targets): one host block
// ahead of the loop leaves four in the outgoing ring, room for three device reads in a row, after
// which the incoming ring holds four, room for three host reads.
constexpr int deviceBatch = 3;

void BM_StreamHostSide(benchmark::State& state)
{
    StreamingRig rig((int)state.range(0));
    if (rig.error.isNotEmpty())
    {
        state.SkipWithError(rig.error.toRawUTF8());
        return;
    }
    const auto deviceBlocksBefore = rig.getDeviceCallbacks();

    rig.playHostBlock();
    juce::int64 deviceBlocks = 0;
    int untilDeviceBatch = 0;
    for (auto _ : state)
    {
        if (untilDeviceBatch == 0)
        {
            state.PauseTiming();
            for (int i = 0; i < deviceBatch; ++i)
                rig.playDeviceBlock();
            deviceBlocks += deviceBatch;
            untilDeviceBatch = deviceBatch;
            state.ResumeTiming();
        }
        --untilDeviceBatch;
        rig.playHostBlock();
        benchmark::DoNotOptimize(rig.getOutput());
        benchmark::ClobberMemory();
    }
    checkStillStreaming(state, rig, deviceBlocksBefore + deviceBlocks);
}

// The share of a pause that BM_StreamHostSide counts per block, with nothing else in the loop:
// subtract it from that figure for the host side alone.
void BM_StreamTimerPause(benchmark::State& state)
{
    int untilDeviceBatch = 0;
    for (auto _ : state)
    {
        if (untilDeviceBatch == 0)
        {
            state.PauseTiming();
            untilDeviceBatch = deviceBatch;
            state.ResumeTiming();
        }
        --untilDeviceBatch;
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK(BM_StreamHostSide)->Arg(64)->Arg(512);
BENCHMARK(BM_StreamHostAndDevice)->Arg(64)->Arg(512);
BENCHMARK(BM_StreamTimerPause);

// The peer family of the path without a pedal; no goal is set for the streaming path.
static RegisterBenchPeer streamHostPeer("BM_StreamHostSide", "BM_CopyAndGainRamp", 0.0);
static RegisterBenchPeer streamHostAndDevicePeer("BM_StreamHostAndDevice", "BM_CopyAndGainRamp", 0.0);
