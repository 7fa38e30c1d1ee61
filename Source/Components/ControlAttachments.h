#pragma once

#include "Utilities/AudioValueTreeState.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Binds a control of the editor to a parameter: the control follows the parameter's tree node,
    and the control's edits go to the parameter inside an editor gesture. Message thread. */
template <typename Control, typename ControlListener>
class ControlAttachment : public ControlListener, private juce::ValueTree::Listener, public juce::MouseListener
{
public:
    ControlAttachment(AudioValueTreeState& stateToUse, const juce::String& parameterID, Control& controlToUse);
    ~ControlAttachment() override;

protected:
    virtual void setControlValue(int value, juce::NotificationType notification) = 0;
    virtual int getControlValue() = 0;

    /** Call from the control callback. */
    void controlValueChanged();

    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;

    Control& control;
    AudioValueTreeState& state;
    juce::ValueTree node;
    AudioValueTreeState::Parameter* parameter;

    /** Called by the most derived constructor once the virtual functions are in place. */
    void initialise();
};

class SliderAttachment : public ControlAttachment<juce::Slider, juce::Slider::Listener>
{
public:
    SliderAttachment(AudioValueTreeState& state, const juce::String& parameterID, juce::Slider& slider);
    ~SliderAttachment() override;

    void sliderValueChanged(juce::Slider*) override { controlValueChanged(); }

protected:
    void setControlValue(int value, juce::NotificationType notification) override;
    int getControlValue() override;
};

class ButtonAttachment : public ControlAttachment<juce::Button, juce::Button::Listener>
{
public:
    ButtonAttachment(AudioValueTreeState& state, const juce::String& parameterID, juce::Button& button);
    ~ButtonAttachment() override;

    void buttonClicked(juce::Button*) override { controlValueChanged(); }

protected:
    void setControlValue(int value, juce::NotificationType notification) override;
    int getControlValue() override;
};
