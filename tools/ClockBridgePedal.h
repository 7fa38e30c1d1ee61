#pragma once

#include "Devices/AudioIODeviceSource.h"

#include <vector>

/** The simulated pedal: an audio device that opens when asked and returns what it plays after a
    fixed loop latency, counted in its own samples (no effect, no converter model: the whole loop
    is the one figure). */
class SimulatedPedal final : public AudioIODeviceSource::DeviceLink
{
public:
    SimulatedPedal(int loopLatency, int blockSize);

    bool audioDeviceExists() override { return true; }
    bool isAudioDeviceOpen() override { return open; }
    void closeAudioDevice() override { open = false; }
    void openAndStartAudioDevice(int, int) override { open = true; }
    void sendStreamLatencyReport(juce::uint8 low, juce::uint8 high) override { latencyReportMs = low | (high << 8); }

    /** One device callback: the inputs get what the outputs carried a loop ago, the outputs are
        cleared (as the driver clears them), the stream runs, and its outputs enter the loop. */
    void runCallback(AudioIODeviceSource& stream);

    int getLatencyReportMs() const noexcept { return latencyReportMs; }

private:
    static constexpr int channels = AudioIODeviceSource::ringChannels;

    const int loop, block, capacity;
    bool open = false;
    int latencyReportMs = -1;
    // the loop's delay line; sample n of the device's life sits at n % capacity
    std::vector<float> line[channels];
    long long written = 0;
    std::vector<float> inputs[channels], outputs[channels];
};
