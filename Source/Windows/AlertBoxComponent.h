#pragma once

#include "AttributedLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The base of every in-window dialog: a title, a message, rows of controls and a row of buttons.

    Layout hints live in each child's properties: "nrows" (rows the child takes, default 1; on the
    message its row count), "vsplit" (non-zero: the child shares its row with the next control and
    takes this fraction of the row's width) and "width" (the fraction of the inner width the
    row's controls span, default 0.75). A pressed button reports its result code (its command
    ID) to the callback; toggle buttons report nothing. Message thread. */
class AlertBoxComponent : public juce::Component,
                          public juce::Button::Listener,
                          public juce::ComboBox::Listener,
                          public juce::TextEditor::Listener,
                          public juce::ValueTree::Listener,
                          public juce::MultiTimer
{
public:
    AlertBoxComponent(const juce::String& title, const juce::String& message, std::function<void(int)> callback);
    ~AlertBoxComponent() override;

    void timerCallback(int) override {}
    virtual juce::Colour getBackgroundColour() const;
    void comboBoxChanged(juce::ComboBox*) override {}
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button*) override {}

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::TextButton* addButton(const juce::String& text, int result);
    juce::ComboBox* addComboBox(const juce::String& name, const juce::StringArray& items, int selectedIndex);
    juce::Label* addLabel(const juce::String& text, float vsplit);
    juce::ToggleButton* addToggleButton(const juce::String& text, bool state);
    /** Adds any other control as the next row (the box owns it). */
    template <typename ComponentType>
    ComponentType* addComponent(std::unique_ptr<ComponentType> component)
    {
        auto* raw = component.get();
        addAndMakeVisible(raw);
        components.add(component.release());
        updateLayout();
        repaint();
        return raw;
    }
    void setMessage(const juce::String& text, int nrows);
    void deleteAllButtons();
    /** Deletes every control row (the title and message stay). */
    void deleteAllComponents();
    void updateLayout();

    juce::Label& getTitleLabel() noexcept { return title; }
    AttributedLabel& getMessageLabel() noexcept { return message; }
    const juce::OwnedArray<juce::TextButton>& getButtons() const noexcept { return buttons; }
    const juce::OwnedArray<juce::Component>& getComponents() const noexcept { return components; }
    /** The button with this text, or null. */
    juce::TextButton* findButton(const juce::String& text) const;

    static const juce::Identifier nrowsProperty, vsplitProperty, widthProperty;
    /** The command ID of toggle buttons (never reported). */
    static constexpr int toggleCommandId = -100000;

protected:
    std::function<void(int)> callback;

private:
    juce::Label title;
    AttributedLabel message;
    juce::OwnedArray<juce::TextButton> buttons;
    juce::OwnedArray<juce::Component> components;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlertBoxComponent)
};
