/*
 * Carries values both ways between an editor control and a parameter. A change in the parameter's
 * tree node sets the control without notification, so it is not sent back as an edit. An edit goes
 * from the control's callback through controlValueChanged to the gesture tracker, and mouse down
 * and up mark the gesture around it. The base constructor only looks up the parameter; the derived
 * constructor must call initialise, which needs the virtual functions.
 */
#include "ControlAttachments.h"

namespace
{
const juce::Identifier valueProperty{"value"};
}

template <typename Control, typename ControlListener>
ControlAttachment<Control, ControlListener>::ControlAttachment(AudioValueTreeState& stateToUse,
                                                               const juce::String& parameterID, Control& controlToUse)
    : control(controlToUse), state(stateToUse), parameter(stateToUse.getParameter(parameterID))
{
    jassert(parameter != nullptr);
    if (parameter != nullptr)
        node = parameter->node;
    jassert(node.isValid());
}

template <typename Control, typename ControlListener>
void ControlAttachment<Control, ControlListener>::initialise()
{
    control.addListener(this);
    // The true includes events from child components, so a click in a slider's text box counts as
    // a gesture too.
    control.addMouseListener(this, true);
    node.addListener(this);

    if (node.isValid())
        setControlValue(static_cast<int>(node.getProperty(valueProperty)), juce::dontSendNotification);
}

template <typename Control, typename ControlListener>
ControlAttachment<Control, ControlListener>::~ControlAttachment()
{
    // JUCE keeps these listeners with the ValueTree object they were added to, which is why node
    // is a member and not fetched anew.
    node.removeListener(this);
    control.removeMouseListener(this);
    control.removeListener(this);
}

template <typename Control, typename ControlListener>
void ControlAttachment<Control, ControlListener>::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&)
{
    setControlValue(static_cast<int>(node.getProperty(valueProperty)), juce::dontSendNotification);
}

template <typename Control, typename ControlListener>
void ControlAttachment<Control, ControlListener>::mouseDown(const juce::MouseEvent&)
{
    if (parameter != nullptr)
        state.gestureTracker.getOrCreateGestureState(parameter, GestureTracker::editor);
}

// JUCE calls a component's own mouseUp before its listeners, so a button's click has been applied
// by the time the gesture ends here.
template <typename Control, typename ControlListener>
void ControlAttachment<Control, ControlListener>::mouseUp(const juce::MouseEvent&)
{
    if (parameter != nullptr)
        state.gestureTracker.endGesture(parameter, GestureTracker::editor, false);
}

template <typename Control, typename ControlListener>
void ControlAttachment<Control, ControlListener>::controlValueChanged()
{
    if (parameter == nullptr)
        return;

    const auto normalised = parameter->convertTo0to1((float)getControlValue());
    state.gestureTracker.applyValue(parameter, GestureTracker::editor, normalised);
}

// The template's bodies live here, so each control type in use needs its own instantiation or it
// will not link.
template class ControlAttachment<juce::Slider, juce::Slider::Listener>;
template class ControlAttachment<juce::Button, juce::Button::Listener>;

//==============================================================================
SliderAttachment::SliderAttachment(AudioValueTreeState& s, const juce::String& parameterID, juce::Slider& slider)
    : ControlAttachment(s, parameterID, slider)
{
    // The editor's sliders span the pedal's 7-bit range whatever the parameter's own range.
    slider.setRange(0.0, 127.0, 1.0);
    // Must follow setRange: a new slider spans 0 to 10 and would clamp a stored value of 100 to
    // 10.
    initialise();
}

SliderAttachment::~SliderAttachment() = default;

void SliderAttachment::setControlValue(int value, juce::NotificationType notification)
{
    control.setValue((double)value, notification);
}

int SliderAttachment::getControlValue()
{
    // The slider's step of 1 keeps its values whole, so the cast loses nothing.
    return (int)control.getValue();
}

ButtonAttachment::ButtonAttachment(AudioValueTreeState& s, const juce::String& parameterID, juce::Button& button)
    : ControlAttachment(s, parameterID, button)
{
    initialise();
}

ButtonAttachment::~ButtonAttachment() = default;

void ButtonAttachment::setControlValue(int value, juce::NotificationType notification)
{
    control.setToggleState(value != 0, notification);
}

int ButtonAttachment::getControlValue()
{
    return control.getToggleState() ? 1 : 0;
}
