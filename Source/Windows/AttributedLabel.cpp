/*
 * Styles the text in setText(), with the font and colour found at that moment, while paint() only
 * draws it; a later colour change shows after the next setText().
 */
#include "AttributedLabel.h"

AttributedLabel::AttributedLabel()
{
    setInterceptsMouseClicks(false, false);
}

void AttributedLabel::setText(const juce::String& text)
{
    attributedString.setText(text);
    attributedString.setJustification(juce::Justification::centred);
    attributedString.setFont(getLookAndFeel().getAlertWindowMessageFont());
    attributedString.setColour(findColour(juce::Label::textColourId));
    repaint();
}

void AttributedLabel::paint(juce::Graphics& g)
{
    attributedString.draw(g, getLocalBounds().toFloat());
}
