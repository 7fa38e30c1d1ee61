/*
 * Turns the generic wrappers into the panel's concrete widgets. init hands a widget its pictures
 * and may run again to swap them, while setLabel gives a slider its caption and its conversions
 * between value and text. A fader also hears from the gesture tracker and shows its value for as
 * long as a gesture on its parameter lasts. Slider values run from 0 to 127 with 63.5 as the
 * middle, and both text conversions of a widget must agree on that scale.
 */
#include "ComponentWrappers.h"

#include "AccessibleValue.h"

#include <cmath>

namespace
{
const juce::String minusInfinity = juce::String("-") + juce::String(juce::CharPointer_UTF8("\xe2\x88\x9e"));

/** Fader and knob share the text box behaviour: read-only box below, typed on a single click,
    double-click (or command-click) back to the middle. */
void setUpTextBox(SliderComponent& slider, int width, int height)
{
    // Comes before the label is fetched, because changing the text box style can make the slider
    // rebuild its text box.
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, true, width, height);
    slider.setDoubleClickReturnValue(true, 63.5, juce::ModifierKeys::commandModifier);
    if (auto* label = slider.getLabel())
    {
        label->setEditable(true, false, false);
        // init can run many times on one slider, so the listener is taken off first to keep a
        // single registration.
        label->removeMouseListener(&slider);
        label->addMouseListener(&slider, false);
    }
}
} // namespace

//==============================================================================
Fader::~Fader()
{
    // Done before the members go, so that no gesture reaches a half-destroyed fader. The tracker
    // must therefore outlive the fader.
    if (gestureTracker != nullptr)
        gestureTracker->removeListener(this);
}

void Fader::listenToGestures(GestureTracker& tracker, const juce::String& id)
{
    // One tracker per fader: the destructor unregisters only from the one stored here.
    jassert(gestureTracker == nullptr);
    gestureTracker = &tracker;
    parameterID = id;
    tracker.addListener(this);
}

juce::String Fader::valueToText(double value)
{
    const auto v = juce::roundToInt(value);
    if (v == 0)
        return minusInfinity;
    // The middle, 63.5, lies between two whole steps, so both count as 0 dB; the formula would
    // give -0.1 for 63 and 0.1 for 64. At the top, 127 gives 6.0.
    if (v == 63 || v == 64)
        return "0";
    return juce::String(20.0 * std::log10(value / 63.5), 1);
}

double Fader::textToValue(const juce::String& text)
{
    // Inverse of the formula above, clamped to the slider's range: "-6" gives about 31.8, and "20"
    // would give 635 but ends at 127.
    return juce::jlimit(0.0, 127.0, std::pow(10.0, text.getDoubleValue() / 20.0) * 63.5);
}

void Fader::init(ImageSelector cap)
{
    auto& slider = *component;
    lookAndFeel->capImage = cap.getImage();
    slider.setLookAndFeel(lookAndFeel.get());
    slider.setSliderStyle(juce::Slider::LinearVertical);
    setUpTextBox(slider, 20, 20);
    slider.hoverEnabled = true;
    slider.updateLabel();
    // the new cap may differ in size: lay the slider out again
    slider.resized();
    slider.repaint();
}

void Fader::setLabel(const juce::String& text)
{
    auto& slider = *component;
    slider.textFromValueFunction = [](double v) { return valueToText(v); };
    slider.valueFromTextFunction = [](const juce::String& t) { return textToValue(t); };
    slider.setTextValueSuffix(" dB");
    slider.caption = text;
    slider.updateLabel();
}

void Fader::postInit()
{
    component->updateLabel();
}

// Finds the fader's ID from the parameter's name, so a renamed parameter must be changed here too.
// The limit of 20 characters leaves room for the longest name, which has 18. Other parameters are
// ignored.
void Fader::showGesture(juce::AudioProcessorParameter* parameter, bool begun)
{
    if (parameter == nullptr)
        return;

    const auto name = parameter->getName(20);
    juce::String id;
    if (name == "Output Level Left")
        id = "dacL";
    else if (name == "Output Level Right")
        id = "dacR";
    else if (name == "Input Level Left")
        id = "adcL";
    else if (name == "Input Level Right")
        id = "adcR";
    else
        return;

    // While labelClicked is set, neither the start nor the end of a gesture touches showValue.
    if (id == parameterID && !component->labelClicked)
    {
        component->showValue = begun;
        component->updateLabel();
    }
}

void Fader::gestureBegun(juce::AudioProcessorParameter* parameter)
{
    showGesture(parameter, true);
}

void Fader::gestureEnded(juce::AudioProcessorParameter* parameter)
{
    showGesture(parameter, false);
}

//==============================================================================
juce::String Knob::valueToText(double value)
{
    // Adding 0.5 before the cast rounds to the nearest whole number, as values are not negative:
    // 64 gives 50.39 and reads 50, 127 reads 100.
    return juce::String((int)(value / 127.0 * 100.0 + 0.5));
}

double Knob::textToValue(const juce::String& text)
{
    return juce::jlimit(0.0, 127.0, text.getDoubleValue() / 100.0 * 127.0);
}

void Knob::setLabel(const juce::String& text)
{
    auto& slider = *component;
    slider.textFromValueFunction = [](double v) { return valueToText(v); };
    slider.valueFromTextFunction = [](const juce::String& t) { return textToValue(t); };
    slider.caption = text;
    slider.updateLabel();
}

void Knob::postInit()
{
    component->updateLabel();
}

//==============================================================================
std::unique_ptr<juce::AccessibilityHandler> ToggleImageButton::createAccessibilityHandler()
{
    return AccessibleValue::makeToggleHandler(*this);
}

void Toggle::init(ImageSelector off, ImageSelector on)
{
    const auto offImage = off.getImage();
    const auto onImage = on.getImage();
    const auto overlay = juce::Colours::transparentWhite;
    // ImageButton draws its down picture for the toggled state as well, so onImage goes there and
    // offImage serves normal and hover. The final 0 makes the whole bounds clickable, transparent
    // pixels included.
    component->setImages(false, true, true, offImage, 1.0f, overlay, offImage, 1.0f, overlay, onImage, 1.0f, overlay,
                         0.0f);
    component->setClickingTogglesState(true);
}

//==============================================================================
void LED::valueChanged(juce::Value& v)
{
    setIndex((int)v.getValue());
}

void LED::setIndex(int index)
{
    // Compared with the component's own index, so repeated values cost nothing. Pictures may
    // arrive later, since setImages applies the current index itself.
    if (index != component->index)
    {
        component->index = index;
        component->updateImage();
    }
}

void LED::init(std::initializer_list<ImageSelector> pictures)
{
    component->setImages(ImageSelector::GetImages(pictures));
}

//==============================================================================
void Meter::init(std::initializer_list<ImageSelector> pictures)
{
    const auto all = ImageSelector::GetImages(pictures);
    jassert(all.size() % 2 == 0);
    jassert(all.size() == 6);

    juce::Array<juce::Image> off, on;
    // Splits the off/on pairs: 0, 2 and 4 go to off, 1, 3 and 5 to on. The condition drops an
    // unpaired last picture instead of reading past the end.
    for (int i = 0; i + 1 < all.size(); i += 2)
    {
        off.add(all[i]);
        on.add(all[i + 1]);
    }
    component->setImages(off, on);
}
