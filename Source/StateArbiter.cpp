/*
 * Keeps one snapshot that arming fills and the first comparison empties, match or not, so each
 * arming can excuse at most one restore.
 */
#include "StateArbiter.h"

StateArbiter::StateArbiter() : clock([] { return juce::Time::getMillisecondCounter(); }) {}

void StateArbiter::arm(const juce::MemoryBlock& freshState, Values freshValues)
{
    const juce::ScopedLock sl(lock);
    snapshot = freshState;
    untouched = std::move(freshValues);
    armedAt = clock();
}

void StateArbiter::rebase(Values currentValues)
{
    const juce::ScopedLock sl(lock);
    if (isArmedLocked())
        untouched = std::move(currentValues);
}

bool StateArbiter::isArmed() const
{
    const juce::ScopedLock sl(lock);
    return isArmedLocked();
}

// The caller already holds the lock. An empty snapshot means disarmed, however recent `armedAt`
// is.
bool StateArbiter::isArmedLocked() const
{
    // Unsigned difference: correct across the counter's wrap.
    return !snapshot.isEmpty() && clock() - armedAt < armedMs;
}

bool StateArbiter::isRepeatOfFreshState(const juce::MemoryBlock& block, const Values& currentValues)
{
    const juce::ScopedLock sl(lock);
    const auto same = isArmedLocked() && block == snapshot && currentValues == untouched;
    snapshot.reset();
    untouched.clear();
    return same;
}

void StateArbiter::setClock(Clock newClock)
{
    const juce::ScopedLock sl(lock);
    clock = std::move(newClock);
    // Readings of two clocks cannot be subtracted, so the window restarts: a snapshot still held
    // gets its full 300 ms again, even after expiry.
    armedAt = clock();
}
