/*
 * Paints a button as a dark base, a translucent wash over it and an outline, with the wash's
 * strength showing the button's state. JUCE passes in the background colour it looked up from the
 * table the constructor fills, and drawButtonBackground scales that colour's alpha.
 */
#include "LookAndFeel_HighlightButton.h"

#include "SpecialFonts.h"

LookAndFeel_HighlightButton::LookAndFeel_HighlightButton()
{
    setColour(juce::TextButton::buttonColourId, juce::Colour(0x61FFFF0A));
    setColour(juce::TextButton::textColourOnId, juce::Colour(0xFFFFFF0A));
    setColour(juce::TextButton::textColourOffId, juce::Colour(0xFFFFFF0A));
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xFFFFFF0A));
}

LookAndFeel_HighlightButton::~LookAndFeel_HighlightButton() = default;

void LookAndFeel_HighlightButton::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                                       const juce::Colour& backgroundColour, bool highlighted,
                                                       bool down)
{
    auto bounds = button.getLocalBounds().toFloat().reduced(0.5f);
    bounds.setSize(juce::jmax(0.0f, bounds.getWidth()), juce::jmax(0.0f, bounds.getHeight()));

    const bool enabled = button.isEnabled();
    float factor = enabled ? 0.15f : 0.01f;
    if (enabled && (highlighted || down))
        factor = down ? 0.8f : 0.5f;

    // The factor scales the colour's own alpha instead of replacing it. For the constructor's 0x61
    // (97), an idle button gets 15, a pressed one 78 and a disabled one 1.
    const auto alpha = juce::jmin(255, juce::roundToInt((float)backgroundColour.getAlpha() * factor));

    // The base goes down first: at the idle alpha the wash alone would leave the outline and text
    // on whatever lies behind the button.
    g.setColour(juce::Colour(0xCC201717));
    g.fillRoundedRectangle(bounds, 6.0f);
    g.setColour(backgroundColour.withAlpha((juce::uint8)alpha));
    g.fillRoundedRectangle(bounds, 6.0f);

    g.setColour(button.findColour(enabled ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.drawRoundedRectangle(bounds, 6.0f, 1.5f);
}

juce::Font LookAndFeel_HighlightButton::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    auto font = getFiraSansRegularFont();
    // The text shrinks with low buttons and stops growing at 18: a height of 20 gives 12, and from
    // 30 upwards the cap holds.
    font.setHeight(juce::jmin(18.0f, 0.6f * (float)buttonHeight));
    return font;
}
