#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The dark glass laid over the editor behind an alert. Purely visual: it takes no clicks (nor do
    children) and no keyboard focus, so the editor's controls under it keep working. */
class GlassOverlayComponent : public juce::Component
{
public:
    static constexpr juce::uint8 alpha = 0x4C;

    GlassOverlayComponent()
    {
        setInterceptsMouseClicks(false, false);
        setWantsKeyboardFocus(false);
    }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::black.withAlpha(alpha)); }

private:
    JUCE_DECLARE_NON_COPYABLE(GlassOverlayComponent)
};
