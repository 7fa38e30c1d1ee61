/*
 * Builds the pedal panel from the wrapped widgets and keeps it in step with the pedal's settings.
 * The constructor gives the widgets their pictures, binds those that have a parameter, and adds
 * them to the panel; bound widgets then follow their parameters by themselves. Two calls drive the
 * rest: updateEditor adapts chassis, layout and enabled state to the channel setting and mode, and
 * setPeaks feeds the meters and the peak window. resized holds the two-channel layout, which
 * updateEditor overrides when a single channel is shown.
 */
#include "PedalComponent.h"

#include "LookAndFeel/SpecialFonts.h"
#include "PluginEditor.h"

namespace
{
void setCaption(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(getHelveticaNeueMediumFont(11.0f).withPointHeight(11.0f));
}
} // namespace

const ImageSelector& PedalComponent::getChassisPicture(int index)
{
    // The order belongs to chooseChassis, which adds 1 to a base index for an In picture and 2 for
    // an Out picture, so each group of three must stay together in this order.
    static const ImageSelector* const pictures[] = {&Images::Chassis_Stereo,     &Images::Chassis_Stereo_In,
                                                    &Images::Chassis_Stereo_Out, &Images::Chassis_Mono,
                                                    &Images::Chassis_Mono_In,    &Images::Chassis_Mono_Out};
    return *pictures[juce::jlimit(0, 5, index)];
}

int PedalComponent::chooseChassis(int channelSetting, int mode, int pedalModeConfig)
{
    // An unknown channel setting gets the plain stereo chassis whatever the mode, matching
    // updateEditor, which lays out both channels for it.
    if (channelSetting != 0 && channelSetting != 1 && channelSetting != 2)
        return stereo;

    const int base = channelSetting == 2 ? stereo : mono;
    // Channel setting 2 with mode 3 gives stereo + 1 for config 0, stereo + 2 for config 1 and
    // plain stereo for any other. updateEditor repeats these conditions for the links and fader
    // sections, so change them together.
    if (mode == 1 || (mode == 3 && pedalModeConfig == 0))
        return base + 1;
    if (mode == 3 && pedalModeConfig == 1)
        return base + 2;
    return base;
}

