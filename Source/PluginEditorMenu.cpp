// The editor's hamburger menu: the main menu with its device, hardware and plugin sub-menus,
// and what a chosen row does.

#include "Components/PopupMenuRows.h"
#include "Devices/FirmwareImage.h"
#include "LookAndFeel/SpecialFonts.h"
#include "PluginEditor.h"

namespace
{
constexpr int rowWidth = 240;

std::unique_ptr<PopupMenuTextItemComponent> makeInformationRow(const juce::String& text)
{
    auto row = std::make_unique<PopupMenuTextItemComponent>(text, rowWidth, false, false, juce::Image());
    row->alwaysActive = true;
    return row;
}

bool holdsChoosableEntry(const juce::PopupMenu& menu)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (!it.getItem().isSeparator)
            return true;
    return false;
}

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
    menu.addCustomItem(
        idSerialNumber,
        makeInformationRow("Serial Number: " + (device != nullptr ? name.substring(name.length() - 4, name.length())
                                                                  : juce::String("None"))));
    menu.addCustomItem(idNotChosen, std::make_unique<PopupMenuLineComponent>(rowWidth));

    const bool bootloaderCase = device == nullptr && bootDeviceManager->getNumDevices() > 0;
    if (bootloaderCase || optionKey)
        menu.addColouredItem(idUpdateFirmware, "Update Firmware...", juce::Colours::white,
                             device != nullptr || bootloaderCase, false);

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

