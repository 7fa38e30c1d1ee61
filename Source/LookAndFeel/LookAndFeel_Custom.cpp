/*
 * Gives JUCE's V4 look a dark palette, its own fonts, and custom drawing for buttons, popup menu
 * backgrounds and tooltips. The constructor hands the scheme to the base class and then overrides
 * single colour ids, which the drawing methods look up again when they paint. The font methods
 * share one helper that resizes a copy of a common typeface font.
 */
#include "LookAndFeel_Custom.h"

#include "SpecialFonts.h"

namespace
{
// Works on a copy because the font passed in is shared; setHeight on a JUCE font leaves other
// copies at their old height.
juce::Font sized(const juce::Font& shared, float height)
{
    auto font = shared;
    font.setHeight(height);
    return font;
}
} // namespace

// Position decides the role, in the order of JUCE's UIColour enum: window, widget and menu
// background, outline, default text, default fill, highlighted text, highlighted fill, menu text.
// Values are ARGB. The constructor calls this before the base class exists, so it must not depend
// on object state.
juce::LookAndFeel_V4::ColourScheme LookAndFeel_Custom::getColourScheme()
{
    return {0xFF201717u, 0xFF201717u, 0xFF201717u, 0xCCFFFFFFu, 0xF2FFFFFFu,
            0xFFBBBBFFu, 0xF2FFFFFFu, 0x4CFFFFFFu, 0xF2FFFFFFu};
}

LookAndFeel_Custom::LookAndFeel_Custom() : juce::LookAndFeel_V4(getColourScheme())
{
    // The base constructor has already filled in its default colours, so the calls below replace
    // them; ids not named here keep the value derived from the scheme.
    const auto widget = getCurrentColourScheme().getUIColour(ColourScheme::widgetBackground);

    setColour(juce::TextButton::buttonColourId, widget);
    setColour(juce::TextButton::buttonOnColourId, widget);
    setColour(juce::TextButton::textColourOffId, juce::Colour(0x4CFFFFFF));
    setColour(juce::ComboBox::outlineColourId, widget.brighter(0.6f));
    setColour(juce::ComboBox::focusedOutlineColourId, juce::Colour(0xFFBBBBFF));
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0xFFBBBBFF));
    setColour(juce::TextEditor::highlightColourId, juce::Colour(0xFF966BD9));
    setColour(juce::ProgressBar::backgroundColourId, widget.brighter(0.7f));
    setColour(juce::ProgressBar::foregroundColourId, widget.brighter(0.3f));
    setColour(juce::TooltipWindow::backgroundColourId, widget.brighter(0.1f));
    setColour(juce::TooltipWindow::outlineColourId, widget.brighter(0.7f));
}

LookAndFeel_Custom::~LookAndFeel_Custom() = default;

void LookAndFeel_Custom::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    auto bounds = button.getLocalBounds().toFloat().reduced(0.5f);
    bounds.setSize(juce::jmax(0.0f, bounds.getWidth()), juce::jmax(0.0f, bounds.getHeight()));

    // Passing true also counts focus held by a child component. A disabled button keeps half its
    // alpha, so an opaque fill is drawn at 0.5.
    auto fill = backgroundColour.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                    .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);

    // Pressed wins over highlighted: a button that is both gets the stronger contrast of 0.5.
    if (highlighted || down)
        fill = fill.contrasting(down ? 0.5f : 0.25f);

    g.setColour(fill);
    g.fillRoundedRectangle(bounds, 3.0f);

    // The outline borrows the text colours, so a disabled button gets the off colour, which the
    // constructor sets to white at about 30 percent alpha (0x4C of 0xFF).
    g.setColour(
        button.findColour(button.isEnabled() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.drawRoundedRectangle(bounds, 3.0f, 1.5f);
}

juce::Font LookAndFeel_Custom::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // The text grows with the button up to a cap: a height of 28 gives 16.8, and from 30 upwards
    // it stays at 18.
    return sized(getFiraSansLightFont(), juce::jmin(18.0f, (float)buttonHeight * 0.6f));
}

int LookAndFeel_Custom::getAlertWindowButtonHeight()
{
    return 28;
}

juce::Font LookAndFeel_Custom::getAlertWindowTitleFont()
{
    return sized(getFiraSansMediumFont(), 22.0f);
}

juce::Font LookAndFeel_Custom::getAlertWindowMessageFont()
{
    return sized(getFiraSansRegularFont(), 18.0f);
}

juce::Font LookAndFeel_Custom::getAlertWindowFont()
{
    return sized(getFiraSansLightFont(), 17.0f);
}

void LookAndFeel_Custom::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
    // The cast selects the byte overload of withAlpha; a plain int would be ambiguous with the
    // float one. 0x99 is 153 of 255, an alpha of 0.6 that replaces the colour's own.
    g.setColour(findColour(juce::PopupMenu::textColourId).withAlpha((juce::uint8)0x99));
    g.drawRect(0, 0, width, height, 1);
}

juce::Font LookAndFeel_Custom::getPopupMenuFont()
{
    return sized(getFiraSansLightFont(), 17.0f);
}

juce::Font LookAndFeel_Custom::getComboBoxFont(juce::ComboBox&)
{
    return sized(getFiraSansLightFont(), 17.0f);
}

void LookAndFeel_Custom::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setFont(sized(getFiraSansLightFont(), (float)height * 0.8f));
    g.setColour(findColour(juce::TooltipWindow::backgroundColourId));
    g.fillRect(0, 0, width, height);
    g.setColour(findColour(juce::TooltipWindow::outlineColourId));
    g.drawRect(juce::Rectangle<float>(0.5f, 0.5f, (float)width - 1.0f, (float)height - 1.0f), 1.0f);
    g.setColour(findColour(juce::TooltipWindow::textColourId));
    // Drawn last, over the fill and outline. The limit of one line makes JUCE squeeze long text
    // and then shorten it rather than wrap.
    g.drawFittedText(text, 0, 0, width, height, juce::Justification::centred, 1);
}