PedalComponent::PedalComponent(ThornvaleAudioProcessorEditor& e, AudioValueTreeState& state)
    : editor(e), treeState(state)
{
    for (auto* fader : {&outputLeft, &outputRight, &inputLeft, &inputRight})
        fader->init(Images::Slider_cap);
    outputLeft.setLabel("L");
    outputRight.setLabel("R");
    inputLeft.setLabel("L");
    inputRight.setLabel("R");

    outputLink.init(Images::Link_Off, Images::Link_On);
    inputLink.init(Images::Link_Off, Images::Link_On);

    footswitch.component->upImage = Images::FSW_Up.getImage();
    footswitch.component->downImage = Images::FSW_Down.getImage();
    // The attachment reads the toggle state after a click, so the button has to flip it by itself.
    footswitch.component->setClickingTogglesState(true);

    usbLed.init({Images::LED_USB_Off, Images::LED_Red_On});
    powerLed.init({Images::LED_Red_Off, Images::LED_Red_On});

    auto& knob = *mixKnob.component;
    mixKnob.lookAndFeel->markerImage = Images::Mix_knob_marker.getImage();
    mixKnob.lookAndFeel->knobImage = Images::Mix_knob.getImage();
    knob.setLookAndFeel(mixKnob.lookAndFeel.get());
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, true, 10, 20);
    knob.hoverEnabled = true;
    knob.updateLabel();
    knob.setDoubleClickReturnValue(true, 63.5, juce::ModifierKeys::commandModifier);
    if (auto* label = knob.getLabel())
    {
        // A single click opens the text box for typing, although the style above makes it
        // read-only. The knob listens to its label's mouse events, and the destructor undoes this.
        label->setEditable(true, false, false);
        label->addMouseListener(&knob, false);
    }
    mixKnob.setLabel("MIX");

    statusLed.init({Images::LED_Red_Off, Images::LED_Red_On});

    leftMeter.init({Images::Meter_Green_Off, Images::Meter_Green_On, Images::Meter_Amber_Off, Images::Meter_Amber_On,
                    Images::Meter_Red_Off, Images::Meter_Red_On});
    rightMeter.init({Images::Meter_Green_Off, Images::Meter_Green_On, Images::Meter_Amber_Off, Images::Meter_Amber_On,
                     Images::Meter_Red_Off, Images::Meter_Red_On});

    meterWindow.component->setImages(
        ImageSelector::GetImages({Images::Meter_window_normal, Images::Meter_window_Amber, Images::Meter_window_Red}));

    // Attaching also loads the parameter's current value into the widget. Each widget may be
    // attached only once.
    outputLeft.attachToParameter(treeState, "dacL");
    outputRight.attachToParameter(treeState, "dacR");
    inputLeft.attachToParameter(treeState, "adcL");
    inputRight.attachToParameter(treeState, "adcR");
    outputLink.attachToParameter(treeState, "dacLink");
    inputLink.attachToParameter(treeState, "adcLink");
    footswitch.attachToParameter(treeState, "bypass");
    mixKnob.attachToParameter(treeState, "mixWet");
    // Shares its parameter with the footswitch; the value serves as picture index, so 1 shows the
    // lit picture.
    statusLed.attachToParameter(treeState, "bypass");

    // A fader shows its value while its parameter is in a gesture, from the mouse or the pedal.
    outputLeft.listenToGestures(treeState.gestureTracker, "dacL");
    outputRight.listenToGestures(treeState.gestureTracker, "dacR");
    inputLeft.listenToGestures(treeState.gestureTracker, "adcL");
    inputRight.listenToGestures(treeState.gestureTracker, "adcR");

    // Later children lie on top. The link buttons overlap the lower corners of the faders beside
    // them, so they must come after the faders to be seen and clicked there.
    outputLeft.addToParent(this);
    outputRight.addToParent(this);
    inputLeft.addToParent(this);
    inputRight.addToParent(this);
    outputLink.addToParent(this);
    inputLink.addToParent(this);
    footswitch.addToParent(this);
    usbLed.addToParent(this);
    powerLed.addToParent(this);
    mixKnob.addToParent(this);
    statusLed.addToParent(this);
    leftMeter.addToParent(this);
    rightMeter.addToParent(this);
    meterWindow.addToParent(this);

    for (auto* fader : {&outputLeft, &outputRight, &inputLeft, &inputRight})
        if (auto* label = fader->component->getLabel())
            label->setFont(getHelveticaNeueRomanFont(12.0f).withPointHeight(12.0f));
    if (auto* label = knob.getLabel())
        label->setFont(getHelveticaNeueMediumFont(12.0f).withPointHeight(12.0f));

    setCaption(dryLabel, "DRY");
    setCaption(wetLabel, "WET");
    setCaption(powerLabel, "POWER");
    setCaption(usbLabel, "USB");
    setCaption(statusLedLabel, "STATUS");
    // Both captions lie over the knob's bounds, so they let the mouse through to it.
    dryLabel.setInterceptsMouseClicks(false, false);
    wetLabel.setInterceptsMouseClicks(false, false);
    for (auto* label : {&dryLabel, &wetLabel, &powerLabel, &usbLabel, &statusLedLabel})
        addAndMakeVisible(label);

    // Replaces the two pictures given earlier with three, so that index 2 has its own. The order
    // must match the state names set below.
    usbLed.component->setImages(
        ImageSelector::GetImages({Images::LED_USB_Off, Images::LED_Red_On, Images::LED_Green_On}));

    // What a screen reader (and a host that reads control names) calls each control.
    outputLeft.component->setTitle("Output level left");
    outputRight.component->setTitle("Output level right");
    inputLeft.component->setTitle("Input level left");
    inputRight.component->setTitle("Input level right");
    outputLink.component->setTitle("Output link");
    inputLink.component->setTitle("Input link");
    footswitch.component->setTitle("Footswitch");
    mixKnob.component->setTitle("Dry/wet mix");
    usbLed.component->setTitle("USB");
    usbLed.component->stateNames = {"Off", "Red", "Green"};
    powerLed.component->setTitle("Power");
    powerLed.component->stateNames = {"Off", "On"};
    statusLed.component->setTitle("Status");
    statusLed.component->stateNames = {"Off", "On"};
    leftMeter.component->setTitle("Left meter");
    rightMeter.component->setTitle("Right meter");
    meterWindow.component->setTitle("Peak");
}

