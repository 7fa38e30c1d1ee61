#pragma once

#include "PluginProcessor.h"

#include <atomic>

/** The tool's stand-in for a host's audio thread: calls one processor's processBlock with
    silence in real time, block after block, so that its pedal stream runs (a loop measurement
    needs the host side of the stream as well as the pedal's). The buffers are made before the
    thread starts; the thread allocates nothing.
*/
class ToolHost : private juce::Thread
{
public:
    ToolHost(ThornvaleAudioProcessor& processor, double sampleRate, int blockSize);
    ~ToolHost() override;

    /** Prepares the processor and starts calling it. */
    void start();
    void stop();

private:
    void run() override;

    ThornvaleAudioProcessor& processor;
    const double sampleRate;
    const int blockSize;
    // used by the host thread only (sized before it starts)
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
