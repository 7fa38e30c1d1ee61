#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** A segment meter of ten pictures from -48 dB to -1 dB. A new peak shows at once, is held for
    three updates and then falls by 15 % per update. Message thread. */
class MeterComponent : public juce::Component
{
public:
    struct Segment
    {
        float threshold;
        int colourRow; // 0 green, 1 amber, 2 red
    };
    static const std::array<Segment, 10> SegmentTbl;

    MeterComponent();

    void paint(juce::Graphics&) override;
    /** One update (every 50 ms); -1 (no new peak) counts as lower. */
    void setLevel(float value);
    /** Green, amber, red pictures, dark and lit. */
    void setImages(juce::Array<juce::Image> off, juce::Array<juce::Image> on);

    /** How many segments are lit at the current level. */
    int getLitSegments() const noexcept;

    float level = 0.0f;
    int holdTime = 0;
    int holdLimit = 100;
    juce::Array<juce::Image> offImages;
    juce::Array<juce::Image> onImages;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The pictures at half their pixel size, made once when they are set, so painting at 20 Hz
    // allocates nothing.
    juce::Array<juce::Image> offHalf;
    juce::Array<juce::Image> onHalf;
    int paintedLit = -1;
};
