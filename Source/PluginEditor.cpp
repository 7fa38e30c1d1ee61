/*
 * Draws the plugin's fixed-size window and keeps it in step with the processor and the pedal
 * attached to it. Three timers poll for meters and lights, for update and problem notices, and for
 * the calibration prompt, while change broadcasts from the processor refresh the status text and
 * the pedal view. Mode, channel setting and pedal configuration are read afresh each time and
 * passed on as plain numbers, with 0 or -1 standing for nothing attached. Dialogs go through
 * alerts, and the timed notices and button clicks hold back while one is open.
 */
#include "PluginEditor.h"

#include "LookAndFeel/SpecialFonts.h"

// Walks down through all descendants but leaves the component itself unchanged. Children added
// later are not covered, so it has to run after the window has been filled.
void clearWantsKeyboardFocus(juce::Component& component)
{
    for (auto* child : component.getChildren())
    {
        child->setWantsKeyboardFocus(false);
        clearWantsKeyboardFocus(*child);
    }
}

ThornvaleAudioProcessorEditor::ThornvaleAudioProcessorEditor(ThornvaleAudioProcessor& p)
    : juce::AudioProcessorEditor(p), audioProcessor(p), treeState(p.getParameterState()), alerts(p, *this)
{
    const auto layout = audioProcessor.getBusesLayout();
    // A layout without buses in one direction counts as zero channels, so the main bus is not
    // asked for when there is none.
    numInputChannels = layout.inputBuses.isEmpty() ? 0 : layout.getMainInputChannels();
    numOutputChannels = layout.outputBuses.isEmpty() ? 0 : layout.getMainOutputChannels();

    juce::LookAndFeel::setDefaultLookAndFeel(&customLookAndFeel.get());

    restoreMenuButtonImages();
    menuButton.addListener(this);
    menuButton.setTitle("Menu");

    // A juce::Image is a shared handle to its pixels. Without the copy, the border drawn below
    // would also appear in the hover image that restoreMenuButtonImages uses.
    menuOpenImage = Images::Hamburger_hover.getImage().createCopy();
    if (menuOpenImage.isValid())
    {
        juce::Graphics g(menuOpenImage);
        headerMenuLookAndFeel.drawPopupMenuButtonBorder(g, menuOpenImage.getWidth(), menuOpenImage.getHeight());
    }

    pedal = std::make_unique<PedalComponent>(*this, treeState);
    // The true asks for events from nested children as well, so this editor hears clicks on any
    // control inside the pedal view.
    pedal->addMouseListener(this, true);

    updateButton.setButtonText("Firmware Update\nRequired...");
    updateButton.addListener(this);
    updateButton.setLookAndFeel(&highlightLookAndFeel);

    auto statusFont = getFiraSansRegularFont();
    statusLabel.setFont(statusFont.withPointHeight(13.0f));
    statusLabel.setJustificationType(juce::Justification::centred);

    addAndMakeVisible(pedal.get());
    addAndMakeVisible(statusLabel);
    addAndMakeVisible(menuButton);
    // Added hidden, unlike the others; showUpdateNotice decides when it appears.
    addChildComponent(updateButton);

    updateSettingLabel(getCurrentMode(), audioProcessor.getChannelSetting(), getCurrentPedalModeConfig());

    menubarImage = Images::Menubar_base.getImage();
    chassisImage = Images::Chassis_Stereo.getImage();

    // From here a broadcast can reach changeListenerCallback, which uses pedal without a null
    // test, so this must stay after the pedal's creation. The same holds for the timers below.
    audioProcessor.addChangeListener(this);
    clearWantsKeyboardFocus(*this);

    // Setting the size triggers resized(), which places the children, so they are created before
    // this point.
    setBounds(getX(), getY(), 480, 540);
    // Fixed: a host or window manager that ignores the window's hints cannot stretch it either.
    setResizable(false, false);
    setResizeLimits(480, 540, 480, 540);
    startTimer(meterTimer, 50);
    startTimer(updateNoticeTimer, 1000);
    startTimer(optionsPromptTimer, 2000);

    pedal->updateEditor(audioProcessor.getChannelSetting(), getCurrentMode(), getCurrentPedalModeConfig());
}

