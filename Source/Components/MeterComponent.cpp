/*
 * Shows a level as ten stacked segments. setLevel, called once per update, applies the rise, hold
 * and fall, and asks for a repaint only when the number of lit segments changes. paint and
 * getLitSegments compare the same level with the same table, so picture and spoken text agree.
 */
#include "MeterComponent.h"

#include "AccessibleValue.h"

#include <cmath>

namespace
{
// Decibels to linear gain, the scale of level: -20 gives 0.1.
float dB(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

juce::Array<juce::Image> halved(const juce::Array<juce::Image>& pictures)
{
    juce::Array<juce::Image> result;
    for (const auto& p : pictures)
        result.add(p.isValid() ? p.rescaled(p.getWidth() / 2, p.getHeight() / 2) : juce::Image());
    return result;
}
} // namespace

// Ordered from loudest to quietest because paint draws the rows from top to bottom. The second
// number picks the picture in the off and on arrays.
const std::array<MeterComponent::Segment, 10> MeterComponent::SegmentTbl{{{dB(-1.0f), 2},
                                                                          {dB(-3.0f), 2},
                                                                          {dB(-6.0f), 1},
                                                                          {dB(-9.0f), 1},
                                                                          {dB(-12.0f), 0},
                                                                          {dB(-18.0f), 0},
                                                                          {dB(-24.0f), 0},
                                                                          {dB(-30.0f), 0},
                                                                          {dB(-36.0f), 0},
                                                                          {dB(-48.0f), 0}}};

MeterComponent::MeterComponent()
{
    setInterceptsMouseClicks(false, false);
}

void MeterComponent::setImages(juce::Array<juce::Image> off, juce::Array<juce::Image> on)
{
    offImages = std::move(off);
    onImages = std::move(on);
    jassert(offImages.size() == 3 && onImages.size() == 3);
    offHalf = halved(offImages);
    onHalf = halved(onImages);
    repaint();
}

int MeterComponent::getLitSegments() const noexcept
{
    int lit = 0;
    // A level of 0.5 is just under the -6 dB threshold of 0.501, so it lights the seven segments
    // from -9 dB down.
    for (const auto& s : SegmentTbl)
        lit += level >= s.threshold ? 1 : 0;
    return lit;
}

void MeterComponent::setLevel(float v)
{
    // An equal level also restarts the hold. Lower ones find holdTime at 0, 50 and 100, none above
    // the limit of 100, so the level stays; the fourth finds 150 and it falls, 1.0 to 0.85, then
    // 0.7225.
    if (v >= level)
    {
        level = v;
        holdTime = 0;
    }
    else
    {
        if (holdTime > holdLimit)
            level = (float)((double)level * 0.85);
        holdTime += 50;
    }

    // Only a change of the lit segments changes the picture.
    const auto lit = getLitSegments();
    if (lit != paintedLit)
    {
        paintedLit = lit;
        repaint();
    }
}

void MeterComponent::paint(juce::Graphics& g)
{
    int y = 0;
    for (const auto& s : SegmentTbl)
    {
        const auto& pictures = level >= s.threshold ? onHalf : offHalf;
        // Array's operator[] returns a null image for an index out of range, so missing pictures
        // end up in the else branch.
        const auto picture = pictures[s.colourRow];

        if (picture.isValid())
        {
            g.drawImageAt(picture, 0, y);
            // Neighbouring segments overlap by one pixel: a picture 13 high moves the next one
            // down by 12.
            y += picture.getHeight() - 1;
        }
        else
        {
            y -= 1;
        }
    }
}

std::unique_ptr<juce::AccessibilityHandler> MeterComponent::createAccessibilityHandler()
{
    return AccessibleValue::makeDisplayHandler(*this, juce::AccessibilityRole::progressBar,
                                               [this] { return juce::String(getLitSegments()) + " of 10"; });
}
