/*
 * Measures and paints pop-up menus and the left-justified text buttons that go with them. JUCE
 * asks getIdealPopupMenuItemSize for the row sizes, builds the menu window from them, then calls
 * the background and row painters. The row height returned there comes back as the area of
 * drawPopupMenuItem, which derives its font from it, so measuring and painting must be changed
 * together. Panel, text and highlight colours are looked up in the table the constructor fills.
 * The derived class swaps the closed outline for an open one and adds a matching button frame.
 */
#include "LookAndFeel_PopupMenu.h"

#include "SpecialFonts.h"

namespace
{
// Sizes a copy, because the font accessors return one instance shared by all callers.
juce::Font sized(const juce::Font& shared, float height)
{
    auto font = shared;
    font.setHeight(height);
    return font;
}

// Rounds the corners inside the path but leaves its two ends as they are, and the butt caps stop
// the line exactly there, so the gap keeps its width. The stroke is centred on the path: along the
// panel's edge, 1 of its 2 pixels falls inside.
void strokeOpenOutline(juce::Graphics& g, const juce::Path& corners, float radius, juce::Colour colour)
{
    g.setColour(colour);
    g.strokePath(corners.createPathWithRoundedCorners(radius),
                 juce::PathStrokeType(2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}
} // namespace

LookAndFeel_PopupMenu::LookAndFeel_PopupMenu() : menuFont(sized(getFiraSansLightFont(), 14.0f))
{
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xFF201717));
    setColour(juce::PopupMenu::textColourId, juce::Colour(0xFFFFFFFF));
    setColour(juce::PopupMenu::headerTextColourId, juce::Colour(0xFFFFFFFF));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0x4CFFFFFF));
    setColour(juce::PopupMenu::highlightedTextColourId, juce::Colour(0xFFFFFFFF));
    setColour(juce::TextButton::textColourOnId, juce::Colour(0xFFFFFFFF));
    setColour(juce::TextButton::textColourOffId, juce::Colour(0xFFFFFFFF));
    // Zero alpha for the button background and the outline lets the panel show through buttons at
    // rest.
    setColour(juce::TextButton::buttonColourId, juce::Colour(0x00FFFFFF));
    setColour(juce::TextButton::buttonOnColourId, juce::Colour(0x00FFFFFF));
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0x00FFFFFF));
}

LookAndFeel_PopupMenu::~LookAndFeel_PopupMenu() = default;

int LookAndFeel_PopupMenu::getPopupMenuBorderSize()
{
    // Without a border the rows reach the panel's edge, where the inner pixel of the outline runs.
    // The one-pixel inset in drawPopupMenuItem keeps the highlight off it.
    return 0;
}

juce::Font LookAndFeel_PopupMenu::getPopupMenuFont()
{
    return menuFont;
}

juce::Font LookAndFeel_PopupMenu::getTextButtonFont(juce::TextButton& button, int buttonHeight)
{
    // A button that never set this property yields an empty var, which converts to false and
    // selects the upright face.
    const bool italic = button.getProperties()["italic"];
    return sized(italic ? getFiraSansLightItalicFont() : getFiraSansLightFont(),
                 juce::jmin(17.0f, 0.8f * (float)buttonHeight));
}

void LookAndFeel_PopupMenu::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // JUCE's own text-button drawing, left-justified.
    const auto font = getTextButtonFont(button, button.getHeight());
    g.setFont(font);
    g.setColour(
        button
            .findColour(button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
            .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));

    // For a free-standing button of 100 by 20 the font is 16 high, yIndent is 4, cornerSize is 10
    // and both side indents are min(10, 2 + 5) = 7, which leaves 86 for the text. A side joined to
    // another button gets 2 + 10 / 4 = 4 instead.
    const int yIndent = juce::jmin(4, juce::roundToInt((float)button.getHeight() * 0.3f));
    const int cornerSize = juce::jmin(button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    // On a very narrow button the indents can use up the whole width, and then no text is drawn.
    if (textWidth > 0)
        g.drawFittedText(button.getButtonText(), leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                         juce::Justification::left, 2);
}

void LookAndFeel_PopupMenu::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    const juce::Rectangle<float> area(0.0f, 0.0f, (float)width, (float)height);
    g.setColour(findColour(juce::PopupMenu::backgroundColourId));
    g.fillRoundedRectangle(area, 6.0f);
    // withAlpha replaces the alpha of the text colour, so the outline stays at 80 per cent
    // whatever alpha that colour has.
    g.setColour(findColour(juce::PopupMenu::textColourId).withAlpha((juce::uint8)0xCC));
    g.drawRoundedRectangle(area, 6.0f, 2.0f);
}

void LookAndFeel_PopupMenu::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardHeight,
                                                      int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = standardHeight > 0 ? standardHeight / 2 : 10;
        return;
    }

    auto font = getPopupMenuFont();
    // Caps the font so that 1.3 times its height fits a fixed row: a standard height of 13 brings
    // the 14 high font down to 10.
    if (standardHeight > 0 && font.getHeight() > (float)standardHeight / 1.3f)
        font.setHeight((float)standardHeight / 1.3f);

    // With no standard height the 14 high font gives a row of 18, and 36 is added to the text
    // width for the margin, icon column and arrow. The row is later painted at 18 / 1.6 = 11.25,
    // smaller than measured here.
    idealHeight = standardHeight > 0 ? standardHeight : juce::roundToInt(font.getHeight() * 1.3f);
    idealWidth = (int)std::ceil(font.getStringWidthFloat(text)) + idealHeight * 2;
}