ThornvaleAudioProcessorEditor::~ThornvaleAudioProcessorEditor()
{
    // Callbacks are cut off first so that none arrives at a half-dismantled editor. The button
    // gives up its look here, which makes the destruction order of button and look irrelevant.
    audioProcessor.removeChangeListener(this);
    updateButton.setLookAndFeel(nullptr);
    closeOwnModalComponents();
    for (int id : {meterTimer, updateNoticeTimer, optionsPromptTimer})
        stopTimer(id);
    if (pedal != nullptr)
        pedal->removeMouseListener(this);
}

void ThornvaleAudioProcessorEditor::closeOwnModalComponents()
{
    // Only what lives inside this window (the main menu and its sub-menus are children of it):
    // another instance's editor, or the host's own dialogs, keep their menus. A menu whose look
    // is this editor's must not draw with it once the editor is gone.
    auto* manager = juce::ModalComponentManager::getInstance();
    // Ending a modal component takes it out of the active ones and moves later indexes down.
    // Counting from the end means only indexes already visited shift.
    for (int i = manager->getNumModalComponents(); --i >= 0;)
    {
        if (auto* modal = manager->getModalComponent(i); modal != nullptr && isParentOf(modal))
        {
            modal->setLookAndFeel(nullptr);
            // Zero is the result a popup menu gives when nothing was chosen, so closing it this
            // way triggers no menu command.
            modal->exitModalState(0);
        }
    }
}

//==============================================================================
void ThornvaleAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::transparentWhite);

    // The chassis is stretched to the full window whatever its pixel size: an image 960 wide is
    // drawn at 0.5 in a window of 480. The menu bar must follow, as it lies on top.
    if (chassisImage.isValid())
        g.drawImageTransformed(chassisImage,
                               juce::AffineTransform::scale((float)getWidth() / (float)chassisImage.getWidth(),
                                                            (float)getHeight() / (float)chassisImage.getHeight()));

    // Width follows the window, but the height always comes out at 48 units: an image 96 high is
    // scaled by 0.5.
    if (menubarImage.isValid())
        g.drawImageTransformed(menubarImage,
                               juce::AffineTransform::scale((float)getWidth() / (float)menubarImage.getWidth(),
                                                            48.0f / (float)menubarImage.getHeight()));
}

void ThornvaleAudioProcessorEditor::resized()
{
    menuButton.setBounds(443, 8, 31, 26);
    statusLabel.setBounds(getWidth() / 2 - 71, 10, 152, 26);
    updateButton.setBounds(167, 60, 146, 46);
    if (pedal != nullptr)
        pedal->setBounds(0, 0, 480, 540);
}

void ThornvaleAudioProcessorEditor::setChassisImage(const juce::Image& image)
{
    // Comparing juce::Image objects compares the shared pixel data they refer to, not the pixels.
    // Passing the same image again therefore costs no repaint, while an identical copy does.
    if (image != chassisImage)
    {
        chassisImage = image;
        repaint();
    }
}

//==============================================================================
int ThornvaleAudioProcessorEditor::getCurrentMode() const
{
    // No device reads as 0, which makeStatusText shows as "Not Connected" and the lights show as
    // index 0.
    auto* device = audioProcessor.getDevice();
    return device != nullptr ? device->getDriver().getStatus() : 0;
}

int ThornvaleAudioProcessorEditor::getCurrentPedalModeConfig() const
{
    // -1 means no client, and makeStatusText then leaves out the IN/OUT part.
    auto* client = audioProcessor.getClient();
    return client != nullptr ? client->getPedalMode() : -1;
}

