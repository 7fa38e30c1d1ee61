#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the editor's sub-menus (hardware, plugin, device): rounded dark panel with a
    light outline, Fira Sans Light rows, rounded highlight. Owned by the editor. */
class LookAndFeel_PopupMenu : public juce::LookAndFeel_V4
{
public:
    LookAndFeel_PopupMenu();
    ~LookAndFeel_PopupMenu() override;

    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    void drawPopupMenuUpDownArrow(juce::Graphics&, int width, int height, bool isScrollUpArrow) override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    int getPopupMenuBorderSize() override;

protected:
    juce::Font menuFont;
};

/** The top-level menu: its outline leaves the right end of the top edge open, where the framed
    menu button sits, so button and menu read as one shape. */
class LookAndFeel_PopupMenuWithHeader : public LookAndFeel_PopupMenu
{
public:
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;

    /** The frame of the open-menu button (left, top and right; the bottom stays open). */
    virtual void drawPopupMenuButtonBorder(juce::Graphics& g, int width, int height);
};
