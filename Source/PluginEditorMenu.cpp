// The editor's hamburger menu: the main menu with its device, hardware and plugin sub-menus,
// and what a chosen row does.

#include "Components/PopupMenuRows.h"
#include "DeviceMenuRules.h"
#include "Devices/FirmwareImage.h"
#include "LookAndFeel/SpecialFonts.h"
#include "PluginEditor.h"

namespace
{
// Shared by the information rows and dividing lines of the two About sub-menus; the device menu
// passes its own widths.
constexpr int rowWidth = 240;

// The two false arguments make the row neither clickable nor ticked, in the same positions where
// getDeviceMenu passes its rule results.
std::unique_ptr<PopupMenuTextItemComponent> makeInformationRow(const juce::String& text)
{
    auto row = std::make_unique<PopupMenuTextItemComponent>(text, rowWidth, false, false, juce::Image());
    row->alwaysActive = true;
    return row;
}

// Anything but a separator counts, headers included. The device menu is thus empty, and "Select
// Device" disabled, just when there is neither a pedal nor a bootable device to list.
bool holdsChoosableEntry(const juce::PopupMenu& menu)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (!it.getItem().isSeparator)
            return true;
    return false;
}

// Works on a copy because setHeight changes the font it is called on, and the caller's font must
// keep its height.
juce::Font sized(const juce::Font& shared, float height)
{
    auto font = shared;
    font.setHeight(height);
    return font;
}
} // namespace

juce::PopupMenu ThornvaleAudioProcessorEditor::getHardwareMenu(bool optionKey)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&menuLookAndFeel);

    auto* device = audioProcessor.getDevice();
    const auto name = device != nullptr ? device->getName() : juce::String();

    menu.addCustomItem(idDeviceName,
                       makeInformationRow("Device Name: " + (device != nullptr ? name : "No Device Selected")));
    menu.addCustomItem(idFirmwareVersion,
                       makeInformationRow("Firmware Version: " +
                                          (device != nullptr ? versionToString(device->getDriver().getFirmwareVersion())
                                                             : juce::String("None"))));
    // The serial number is the last four characters of the device name: a name of 10 characters
    // gives substring(6, 10). For a name shorter than four the negative start is treated as 0, so
    // the whole name appears.
    menu.addCustomItem(
        idSerialNumber,
        makeInformationRow("Serial Number: " + (device != nullptr ? name.substring(name.length() - 4, name.length())
                                                                  : juce::String("None"))));
    // Menu items need a non-zero id, as 0 reports a menu closed without a choice. Rows that stand
    // for no action share idNotChosen, which has no branch of its own in settingsMenuCallback.
    menu.addCustomItem(idNotChosen, std::make_unique<PopupMenuLineComponent>(rowWidth));

    // The bootloader case needs no selected pedal and at least one boot device, and shows the row
    // without the option key. With the key held the row appears regardless, but stays disabled if
    // there is neither a pedal nor a boot device.
    const bool bootloaderCase = device == nullptr && bootDeviceManager->getNumDevices() > 0;
    if (bootloaderCase || optionKey)
        menu.addColouredItem(idUpdateFirmware, "Update Firmware...", juce::Colours::white,
                             device != nullptr || bootloaderCase, false);

    // Offered in modes 2 (Audio) and 3 (Pedalboard); a pedal in Control mode gets no options row.
    if (device != nullptr && (device->getDriver().getStatus() == 2 || device->getDriver().getStatus() == 3))
        menu.addColouredItem(idDeviceOptions, "Device Options...", juce::Colours::white, true, false);

    return menu;
}

juce::PopupMenu ThornvaleAudioProcessorEditor::getPluginMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&menuLookAndFeel);
    menu.addCustomItem(idSoftwareVersion,
                       makeInformationRow("Software Version: " + juce::String(ThornvaleAudioProcessor::versionString)));
    menu.addCustomItem(idNotChosen, std::make_unique<PopupMenuLineComponent>(rowWidth));
    menu.addColouredItem(idUpdatePlugin, "Update Plugin...", juce::Colours::white, true, false);
    return menu;
}

// The braces fill PedalView by position, so this order must follow the order of its fields. A
// split flag other than 1 counts as not split.
DeviceMenuRules::PedalView ThornvaleAudioProcessorEditor::viewOf(UsbDevice& device)
{
    auto& controller = device.getController();
    return {device.getNumClients(), device.getDriver().getStatus(), controller.getSplitFlag() == 1,
            controller.getInMask(), controller.getOutMask()};
}

