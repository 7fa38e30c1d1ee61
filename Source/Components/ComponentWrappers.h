#pragma once

#include "ControlAttachments.h"
#include "FootswitchButton.h"
#include "LookAndFeel/ImageSelector.h"
#include "LookAndFeel/LookAndFeel_Fader.h"
#include "LookAndFeel/LookAndFeel_Slider.h"
#include "MeterComponent.h"
#include "MeterWindowComponent.h"
#include "MultiImageComponent.h"
#include "SliderComponent.h"
#include "Utilities/GestureTracker.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** For widgets that need no look-and-feel of their own: made, never applied. */
struct NullLookAndFeel
{
};

/** A widget of the pedal panel: one component and, where it needs one, its own look-and-feel.
    The component is destroyed before the look-and-feel it may still refer to. Message thread. */
template <typename C, typename L>
class ComponentWrapper
{
public:
    ComponentWrapper() : lookAndFeel(std::make_unique<L>()), component(std::make_unique<C>()) {}
    virtual ~ComponentWrapper() { component.reset(); }

    /** Adds the component to the parent, visible, then finishes it (postInit). */
    virtual void addToParent(juce::Component* parent)
    {
        parent->addAndMakeVisible(component.get());
        postInit();
    }

    virtual void postInit() {}

    std::unique_ptr<L> lookAndFeel;
    std::unique_ptr<C> component;
};

/** A widget bound to a host parameter by an attachment, which goes first on destruction. */
template <typename C, typename A, typename L>
class ComponentWrapperWithAttachment : public ComponentWrapper<C, L>
{
public:
    ~ComponentWrapperWithAttachment() override { attachment.reset(); }

    void attachToParameter(AudioValueTreeState& treeState, const juce::String& parameterID)
    {
        jassert(attachment == nullptr && this->component != nullptr);
        attachment = std::make_unique<A>(treeState, parameterID, *this->component);
    }

    std::unique_ptr<A> attachment;
};

/** A widget that only follows a parameter's value (an LED). */
template <typename C, typename L>
class ComponentWrapperWithValue : public ComponentWrapper<C, L>, public juce::Value::Listener
{
public:
    ~ComponentWrapperWithValue() override { value.removeListener(this); }

    virtual void attachToParameter(AudioValueTreeState& treeState, const juce::String& parameterID)
    {
        auto* parameter = treeState.getParameter(parameterID);
        jassert(parameter != nullptr);
        if (parameter == nullptr)
            return;

        value.referTo(parameter->node.getPropertyAsValue("value", nullptr));
        value.addListener(this);
        valueChanged(value);
    }

    void valueChanged(juce::Value&) override {}

    juce::Value value;
};

//==============================================================================
/** A level fader: cap picture, dB captions, value shown while its parameter is in a gesture. */
class Fader : public GestureTracker::Listener,
              public ComponentWrapperWithAttachment<SliderComponent, SliderAttachment, LookAndFeel_Fader>
{
public:
    ~Fader() override;

    void gestureBegun(juce::AudioProcessorParameter*) override;
    void gestureEnded(juce::AudioProcessorParameter*) override;
    void postInit() override;

    void init(ImageSelector cap);
    void setLabel(const juce::String& text);
    /** Shows the value while the parameter's gestures run (whoever makes them: mouse, pedal). */
    void listenToGestures(GestureTracker& tracker, const juce::String& parameterID);

    static juce::String valueToText(double value);
    static double textToValue(const juce::String& text);

    juce::String parameterID;
    GestureTracker* gestureTracker = nullptr;

private:
    void showGesture(juce::AudioProcessorParameter*, bool begun);
};

/** The dry/wet knob, reading 0 to 100. */
class Knob : public ComponentWrapperWithAttachment<SliderComponent, SliderAttachment, LookAndFeel_Slider>
{
public:
    void postInit() override;
    void setLabel(const juce::String& text);

    static juce::String valueToText(double value);
    static double textToValue(const juce::String& text);
};

/** The picture button the link switches use; it tells a screen reader "On" or "Off". */
class ToggleImageButton : public juce::ImageButton
{
private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

/** A link switch. */
class Toggle : public ComponentWrapperWithAttachment<ToggleImageButton, ButtonAttachment, NullLookAndFeel>
{
public:
    void init(ImageSelector off, ImageSelector on);
};

class FootswitchEx : public ComponentWrapperWithAttachment<FootswitchButtonEx, ButtonAttachment, NullLookAndFeel>
{
};

/** An LED: its picture index follows a value (or is set by the editor). */
class LED : public ComponentWrapperWithValue<MultiImageComponent, NullLookAndFeel>
{
public:
    void valueChanged(juce::Value&) override;
    void init(std::initializer_list<ImageSelector> pictures);
    /** Sets the index and updates the picture when it changes. */
    void setIndex(int index);
};

class Meter : public ComponentWrapper<MeterComponent, NullLookAndFeel>
{
public:
    /** Six pictures: green off/on, amber off/on, red off/on. */
    void init(std::initializer_list<ImageSelector> pictures);
};

class MeterWindow : public ComponentWrapper<MeterWindowComponent, NullLookAndFeel>
{
};
