/*
 * Defines the embedded pictures as selectors and turns a selector into a decoded image. Two macros
 * build each selector from the symbols of the binary data, with or without a double-resolution
 * half. Nothing is decoded at that point: decoding waits until getImage asks the JUCE image cache,
 * directly or through GetImages.
 */
#include "ImageSelector.h"

#include "VellicorBinaryData.h"

juce::Image ImageSelector::getImage() const
{
    // A selector made by the 1X macro has a null pointer and size 0 here, so it falls through to
    // the normal data. Double-resolution data that is present but does not decode gives an invalid
    // image, with no second try at normal resolution. The cache finds an image by the address of
    // its data, so repeated calls share it while it stays cached.
    if (data2x != nullptr && size2x > 0)
        return juce::ImageCache::getFromMemory(data2x, size2x);

    if (data1x != nullptr && size1x > 0)
        return juce::ImageCache::getFromMemory(data1x, size1x);

    return {};
}

juce::Array<juce::Image> ImageSelector::GetImages(std::initializer_list<ImageSelector> selectors)
{
    juce::Array<juce::Image> images;
    images.ensureStorageAllocated((int)selectors.size());

    for (const auto& selector : selectors)
        images.add(selector.getImage());

    return images;
}

// The embedded file names follow one rule (NAME.png and NAME2x.png), so each selector is spelled
// once here instead of four times.
#define VELLICOR_IMAGE_1X(name)                                                                                        \
    const ImageSelector name{VellicorBinaryData::name##_png, VellicorBinaryData::name##_pngSize, nullptr, 0};
// Token pasting makes the symbols: Link_On becomes Link_On_png and Link_On2x_png, each with its
// Size partner, and all four must exist or the line does not compile.
#define VELLICOR_IMAGE_2X(name)                                                                                        \
    const ImageSelector name{VellicorBinaryData::name##_png, VellicorBinaryData::name##_pngSize,                       \
                             VellicorBinaryData::name##2x_png, VellicorBinaryData::name##2x_pngSize};

namespace Images
{
// These const objects are visible to other source files only because the header declares them
// extern; a new picture needs a line in both places.
VELLICOR_IMAGE_2X(Chassis_Stereo)
VELLICOR_IMAGE_2X(Chassis_Stereo_In)
VELLICOR_IMAGE_2X(Chassis_Stereo_Out)
VELLICOR_IMAGE_2X(Chassis_Mono)
VELLICOR_IMAGE_2X(Chassis_Mono_In)
VELLICOR_IMAGE_2X(Chassis_Mono_Out)
VELLICOR_IMAGE_2X(Menubar_base)
VELLICOR_IMAGE_1X(Hamburger_button)
VELLICOR_IMAGE_1X(Hamburger_hover)
VELLICOR_IMAGE_1X(Menu_check)
VELLICOR_IMAGE_1X(Scroll_up)
VELLICOR_IMAGE_1X(Scroll_down)
VELLICOR_IMAGE_2X(FSW_Up)
VELLICOR_IMAGE_2X(FSW_Down)
VELLICOR_IMAGE_2X(LED_Red_Off)
VELLICOR_IMAGE_2X(LED_Red_On)
VELLICOR_IMAGE_2X(LED_Green_On)
VELLICOR_IMAGE_2X(LED_USB_Off)
VELLICOR_IMAGE_2X(Link_Off)
VELLICOR_IMAGE_2X(Link_On)
VELLICOR_IMAGE_2X(Link_Disabled)
VELLICOR_IMAGE_2X(Meter_Green_Off)
VELLICOR_IMAGE_2X(Meter_Green_On)
VELLICOR_IMAGE_2X(Meter_Amber_Off)
VELLICOR_IMAGE_2X(Meter_Amber_On)
VELLICOR_IMAGE_2X(Meter_Red_Off)
VELLICOR_IMAGE_2X(Meter_Red_On)
VELLICOR_IMAGE_2X(Meter_Wide_Green_Off)
VELLICOR_IMAGE_2X(Meter_Wide_Green_On)
VELLICOR_IMAGE_2X(Meter_Wide_Amber_Off)
VELLICOR_IMAGE_2X(Meter_Wide_Amber_On)
VELLICOR_IMAGE_2X(Meter_Wide_Red_Off)
VELLICOR_IMAGE_2X(Meter_Wide_Red_On)
VELLICOR_IMAGE_2X(Meter_window_normal)
VELLICOR_IMAGE_2X(Meter_window_Amber)
VELLICOR_IMAGE_2X(Meter_window_Red)
VELLICOR_IMAGE_2X(Mix_knob)
VELLICOR_IMAGE_2X(Mix_knob_marker)
VELLICOR_IMAGE_2X(Slider_cap)
VELLICOR_IMAGE_2X(Slider_cap_disabled)
} // namespace Images

#undef VELLICOR_IMAGE_1X
#undef VELLICOR_IMAGE_2X
