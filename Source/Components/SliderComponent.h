#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A picture slider whose text box shows a caption ("L", "R", "MIX") at rest and the value while
    the pointer is over it or while its parameter is in a gesture. A press on the text box opens
    it for typing a value instead of moving the slider. Message thread. */
class SliderComponent : public juce::Slider
{
public:
    SliderComponent();

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    juce::String getTextFromValue(double value) override;

    /** Refreshes the text box's font, colours and text from showValue and caption. */
    void updateLabel();
    /** The text box (the slider's first child label), or null. */
    juce::Label* getLabel() const;

    bool labelClicked = false;
    bool showValue = false;
    bool hoverEnabled = false;
    juce::String caption;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    bool isFromLabel(const juce::MouseEvent& e) const;
};
