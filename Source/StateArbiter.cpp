#include "StateArbiter.h"
#include "PluginProcessor.h"

StateArbiter::StateArbiter(ThornvaleAudioProcessor& o) : owner(o) {}

StateArbiter::~StateArbiter()
{
    stopTimer();
}

void StateArbiter::arm()
{
    owner.getStateInformation(snapshot);
    startTimer(armedMs);
}

bool StateArbiter::isRepeatOfFreshState(const juce::MemoryBlock& block)
{
    if (snapshot.isEmpty())
        return false;

    const auto same = block == snapshot;
    snapshot.reset();
    stopTimer();
    return same;
}

void StateArbiter::timerCallback()
{
    snapshot.reset();
    stopTimer();
}