DeviceMenuRules::InstanceView ThornvaleAudioProcessorEditor::instanceViewFor(const UsbDevice* device) const
{
    // The null test matters when the processor has no device either: comparing two null pointers
    // would otherwise report the instance's own pedal. Channel setting and config describe this
    // instance even when the view is made for another pedal; the own flag tells the rules which
    // case applies.
    const bool own = device != nullptr && device == audioProcessor.getDevice();
    return {own, audioProcessor.getChannelSetting(), getCurrentPedalModeConfig(), numInputChannels, numOutputChannels};
}

// Uses the same rule and views as getDeviceMenu, so its answer matches what the menu shows for
// that row in the same state.
bool ThornvaleAudioProcessorEditor::getOptionClickable(UsbDevice* device, int option)
{
    const auto row = DeviceMenuRules::rowForOption(option);
    if (device == nullptr || !row.has_value())
        return false;
    return DeviceMenuRules::isClickable(*row, viewOf(*device), instanceViewFor(device));
}

bool ThornvaleAudioProcessorEditor::getSubMenuClickable(UsbDevice* device, int subMenu)
{
    // The range is checked before the cast, so no number outside the four documented sub-menus
    // reaches the rules.
    if (device == nullptr || subMenu < 0 || subMenu > 3)
        return false;
    return DeviceMenuRules::isSubMenuEnabled((DeviceMenuRules::SubMenu)subMenu, viewOf(*device),
                                             instanceViewFor(device));
}

// Appends one name per pedal in block order, and the block number is packed into the row ids. The
// caller must pass an empty array, or deviceNames[block] would name the wrong pedal. Choosing by
// name also means that a change in the device list while the menu is open does not shift the
// choice to another pedal.
juce::PopupMenu ThornvaleAudioProcessorEditor::getDeviceMenu(juce::StringArray& deviceNames)
{
    using namespace DeviceMenuRules;

    // One block of role rows per pedal; each row's rule reads the pedal's sharing state now.
    juce::PopupMenu menu;
    menu.setLookAndFeel(&menuLookAndFeel);

    const auto tick = Images::Menu_check.getImage();
    auto* own = audioProcessor.getDevice();

    int block = 0;
    for (auto* device : deviceManager->getDevices())
    {
        // Both views are taken once per pedal, so the rows and sub-menus of a block are judged on
        // the same values.
        const auto pedalView = viewOf(*device);
        const auto instanceView = instanceViewFor(device);

        auto makeRoleMenu = [&](std::initializer_list<Row> rows)
        {
            juce::PopupMenu sub;
            sub.setLookAndFeel(&menuLookAndFeel);
            for (auto row : rows)
            {
                const auto info = describe(row);
                // The id packs kind, block, mode and channel; DeviceMenuRules::decode takes it
                // apart again in settingsMenuCallback, so the two must agree on the layout. The
                // menu takes ownership of the row component.
                sub.addCustomItem(resultId(info.kind, block, info.mode, info.channel),
                                  std::make_unique<PopupMenuTextItemComponent>(
                                      info.text, info.width, isClickable(row, pedalView, instanceView),
                                      isTicked(row, pedalView, instanceView), tick));
            }
            return sub;
        };
        auto enabled = [&](SubMenu sub) { return isSubMenuEnabled(sub, pedalView, instanceView); };

        // The instance's own pedal is set apart by a semi-bold header; the others get light
        // italic.
        const auto& headerFont = device == own ? getFiraSansSemiBoldFont() : getFiraSansLightItalicFont();
        menu.addCustomItem(idNotChosen,
                           std::make_unique<PopupMenuHeaderItemComponent>(sized(headerFont, 18.0f), device->getName()));
        menu.addSubMenu("Audio", makeRoleMenu({Row::audioStereo, Row::audioMonoL, Row::audioMonoR}),
                        enabled(SubMenu::audio), tick);
        menu.addSubMenu("Control", makeRoleMenu({Row::controlStereo, Row::controlMonoL, Row::controlMonoR}),
                        enabled(SubMenu::control), tick);

        // addSubMenu takes the menu by value, so IN and OUT have to be added here before this menu
        // goes into its parent.
        juce::PopupMenu pedalboard;
        pedalboard.setLookAndFeel(&menuLookAndFeel);
        pedalboard.addSubMenu("IN", makeRoleMenu({Row::inStereo, Row::inMonoL, Row::inMonoR}), enabled(SubMenu::in),
                              tick);
        pedalboard.addSubMenu("OUT", makeRoleMenu({Row::outStereo, Row::outMonoL, Row::outMonoR}),
                              enabled(SubMenu::out), tick);
        menu.addSubMenu("Pedalboard", pedalboard, enabled(SubMenu::pedalboard), tick);

        menu.addCustomItem(idNotChosen, std::make_unique<PopupMenuLineComponent>(80));
        // Shares one id across the blocks and carries no block number: choosing it disconnects the
        // pedal this instance is using, whichever block it was picked from.
        menu.addCustomItem(idDisconnect,
                           std::make_unique<PopupMenuTextItemComponent>("Disconnect", 95, true, false, juce::Image()));
        menu.addSeparator();
        // The name and the counter advance together, which keeps array index and block number
        // equal.
        deviceNames.add(device->getName());
        ++block;
    }

    // Tested outside the loop, since a boot device is not in the list of pedals. The row reuses
    // the id from the hardware menu and so leads to the same dialog.
    if (own == nullptr && bootDeviceManager->getNumDevices() > 0)
    {
        menu.addCustomItem(idNotChosen, std::make_unique<PopupMenuHeaderItemComponent>(
                                            sized(getFiraSansSemiBoldFont(), 18.0f), "Bootable device"));
        menu.addCustomItem(idUpdateFirmware, std::make_unique<PopupMenuTextItemComponent>("Update Firmware...", 120,
                                                                                          true, false, juce::Image()));
    }

    return menu;
}

