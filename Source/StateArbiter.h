#pragma once

#include <juce_events/juce_events.h>

class ThornvaleAudioProcessor;

/** Recognises, during the first 300 ms of an instance's life, a host restore that hands back
    exactly the state the fresh instance already had, so that the instance still counts as having
    no host state (and adopts the pedal's settings when a pedal connects). Message thread only. */
class StateArbiter : private juce::Timer
{
public:
    explicit StateArbiter(ThornvaleAudioProcessor& owner);
    ~StateArbiter() override;

    static constexpr int armedMs = 300;

    /** Takes the owner's present state as the snapshot and starts the 300 ms window. */
    void arm();

    /** Compares a restored block with the snapshot and frees the snapshot. True when the block
        merely repeats the fresh state and should be ignored. */
    bool isRepeatOfFreshState(const juce::MemoryBlock& block);

    bool isArmed() const noexcept { return !snapshot.isEmpty(); }

private:
    void timerCallback() override;

    ThornvaleAudioProcessor& owner;
    juce::MemoryBlock snapshot;
};
