#pragma once

#include "Devices/UsbDevice.h"
#include "FirmwareUpdateComponent.h"
#include "Online/VersionQuery.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** Shows the editor's dialogs as boxes inside its window, one at a time: a new alert replaces the
    one shown. Owned by the editor; everything it shows goes with it. Message thread. */
class AlertManager
{
public:
    /** The shown alert with its drop shadow and the glass over the rest of the editor. */
    class DecoratedAlertBox
    {
    public:
        explicit DecoratedAlertBox(juce::Component& parentComponent) : parent(parentComponent) {}
        ~DecoratedAlertBox();

        /** Shows content over a new glass layer, with a new shadow. */
        void activate();
        /** Removes the shadow, the glass and the content, and lets the content go. */
        void reset();

        std::shared_ptr<juce::Component> content;
        juce::Component& parent;
        std::unique_ptr<juce::DropShadower> shadower;
        std::unique_ptr<juce::Component> overlay;
    };

    AlertManager(UsbDevice::Holder& holder, juce::Component& editor);
    ~AlertManager();

    /** The device options dialog over a pedal's "DEVICE" tree. Code 0 ("Done") closes it; codes 1
        (calibrate) and 2 (read-outs wanted) go to the callback with their tree. */
    void alert_pedalOptions(juce::ValueTree deviceTree, bool calibrationRequired,
                            std::function<void(int, juce::ValueTree&)> callback);
    /** The firmware / plug-in update dialog; the callback gets the dialog's outcome once, then the
        dialog closes. settings: the global settings ("checkForUpdates"); must outlive the dialog. */
    void alert_updateFirmware(VersionQuery query, juce::PropertySet& settings,
                              std::function<void(const FirmwareUpdateComponent::Outcome&)> callback);

    /** A notice with a title, a message of this many rows and "OK", which closes it. */
    void alert_message(const juce::String& title, const juce::String& message, int rows);

    /** Shows a component as the current alert, replacing any, centred at this size (the parent's
        size when 0). */
    void show(std::shared_ptr<juce::Component> alert, int width = 0, int height = 0);
    /** Closes the current alert, if any. */
    void close();

    /** True while an alert is shown; the editor ignores its buttons then. */
    bool hasContent() const noexcept { return alertBox.content != nullptr; }
    juce::Component* getContent() const noexcept { return alertBox.content.get(); }
    const DecoratedAlertBox& getAlertBox() const noexcept { return alertBox; }

    /** The sizes of the two dialogs in a parent of this size. */
    static juce::Rectangle<int> pedalOptionsSize(juce::Rectangle<int> parent);
    static juce::Rectangle<int> updateFirmwareSize(juce::Rectangle<int> parent);

private:
    UsbDevice::Holder& holder;
    DecoratedAlertBox alertBox;

    JUCE_DECLARE_NON_COPYABLE(AlertManager)
};
