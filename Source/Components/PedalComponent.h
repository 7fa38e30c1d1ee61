#pragma once

#include "ComponentWrappers.h"

class ThornvaleAudioProcessorEditor;

/** The interactive picture of the pedal over the editor's chassis picture: level faders, link
    switches, footswitch, mix knob, LEDs, meters and peak readout, bound to the host parameters.
    It adapts to the instance's channel setting, mode and pedalboard side (updateEditor), which
    also chooses the chassis picture the editor draws. Message thread. */
class PedalComponent : public juce::Component
{
public:
    /** The chassis pictures, in the order updateEditor chooses from. */
    enum Chassis
    {
        stereo = 0,
        stereoIn,
        stereoOut,
        mono,
        monoIn,
        monoOut
    };
    static const ImageSelector& getChassisPicture(int chassis);
    /** Which chassis picture a state shows. */
    static int chooseChassis(int channelSetting, int mode, int pedalModeConfig);

    PedalComponent(ThornvaleAudioProcessorEditor& editor, AudioValueTreeState& treeState);
    ~PedalComponent() override;

    void resized() override;

    /** Adapts the panel; note the order: ChannelSetting first, then Mode. */
    void updateEditor(int channelSetting, int mode, int pedalModeConfig);
    /** Levels of the two meters (linear peaks; -1 means no new peak). */
    void setPeaks(std::pair<float, float> peaks);

    /** The chassis picture chosen last (one of Chassis). */
    int getChassis() const noexcept { return chassis; }

    ThornvaleAudioProcessorEditor& editor;
    AudioValueTreeState& treeState;

    Fader outputLeft;
    Fader outputRight;
    Fader inputLeft;
    Fader inputRight;
    Toggle outputLink;
    Toggle inputLink;
    FootswitchEx footswitch;
    LED usbLed;
    LED powerLed;
    Knob mixKnob;
    LED statusLed;
    Meter leftMeter;
    Meter rightMeter;
    MeterWindow meterWindow;
    juce::Label dryLabel;
    juce::Label wetLabel;
    juce::Label powerLabel;
    juce::Label usbLabel;
    juce::Label statusLedLabel;
    // the editor's copy of the processor's indicator flag
    juce::uint8 indicator = 0;

private:
    void setSectionEnabled(Fader& left, Fader& right, bool enabled);

    int chassis = stereo;
};