PedalComponent::~PedalComponent()
{
    // The sliders use their wrappers' look-and-feels, which go with the wrappers; the knob's label
    // still has the knob as a mouse listener until both go.
    if (auto* label = mixKnob.component->getLabel())
        label->removeMouseListener(mixKnob.component.get());
}

void PedalComponent::resized()
{
    // Fixed pixel positions for the two-channel panel; nothing scales with the component's size.
    outputLeft.component->setBounds(12, 143, 75, 239);
    outputRight.component->setBounds(112, 143, 75, 239);
    inputLeft.component->setBounds(293, 143, 75, 239);
    inputRight.component->setBounds(393, 143, 75, 239);
    outputLink.component->setBounds(75, 346, 50, 50);
    inputLink.component->setBounds(355, 346, 50, 50);
    footswitch.component->setBounds(187, 456, 108, 84);
    usbLed.component->setBounds(440, 104, 19, 19);
    powerLed.component->setBounds(440, 56, 19, 19);
    mixKnob.component->setBounds(0, 29, 100, 104);
    statusLed.component->setBounds(233, 343, 12, 12);
    leftMeter.component->setBounds(209, 205, 29, 122);
    rightMeter.component->setBounds(242, 205, 29, 122);
    meterWindow.component->setBounds(210, 175, 60, 24);

    const auto power = powerLed.component->getBounds();
    const auto usb = usbLed.component->getBounds();
    const auto knob = mixKnob.component->getBounds();
    const auto status = statusLed.component->getBounds();
    // Captions are placed from the bounds of their widgets, so they move along with them. The
    // power LED at x 440 puts its caption at 390 to 440, ending where the LED begins.
    powerLabel.setBounds(power.getX() - 50, power.getY() + power.getHeight() / 2 - 8, 50, 20);
    usbLabel.setBounds(usb.getX() - 35, usb.getY() + usb.getHeight() / 2 - 8, 50, 20);
    dryLabel.setBounds(knob.getX(), knob.getBottom() - 40, knob.getWidth(), 20);
    wetLabel.setBounds(knob.getRight() - 30, knob.getBottom() - 40, knob.getWidth(), 20);
    // Centred below the LED: 233 + 6 - 25 = 214, so the 50 pixels span 214 to 264 around its
    // middle at 239.
    statusLedLabel.setBounds(status.getX() + status.getWidth() / 2 - 25, status.getBottom() + 8, 50, 10);
}

void PedalComponent::setSectionEnabled(Fader& left, Fader& right, bool enabled)
{
    for (auto* fader : {&left, &right})
    {
        auto& slider = *fader->component;
        slider.hoverEnabled = enabled;
        slider.updateLabel();
        // The second argument covers child components, so a disabled fader's text box cannot be
        // clicked either.
        slider.setInterceptsMouseClicks(enabled, enabled);
        slider.setEnabled(enabled);
        // init swaps the cap picture and lays the slider out again; parameter binding and caption
        // stay as they are.
        fader->init(enabled ? Images::Slider_cap : Images::Slider_cap_disabled);
    }
}

