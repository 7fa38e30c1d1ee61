#pragma once

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>

/** A picture embedded in the plug-in: its PNG data at normal resolution and, for most pictures,
    at double resolution. Users load the double-resolution data when there is some and draw it at
    half size, so the picture stays sharp on high-density screens.

    Loading goes through juce::ImageCache, so every user of a picture shares one decoded image.
*/
struct ImageSelector
{
    const char* data1x = nullptr;
    int size1x = 0;
    const char* data2x = nullptr; // null when the picture exists only at normal resolution
    int size2x = 0;

    /** The double-resolution picture when there is one, else the normal one. An invalid image
        when the selector holds no data or the data does not decode. */
    juce::Image getImage() const;

    /** One picture per selector, in order, each loaded as getImage() does. A selector that
        cannot be loaded gives an invalid image in its place, so indices stay aligned. */
    static juce::Array<juce::Image> GetImages(std::initializer_list<ImageSelector> selectors);
};

/** Every embedded picture. The selectors refer to data that is linked into the binary; they are
    initialised before main() runs, so do not read them from another static initialiser. */
namespace Images
{
extern const ImageSelector Chassis_Stereo;
extern const ImageSelector Chassis_Stereo_In;
extern const ImageSelector Chassis_Stereo_Out;
extern const ImageSelector Chassis_Mono;
extern const ImageSelector Chassis_Mono_In;
extern const ImageSelector Chassis_Mono_Out;
extern const ImageSelector Menubar_base;
extern const ImageSelector Hamburger_button;
extern const ImageSelector Hamburger_hover;
extern const ImageSelector Menu_check;
extern const ImageSelector Scroll_up;
extern const ImageSelector Scroll_down;
extern const ImageSelector FSW_Up;
extern const ImageSelector FSW_Down;
extern const ImageSelector LED_Red_Off;
extern const ImageSelector LED_Red_On;
extern const ImageSelector LED_Green_On;
extern const ImageSelector LED_USB_Off;
extern const ImageSelector Link_Off;
extern const ImageSelector Link_On;
extern const ImageSelector Link_Disabled;
extern const ImageSelector Meter_Green_Off;
extern const ImageSelector Meter_Green_On;
extern const ImageSelector Meter_Amber_Off;
extern const ImageSelector Meter_Amber_On;
extern const ImageSelector Meter_Red_Off;
extern const ImageSelector Meter_Red_On;
extern const ImageSelector Meter_Wide_Green_Off;
extern const ImageSelector Meter_Wide_Green_On;
extern const ImageSelector Meter_Wide_Amber_Off;
extern const ImageSelector Meter_Wide_Amber_On;
extern const ImageSelector Meter_Wide_Red_Off;
extern const ImageSelector Meter_Wide_Red_On;
extern const ImageSelector Meter_window_normal;
extern const ImageSelector Meter_window_Amber;
extern const ImageSelector Meter_window_Red;
extern const ImageSelector Mix_knob;
extern const ImageSelector Mix_knob_marker;
extern const ImageSelector Slider_cap;
extern const ImageSelector Slider_cap_disabled;
} // namespace Images
