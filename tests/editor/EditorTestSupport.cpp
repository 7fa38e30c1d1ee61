/*
 * Gives the editor tests their hands and eyes: it puts a panel into a chosen state, turns a menu
 * into plain strings, checks a snapshot against a stored PNG and feeds in mouse events. The
 * functions share no state, so a test may call them in any order. Failures mostly come back as
 * text, where an empty string means a match, so the caller has to check the result.
 */
#include "EditorTestSupport.h"

#include "Components/PopupMenuRows.h"

namespace editor_tests
{
// Both the status line and the pedal panel take the same three values but in a different order:
// mode comes first for the label, channelSetting first for the panel.
void showState(ThornvaleAudioProcessorEditor& editor, int mode, int channelSetting, int pedalModeConfig)
{
    editor.updateSettingLabel(mode, channelSetting, pedalModeConfig);
    editor.getPedal().updateEditor(channelSetting, mode, pedalModeConfig);
    // The LEDs follow modes 1 to 3 and fall back to index 0 otherwise: mode 2 gives 2, while -1 or
    // 4 gives 0.
    const int index = (mode >= 1 && mode <= 3) ? mode : 0;
    editor.getPedal().usbLed.setIndex(index);
    editor.getPedal().powerLed.setIndex(index);
}

// Each row starts with its item ID and a space, so a disabled item "Reset" with ID 5 reads "5
// Reset (disabled)". Sub-menus are marked but not entered.
std::vector<std::string> describeMenu(const juce::PopupMenu& menu)
{
    std::vector<std::string> rows;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        juce::String text;
        // Custom components are tested before the separator flag and the item's own text, so a row
        // that has one is described by what it draws. An unknown component shows its name in
        // brackets.
        if (auto* row = dynamic_cast<PopupMenuTextItemComponent*>(item.customComponent.get()))
            text = row->text;
        else if (dynamic_cast<PopupMenuLineComponent*>(item.customComponent.get()) != nullptr)
            text = "---";
        else if (item.customComponent != nullptr)
            text = "[" + item.customComponent->getName() + "]";
        else if (item.isSeparator)
            text = "===";
        else
            text = item.text + (item.subMenu != nullptr ? " >" : "") + (item.isEnabled ? "" : " (disabled)");
        rows.push_back((juce::String(item.itemID) + " " + text).toStdString());
    }
    return rows;
}

namespace
{
juce::File referenceFolder()
{
    return juce::File(VELLICOR_EDITOR_REFERENCE_DIR);
}

// The old file has to go first, because a FileOutputStream on an existing file appends and the new
// image would end up behind the old bytes.
bool writePng(const juce::Image& image, const juce::File& file)
{
    (void)file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}
} // namespace

std::string compareWithReference(const juce::Image& snapshot, const juce::String& name)
{
    const auto folder = referenceFolder();
    const auto reference = folder.getChildFile(name + ".png");

    // Any non-empty value switches to writing, even "0", and nothing is compared in that run.
    if (juce::SystemStats::getEnvironmentVariable("VELLICOR_UPDATE_REFERENCES", {}).isNotEmpty())
    {
        (void)folder.createDirectory();
        return writePng(snapshot, reference) ? std::string()
                                             : "cannot write " + reference.getFullPathName().toStdString();
    }

    // A missing file and one that cannot be decoded both give an invalid image, hence the same
    // message.
    const auto expected = juce::ImageFileFormat::loadFrom(reference);
    if (!expected.isValid())
        return "no reference " + reference.getFullPathName().toStdString() +
               " (run with VELLICOR_UPDATE_REFERENCES=1 to make it, then look at it)";

    // The loop below reads both images at the same coordinates, so unequal sizes must stop here.
    if (expected.getBounds() != snapshot.getBounds())
        return "size differs from " + reference.getFileName().toStdString();

    // Font rasterising may move an edge by a shade: a channel may differ by a little, and a few
    // pixels (antialiased glyph edges) by more.
    constexpr int channelTolerance = 24;
    const juce::Image::BitmapData a(expected, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b(snapshot, juce::Image::BitmapData::readOnly);
    juce::Image diff(juce::Image::RGB, snapshot.getWidth(), snapshot.getHeight(), true);
    int different = 0;

    for (int y = 0; y < snapshot.getHeight(); ++y)
    {
        for (int x = 0; x < snapshot.getWidth(); ++x)
        {
            const auto pa = a.getPixelColour(x, y);
            const auto pb = b.getPixelColour(x, y);
            // The largest channel difference decides: red 200 against 224 is 24 and passes, 200
            // against 225 is 25 and counts.
            const int d = juce::jmax(std::abs(pa.getRed() - pb.getRed()), std::abs(pa.getGreen() - pb.getGreen()),
                                     std::abs(pa.getBlue() - pb.getBlue()), std::abs(pa.getAlpha() - pb.getAlpha()));
            if (d > channelTolerance)
            {
                ++different;
                diff.setPixelAt(x, y, juce::Colours::red);
            }
            else
            {
                // Matching pixels are kept at 30 % brightness, so the red ones stand out while the
                // picture stays recognisable.
                diff.setPixelAt(x, y, pb.withMultipliedBrightness(0.3f));
            }
        }
    }

    // One pixel in a thousand, rounded down: 403 x 219 gives 88257 pixels and allows 88. An image
    // below 1000 pixels allows none.
    const int allowed = snapshot.getWidth() * snapshot.getHeight() / 1000;
    if (different <= allowed)
        return {};

    (void)writePng(snapshot, folder.getChildFile(name + "-actual.png"));
    (void)writePng(diff, folder.getChildFile(name + "-diff.png"));
    return std::to_string(different) + " pixels differ from " + reference.getFileName().toStdString() + " (allowed " +
           std::to_string(allowed) + "); see " + name.toStdString() + "-diff.png";
}

// The position is relative to the window's peer, not to a child component. Without a peer the test
// is marked as failed, but the caller carries on.
void mouseAt(juce::Component& onDesktop, juce::Point<int> position, bool buttonDown)
{
    auto* peer = onDesktop.getPeer();
    if (peer == nullptr)
    {
        ADD_FAILURE() << "the component is not on the desktop";
        return;
    }

    const auto mods = buttonDown ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
    // Code that asks for the current modifiers instead of reading the event must see the same
    // button state, so this is set before delivery.
    juce::ModifierKeys::currentModifiers = mods;
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           juce::Time::currentTimeMillis());
}
} // namespace editor_tests
