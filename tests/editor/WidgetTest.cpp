/*
 * Checks the editor's small widgets one at a time, without an editor or a pedal: text conversion
 * of faders and knobs, captions, picture selection, the peak meter with its read-out, and the
 * popup menu rows. Most tests run a table of inputs and expected results through a widget, with
 * the input in the failure message.
 */
#include "Components/ComponentWrappers.h"
#include "Components/PopupMenuRows.h"
#include "LookAndFeel/LookAndFeel_PopupMenu.h"

#include <gtest/gtest.h>

namespace
{
// Built through CharPointer_UTF8 because juce::String takes a plain char pointer as ASCII.
const juce::String infinity = juce::String(juce::CharPointer_UTF8("\xe2\x88\x9e"));
}

TEST(Widgets, FaderAndKnobTextConversions)
{
    struct Case
    {
        double value;
        juce::String fader, knob;
    };
    // Fader texts follow 20*log10(value/64): 32 gives -6.02, shown as "-6.0", and 127 gives 5.95,
    // shown as "6.0". The exception is 63, which reads "0" like 64. Knob texts are the rounded
    // percentage of 127, so 100 gives 78.7 and reads "79".
    const Case cases[]{
        {127, "6.0", "100"}, {1, "-36.1", "1"}, {32, "-6.0", "25"}, {0, "-" + infinity, "0"},
        {63, "0", "50"},     {64, "0", "50"},   {100, "3.9", "79"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Fader::valueToText(c.value), c.fader) << c.value;
        EXPECT_EQ(Knob::valueToText(c.value), c.knob) << c.value;
    }
}

TEST(Widgets, TypedValuesLandOnTheSliderSteps)
{
    struct Case
    {
        bool fader;
        const char* typed;
        double expected;
    };
    // The inverse direction: -6 dB is 64*10^(-6/20) = 32.08 and lands on 32, while 6 dB is 127.7
    // and stops at 127. A knob's 50 is 63.5 and goes up to 64.
    const Case cases[]{
        {true, "-6", 32},  {true, "6", 127},    {true, "20", 127},   {true, "-200", 0}, {true, "0", 64},
        {false, "50", 64}, {false, "100", 127}, {false, "150", 127}, {false, "-5", 0},
    };
    for (const auto& c : cases)
    {
        Fader fader;
        Knob knob;
        fader.init(Images::Slider_cap);
        fader.setLabel("L");
        knob.setLabel("MIX");
        for (auto* s : {fader.component.get(), knob.component.get()})
            s->setRange(0.0, 127.0, 1.0);

        auto& slider = c.fader ? *fader.component : *knob.component;
        // The fader gets its text with the unit, as its label shows it, so the parser has to cope
        // with the " dB".
        slider.setValue(slider.getValueFromText(c.fader ? juce::String(c.typed) + " dB" : c.typed));
        EXPECT_EQ(slider.getValue(), c.expected) << c.typed;
    }
}

TEST(Widgets, CaptionAtRestValueWhileShown)
{
    Fader fader;
    fader.init(Images::Slider_cap);
    fader.setLabel("L");
    auto& slider = *fader.component;
    slider.setRange(0.0, 127.0, 1.0);
    slider.setValue(32.0);
    slider.updateLabel();
    ASSERT_NE(slider.getLabel(), nullptr);
    EXPECT_EQ(slider.getLabel()->getText(), "L");

    slider.showValue = true;
    slider.updateLabel();
    EXPECT_EQ(slider.getLabel()->getText(), "-6.0 dB");
}

TEST(Widgets, MultiImageIndexIsClampedToTheLastPicture)
{
    MultiImageComponent led;
    const auto pictures = ImageSelector::GetImages({Images::LED_USB_Off, Images::LED_Red_On, Images::LED_Green_On});
    led.setImages(pictures);

    struct Case
    {
        int index;
        int shown; // -1: nothing
    };
    // Indices 3 and 7 lie past the three pictures and show the last one, index 2; a negative index
    // shows no picture at all.
    for (const auto& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{7, 2}, Case{-1, -1}})
    {
        led.index = c.index;
        led.updateImage();
        // juce::Image compares by shared pixel data, so this asks for the very same picture, not
        // one that looks alike.
        if (c.shown < 0)
            EXPECT_FALSE(led.getImage().isValid()) << c.index;
        else
            EXPECT_TRUE(led.getImage() == pictures[c.shown]) << c.index;
    }
}

