/*
 * Builds accessibility handlers around a text interface that calls a function at each query, so
 * nothing has to be pushed when a value changes. A display gets a plain handler carrying that
 * interface and no actions; a switch gets one that adds actions and a checked state. Handlers and
 * callbacks refer to their component without owning it, so they must not outlive it.
 */
#include "AccessibleValue.h"

namespace
{
class TextValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit TextValue(std::function<juce::String()> text) : valueText(std::move(text)) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return valueText(); }
    void setValueAsString(const juce::String&) override {}

private:
    std::function<juce::String()> valueText;
};

class ToggleHandler : public juce::AccessibilityHandler
{
public:
    // Press and toggle both go through triggerClick, so a screen reader takes the same path as a
    // mouse click and the button's listeners hear of it.
    explicit ToggleHandler(juce::Button& b)
        : juce::AccessibilityHandler(
              b, juce::AccessibilityRole::toggleButton,
              juce::AccessibilityActions()
                  .addAction(juce::AccessibilityActionType::press, [&b] { b.triggerClick(); })
                  .addAction(juce::AccessibilityActionType::toggle, [&b] { b.triggerClick(); }),
              {std::make_unique<TextValue>([&b] { return juce::String(b.getToggleState() ? "On" : "Off"); })}),
          button(b)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        // Checkable is reported in both states; otherwise a switch that is off would not be
        // recognised as something that can be checked.
        auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
        return button.getToggleState() ? state.withChecked() : state;
    }

private:
    juce::Button& button;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> AccessibleValue::makeDisplayHandler(juce::Component& component,
                                                                                juce::AccessibilityRole role,
                                                                                std::function<juce::String()> text)
{
    return std::make_unique<juce::AccessibilityHandler>(
        component, role, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces{std::make_unique<TextValue>(std::move(text))});
}

std::unique_ptr<juce::AccessibilityHandler> AccessibleValue::makeToggleHandler(juce::Button& button)
{
    return std::make_unique<ToggleHandler>(button);
}
