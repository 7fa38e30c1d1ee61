#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The update notice: yellow two-line text over a dark base with a faint yellow wash that
    strengthens under the pointer and while pressed. Owned by the editor. */
class LookAndFeel_HighlightButton : public juce::LookAndFeel_V4
{
public:
    LookAndFeel_HighlightButton();
    ~LookAndFeel_HighlightButton() override;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool highlighted,
                              bool down) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
};
