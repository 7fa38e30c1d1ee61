#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The peak readout in dB over a normal, amber or red window picture. A higher peak stays shown
    for five seconds (the panel restarts the timer), a click drops it to the current level.
    Message thread. */
class MeterWindowComponent : public juce::Component, private juce::Timer
{
public:
    struct Threshold
    {
        float threshold;
        juce::uint32 colour;
        int imageIndex;
    };
    static const std::array<Threshold, 2> ThresholdTbl;
    static constexpr juce::uint32 defaultColour = 0xFF666666;
    static constexpr int holdMs = 5000;

    MeterWindowComponent();
    ~MeterWindowComponent() override;

    void paint(juce::Graphics&) override;
    void mouseDown(const juce::MouseEvent&) override;

    void setDisplayedPeak(float p);
    /** normal, amber, red. */
    void setImages(juce::Array<juce::Image> pictures);
    /** (Re)starts the hold. */
    void restartHold() { startTimer(holdMs); }

    float currentLevel = 0.0f;
    float displayedPeak = 0.0f;
    juce::Array<juce::Image> images;
    juce::String text;
    juce::Font font;
    juce::Colour textColour{defaultColour};
    int imageIndex = 0;

private:
    void timerCallback() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::Array<juce::Image> halfImages; // made once, see MeterComponent
};