//==============================================================================
void ThornvaleAudioProcessorEditor::openMainMenu()
{
    // The same picture for normal, hover and down keeps the open look steady wherever the mouse
    // goes; settingsMenuCallback puts the usual images back.
    setMenuButtonImages(menuOpenImage, menuOpenImage, menuOpenImage);

    const auto buttonArea = menuButton.getScreenBounds();
    // Read now, while the click is being handled, because the hardware menu is built once and does
    // not follow the key afterwards.
    const bool optionKey = juce::ModifierKeys::currentModifiers.isAltDown();

    juce::PopupMenu mainMenu;
    mainMenu.setLookAndFeel(&headerMenuLookAndFeel);

    juce::StringArray deviceNames;
    // Must run before the callback is created below, since that takes a copy of the names filled
    // in here.
    const auto deviceMenu = getDeviceMenu(deviceNames);

    mainMenu.addSubMenu("Select Device", deviceMenu, holdsChoosableEntry(deviceMenu));
    mainMenu.addSubMenu("About Hardware", getHardwareMenu(optionKey), true);
    mainMenu.addSubMenu("About Plugin", getPluginMenu(), true);

    // Shifts the target's left edge to 160 before the button's right edge, which in editor
    // coordinates is 443 + 31 - 160 = 314. The 160 equals the minimum menu width below, so the two
    // belong together.
    const auto target = buttonArea.withX(buttonArea.getRight() - 160);
    const auto options = juce::PopupMenu::Options()
                             .withParentComponent(this)
                             .withTargetScreenArea(target)
                             .withMinimumWidth(160)
                             .withStandardItemHeight(27);

    // Returns at once; the choice arrives later through the callback. forComponent tracks the
    // editor weakly and passes null if it has been deleted by then, and the names travel as a copy
    // because the local array is gone.
    mainMenu.showMenuAsync(options,
                           juce::ModalCallbackFunction::forComponent(::settingsMenuCallback, this, deviceNames));
    menuState = 2;
}

void settingsMenuCallback(int result, ThornvaleAudioProcessorEditor* editor, juce::StringArray deviceNames)
{
    if (editor != nullptr)
        editor->settingsMenuCallback(result, std::move(deviceNames));
}

void ThornvaleAudioProcessorEditor::settingsMenuCallback(int result, juce::StringArray deviceNames)
{
    menuState = 0;
    restoreMenuButtonImages();

    if (result == 0)
        return;

    if (result == idDisconnect)
    {
        audioProcessor.disconnectUsbClient();
        showProcessorState();
        return;
    }

    if (const auto choice = DeviceMenuRules::decode(result))
    {
        const auto name = deviceNames[choice->block];
        if (name.isNotEmpty())
            selectUsbDevice(name, choice->mode, choice->channel, choice->pedalModeConfig);
        return;
    }

    if (result == idUpdateFirmware)
    {
        VersionQuery carried;
        carried.result = VersionQuery::firmwareFromCarriedImage;
        alert_updateFirmware(carried);
    }
    else if (result == idDeviceOptions)
    {
        alert_pedalOptions();
    }
    else if (result == idUpdatePlugin)
    {
        VersionQuery check;
        check.result = VersionQuery::upToDate;
        // the check may lead to a firmware offer: the same reconnect as any update
        alert_updateFirmware(check);
    }
}

