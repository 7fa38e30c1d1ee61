#include "StateArbiter.h"

StateArbiter::StateArbiter() : clock([] { return juce::Time::getMillisecondCounter(); }) {}

void StateArbiter::arm(const juce::MemoryBlock& freshState)
{
    const juce::ScopedLock sl(lock);
    snapshot = freshState;
    armedAt = clock();
}

bool StateArbiter::isArmed() const
{
    const juce::ScopedLock sl(lock);
    return isArmedLocked();
}

bool StateArbiter::isArmedLocked() const
{
    // Unsigned difference: correct across the counter's wrap.
    return !snapshot.isEmpty() && clock() - armedAt < armedMs;
}

bool StateArbiter::isRepeatOfFreshState(const juce::MemoryBlock& block)
{
    const juce::ScopedLock sl(lock);
    const auto same = isArmedLocked() && block == snapshot;
    snapshot.reset();
    return same;
}

void StateArbiter::setClock(Clock newClock)
{
    const juce::ScopedLock sl(lock);
    clock = std::move(newClock);
    armedAt = clock();
}
