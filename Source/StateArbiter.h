#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** Recognises, during the first 300 ms of an instance's life, a host restore that hands back
    exactly the state the fresh instance already had, so that the instance still counts as having
    no host state (and adopts the pedal's settings when a pedal connects). Such a restore is a mere
    repeat only while the instance still holds the values it had then: once the host (or anyone
    but the pedal) has moved a parameter, handing back the fresh state is a real restore and is
    applied. Values the pedal sets are its own state, not a change the restore should undo, so they
    become the untouched values (see `rebase`).

    Any thread: a host may restore from a thread of its own while the message thread works; a lock
    guards the snapshot. Time is read from a clock (milliseconds, wrapping like
    juce::Time::getMillisecondCounter), which tests replace. */
class StateArbiter
{
public:
    using Clock = std::function<juce::uint32()>;
    /** Every parameter's value, in a fixed order. */
    using Values = std::vector<float>;

    StateArbiter();

    static constexpr juce::uint32 armedMs = 300;

    /** Takes the fresh state and its parameter values as the snapshot and starts the 300 ms window. */
    void arm(const juce::MemoryBlock& freshState, Values freshValues);

    /** While the window is open, takes the given values as the untouched ones (the pedal has just
        set its own). */
    void rebase(Values currentValues);

    /** Compares a restored block with the snapshot and frees the snapshot. True when the block
        merely repeats the fresh state within the window, and the instance still holds the
        untouched values, so the restore should be ignored. */
    bool isRepeatOfFreshState(const juce::MemoryBlock& block, const Values& currentValues);

    bool isArmed() const;

    /** Reads time from another clock from now on; the window's start is taken again from it. */
    void setClock(Clock newClock);

private:
    bool isArmedLocked() const;

    juce::CriticalSection lock; // guards everything below
    Clock clock;
    juce::uint32 armedAt = 0;
    juce::MemoryBlock snapshot;
    Values untouched;
};
