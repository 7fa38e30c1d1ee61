#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Shows one of several pictures (an LED's dark and lit states), chosen by index; an index past
    the end shows the last picture, a negative one shows nothing. Message thread. */
class MultiImageComponent : public juce::ImageComponent
{
public:
    MultiImageComponent();

    void setImages(juce::Array<juce::Image> newImages);
    /** Shows the picture of the current index, repainting only when it changes. */
    void updateImage();

    int index = 0;
    juce::Array<juce::Image> images;
    /** Names of the states for screen readers ("Off", "Red", "Green"), by index. */
    juce::StringArray stateNames;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};
