#pragma once

#include "AlertBoxComponent.h"
#include "Settings/DeviceSettings.h"

/** "Device Options": the selected pedal's stream options, written into its "DEVICE" tree as the
    user changes them (the driver listens to the same tree), the calibration button and live
    read-outs: the host block size, the total latency and the stream's health (the measured loop
    latency, the clock offset the speed control corrects, the restarts and the dropouts ridden
    through since the dialog opened).

    The owner's callback gets code 1 (calibrate) and code 2 (fill the read-outs into the
    "PedalOptions" tree); code 0 ("Done") closes the dialog. A figure typed into the extra-latency
    field is written when editing ends (Enter, the focus leaving, a pause of latencyPauseMs, a
    button or another option), not per key: each write restarts the pedal's streams. A new
    figure in the tree (a measurement) enables "Done" as "Calibrate" does. Message thread. */
class PedalOptionsComponent : public AlertBoxComponent, private DeviceSettings::Listener
{
public:
    enum Codes
    {
        codeDone = 0,
        codeCalibrate = 1,
        codeReadOuts = 2
    };

    static constexpr int readOutTimer = 0;
    static constexpr int readOutPeriodMs = 250;
    static constexpr int latencyEditTimer = 1;
    static constexpr int latencyPauseMs = 400;

    // Read-out keys of the "PedalOptions" tree
    static const juce::Identifier readOutsType, hostBlockSizeKey, totalLatencyKey, loopLatencyKey, loopLatencyMsKey,
        clockOffsetPpmKey, streamRestartsKey, streamDropoutsKey;

    PedalOptionsComponent(juce::ValueTree deviceTree, bool calibrationRequired,
                          std::function<void(int, juce::ValueTree&)> callback);
    ~PedalOptionsComponent() override;

    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;
    void timerCallback(int timerId) override;

    /** Takes the read-outs (also done every 250 ms). */
    void updateUI();

    /** The pedal went: the message says so, the options and "Calibrate" wait, "Done" closes. */
    void showPedalGone();
    bool isPedalGone() const noexcept { return pedalGone; }
    /** The tree the dialog edits. */
    const juce::ValueTree& getDeviceTree() const noexcept { return tree; }

    bool isCalibrationRequired() const noexcept { return calibrationRequired; }
    juce::TextEditor& getExtraLatencyEditor() noexcept { return *extraLatencyEditor; }
    juce::TextButton& getDoneButton() noexcept { return *doneButton; }
    juce::TextButton& getCalibrateButton() noexcept { return *calibrateButton; }
    juce::ComboBox* getComboBox(const juce::String& name) const;
    /** The value label of a read-out row by its caption ("Host Block Size", "Clock Offset"...). */
    juce::Label* getReadOut(const juce::String& caption) const;
    /** Restarts of the stream counted since the dialog opened. */
    int getRestartsSinceOpening() const noexcept { return restartsSinceOpening; }
    /** Dropouts the stream rode through since the dialog opened. */
    int getDropoutsSinceOpening() const noexcept { return dropoutsSinceOpening; }

    /** Texts of the stream health rows. */
    static juce::String loopLatencyText(const juce::ValueTree& readOuts);
    static juce::String clockOffsetText(const juce::ValueTree& readOuts);

private:
    void settingsChanged() override;
    /** Writes a typed figure still waiting (see the class note). */
    void applyTypedLatency();
    juce::Label* addReadOutRow(const juce::String& caption);

    juce::ValueTree tree;
    DeviceSettings settings;
    std::function<void(int, juce::ValueTree&)> ownerCallback;
    bool calibrationRequired;

    juce::TextEditor* extraLatencyEditor = nullptr;
    juce::Label* hostBlockSizeLabel = nullptr;
    juce::Label* totalLatencyLabel = nullptr;
    juce::Label* loopLatencyLabel = nullptr;
    juce::Label* clockOffsetLabel = nullptr;
    juce::Label* restartsLabel = nullptr;
    juce::Label* dropoutsLabel = nullptr;
    juce::TextButton* calibrateButton = nullptr;
    juce::TextButton* doneButton = nullptr;

    // the stream's restart count at the last read-out (-1: no stream then)
    int lastRestartCount = -1;
    int restartsSinceOpening = 0;
    int lastDropoutCount = -1;
    int dropoutsSinceOpening = 0;
    // a typed extra latency not written yet
    bool latencyTyped = false;
    // the extra latency the tree held at the last look (a change is a measurement or a typed figure)
    int shownLatency = 0;
    bool pedalGone = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PedalOptionsComponent)
};
