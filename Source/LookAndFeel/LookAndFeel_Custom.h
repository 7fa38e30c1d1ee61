#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The process-wide default look: dark red-brown backgrounds, white text at reduced alpha and the
    embedded Fira Sans faces. One instance is shared by every editor of the process through a
    juce::SharedResourcePointer and installed as JUCE's default look-and-feel. Message thread. */
class LookAndFeel_Custom : public juce::LookAndFeel_V4
{
public:
    LookAndFeel_Custom();
    ~LookAndFeel_Custom() override;

    static juce::LookAndFeel_V4::ColourScheme getColourScheme();

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool highlighted,
                              bool down) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    int getAlertWindowButtonHeight() override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;
};
