/*
 * Shows a peak as text in dB, with colour and background picked by loudness. The owner writes
 * currentLevel and passes higher peaks to setDisplayedPeak; the timer or a click later brings the
 * readout down to currentLevel. setDisplayedPeak is the one place that derives text, colour and
 * picture, and it repaints only if one of them changed.
 */
#include "MeterWindowComponent.h"

#include "AccessibleValue.h"
#include "LookAndFeel/SpecialFonts.h"

#include <cmath>

// Highest threshold first, since the search stops at the first match: -2 dB takes the first row,
// -6 dB the second, -12 dB neither.
const std::array<MeterWindowComponent::Threshold, 2> MeterWindowComponent::ThresholdTbl{
    {{std::pow(10.0f, -3.0f / 20.0f), 0xFFED1C24, 2}, {std::pow(10.0f, -9.0f / 20.0f), 0xFFFFF200, 1}}};

MeterWindowComponent::MeterWindowComponent() : font(getFiraSansRegularFont())
{
    font.setHeight(17.0f);
    text = juce::String("-") + juce::String(juce::CharPointer_UTF8("\xe2\x88\x9e")) + " dB";
    setDisplayedPeak(0.0f);
    startTimer(holdMs);
}

MeterWindowComponent::~MeterWindowComponent()
{
    stopTimer();
}

void MeterWindowComponent::setImages(juce::Array<juce::Image> pictures)
{
    jassert(pictures.size() == 3);
    images = std::move(pictures);
    halfImages.clear();
    for (const auto& p : images)
        halfImages.add(p.isValid() ? p.rescaled(p.getWidth() / 2, p.getHeight() / 2) : juce::Image());
    repaint();
}

void MeterWindowComponent::setDisplayedPeak(float p)
{
    displayedPeak = p;

    auto colour = juce::Colour(defaultColour);
    int index = 0;
    for (const auto& row : ThresholdTbl)
    {
        if (p >= row.threshold)
        {
            colour = juce::Colour(row.colour);
            index = row.imageIndex;
            break;
        }
    }

    const auto decibels = 20.0f * std::log10(p);
    // The test on p catches 0, whose logarithm is minus infinity, and negative or NaN input. Very
    // quiet peaks read the same: 0.0005 is about -66 dB, while 0.5 reads "-6.0 dB".
    const auto newText = decibels < -60.0f || !(p > 0.0f)
                             ? juce::String("-") + juce::String(juce::CharPointer_UTF8("\xe2\x88\x9e")) + " dB"
                             : juce::String(decibels, 1) + " dB";

    if (colour != textColour || index != imageIndex || newText != text)
    {
        textColour = colour;
        imageIndex = index;
        text = newText;
        repaint();
    }
}

// The timer keeps repeating, so without new peaks the readout still catches up with the level
// every five seconds.
void MeterWindowComponent::timerCallback()
{
    setDisplayedPeak(currentLevel);
}

void MeterWindowComponent::mouseDown(const juce::MouseEvent&)
{
    setDisplayedPeak(currentLevel);
}

void MeterWindowComponent::paint(juce::Graphics& g)
{
    const auto picture = halfImages[imageIndex];
    if (picture.isValid())
        g.drawImageAt(picture, 0, 0);

    g.setColour(textColour);
    g.setFont(font);
    // Keeps a margin of 3 pixels on each side; jmax prevents a negative size while the component
    // is smaller than that.
    g.drawFittedText(text, 3, 3, juce::jmax(0, getWidth() - 6), juce::jmax(0, getHeight() - 6),
                     juce::Justification::centred, 1);
}

std::unique_ptr<juce::AccessibilityHandler> MeterWindowComponent::createAccessibilityHandler()
{
    return AccessibleValue::makeDisplayHandler(*this, juce::AccessibilityRole::staticText, [this] { return text; });
}
