/*
 * Paces processBlock against the clock on its own thread; start prepares the processor before
 * launching it, and stop asks it to exit and waits up to four seconds.
 */
#include "ToolHost.h"

#include <chrono>
#include <thread>

ToolHost::ToolHost(ThornvaleAudioProcessor& p, double rate, int block)
    : juce::Thread("vellicor-pedal host audio"), processor(p), sampleRate(rate), blockSize(block),
      buffer(juce::jmax(2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), block)
{
    midi.ensureSize(256);
}

ToolHost::~ToolHost()
{
    stop();
}

void ToolHost::start()
{
    processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor.prepareToPlay(sampleRate, blockSize);
    startThread(juce::Thread::Priority::highest);
}

void ToolHost::stop()
{
    stopThread(4000);
}

void ToolHost::run()
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::int64 samples = 0;
    while (!threadShouldExit())
    {
        // Counted from the start, so sleep errors do not add up: after three blocks of 256 at
        // 48000 Hz, 16 ms. A late block runs without sleeping.
        const auto due = started + 1000.0 * (double)samples / sampleRate;
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (due > now)
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(due - now));
        buffer.clear();
        midi.clear();
        processor.processBlock(buffer, midi);
        samples += blockSize;
    }
}
