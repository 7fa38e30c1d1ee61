#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Accessibility for the panel's picture widgets: a screen reader reads the component's title
    and a value text made on demand (the picture itself says nothing to it). */
namespace AccessibleValue
{
/** A read-only value text ("On", "-6.0 dB", "Lit"...) for a display or a switch. */
std::unique_ptr<juce::AccessibilityHandler> makeDisplayHandler(juce::Component& component, juce::AccessibilityRole role,
                                                               std::function<juce::String()> valueText);

/** A switch that toggles on press, reporting "On" or "Off". */
std::unique_ptr<juce::AccessibilityHandler> makeToggleHandler(juce::Button& button);
} // namespace AccessibleValue
