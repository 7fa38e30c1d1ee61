/*
 * Maps an index to a picture and to a spoken state name. Setting index alone changes nothing on
 * screen; updateImage must follow.
 */
#include "MultiImageComponent.h"

#include "AccessibleValue.h"

MultiImageComponent::MultiImageComponent()
{
    setImagePlacement(juce::RectanglePlacement::centred);
}

void MultiImageComponent::setImages(juce::Array<juce::Image> newImages)
{
    images = std::move(newImages);
    updateImage();
}

void MultiImageComponent::updateImage()
{
    // With no pictures the last index is -1, so the result is an empty image.
    const int i = juce::jmin(index, images.size() - 1);
    const auto picture = (i >= 0 && i < images.size()) ? images.getReference(i) : juce::Image();

    // Image comparison checks for the same shared pixel data, not for equal pixels, so it is
    // cheap.
    if (picture != getImage())
        setImage(picture); // repaints
}

std::unique_ptr<juce::AccessibilityHandler> MultiImageComponent::createAccessibilityHandler()
{
    return AccessibleValue::makeDisplayHandler(*this, juce::AccessibilityRole::image,
                                               [this]
                                               {
                                                   // Clamped, so an index past the end reads the last
                                                   // name.
                                                   const int i =
                                                       juce::jlimit(0, juce::jmax(0, stateNames.size() - 1), index);
                                                   return stateNames.isEmpty() ? juce::String(index) : stateNames[i];
                                               });
}
