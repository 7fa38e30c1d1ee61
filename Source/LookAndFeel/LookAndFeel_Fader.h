#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A fader drawn as its cap picture only; the slot and scale are part of the chassis picture.
    The slider range is inset by a quarter of the cap picture's pixel height (half the cap on
    screen), so the cap's centre travels the slot. Owned by its Fader wrapper. */
class LookAndFeel_Fader : public juce::LookAndFeel_V4
{
public:
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;

    // message thread: swapped between the normal and the disabled cap
    juce::Image capImage;
};
