#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The footswitch: drawn pressed while held or while the pedal's indicator is on; its toggle
    state (the bypass switch) does not choose the picture. Message thread. */
class FootswitchButtonEx : public juce::Button
{
public:
    FootswitchButtonEx();

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

    /** Sets the indicator and repaints when it changes; true when it changed. */
    bool setIndicator(bool on);

    juce::Image upImage;
    juce::Image downImage;
    bool indicator = false;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};
