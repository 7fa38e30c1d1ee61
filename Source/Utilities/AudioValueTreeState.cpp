/*
 * Carries parameter values between the host side and the ValueTree, in both directions. Outwards,
 * updateParameter compares the integer value with lastValue, records it there and in the
 * parameter's node, copies it to a linked partner and then calls the listeners; it is reached from
 * onValueChanged on the message thread and otherwise from the timer. Inwards, a property edit in a
 * node ends the open gesture and sets the parameter, whose change callback leads back into the
 * same publishing path. lastValue is the shared record that stops a value from being published
 * twice.
 */
#include "AudioValueTreeState.h"

juce::String valueToText(float value, int maximumLength)
{
    if (maximumLength <= 0)
        return {};
    return juce::String(value < 1.0f ? "Off" : "On").substring(0, maximumLength);
}

float textToValue(const juce::String& text)
{
    return text == "On" ? 1.0f : 0.0f;
}

namespace
{
const juce::Identifier paramType{"PARAM"};
const juce::Identifier idProperty{"id"};
const juce::Identifier valueProperty{"value"};

bool isMessageThread()
{
    // Looks up an existing manager only, so a call from an audio thread cannot create one. Without
    // a manager the answer is false and the change waits for the timer.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

juce::AudioParameterIntAttributes makeAttributes(const juce::String& label,
                                                 AudioValueTreeState::Parameter::StringFromValue toText,
                                                 AudioValueTreeState::Parameter::ValueFromString fromText)
{
    auto attributes = juce::AudioParameterIntAttributes().withLabel(label).withCategory(
        juce::AudioProcessorParameter::genericParameter);

    // An empty function is not wrapped: the lambda would count as set and throw when called,
    // whereas leaving the attribute out keeps JUCE's own integer conversion.
    if (toText != nullptr)
        attributes = attributes.withStringFromValueFunction([toText](int value, int maximumLength)
                                                            { return toText((float)value, maximumLength); });

    if (fromText != nullptr)
        attributes = attributes.withValueFromStringFunction([fromText](const juce::String& text)
                                                            { return juce::roundToInt(fromText(text)); });

    return attributes;
}
} // namespace

//==============================================================================
AudioValueTreeState::Parameter::Parameter(const juce::String& parameterID, const juce::String& parameterName,
                                          int numberToUse, int maximum, int defaultIntValue, bool isInPreset,
                                          const juce::String& parameterLabel, StringFromValue stringFromValue,
                                          ValueFromString valueFromString, bool isAutomatableParameter, bool discrete,
                                          bool boolean)
    : juce::AudioParameterInt(juce::ParameterID{parameterID, 1}, parameterName, 0, maximum, defaultIntValue,
                              makeAttributes(parameterLabel, std::move(stringFromValue), std::move(valueFromString))),
      automatableFlag(isAutomatableParameter), discreteFlag(discrete), booleanFlag(boolean), inPreset(isInPreset),
      number(numberToUse)
{
}

// The integer range has an interval of 1, so a maximum of 4 gives (4 - 0) / 1 + 1 = 5 steps and a
// switch with maximum 1 gives 2.
int AudioValueTreeState::Parameter::getNumSteps() const
{
    const auto& r = getNormalisableRange();
    return juce::roundToInt((r.end - r.start) / r.interval) + 1;
}

void AudioValueTreeState::Parameter::setLink(Parameter* left, Parameter* right, int linkedNumberToUse)
{
    jassert(isBoolean());
    jassert(right != nullptr);
    if (left == nullptr || right == nullptr)
        return;

    // Both members get the same switch and number and point at each other, so updateParameter can
    // start from either side.
    for (auto* member : {left, right})
    {
        jassert(member->link == nullptr);
        member->link = this;
        member->partner = (member == left ? right : left);
        member->linkedNumber = linkedNumberToUse;
    }

    // The switch itself must not be a member of a pair; -1 is the unlinked default.
    jassert(linkedNumber == -1);
}

// Runs on whichever thread set the value, so the callback has to sort out threads itself. The
// callback is empty until addParameter installs it.
void AudioValueTreeState::Parameter::valueChanged(int)
{
    jassert(onValueChanged != nullptr);
    if (onValueChanged != nullptr)
        onValueChanged();
}

//==============================================================================
AudioValueTreeState::AudioValueTreeState(const juce::Identifier& stateType) : state(stateType)
{
    state.addListener(this);
}

AudioValueTreeState::~AudioValueTreeState()
{
    // The callback walks parameters and listeners, so the timer stops before those members are
    // destroyed.
    stopTimer();
    state.removeListener(this);
}

float AudioValueTreeState::normalise(const Parameter& p, int value)
{
    return p.convertTo0to1((float)value);
}

void AudioValueTreeState::addParameter(Parameter* p)
{
    jassert(p != nullptr && state.isValid());
    if (p == nullptr)
        return;

    // Host writes arrive on any thread; only the message thread publishes at once, the polling
    // timer picks up the rest.
    p->onValueChanged = [this, p]
    {
        if (isMessageThread())
            updateParameter(p);
    };

    // The node is filled before it joins the state, so these writes do not reach
    // valueTreePropertyChanged, which would look for a parameter that is not in the list yet.
    juce::ValueTree node(paramType);
    node.setProperty(idProperty, p->paramID, nullptr);
    node.setProperty(valueProperty, p->getIntValue(), nullptr);
    state.appendChild(node, nullptr);

    p->owner = this;
    p->node = node;
    // The array holds plain pointers and deletes nothing, so the parameter must outlive its use
    // here. lastValue is still -10000, outside the range, so the first update publishes even a
    // default value.
    parameters.add(p);

    if (p->isAutomatable())
        gestureTracker.addParameter(p);
}

AudioValueTreeState::Parameter* AudioValueTreeState::getParameter(const juce::String& parameterID) const
{
    for (auto* p : parameters)
        if (p->paramID == parameterID)
            return p;

    jassertfalse; // callers only use the known parameter IDs
    return nullptr;
}

bool AudioValueTreeState::updateParameter(Parameter* p)
{
    jassert(isMessageThread());

    // While suspended, lastValue stays untouched, so the change is still seen as new by the first
    // update after the suspension.
    if (p == nullptr || updateSuspendCount > 0)
        return false;

    const auto v = p->getIntValue();
    if (v == p->lastValue)
        return false;

    // Recorded before anything is notified, so a nested call for the same value returns false.
    // Leaving out this object as tree listener keeps the write from coming back as an edit that
    // would end the gesture.
    p->lastValue = v;
    p->node.setPropertyExcludingListener(this, valueProperty, v, nullptr);

    auto n = p->number;

    if (linkSuspendCount <= 0 && p->link != nullptr && p->link->getIntValue() != 0)
    {
        auto* partner = p->partner;
        jassert(partner != nullptr);
        jassert(partner == nullptr || partner->linkedNumber == p->linkedNumber);

        if (partner != nullptr)
        {
            // Setting the partner re-enters updateParameter through its onValueChanged; a positive
            // updateSuspendCount makes that call return at once.
            const AdvisorySection noNestedPublication(updateSuspendCount);
            n = p->linkedNumber;

            if (partner->lastValue != v)
            {
                // Marks the partner as published, so the next poll does not report it separately.
                // If left goes from 3 to 4 while right is at 5, right becomes 4 and the listeners
                // get one call, with left, 4 and linkedNumber.
                partner->lastValue = v;
                gestureTracker.endGesture(partner, GestureTracker::internal, true);

                const auto normalised = normalise(*partner, v);
                if (partner->getNormalisedValue() != normalised)
                    partner->setValueNotifyingHost(normalised);
            }

            partner->node.setPropertyExcludingListener(this, valueProperty, v, nullptr);
        }
    }

    listeners.call([&](Listener& l) { l.parameterChanged(p, v, n); });
    return true;
}

bool AudioValueTreeState::updateParameters()
{
    bool published = false;

    // The update stands before the || so that a true result so far cannot short-circuit the
    // remaining parameters.
    for (auto* p : parameters)
        published = updateParameter(p) || published;

    listeners.call([&](Listener& l) { published = l.updateExtraParameters() || published; });
    return published;
}

void AudioValueTreeState::timerCallback()
{
    const auto current = getTimerInterval();
    const auto published = updateParameters();

    // Snap to 20 ms on activity; otherwise back off in 20 ms steps up to 500 ms.
    int next;
    // An idle poll goes from the first 100 ms to 120, 140 and so on. After activity it goes 20,
    // 50, 70 up to 490, then min(490, 480) + 20 = 500, where it stays without restarting the
    // timer.
    if (published)
        next = 20;
    else if (current < 30)
        next = 50;
    else
        next = juce::jmin(current, 480) + 20;

    if (next != current)
        startTimer(next);
}

void AudioValueTreeState::valueTreePropertyChanged(juce::ValueTree& node, const juce::Identifier&)
{
    if (!node.hasType(paramType))
        return;

    auto* p = getParameter(node.getProperty(idProperty).toString());
    if (p == nullptr)
        return;

    const auto normalised = normalise(*p, static_cast<int>(node.getProperty(valueProperty)));
    // Ends the gesture before the new value is set, which also drops a held-back edit that would
    // otherwise overwrite it later.
    gestureTracker.endGesture(p, GestureTracker::internal, true);

    if (p->getNormalisedValue() != normalised)
        p->setValueNotifyingHost(normalised);
}