// Works from any previous state: both branches set visibility and meter pictures in full, so the
// panel can switch between one and two channels in either direction. The enabled state comes last
// and covers hidden faders too.
void PedalComponent::updateEditor(int channelSetting, int mode, int pedalModeConfig)
{
    chassis = chooseChassis(channelSetting, mode, pedalModeConfig);
    editor.setChassisImage(getChassisPicture(chassis).getImage());

    if (channelSetting == 0 || channelSetting == 1)
    {
        // Setting 0 shows only the left channel's widgets, 1 only the right's.
        const bool left = channelSetting == 0;
        auto& output = left ? outputLeft : outputRight;
        auto& input = left ? inputLeft : inputRight;
        auto& meter = left ? leftMeter : rightMeter;

        outputLeft.component->setVisible(left);
        inputLeft.component->setVisible(left);
        leftMeter.component->setVisible(left);
        outputRight.component->setVisible(!left);
        inputRight.component->setVisible(!left);
        rightMeter.component->setVisible(!left);

        // These bounds replace the ones from resized and hold until it next runs; the two-channel
        // branch calls it to restore them.
        output.component->setBounds(82, 146, 75, 237);
        input.component->setBounds(323, 146, 75, 237);
        meter.init({Images::Meter_Wide_Green_Off, Images::Meter_Wide_Green_On, Images::Meter_Wide_Amber_Off,
                    Images::Meter_Wide_Amber_On, Images::Meter_Wide_Red_Off, Images::Meter_Wide_Red_On});
        // Only x and width differ from the two-channel layout. Both meters share the same y and
        // height, so the left one can supply them even when the right one is shown. The width of
        // 58 is that of two normal meters.
        const auto y = leftMeter.component->getY();
        const auto h = leftMeter.component->getHeight();
        meter.component->setBounds(214, y, 58, h);

        for (auto* link : {&outputLink, &inputLink})
        {
            // With a single channel there is nothing to link. The buttons are only hidden and
            // disabled, so their parameters keep their values.
            link->component->setEnabled(false);
            link->component->setVisible(false);
        }
    }
    else
    {
        for (auto* c : std::initializer_list<juce::Component*>{outputLeft.component.get(), outputRight.component.get(),
                                                               inputLeft.component.get(), inputRight.component.get(),
                                                               outputLink.component.get(), inputLink.component.get(),
                                                               leftMeter.component.get(), rightMeter.component.get()})
            c->setVisible(true);

        for (auto* meter : {&leftMeter, &rightMeter})
        {
            meter->component->setEnabled(true);
            meter->init({Images::Meter_Green_Off, Images::Meter_Green_On, Images::Meter_Amber_Off,
                         Images::Meter_Amber_On, Images::Meter_Red_Off, Images::Meter_Red_On});
        }

        // This branch also handles unknown channel settings, for which both links stay enabled.
        const bool stereoSetting = channelSetting == 2;
        const bool outputLinkDisabled = stereoSetting && (mode == 1 || (mode == 3 && pedalModeConfig == 0));
        const bool inputLinkDisabled = stereoSetting && mode == 3 && pedalModeConfig == 1;

        for (auto [link, disabled] :
             {std::pair{&outputLink, outputLinkDisabled}, std::pair{&inputLink, inputLinkDisabled}})
        {
            if (disabled)
            {
                // The same picture for off and on, so a disabled link looks alike whatever its
                // toggle state.
                link->init(Images::Link_Disabled, Images::Link_Disabled);
                link->component->setEnabled(false);
            }
            else
            {
                link->init(Images::Link_Off, Images::Link_On);
                link->component->setEnabled(true);
            }
        }

        // Brings back the two-channel bounds after a single channel was shown.
        resized();
    }

    // Mode 3 with config 1 disables the input faders; mode 1, or mode 3 with config 0, disables
    // the output faders. The two cases exclude each other, so one section at least stays usable.
    const bool inputDisabled = mode == 3 && pedalModeConfig == 1;
    const bool outputDisabled = mode == 1 || (mode == 3 && pedalModeConfig == 0);
    setSectionEnabled(inputLeft, inputRight, !inputDisabled);
    setSectionEnabled(outputLeft, outputRight, !outputDisabled);

    repaint();
}

void PedalComponent::setPeaks(std::pair<float, float> peaks)
{
    // The meters get each update, even a negative one meaning no new peak, because their hold and
    // fall advance only when setLevel is called. A hidden meter keeps running too.
    leftMeter.component->setLevel(peaks.first);
    rightMeter.component->setLevel(peaks.second);

    const auto p = juce::jmax(peaks.first, peaks.second);
    // Negative only if neither channel has a new peak; the window then keeps its level.
    if (p < 0.0f)
        return;

    auto& window = *meterWindow.component;
    // With 0.5 on display, a peak of 0.3 only becomes currentLevel and appears when the hold ends.
    // A peak of 0.8 shows at once and starts a new five seconds; one equal to the displayed peak
    // does not extend the hold.
    if (p != window.currentLevel)
    {
        window.currentLevel = p;
        if (p > window.displayedPeak)
        {
            window.setDisplayedPeak(p);
            window.restartHold();
        }
    }
}
