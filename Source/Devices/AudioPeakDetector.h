#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>

/** The peak levels of one instance's returned audio, for the editor's meters.

    The host thread raises the peaks after each block; the editor takes them (a taken peak reads
    -1 until a new block raises it); the 200 ms timer lets them fall to 0 once no block has come
    for between 200 and 400 ms.
*/
class AudioPeakDetector : private juce::Timer
{
public:
    static constexpr float noNewPeak = -1.0f;
    static constexpr int tickMs = 200;

    AudioPeakDetector() { startTimer(tickMs); }
    ~AudioPeakDetector() override { stopTimer(); }

    /** Host audio thread: the largest absolute sample of channels 0 and 1 of the span. */
    void update(const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

    /** Takes a channel's peak (0 or 1), leaving noNewPeak behind. */
    float takePeak(int channel) noexcept { return peak(channel).exchange(noNewPeak); }
    float getPeak(int channel) const noexcept { return channel == 0 ? peakLeft.load() : peakRight.load(); }

    /** The timer's work, callable directly. */
    void tick() noexcept;

private:
    void timerCallback() override { tick(); }
    std::atomic<float>& peak(int channel) noexcept { return channel == 0 ? peakLeft : peakRight; }
    static void raise(std::atomic<float>& target, float value) noexcept;

    // written: host audio thread, editor and timer; read: editor
    std::atomic<float> peakLeft{0.0f};
    std::atomic<float> peakRight{0.0f};
    // written: host audio thread and timer
    std::atomic<int> idleTicks{0};
};
