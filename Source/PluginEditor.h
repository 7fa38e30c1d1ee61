#pragma once

#include "Components/PedalComponent.h"
#include "DeviceMenuRules.h"
#include "Devices/UsbBootDevice.h"
#include "Devices/UsbDevice.h"
#include "Devices/UsbDeviceManager.h"
#include "LookAndFeel/LookAndFeel_Custom.h"
#include "LookAndFeel/LookAndFeel_HighlightButton.h"
#include "LookAndFeel/LookAndFeel_PopupMenu.h"
#include "PluginProcessor.h"
#include "Windows/AlertManager.h"
#include "Windows/PedalOptionsComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** Clears the wants-keyboard-focus flag of every child, depth first, so that key presses go to
    the host. */
void clearWantsKeyboardFocus(juce::Component& component);

/** The plug-in's window, 480 x 540: the chassis picture, the menu bar with the connection status
    line and the hamburger menu, the pedal panel, the update notice and in-window alerts.

    It polls the processor with three timers (0: meters, footswitch indicator and LEDs every 50 ms;
    1: the update notice every second; 2: a one-time prompt to measure the pedal's latency) and
    follows the processor's change broadcasts. Message thread only; the peaks are the only data
    it reads from the audio side, through atomic exchanges. */
class ThornvaleAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::ChangeListener,
                                      public juce::Button::Listener,
                                      public juce::MultiTimer
{
public:
    enum TimerIds
    {
        meterTimer = 0,
        updateNoticeTimer = 1,
        optionsPromptTimer = 2
    };

    enum MenuIds
    {
        idDeviceName = 2001,
        idFirmwareVersion = 2002,
        idSerialNumber = 2003,
        idUpdateFirmware = 2006,
        idDeviceOptions = 2007,
        idSoftwareVersion = 3000,
        idUpdatePlugin = 3001,
        idDisconnect = 7777,
        idNotChosen = 9999
    };

    explicit ThornvaleAudioProcessorEditor(ThornvaleAudioProcessor& processor);
    ~ThornvaleAudioProcessorEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override {}
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void buttonClicked(juce::Button*) override;
    void buttonStateChanged(juce::Button*) override;
    void timerCallback(int timerId) override;

    /** Rebuilds the status line ("Audio : Stereo ", "Pedalboard : IN - S", "Not Connected"). */
    void updateSettingLabel(int mode, int channelSetting, int pedalModeConfig);
    static juce::String makeStatusText(int mode, int channelSetting, int pedalModeConfig);

    // The device menu and the handling of the main menu's result
    juce::PopupMenu getDeviceMenu(juce::StringArray& deviceNames);
    /** Whether a row of a pedal's block can be chosen (row: 2, 3, 6, 7, 12 to 16, as the menu
        numbers its mono and OUT rows; any other value gives false). */
    bool getOptionClickable(UsbDevice* device, int option);
    /** Whether a sub-menu of a pedal's block is enabled: 0 Audio, 1 Control, 2 Pedalboard, 3 IN. */
    bool getSubMenuClickable(UsbDevice* device, int subMenu);
    void settingsMenuCallback(int result, juce::StringArray deviceNames);
    void selectUsbDevice(juce::StringRef name, int mode, int channelSetting, int pedalModeConfig);
    /** "Device Options..." for the selected pedal (nothing without one). */
    void alert_pedalOptions();
    /** The update dialog with a query, remembering the pedal in use for the reconnect after it. */
    void alert_updateFirmware(const VersionQuery& query);
    /** Whether the options dialog must keep "Done" disabled until a calibration: the pedal streams
        audio, its extra latency setting is 0 and one of its clients' streams runs with 0. */
    static bool isCalibrationRequired(UsbDevice& device);
    /** The global settings, or a scratch set when the settings file could not be opened. */
    juce::PropertySet& getSettingsForDialogs();

    /** The "About Hardware" and "About Plugin" sub-menus as they are for the current state;
        optionKey: the option (alt) key was held at the click. */
    juce::PopupMenu getHardwareMenu(bool optionKey);
    juce::PopupMenu getPluginMenu();

    /** The update notice for a version-check result code: shown for 2, 3 and 4 with its text,
        hidden otherwise (keeping the last text). */
    void showUpdateNotice(int resultCode);

    /** Called by the panel: the chassis picture drawn behind it. */
    void setChassisImage(const juce::Image& image);

    /** The current Mode: the selected pedal's status, or 0. */
    int getCurrentMode() const;
    /** The current PedalModeConfig: the client's, or -1. */
    int getCurrentPedalModeConfig() const;

    // The parts tests and the menus reach
    PedalComponent& getPedal() noexcept { return *pedal; }
    juce::ImageButton& getMenuButton() noexcept { return menuButton; }
    juce::TextButton& getUpdateButton() noexcept { return updateButton; }
    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    const juce::String& getStatusText() const noexcept { return statusText; }
    const juce::Image& getChassisImage() const noexcept { return chassisImage; }
    const juce::Image& getMenuOpenImage() const noexcept { return menuOpenImage; }
    AlertManager& getAlerts() noexcept { return alerts; }
    int getMenuState() const noexcept { return menuState; }

    /** The texts of the notices of a problem. */
    static const char* const exportIncompleteText;
    static juce::String settingsNotSavedText(const juce::String& writeError);

    int numInputChannels = 2;
    int numOutputChannels = 2;

private:
    static DeviceMenuRules::PedalView viewOf(UsbDevice& device);
    DeviceMenuRules::InstanceView instanceViewFor(const UsbDevice* device) const;
    void openMainMenu();
    /** The status line and the panel as the processor's link is now (no client: not connected). */
    void showProcessorState();
    /** Ends the modal components inside this window (its menus), and no others. */
    void closeOwnModalComponents();
    /** "Device Options" follows its pedal: it says so when the pedal goes, and opens again over
        the pedal's new tree when the instance holds a pedal with another tree (plugged in again). */
    void followPedalInOptions();
    /** Tells the user, once each time it happens, of an export that was not clean and of a
        pedal's settings file that could not be written (as an alert, when none is shown). */
    void showProblems();
    void setMenuButtonImages(const juce::Image& normal, const juce::Image& over, const juce::Image& down);
    void restoreMenuButtonImages();
    void updateIndicatorAndLeds();
    void updatePeaks();
    void updateNotice();
    bool needsCalibrationPrompt() const;
    VersionQuery queryVersion() const;

    std::unique_ptr<PedalComponent> pedal;
    // the owning processor (the base class keeps it only as a juce::AudioProcessor)
    ThornvaleAudioProcessor& audioProcessor;
    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbDevice>> deviceManager;
    juce::SharedResourcePointer<UsbBaseDeviceManager<UsbBootDevice>> bootDeviceManager;
    AudioValueTreeState& treeState;
    juce::SharedResourcePointer<LookAndFeel_Custom> customLookAndFeel;
    LookAndFeel_PopupMenu menuLookAndFeel;
    LookAndFeel_PopupMenuWithHeader headerMenuLookAndFeel;
    LookAndFeel_HighlightButton highlightLookAndFeel;
    juce::Image chassisImage;
    juce::Image menubarImage;
    juce::Image menuOpenImage;
    juce::ImageButton menuButton;
    juce::TooltipWindow tooltipWindow{nullptr, 700};
    juce::Label statusLabel;
    juce::String statusText;
    // 0 while the main menu is closed, 2 while it is open
    int menuState = 0;
    juce::Button* pressedButton = nullptr;
    int menuStateAtPress = 0;
    juce::TextButton updateButton;
    // the "DEVICE" tree the open options dialog was opened over
    juce::ValueTree optionsTree;
    // the render fault and the settings write error this editor has already told of
    bool renderFaultShown = false;
    juce::String writeErrorShown;
    // stands in for the global settings when they could not be opened
    juce::PropertySet scratchSettings;
    AlertManager alerts;

    friend void settingsMenuCallback(int, ThornvaleAudioProcessorEditor*, juce::StringArray);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ThornvaleAudioProcessorEditor)
};

/** The options dialog's read-outs from the processor (code 2): host block size, total latency
    and, with a client, the stream's measured loop latency, clock offset and restart count. */
void fillPedalOptionsReadOuts(ThornvaleAudioProcessor& processor, juce::ValueTree& tree);

/** The main menu's modal callback. */
void settingsMenuCallback(int result, ThornvaleAudioProcessorEditor* editor, juce::StringArray deviceNames);
