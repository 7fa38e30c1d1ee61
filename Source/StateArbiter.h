#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Recognises, during the first 300 ms of an instance's life, a host restore that hands back
    exactly the state the fresh instance already had, so that the instance still counts as having
    no host state (and adopts the pedal's settings when a pedal connects). Any thread: a host may
    restore from a thread of its own while the message thread works; a lock guards the snapshot.

    Time is read from a clock (milliseconds, wrapping like juce::Time::getMillisecondCounter),
    which tests replace. */
class StateArbiter
{
public:
    using Clock = std::function<juce::uint32()>;

    StateArbiter();

    static constexpr juce::uint32 armedMs = 300;

    /** Takes the fresh state as the snapshot and starts the 300 ms window. */
    void arm(const juce::MemoryBlock& freshState);

    /** Compares a restored block with the snapshot and frees the snapshot. True when the block
        merely repeats the fresh state within the window and should be ignored. */
    bool isRepeatOfFreshState(const juce::MemoryBlock& block);

    bool isArmed() const;

    /** Reads time from another clock from now on; the window's start is taken again from it. */
    void setClock(Clock newClock);

private:
    bool isArmedLocked() const;

    juce::CriticalSection lock; // guards everything below
    Clock clock;
    juce::uint32 armedAt = 0;
    juce::MemoryBlock snapshot;
};