// Builds the text from three parts. Without a configuration the channel is spelled out: (2, 2, -1)
// gives "Audio : Stereo ". With one it shrinks to a letter after the side: (3, 1, 1) gives
// "Pedalboard : OUT - R". An unknown setting leaves the channel empty.
juce::String ThornvaleAudioProcessorEditor::makeStatusText(int mode, int setting, int config)
{
    if (mode != 1 && mode != 2 && mode != 3)
        return "Not Connected";

    const juce::String prefix = mode == 1 ? "Control : " : mode == 2 ? "Audio : " : "Pedalboard : ";
    juce::String channel = setting == 2 ? "Stereo " : setting == 1 ? "Mono R " : setting == 0 ? "Mono L " : "";
    juce::String side;

    if (config != -1)
    {
        side = config == 1 ? "OUT - " : config == 0 ? "IN - " : "";
        if (setting == 2)
            channel = "S";
        else if (setting == 1)
            channel = "R";
        else if (setting == 0)
            channel = "L";
    }

    return prefix + side + channel;
}

void ThornvaleAudioProcessorEditor::updateSettingLabel(int mode, int setting, int config)
{
    statusText = makeStatusText(mode, setting, config);
    statusLabel.setText(statusText, juce::dontSendNotification);
}

//==============================================================================
void ThornvaleAudioProcessorEditor::timerCallback(int timerId)
{
    switch (timerId)
    {
        case meterTimer:
            updatePeaks();
            updateIndicatorAndLeds();
            followPedalInOptions();
            break;

        case optionsPromptTimer:
            // Never over a dialog the user has open (it would replace it, an update included), nor
            // behind an open menu (whose "Disconnect" would leave it about no pedal).
            if (!alerts.hasContent() && menuState == 0 && needsCalibrationPrompt())
            {
                // Stopped before the dialog opens, so the prompt does not return every two seconds
                // after the user closes it. The lights stay current because meterTimer refreshes
                // them too.
                stopTimer(optionsPromptTimer);
                alert_pedalOptions();
            }
            updateIndicatorAndLeds();
            break;

        case updateNoticeTimer:
            updateNotice();
            showProblems();
            break;

        default:
            break;
    }
}

void ThornvaleAudioProcessorEditor::updatePeaks()
{
    // Stays at zero without a client, so the meters fall back instead of holding the last level.
    std::pair<float, float> peaks{0.0f, 0.0f};

    if (auto* client = audioProcessor.getClient())
    {
        auto& detector = client->getPeaks();
        const auto left = detector.takePeak(0);
        const auto right = detector.takePeak(1);
        // Outside stereo the left peak feeds both meters: peaks of 0.4 and 0.1 are shown as 0.4
        // and 0.4.
        peaks = audioProcessor.getChannelSetting() == 2 ? std::pair{left, right} : std::pair{left, left};
    }

    pedal->setPeaks(peaks);
}

void ThornvaleAudioProcessorEditor::updateIndicatorAndLeds()
{
    const auto indicator = audioProcessor.getIndicator();
    // This runs on every meter tick, so the footswitch is touched only when the value has changed.
    if (indicator != pedal->indicator)
    {
        pedal->indicator = indicator;
        // Only the lowest bit lights the footswitch: 3 turns it on, 2 turns it off.
        pedal->footswitch.component->setIndicator((indicator & 1) != 0);
    }

    const auto mode = getCurrentMode();
    // Any status outside 1 to 3 falls back to index 0, so an unexpected value cannot select a
    // picture that is not there.
    const auto index = (mode >= 1 && mode <= 3) ? mode : 0;
    pedal->usbLed.setIndex(index);
    pedal->powerLed.setIndex(index);
}

bool ThornvaleAudioProcessorEditor::needsCalibrationPrompt() const
{
    auto* device = audioProcessor.getDevice();
    // The prompt is about a client's stream, so a device without clients has nothing to ask for.
    if (device == nullptr || device->getNumClients() == 0)
        return false;
    return isCalibrationRequired(*device);
}

