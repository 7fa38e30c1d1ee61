/*
 * Switches a slider's text box between a caption and the current value, and keeps presses on that
 * box from moving the slider. The mouse handlers set showValue, updateLabel restyles the box, and
 * getTextFromValue picks the text from the same flag. Because that text may be the caption, screen
 * readers get the number through a separate value interface.
 */
#include "SliderComponent.h"

#include "LookAndFeel/SpecialFonts.h"

namespace
{
/** The slider's own value as a screen reader reads it: the integer the pedal receives. */
class SliderValue : public juce::AccessibilityValueInterface
{
public:
    explicit SliderValue(juce::Slider& s) : slider(s) {}

    bool isReadOnly() const override { return !slider.isEnabled(); }
    double getCurrentValue() const override { return slider.getValue(); }
    // Synchronous notification runs the slider's listeners before this returns, so a change made
    // through a screen reader reaches them like one made with the mouse.
    void setValue(double newValue) override { slider.setValue(newValue, juce::sendNotificationSync); }
    juce::String getCurrentValueAsString() const override { return juce::String(juce::roundToInt(slider.getValue())); }
    // Text that does not start with a number parses as 0, which the slider then limits to its
    // range.
    void setValueAsString(const juce::String& text) override { setValue(text.getDoubleValue()); }
    AccessibleValueRange getRange() const override
    {
        // The step is at least 1 to match the whole numbers that are read out: an interval of 0 or
        // 0.1 is reported as 1.
        return {{slider.getMinimum(), slider.getMaximum()}, juce::jmax(1.0, slider.getInterval())};
    }

private:
    juce::Slider& slider;
};

const juce::Font& boldValueFont()
{
    // made once: the face is shared, only the size differs from the accessor's
    static const juce::Font font = getHelveticaNeueBoldFont(14.0f).withPointHeight(14.0f);
    return font;
}
} // namespace

SliderComponent::SliderComponent() = default;

std::unique_ptr<juce::AccessibilityHandler> SliderComponent::createAccessibilityHandler()
{
    // JUCE's own slider handler reads its text from getTextFromValue, which would announce the
    // caption while showValue is false.
    return std::make_unique<juce::AccessibilityHandler>(
        *this, juce::AccessibilityRole::slider, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces{
            std::unique_ptr<juce::AccessibilityValueInterface>(std::make_unique<SliderValue>(*this))});
}

juce::Label* SliderComponent::getLabel() const
{
    // The label is looked up on each call because the slider owns it and can recreate it, for
    // example when the look-and-feel changes; a kept pointer could dangle.
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label;
    return nullptr;
}

juce::String SliderComponent::getTextFromValue(double value)
{
    // The base slider also calls this when it refreshes its text box, so the caption stays in
    // place when the value changes at rest.
    return showValue ? juce::Slider::getTextFromValue(value) : caption;
}

void SliderComponent::updateLabel()
{
    auto* label = getLabel();
    if (label == nullptr)
        return;

    label->setFont(showValue ? boldValueFont() : getHelveticaNeueRomanFont(12.0f).withPointHeight(12.0f));
    label->setColour(juce::Label::textColourId, juce::Colours::white);
    label->setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    // Without a notification the slider does not take the new text for typed input; a caption
    // would otherwise be parsed as a value.
    label->setText(getTextFromValue(getValue()), juce::dontSendNotification);
}

bool SliderComponent::isFromLabel(const juce::MouseEvent& e) const
{
    auto* label = getLabel();
    return label != nullptr && e.eventComponent == label;
}

void SliderComponent::mouseEnter(const juce::MouseEvent& e)
{
    if (hoverEnabled)
    {
        showValue = true;
        auto* label = getLabel();
        // Setting a label's text closes its open editor and drops what was typed, so the refresh
        // waits; showValue has changed already and the next updateLabel applies it.
        if (label == nullptr || !label->isBeingEdited())
            updateLabel();
    }
    labelClicked = false;
    juce::Slider::mouseEnter(e);
}

void SliderComponent::mouseExit(const juce::MouseEvent& e)
{
    if (hoverEnabled)
    {
        showValue = false;
        auto* label = getLabel();
        if (label == nullptr || !label->isBeingEdited())
            updateLabel();
    }
    labelClicked = false;
    juce::Slider::mouseExit(e);
}

void SliderComponent::mouseDown(const juce::MouseEvent& e)
{
    if (isFromLabel(e))
    {
        labelClicked = true;
        getLabel()->showEditor();
        // Skipping the base handler means no drag starts, so the value stays put while the editor
        // opens. The label cannot be null here, since isFromLabel has just matched it.
        return;
    }
    labelClicked = false;
    juce::Slider::mouseDown(e);
}

void SliderComponent::mouseUp(const juce::MouseEvent& e)
{
    if (isFromLabel(e))
    {
        labelClicked = true;
        // The matching press never reached the base slider, so there is no drag for it to finish.
        return;
    }
    labelClicked = false;
    juce::Slider::mouseUp(e);
}
