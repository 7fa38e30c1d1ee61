#pragma once

#include "Online/VersionQuery.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ThornvaleAudioProcessor;

/** Shows the editor's dialogs as boxes inside its window, one at a time.

    This is the editor's seam for its dialogs: the device options dialog and the firmware update
    dialog plug in here. Until they exist, a request is recorded (so the editor's logic is
    observable) and shows nothing. Message thread. */
class AlertManager
{
public:
    AlertManager(ThornvaleAudioProcessor& processor, juce::Component& editor);
    ~AlertManager();

    /** True while an alert is shown; the editor ignores its buttons then. */
    bool hasContent() const noexcept { return content != nullptr; }

    /** The device options dialog; calibrationRequired when the pedal's latency was never measured. */
    void alert_pedalOptions(bool calibrationRequired);
    /** The firmware / plug-in update dialog; the callback gets the dialog's result (0: closed). */
    void alert_updateFirmware(const VersionQuery& query, juce::PropertiesFile* settings,
                              std::function<void(int)> callback);

    /** Shows a component as the current alert (replacing none); the manager owns it. */
    void show(std::unique_ptr<juce::Component> alert);
    /** Closes the current alert. */
    void close();

    // what was asked of the manager, in order ("pedalOptions", "pedalOptions calibrate",
    // "updateFirmware 3"...)
    juce::StringArray requests;

private:
    ThornvaleAudioProcessor& processor;
    juce::Component& editor;
    std::unique_ptr<juce::Component> content;
};
