/*
 * Lays out and paints a vertical fader from one half-scale picture. JUCE asks getSliderLayout for
 * the travel, turns the value into a y position inside it and hands that to drawLinearSlider as
 * the cap's centre, so both must work from the same picture height.
 */
#include "LookAndFeel_Fader.h"

#include "SpecialFonts.h"

juce::Slider::SliderLayout LookAndFeel_Fader::getSliderLayout(juce::Slider& slider)
{
    // A cap 80 pixels high gives an inset of 20 and is drawn 40 high, with its top at sliderPos -
    // 20. At either end of the travel the cap just touches the slider's edge.
    const int inset = capImage.isValid() ? (int)((float)capImage.getHeight() * 0.25f) : 0;
    const int width = slider.getWidth();
    const int height = slider.getHeight();

    juce::Slider::SliderLayout layout;
    layout.sliderBounds = {0, inset, width, juce::jmax(0, height - 2 * inset)};

    if (slider.getTextBoxPosition() != juce::Slider::NoTextBox)
    {
        const int t = juce::jmin(slider.getTextBoxHeight(), height);
        layout.textBoxBounds = {0, height - t, width, t};
    }
    return layout;
}

void LookAndFeel_Fader::drawLinearSlider(juce::Graphics& g, int, int, int, int, float sliderPos, float, float,
                                         juce::Slider::SliderStyle, juce::Slider&)
{
    g.setOpacity(1.0f);
    if (capImage.isValid())
        g.drawImageTransformed(capImage, juce::AffineTransform::scale(0.5f).translated(
                                             0.0f, sliderPos - (float)capImage.getHeight() / 4.0f));
}

juce::Label* LookAndFeel_Fader::createSliderTextBox(juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    auto font = getFiraSansBoldFont();
    font.setHeight(17.0f);
    label->setFont(font);
    return label;
}
