#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A text block drawn from one attributed string (word-wrapped, centred): the alert boxes'
    messages and notes. Message thread. */
class AttributedLabel : public juce::Component
{
public:
    AttributedLabel();

    /** The text with centred justification, the look-and-feel's alert message font and this
        label's own text colour (juce::Label::textColourId). */
    void setText(const juce::String& text);
    juce::String getText() const { return attributedString.getText(); }

    juce::AttributedString& getAttributedString() noexcept { return attributedString; }

    /** Lowers the font from the look-and-feel's alert message font, by half points down to 70 % of
        it, until the text takes at most maxLines lines at the current width (a word left alone
        on a line of its own would otherwise break the rows a dialog planned). */
    void fitToLines(int maxLines);

    void paint(juce::Graphics& g) override;

private:
    juce::AttributedString attributedString;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AttributedLabel)
};