// True only in mode 2, when at least one client's stream has no extra latency and the device's
// settings hold none either. Streams at 0 and 32 with a setting of 0 need calibration; the same
// streams with a setting of 32 do not.
bool ThornvaleAudioProcessorEditor::isCalibrationRequired(UsbDevice& device)
{
    if (device.getDriver().getStatus() != 2)
        return false;

    bool uncalibrated = false;
    for (int i = 0; i < device.getNumClients(); ++i)
        if (auto* client = device.getClient(i))
            uncalibrated = uncalibrated || client->getStream().getExtraLatency() == 0;

    return uncalibrated && device.getDriver().getSettings().extraLatency.get() == 0;
}

VersionQuery ThornvaleAudioProcessorEditor::queryVersion() const
{
    if (auto* query = audioProcessor.getVersionQuery())
    {
        auto* device = audioProcessor.getDevice();
        // With no device attached, the query is still asked, with 0 as the firmware version.
        return query->getResult(device != nullptr ? (unsigned int)device->getDriver().getFirmwareVersion() : 0u);
    }

    // Without a query object the answer is set to upToDate explicitly, so callers never need to
    // handle a missing result.
    VersionQuery none;
    none.result = VersionQuery::upToDate;
    return none;
}

const char* const ThornvaleAudioProcessorEditor::exportIncompleteText =
    "The pedal stopped answering during the\nlast export: part of it was rendered\nwithout the pedal, or has a gap.";

juce::String ThornvaleAudioProcessorEditor::settingsNotSavedText(const juce::String& writeError)
{
    // The registry names the whole path, too long for a row: the file's name tells which pedal.
    const auto path = writeError.fromFirstOccurrenceOf("Could not write ", false, false);
    // If the expected wording is absent, path is empty and the whole error is shown instead.
    // "Could not write /data/KVO-0001.xml" becomes "KVO-0001.xml".
    const auto name = juce::File::isAbsolutePath(path) ? juce::File(path).getFileName() : writeError;
    return "The pedal's settings could not be saved:\n" + name + "\ncould not be written in its folder.";
}

// Shows each problem once, although it is called every second. A flag for the render fault and the
// last error text remember what was shown, and both are cleared when the problem goes away, so a
// recurrence is reported again.
void ThornvaleAudioProcessorEditor::showProblems()
{
    // The fault stays raised until the next export begins; the error until a write succeeds.
    const bool renderFault = audioProcessor.hasOfflineRenderFault();
    // Both resets come before the test for an open dialog, so a problem that clears while a dialog
    // is up is still noticed.
    if (!renderFault)
        renderFaultShown = false;
    const auto& writeError = deviceManager->getSettingsWriteError();
    if (writeError.isEmpty())
        writeErrorShown = {};

    if (alerts.hasContent())
        return;

    // One message per call, the export first. A write error waiting behind it is not marked as
    // shown, so a later tick brings it up once the dialog has closed.
    if (renderFault && !renderFaultShown)
    {
        renderFaultShown = true;
        alerts.alert_message("Export Incomplete", exportIncompleteText, 3);
    }
    else if (writeError.isNotEmpty() && writeError != writeErrorShown)
    {
        writeErrorShown = writeError;
        alerts.alert_message("Settings Not Saved", settingsNotSavedText(writeError), 3);
    }
}

void ThornvaleAudioProcessorEditor::updateNotice()
{
    showUpdateNotice(queryVersion().result);
}

// Codes 2, 3 and 4 each have a text; any other code hides the button and leaves its old text in
// place.
void ThornvaleAudioProcessorEditor::showUpdateNotice(int code)
{
    const char* text = code == 2   ? "Firmware Update\nRequired..."
                       : code == 3 ? "Firmware Update\nAvailable..."
                       : code == 4 ? "Plugin Update\nAvailable..."
                                   : nullptr;

    // The notice is refreshed every second, so the text is compared first to avoid needless
    // repaints.
    if (text != nullptr && updateButton.getButtonText() != text)
    {
        updateButton.setButtonText(text);
        updateButton.repaint();
    }

    updateButton.setVisible(text != nullptr);
}

