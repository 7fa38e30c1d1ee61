#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The mix knob: the body picture stretched to the slider, the marker picture turned over it.
    Owned by its Knob wrapper. */
class LookAndFeel_Slider : public juce::LookAndFeel_V4
{
public:
    LookAndFeel_Slider();

    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle,
                          float endAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;

    // message thread: set by the panel
    juce::Image markerImage;
    juce::Image knobImage;
};
