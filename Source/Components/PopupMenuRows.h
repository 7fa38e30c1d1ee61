#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A thin line between groups of menu rows. */
class PopupMenuLineComponent : public juce::PopupMenu::CustomComponent
{
public:
    explicit PopupMenuLineComponent(int idealWidth);

    void paint(juce::Graphics&) override;
    void getIdealSize(int& width, int& height) override;

private:
    int idealWidth;
};

/** A text row drawn by the menu's look-and-feel: an information line (not clickable) or a row
    that closes the menu with its item id when clicked. */
class PopupMenuTextItemComponent : public juce::PopupMenu::CustomComponent
{
public:
    PopupMenuTextItemComponent(juce::String text, int idealWidth, bool clickable, bool ticked, juce::Image image);

    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void getIdealSize(int& width, int& height) override;

    juce::String text;
    int idealWidth;
    bool clickable;
    juce::Image image;
    bool ticked;
    // a row drawn at full opacity although it cannot be clicked
    bool alwaysActive = false;
};

/** A heading row in its own font; the text is the component's name. */
class PopupMenuHeaderItemComponent : public juce::PopupMenu::CustomComponent
{
public:
    PopupMenuHeaderItemComponent(const juce::Font& font, const juce::String& text);

    void paint(juce::Graphics&) override;
    void getIdealSize(int& width, int& height) override;

private:
    juce::Font font;
};