//==============================================================================
void ThornvaleAudioProcessorEditor::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // Only reads: a broadcast may come in the middle of a restore whose reconnect is still
    // waiting, and acting on the link here would end it.
    showProcessorState();
    repaint();
    pedal->repaint();
}

void ThornvaleAudioProcessorEditor::showProcessorState()
{
    // The client decides, not the device: without one the display falls to mode 0 and -1, even if
    // a device would still report a status.
    const bool attached = audioProcessor.getClient() != nullptr;
    const auto mode = attached ? getCurrentMode() : 0;
    const auto channel = attached ? audioProcessor.getChannelSetting() : -1;
    const auto config = attached ? getCurrentPedalModeConfig() : -1;
    updateSettingLabel(mode, channel, config);
    pedal->updateEditor(channel, mode, config);
    followPedalInOptions();
}

void ThornvaleAudioProcessorEditor::followPedalInOptions()
{
    // The cast gives null both for no dialog and for a dialog of another kind, so only open pedal
    // options are followed.
    auto* options = dynamic_cast<PedalOptionsComponent*>(alerts.getContent());
    if (options == nullptr)
        return;

    auto* device = audioProcessor.getClient() != nullptr ? audioProcessor.getDevice() : nullptr;
    // A different settings tree means the dialog is about another pedal, so it is opened anew.
    // optionsTree must match the current device afterwards, or every meter tick would reopen it.
    if (device == nullptr)
        options->showPedalGone();
    else if (device->getSettingsTree() != optionsTree)
        alert_pedalOptions();
}

// Remembers the menu state at the moment of the press, because the press itself may close an open
// menu and reset menuState before buttonClicked runs.
void ThornvaleAudioProcessorEditor::buttonStateChanged(juce::Button* b)
{
    if (b->getState() == juce::Button::buttonDown)
    {
        pressedButton = b;
        menuStateAtPress = menuState;
    }
}

void ThornvaleAudioProcessorEditor::buttonClicked(juce::Button* b)
{
    if (alerts.hasContent())
        return;

    if (b == &menuButton)
    {
        auto previous = menuState;
        // Cleared before the menus are dismissed; previous keeps the old value for the decision
        // below.
        menuState = 0;
        juce::PopupMenu::dismissAllActiveMenus();
        // With the menu open (2), the press stores 2 and the closing menu may leave 0. The stored
        // 2 is then restored here and the click does not reopen the menu. A press recorded for
        // another button is ignored.
        if (previous == 0 && b == pressedButton)
            previous = menuStateAtPress;

        if (previous == 2)
            return; // the click only closed the menu

        openMainMenu();
    }
    else if (b == &updateButton)
    {
        alert_updateFirmware(queryVersion());
    }
}

//==============================================================================
void ThornvaleAudioProcessorEditor::setMenuButtonImages(const juce::Image& normal, const juce::Image& over,
                                                        const juce::Image& down)
{
    // A fully transparent overlay leaves the images untinted. The first false keeps the button at
    // the size given in resized(), and the final 0.0f makes its whole rectangle clickable,
    // see-through pixels included.
    const auto overlay = juce::Colours::transparentWhite;
    menuButton.setImages(false, true, true, normal, 1.0f, overlay, over, 1.0f, overlay, down, 1.0f, overlay, 0.0f);
}

void ThornvaleAudioProcessorEditor::restoreMenuButtonImages()
{
    // The same image serves for normal and pressed, so only hovering changes the look.
    const auto button = Images::Hamburger_button.getImage();
    setMenuButtonImages(button, Images::Hamburger_hover.getImage(), button);
}