void ThornvaleAudioProcessorEditor::selectUsbDevice(juce::StringRef name, int mode, int channel, int config)
{
    if (updateButton.getButtonText().contains("Firmware"))
        updateButton.setVisible(false);

    // Only the instance's own role on its own pedal deselects; the same role on another pedal
    // moves there (setUsbDevice lets go of the current pedal first).
    auto* device = audioProcessor.getDevice();
    if (device != nullptr && DeviceMenuRules::isDeselection(device->getName(), device->getDriver().getStatus(),
                                                            audioProcessor.getChannelSetting(), name, mode, channel))
    {
        audioProcessor.disconnectUsbClient();
        updateSettingLabel(0, -1, -1);
        pedal->updateEditor(-1, 0, -1);
        return;
    }

    // The pedal may have gone while the menu was open, or its channels may be taken: the status
    // line shows what the processor holds, never the choice alone.
    const juce::String chosen(name);
    if (deviceManager->findDevice(chosen) == nullptr)
    {
        showProcessorState();
        return;
    }

    audioProcessor.setUsbDevice(chosen, mode, channel, config);
    auto* client = audioProcessor.getClient();
    if (client == nullptr || client->getDeviceName() != chosen)
    {
        showProcessorState();
        return;
    }

    // Attached; the pedal's reply to a new role may still be on its way, so the role is the one
    // asked for.
    updateSettingLabel(mode, audioProcessor.getChannelSetting(), getCurrentPedalModeConfig());
    pedal->updateEditor(audioProcessor.getChannelSetting(), mode, getCurrentPedalModeConfig());
}

void ThornvaleAudioProcessorEditor::alert_pedalOptions()
{
    auto* device = audioProcessor.getDevice();
    if (device == nullptr)
        return;

    optionsTree = device->getSettingsTree();
    alerts.alert_pedalOptions(device->getSettingsTree(), isCalibrationRequired(*device),
                              [this](int code, juce::ValueTree& tree)
                              {
                                  if (code == PedalOptionsComponent::codeReadOuts)
                                  {
                                      fillPedalOptionsReadOuts(audioProcessor, tree);
                                      return;
                                  }
                                  // Calibrate: the pedal answers CalibrateNow, which starts the
                                  // measurement; a Pedalboard pair is not measured.
                                  auto* selected = audioProcessor.getDevice();
                                  if (code == PedalOptionsComponent::codeCalibrate && selected != nullptr &&
                                      selected->getDriver().getStatus() != 3)
                                  {
                                      const juce::uint8 start = 1;
                                      selected->getDriver().sendSysExMessage(SysexProtocol::connectionCommand,
                                                                             SysexProtocol::Calibrate, &start, 1);
                                  }
                              });
}

void ThornvaleAudioProcessorEditor::alert_updateFirmware(const VersionQuery& query)
{
    // An update takes the pedal away; after one that ran, the pedal in use when the dialog opened
    // comes back in the same role. A dialog closed without an update attaches nothing.
    audioProcessor.rememberDeviceForReconnect();
    alerts.alert_updateFirmware(query, getSettingsForDialogs(),
                                [this](const FirmwareUpdateComponent::Outcome& outcome)
                                {
                                    if (outcome.updateRan)
                                        audioProcessor.reconnectAfterUpdate(200);
                                    else
                                        audioProcessor.forgetDeviceForReconnect();
                                });
}

juce::PropertySet& ThornvaleAudioProcessorEditor::getSettingsForDialogs()
{
    if (auto* settings = audioProcessor.getGlobalSettings())
        return *settings;
    // A reference is handed out, so the fallback is a member rather than a local. It is declared
    // before alerts and thus destroyed after it, and what is written there lasts as long as this
    // editor.
    return scratchSettings;
}

void fillPedalOptionsReadOuts(ThornvaleAudioProcessor& processor, juce::ValueTree& tree)
{
    using Keys = PedalOptionsComponent;
    tree.setProperty(Keys::hostBlockSizeKey, processor.getHostBlockSize(), nullptr);
    tree.setProperty(Keys::totalLatencyKey, processor.getLatency(), nullptr);

    // The stream's figures are the message thread's own (its timers write them).
    auto* client = processor.getClient();
    if (client == nullptr)
        return;

    const auto& stream = client->getStream();
    const auto& parameters = stream.getCurrentParameters();
    tree.setProperty(Keys::loopLatencyKey, parameters.extraLatency, nullptr);
    if (parameters.sampleRate > 0.0)
        tree.setProperty(Keys::loopLatencyMsKey, 1000.0 * parameters.extraLatency / parameters.sampleRate, nullptr);
    if (stream.getState() == AudioIODeviceSource::streaming)
        tree.setProperty(Keys::clockOffsetPpmKey, stream.getSpeedControl().getDriftEstimate() * 1.0e6, nullptr);
    tree.setProperty(Keys::streamRestartsKey, stream.getRecoveryCount(), nullptr);
    tree.setProperty(Keys::streamDropoutsKey, stream.getDropoutCount(), nullptr);
}
