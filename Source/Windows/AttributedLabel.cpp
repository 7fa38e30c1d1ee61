/*
 * Draws a block of text from one attributed string. setText puts the full message font back, so
 * fitToLines has to be called after it, once the label has its width.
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

void AttributedLabel::fitToLines(int maxLines)
{
    const auto base = getLookAndFeel().getAlertWindowMessageFont();
    const auto width = (float)getWidth();
    if (maxLines < 1 || width <= 0.0f || attributedString.getText().isEmpty())
        return;

    auto font = base;
    // A base height of 20 is tried at 20, 19.5 and so on down to 14; if no height fits, the last
    // one tried stays.
    for (auto height = base.getHeight(); height >= base.getHeight() * 0.7f; height -= 0.5f)
    {
        font = base.withHeight(height);
        attributedString.setFont(font);
        juce::TextLayout layout;
        layout.createLayout(attributedString, width);
        if (layout.getNumLines() <= maxLines)
            break;
    }
    repaint();
}

void AttributedLabel::paint(juce::Graphics& g)
{
    attributedString.draw(g, getLocalBounds().toFloat());
}
