/*
 * Supplies three kinds of custom row for a JUCE popup menu, which asks each row for its ideal size
 * and then has it paint itself. All three pass false to the base constructor, so the menu does not
 * trigger them on a click. Only the text row can end the menu with a result, by calling
 * triggerMenuItem itself.
 */
#include "PopupMenuRows.h"

PopupMenuLineComponent::PopupMenuLineComponent(int width) : juce::PopupMenu::CustomComponent(false), idealWidth(width)
{
}

void PopupMenuLineComponent::paint(juce::Graphics& g)
{
    // The alpha byte 0x4C is 76 of 255, so the line is white at about 30 % and the menu's
    // background shows through.
    g.fillAll(juce::Colour(0x4CFFFFFF));
}

void PopupMenuLineComponent::getIdealSize(int& width, int& height)
{
    width = idealWidth;
    height = 1;
}

//==============================================================================
PopupMenuTextItemComponent::PopupMenuTextItemComponent(juce::String textToShow, int width, bool isClickable,
                                                       bool isTicked, juce::Image tick)
    : juce::PopupMenu::CustomComponent(false), text(std::move(textToShow)), idealWidth(width), clickable(isClickable),
      image(std::move(tick)), ticked(isTicked)
{
    // The row triggers itself on release (mouseUp), so the menu must not trigger it as well.
    setInterceptsMouseClicks(clickable, clickable);
    // The text is painted rather than held in a child label, so the title is what gives a screen
    // reader a name for the row.
    setTitle(text);
}

void PopupMenuTextItemComponent::mouseUp(const juce::MouseEvent& e)
{
    // A press that is dragged off the row and released outside chooses nothing.
    if (clickable && getLocalBounds().contains(e.getPosition()))
        triggerMenuItem();
}

void PopupMenuTextItemComponent::paint(juce::Graphics& g)
{
    std::unique_ptr<juce::DrawableImage> icon;
    if (image.isValid())
        icon = std::make_unique<juce::DrawableImage>(image);

    // alwaysActive only lifts the dimmed look; the highlight still needs clickable, so an
    // information line never looks selectable.
    getLookAndFeel().drawPopupMenuItem(g, getLocalBounds(), false, clickable || alwaysActive,
                                       isItemHighlighted() && clickable, ticked, false, text, {}, icon.get(), nullptr);
}

void PopupMenuTextItemComponent::getIdealSize(int& width, int& height)
{
    width = idealWidth;
    height = 27;
}

//==============================================================================
PopupMenuHeaderItemComponent::PopupMenuHeaderItemComponent(const juce::Font& f, const juce::String& text)
    : juce::PopupMenu::CustomComponent(false), font(f)
{
    setName(text);
}

void PopupMenuHeaderItemComponent::paint(juce::Graphics& g)
{
    g.setFont(font);
    g.setColour(findColour(juce::PopupMenu::headerTextColourId));
    auto area = getLocalBounds().reduced(1);
    area.removeFromLeft(8);
    g.drawFittedText(getName(), area, juce::Justification::centredLeft, 1);
}

void PopupMenuHeaderItemComponent::getIdealSize(int& width, int& height)
{
    int w = 0, h = 0;
    getLookAndFeel().getIdealPopupMenuItemSize(getName(), false, -1, w, h);
    // Enlarges the look-and-feel's size for a normal row by a quarter in width and a half in
    // height, in integer arithmetic: 100 by 23 becomes 125 by 34.
    width = w + w / 4;
    height = h + h / 2;
}