void LookAndFeel_PopupMenu::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                              bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                              const juce::String& text, const juce::String&, const juce::Drawable* icon,
                                              const juce::Colour* textColour)
{
    if (isSeparator)
    {
        auto r = area.reduced(5, 0);
        // In a row 10 high this skips 4 pixels, so the dark line lies at 4 and the light one
        // directly below it at 5, which gives an engraved look.
        r.removeFromTop(r.getHeight() / 2 - 1);
        g.setColour(juce::Colour(0x33000000));
        g.fillRect(r.removeFromTop(1));
        g.setColour(juce::Colour(0x66FFFFFF));
        g.fillRect(r.removeFromTop(1));
        return;
    }

    auto colour = textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
    auto r = area.reduced(1);

    if (isHighlighted)
    {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle(r.toFloat(), 3.0f);
        // The highlight's text colour also overrides a colour given for the single item.
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    }

    // The colour has to be set again after the highlight fill, and before setOpacity, since
    // setColour would undo the dimming. Text and arrow both use the result.
    g.setColour(colour);
    if (!isActive)
        g.setOpacity(0.3f);

    auto font = getPopupMenuFont();
    // The row height alone decides the size here: a row 32 high gets a font of 20, whatever height
    // menuFont has.
    font.setHeight((float)area.getHeight() / 1.6f);
    g.setFont(font);

    r.removeFromLeft(8);

    if (icon != nullptr && icon->getWidth() != 0)
    {
        // The icon serves as the tick mark. Its column is taken from the row even when the item is
        // not ticked, so the text does not shift when the tick changes. The jmin calls keep a
        // narrow row from giving away more width than it has left.
        const auto column = r.removeFromLeft(juce::jmin(icon->getWidth(), r.getWidth()));
        if (isTicked)
            icon->drawWithin(g, column.toFloat(),
                             juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft(juce::jmin(6, r.getWidth()));
    }

    if (hasSubMenu)
    {
        // The arrow is sized from menuFont, not from the row's font, so it stays the same in rows
        // of different heights.
        const auto a = 0.6f * getPopupMenuFont().getAscent();
        const auto arrow = r.removeFromRight(juce::jmin((int)a, r.getWidth()));
        const auto x = (float)arrow.getX();
        const auto cy = (float)r.getCentreY();
        juce::Path triangle;
        triangle.addTriangle(x, cy - a / 2.0f, x, cy + a / 2.0f, x + 0.6f * a, cy);
        g.fillPath(triangle);
    }

    g.drawFittedText(text, r, juce::Justification::centredLeft, 1);
}

void LookAndFeel_PopupMenu::drawPopupMenuUpDownArrow(juce::Graphics& g, int width, int height, bool isScrollUpArrow)
{
    // The strip takes the context's current colour; the arrow is drawn over it.
    g.fillRect(1, 1, width - 2, height - 2);

    // In a strip 20 high, a is 6: the upward arrow has its base at 12 and its tip at 6, and the
    // downward one swaps the two.
    const auto w2 = (float)width / 2.0f;
    const auto a = 0.3f * (float)height;
    const auto y1 = (isScrollUpArrow ? 0.6f : 0.3f) * (float)height;
    const auto y2 = (isScrollUpArrow ? 0.3f : 0.6f) * (float)height;

    juce::Path arrow;
    arrow.addTriangle(w2 - a, y1, w2 + a, y1, w2, y2);
    g.setColour(findColour(juce::PopupMenu::textColourId).withAlpha((juce::uint8)0x80));
    g.fillPath(arrow);
}

//==============================================================================
void LookAndFeel_PopupMenuWithHeader::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    const auto w = (float)width;
    const auto h = (float)height;
    g.setColour(findColour(juce::PopupMenu::backgroundColourId));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 6.0f);

    juce::Path outline;
    // The path runs clockwise from the top right corner and ends 30 pixels short of it: at a width
    // of 200 the top line covers 0 to 170. Closing the path would draw across the gap.
    outline.startNewSubPath(w, 0.0f);
    outline.lineTo(w, h);
    outline.lineTo(0.0f, h);
    outline.lineTo(0.0f, 0.0f);
    outline.lineTo(w - 30.0f, 0.0f);
    strokeOpenOutline(g, outline, 6.0f, findColour(juce::PopupMenu::textColourId).withAlpha((juce::uint8)0xCC));
}

void LookAndFeel_PopupMenuWithHeader::drawPopupMenuButtonBorder(juce::Graphics& g, int width, int height)
{
    const auto w = (float)width;
    const auto h = (float)height;
    juce::Path outline;
    // Starting and ending at the bottom corners leaves that edge undrawn. The colour and stroke
    // match the menu outline, so the two lines join without a visible change.
    outline.startNewSubPath(0.0f, h);
    outline.lineTo(0.0f, 0.0f);
    outline.lineTo(w, 0.0f);
    outline.lineTo(w, h);
    strokeOpenOutline(g, outline, 4.0f, findColour(juce::PopupMenu::textColourId).withAlpha((juce::uint8)0xCC));
}
