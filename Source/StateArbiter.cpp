/*
 * Holds a snapshot from arm() until the first comparison frees it, so one arming matches at most
 * one block.
 */
#include "StateArbiter.h"

StateArbiter::StateArbiter() : clock([] { return juce::Time::getMillisecondCounter(); }) {}

void StateArbiter::arm(const juce::MemoryBlock& freshState)
{
    snapshot = freshState;
    armedAt = clock();
}

bool StateArbiter::isArmed() const
{
    // Unsigned difference: correct across the counter's wrap.
    return !snapshot.isEmpty() && clock() - armedAt < armedMs;
}

bool StateArbiter::isRepeatOfFreshState(const juce::MemoryBlock& block)
{
    // Must be computed before the reset, since an empty snapshot counts as not armed.
    const auto same = isArmed() && block == snapshot;
    snapshot.reset();
    return same;
}

void StateArbiter::setClock(Clock newClock)
{
    clock = std::move(newClock);
    armedAt = clock();
}