TEST(Widgets, MeterHoldsAPeakForThreeUpdatesThenFalls)
{
    MeterComponent meter;
    meter.setLevel(0.9f);
    // The first value is read before any update, the next three are the hold, and then each update
    // multiplies by 0.85: 0.9, 0.765, 0.65025.
    const float expected[] = {0.9f, 0.9f, 0.9f, 0.9f, 0.765f, 0.65025f};
    for (const auto e : expected)
    {
        EXPECT_NEAR(meter.level, e, 1e-5f);
        // A reading below any real level, so it can never count as a new peak.
        meter.setLevel(-1.0f);
    }

    // The loop's last update already brought the level to 0.55271; this one makes it 0.55271 *
    // 0.85 = 0.46981, still above 0.2.
    meter.setLevel(0.2f);
    EXPECT_NEAR(meter.level, 0.46981f, 1e-4f) << "a lower reading only continues the fall";
    meter.setLevel(0.95f);
    EXPECT_EQ(meter.level, 0.95f) << "a higher one shows at once";
}

TEST(Widgets, MeterLightsTheSegmentsAtOrBelowTheLevel)
{
    MeterComponent meter;
    struct Case
    {
        float level;
        int lit;
    };
    // -6 dB is about 0.50119, so 0.5 stays just under that segment and 0.5012 just reaches it.
    for (const auto& c : {Case{0.0f, 0}, Case{0.0040f, 1}, Case{0.5f, 7}, Case{0.5012f, 8}, Case{0.9f, 10}})
    {
        meter.level = c.level;
        EXPECT_EQ(meter.getLitSegments(), c.lit) << c.level;
    }
}

TEST(Widgets, PeakReadoutColoursAndTexts)
{
    MeterWindowComponent window;
    struct Case
    {
        float peak;
        juce::uint32 colour;
        int picture;
        juce::String text;
    };
    const Case cases[]{
        {0.75f, 0xFFED1C24, 2, "-2.5 dB"},
        {0.4f, 0xFFFFF200, 1, "-8.0 dB"},
        {0.0001f, 0xFF666666, 0, "-" + infinity + " dB"},
        {0.0f, 0xFF666666, 0, "-" + infinity + " dB"},
        {1.0f, 0xFFED1C24, 2, "0.0 dB"},
    };
    // One window serves all rows, so each call must replace colour, picture and text left by the
    // row before.
    for (const auto& c : cases)
    {
        window.setDisplayedPeak(c.peak);
        EXPECT_EQ(window.textColour.getARGB(), c.colour) << c.peak;
        EXPECT_EQ(window.imageIndex, c.picture) << c.peak;
        EXPECT_EQ(window.text, c.text) << c.peak;
    }
}

TEST(Widgets, MenuRowsAndSizes)
{
    LookAndFeel_PopupMenu look;

    PopupMenuTextItemComponent info("Device Name: KVO-07A1", 240, false, false, {});
    int w = 0, h = 0;
    info.getIdealSize(w, h);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 27);
    // Both start as true, so a false can only come from the call.
    bool self = true, children = true;
    info.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self || children) << "an information row is not clickable";

    PopupMenuLineComponent line(240);
    line.getIdealSize(w, h);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 1);

    // A plain item of a menu with a standard height of 27 is 27 high and 54 plus its text wide.
    auto font = look.getPopupMenuFont();
    look.getIdealPopupMenuItemSize("About Plugin", false, 27, w, h);
    EXPECT_EQ(h, 27);
    EXPECT_EQ(w, (int)std::ceil(font.getStringWidthFloat("About Plugin")) + 54);

    // A separator: its height of 13 is half of 27, rounded down.
    look.getIdealPopupMenuItemSize({}, true, 27, w, h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 13);
}
