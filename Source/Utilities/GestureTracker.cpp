/*
 * Holds one reusable GestureState for each registered parameter and uses it to pair the host's
 * begin and end calls. A write enters through applyValue, which opens or continues a gesture, then
 * sends the value to the host or parks it until the begin-delay timer fires. A gesture closes in
 * endGesture, reached from a writer, from the auto-end timer or from a write that may not hold a
 * gesture. The flags are unlocked because calls and timer callbacks share the message thread.
 */
#include "GestureTracker.h"

#include <cmath>

GestureTracker::GestureState::GestureState(GestureTracker& owner, juce::AudioProcessorParameter& p, bool delayEnabled)
    : tracker(&owner), parameter(&p), beginDelayEnabled(delayEnabled)
{
}

GestureTracker::GestureState::~GestureState()
{
    stopTimer(autoEndTimer);
    stopTimer(beginDelayTimer);
}

bool GestureTracker::GestureState::firedEarly(int id, double startedMs, int delayMs)
{
    // JUCE's timer thread counts a new timer from its own last wake, so a timer may fire up to one
    // of the thread's waits early; the rest of the delay is waited for again.
    const auto remaining = (double)delayMs - (juce::Time::getMillisecondCounterHiRes() - startedMs);
    // An 80 ms timer that fires after 75.2 ms has 4.8 ms left and restarts for 5 ms; less than
    // half a millisecond short counts as on time.
    if (remaining < 0.5)
        return false;
    startTimer(id, juce::jmax(1, (int)std::ceil(remaining)));
    return true;
}

void GestureTracker::GestureState::startDelay(int id, int delayMs)
{
    (id == beginDelayTimer ? beginDelayStartedMs : autoEndStartedMs) = juce::Time::getMillisecondCounterHiRes();
    startTimer(id, delayMs);
}

void GestureTracker::GestureState::timerCallback(int id)
{
    if (id == beginDelayTimer)
    {
        if (firedEarly(id, beginDelayStartedMs, beginDelayMs))
            return;
        // JUCE timers repeat until stopped, so this makes the delay fire once. Clearing
        // beginDelayRunning before the send lets a write made from inside that call go straight
        // out.
        stopTimer(beginDelayTimer);
        beginDelayRunning = false;

        if (pending)
        {
            pending = false;
            parameter->setValueNotifyingHost(pendingValue);

            if (endAfterPending)
                tracker->endGesture(parameter, internal, true);
        }
    }
    else if (id == autoEndTimer)
    {
        if (firedEarly(id, autoEndStartedMs, autoEndDelayMs))
            return;
        stopTimer(autoEndTimer);
        // Must be forced: an open gesture's source is device or editor, so an unforced end from
        // internal would be ignored.
        tracker->endGesture(parameter, internal, true);
    }
}

void GestureTracker::GestureState::applyValue(float normalisedValue)
{
    if (beginDelayRunning)
    {
        // Only the newest value survives: 0.2 and then 0.5 within the delay sends just 0.5. A new
        // value also cancels an end that was waiting for the held one.
        pending = true;
        endAfterPending = false;
        pendingValue = normalisedValue;
        return;
    }

    parameter->setValueNotifyingHost(normalisedValue);
}

GestureTracker::GestureTracker() = default;

bool GestureTracker::isBeginDelayEnabledByHost()
{
    return juce::PluginHostType::jucePlugInClientCurrentWrapperType != juce::AudioProcessor::wrapperType_Undefined;
}

GestureTracker::GestureState* GestureTracker::findState(const juce::AudioProcessorParameter* parameter) const
{
    for (auto* state : states)
        if (state->parameter == parameter)
            return state;
    return nullptr;
}

void GestureTracker::addParameter(juce::AudioProcessorParameter* parameter)
{
    jassert(parameter != nullptr);
    if (parameter == nullptr)
        return;

    if (findState(parameter) != nullptr)
    {
        jassertfalse; // a parameter has at most one gesture state
        return;
    }

    // The array owns the state as long as the tracker lives. The delay setting is fixed here, so a
    // wrapper type that changes later does not affect it.
    states.add(new GestureState(*this, *parameter, isBeginDelayEnabledByHost()));
}

GestureTracker::GestureState* GestureTracker::getOrCreateGestureState(juce::AudioProcessorParameter* parameter,
                                                                      ParameterChangeSource source)
{
    jassert(parameter != nullptr);
    if (parameter == nullptr)
        return nullptr;

    if ((source != device && source != editor) || !parameter->isAutomatable())
    {
        // Ending by force also discards a held-back value, which would otherwise go out later and
        // overwrite the newer internal write.
        endGesture(parameter, internal, true);
        return nullptr;
    }

    auto* state = findState(parameter);
    if (state == nullptr)
    {
        jassertfalse; // every automatable parameter gets a state when it is added
        return nullptr;
    }

    // idle turns false before the host is told, so a call back into the tracker finds the gesture
    // open and does not begin a second one.
    if (state->idle)
    {
        state->beginDelayRunning = false;
        state->pending = false;
        state->endAfterPending = false;
        state->pendingValue = 0.0f;
        state->idle = false;
        parameter->beginChangeGesture();

        if (state->beginDelayEnabled)
        {
            state->beginDelayRunning = true;
            state->startDelay(GestureState::beginDelayTimer, GestureState::beginDelayMs);
        }

        listeners.call([parameter](Listener& l) { l.gestureBegun(parameter); });
    }

    state->source = source;

    // Each device write restarts the wait: writes at 0, 200 and 400 ms end the gesture at about
    // 700 ms. An editor write cancels it, and the gesture then stays open until endGesture.
    if (source == device)
        state->startDelay(GestureState::autoEndTimer, state->autoEndDelayMs);
    else
        state->stopTimer(GestureState::autoEndTimer);

    return state;
}

void GestureTracker::endGesture(juce::AudioProcessorParameter* parameter, ParameterChangeSource source, bool force)
{
    jassert(parameter != nullptr);
    if (parameter == nullptr)
        return;

    auto* state = findState(parameter);
    if (state == nullptr || state->idle)
        return;

    if (!force)
    {
        if (state->source != source)
            return;

        // A gesture whose held-back value has not gone out yet ends right after it does.
        state->endAfterPending = state->pending;
        if (state->pending)
            return;
    }

    // Timers and flags are settled before the host and listeners hear of the end, so a repeated
    // endGesture from one of them returns early.
    state->stopTimer(GestureState::autoEndTimer);
    state->stopTimer(GestureState::beginDelayTimer);
    state->beginDelayRunning = false;
    state->pending = false;
    state->idle = true;
    parameter->endChangeGesture();
    listeners.call([parameter](Listener& l) { l.gestureEnded(parameter); });
}

void GestureTracker::applyValue(juce::AudioProcessorParameter* parameter, ParameterChangeSource source,
                                float normalisedValue)
{
    // Without a gesture the value goes straight to the parameter, unless it is unchanged.
    if (auto* state = getOrCreateGestureState(parameter, source))
        state->applyValue(normalisedValue);
    else if (parameter != nullptr && parameter->getValue() != normalisedValue)
        parameter->setValueNotifyingHost(normalisedValue);
}
