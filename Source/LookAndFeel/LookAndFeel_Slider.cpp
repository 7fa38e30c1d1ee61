/*
 * Paints a rotary knob from two pictures and gives its slider the whole component as working area.
 * JUCE passes the value to drawRotarySlider as a proportion from 0 to 1 with the two end angles,
 * and the marker's turn is computed from these. Either picture may be unset, in which case it is
 * skipped.
 */
#include "LookAndFeel_Slider.h"

#include "SpecialFonts.h"

LookAndFeel_Slider::LookAndFeel_Slider()
{
    setColour(juce::Slider::trackColourId, juce::Colour(0x00000000));
    setColour(juce::Slider::thumbColourId, juce::Colour(0x00000000));
}

juce::Slider::SliderLayout LookAndFeel_Slider::getSliderLayout(juce::Slider& slider)
{
    const int width = slider.getWidth();
    const int height = slider.getHeight();

    juce::Slider::SliderLayout layout;
    layout.sliderBounds = {0, 0, width, height};

    if (slider.getTextBoxPosition() != juce::Slider::NoTextBox)
    {
        // A text box taller than the slider is cut to its height, so the box never starts above
        // the top edge. It lies over the knob's area, which is not shortened for it.
        const int t = juce::jmin(slider.getTextBoxHeight(), height);
        layout.textBoxBounds = {0, height - t, width, t};
    }
    return layout;
}

void LookAndFeel_Slider::drawRotarySlider(juce::Graphics& g, int, int, int, int, float sliderPos, float startAngle,
                                          float endAngle, juce::Slider& slider)
{
    const auto width = (float)slider.getWidth();
    const auto height = (float)slider.getHeight();

    // Each axis is scaled separately, so a slider that is not square distorts the body. The size
    // checks keep the divisions from meeting zero.
    if (knobImage.isValid() && knobImage.getWidth() > 0 && knobImage.getHeight() > 0)
        g.drawImageTransformed(knobImage, juce::AffineTransform::scale(width / (float)knobImage.getWidth(),
                                                                       height / (float)knobImage.getHeight()));

    // With end angles of 1 and 5 radians, a position of 0.25 gives an angle of 2. The marker is
    // not stretched like the body, so its picture must be twice the slider's size for its middle
    // to be the pivot.
    const auto angle = startAngle + sliderPos * (endAngle - startAngle);

    // The marker turns about (width, height) of the double-resolution grid, which the half-size
    // drawing brings to the slider's centre.
    if (markerImage.isValid())
        g.drawImageTransformed(markerImage, juce::AffineTransform::rotation(angle, width, height).scaled(0.5f));
}

juce::Label* LookAndFeel_Slider::createSliderTextBox(juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    // This is a copy, so setting the height leaves the shared bold font alone.
    auto font = getFiraSansBoldFont();
    font.setHeight(17.0f);
    label->setFont(font);
    return label;
}
