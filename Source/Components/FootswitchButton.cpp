/*
 * Paints the footswitch from one of two pictures and offers its toggle state to screen readers;
 * until a picture is set, nothing is drawn.
 */
#include "FootswitchButton.h"

#include "AccessibleValue.h"

FootswitchButtonEx::FootswitchButtonEx() : juce::Button({}) {}

void FootswitchButtonEx::paintButton(juce::Graphics& g, bool, bool down)
{
    const auto& picture = (down || indicator) ? downImage : upImage;
    if (picture.isValid())
        g.drawImage(picture, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

bool FootswitchButtonEx::setIndicator(bool on)
{
    // Repeated calls with the same state cause no repaint.
    if (indicator == on)
        return false;
    indicator = on;
    repaint();
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> FootswitchButtonEx::createAccessibilityHandler()
{
    return AccessibleValue::makeToggleHandler(*this);
}