juce::PopupMenu ThornvaleAudioProcessorEditor::getDeviceMenu(juce::StringArray& deviceNames)
{
    // One block of role rows per pedal. Every row is offered; the rules that grey out the roles
    // other instances hold come with the device menu's own work.
    juce::PopupMenu menu;
    menu.setLookAndFeel(&menuLookAndFeel);

    const auto tick = Images::Menu_check.getImage();
    auto* own = audioProcessor.getDevice();
    const auto ch = audioProcessor.getChannelSetting();
    const auto pm = getCurrentPedalModeConfig();

    int block = 0;
    for (auto* device : deviceManager->getDevices())
    {
        const bool isOwn = device == own;
        const auto status = device->getDriver().getStatus();

        auto makeRow = [&](const juce::String& text, int width, int mode, int channel, int side)
        {
            const bool ticked = isOwn && status == mode && ch == channel && (mode != 3 || pm == side);
            return std::make_unique<PopupMenuTextItemComponent>(text, width, true, ticked, tick);
        };

        auto makeRoleMenu = [&](int kind, int mode, int side, const juce::StringArray& texts, juce::Array<int> widths)
        {
            juce::PopupMenu sub;
            sub.setLookAndFeel(&menuLookAndFeel);
            const int channels[] = {2, 0, 1};
            for (int i = 0; i < 3; ++i)
                sub.addCustomItem(1000 * kind + 100 * block + 10 * mode + channels[i],
                                  makeRow(texts[i], widths[i], mode, channels[i], side));
            return sub;
        };

        menu.addCustomItem(
            idNotChosen,
            std::make_unique<PopupMenuHeaderItemComponent>(
                sized(isOwn ? getFiraSansSemiBoldFont() : getFiraSansLightItalicFont(), 18.0f), device->getName()));
        menu.addSubMenu("Audio", makeRoleMenu(1, 2, -1, {"Stereo", "Mono-L", "Mono-R"}, {80, 80, 80}), true, tick);
        menu.addSubMenu("Control", makeRoleMenu(1, 1, -1, {"Stereo", "Mono-L", "Mono-R"}, {80, 80, 80}), true, tick);

        juce::PopupMenu pedalboard;
        pedalboard.setLookAndFeel(&menuLookAndFeel);
        pedalboard.addSubMenu("IN", makeRoleMenu(1, 3, 0, {"Stereo", "L (Mono)", "R"}, {80, 90, 80}), true, tick);
        pedalboard.addSubMenu("OUT", makeRoleMenu(5, 3, 1, {"Stereo", "Mono-L", "Mono-R"}, {95, 95, 95}), true, tick);
        menu.addSubMenu("Pedalboard", pedalboard, true, tick);

        menu.addCustomItem(idNotChosen, std::make_unique<PopupMenuLineComponent>(80));
        menu.addCustomItem(idDisconnect,
                           std::make_unique<PopupMenuTextItemComponent>("Disconnect", 95, true, false, juce::Image()));
        menu.addSeparator();
        deviceNames.add(device->getName());
        ++block;
    }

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
    setMenuButtonImages(menuOpenImage, menuOpenImage, menuOpenImage);

    const auto buttonArea = menuButton.getScreenBounds();
    const bool optionKey = juce::ModifierKeys::currentModifiers.isAltDown();

    juce::PopupMenu mainMenu;
    mainMenu.setLookAndFeel(&headerMenuLookAndFeel);

    juce::StringArray deviceNames;
    const auto deviceMenu = getDeviceMenu(deviceNames);

    mainMenu.addSubMenu("Select Device", deviceMenu, holdsChoosableEntry(deviceMenu));
    mainMenu.addSubMenu("About Hardware", getHardwareMenu(optionKey), true);
    mainMenu.addSubMenu("About Plugin", getPluginMenu(), true);

    const auto target = buttonArea.withX(buttonArea.getRight() - 160);
    const auto options = juce::PopupMenu::Options()
                             .withParentComponent(this)
                             .withTargetScreenArea(target)
                             .withMinimumWidth(160)
                             .withStandardItemHeight(27);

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
        updateSettingLabel(getCurrentMode(), audioProcessor.getChannelSetting(), getCurrentPedalModeConfig());
        pedal->updateEditor(-1, 0, -1);
        return;
    }

    const int kind = result / 1000;
    const int rest = result % 1000;

    if (kind == 1 || kind == 5)
    {
        const int block = rest / 100;
        const int mode = (rest / 10) % 10;
        const int channel = rest % 10;
        const auto name = deviceNames[block];
        if (name.isEmpty())
            return;

        const int config = mode == 3 ? (kind == 5 ? 1 : 0) : -1;
        selectUsbDevice(name, mode, channel, config);
        return;
    }

    if (result == idUpdateFirmware)
    {
        VersionQuery carried;
        carried.result = VersionQuery::firmwareFromCarriedImage;
        alerts.alert_updateFirmware(carried, audioProcessor.getGlobalSettings(),
                                    [this](int r)
                                    {
                                        if (r == 0)
                                            audioProcessor.startTimer(ThornvaleAudioProcessor::reconnectTimer, 200);
                                    });
    }
    else if (result == idDeviceOptions)
    {
        alert_pedalOptions();
    }
    else if (result == idUpdatePlugin)
    {
        VersionQuery check;
        check.result = VersionQuery::upToDate;
        alerts.alert_updateFirmware(check, audioProcessor.getGlobalSettings(), [](int) {});
    }
}

void ThornvaleAudioProcessorEditor::selectUsbDevice(juce::StringRef name, int mode, int channel, int config)
{
    if (updateButton.getButtonText().contains("Firmware"))
        updateButton.setVisible(false);

    auto* device = audioProcessor.getDevice();
    if (device != nullptr && device->getDriver().getStatus() == mode && audioProcessor.getChannelSetting() == channel)
    {
        audioProcessor.disconnectUsbClient();
        updateSettingLabel(0, -1, -1);
        pedal->updateEditor(-1, 0, -1);
        return;
    }

    audioProcessor.setUsbDevice(name, mode, channel, config);
    updateSettingLabel(mode, channel, config);
    pedal->updateEditor(channel, mode, config);
}

void ThornvaleAudioProcessorEditor::alert_pedalOptions()
{
    // The options dialog decides whether calibration is required; until it exists the request
    // says why it was opened.
    auto* device = audioProcessor.getDevice();
    alerts.alert_pedalOptions(device != nullptr && device->getDriver().getSettings().extraLatency.get() == 0);
}
