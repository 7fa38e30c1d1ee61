/*
 * Renders the plugin editor off screen in fixed states and compares each picture with a stored
 * reference, at normal and double scale. A test opens the editor, puts it into a state or raises a
 * dialog or notice through its alerts object, then calls expectMatches, which snapshots whatever
 * the shared fixture's editor shows at that moment. State must therefore be set before the call,
 * and the editor is destroyed before the next state or the end of the test.
 */
#include "EditorTestSupport.h"
#include "Online/UpdateServer.h"
#include "Windows/FirmwareUpdateComponent.h"
#include "Windows/PedalOptionsComponent.h"

using namespace editor_tests;

namespace
{
struct Snapshots : EditorFixture
{
    void expectMatches(const juce::String& name)
    {
        for (const float scale : {1.0f, 2.0f})
        {
            // The snapshot takes in child components and is clipped to the editor's bounds, so a
            // dialog appears in the picture only as far as it lies inside the editor.
            const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, scale);
            // The width must be 480 pixels at scale 1 and 960 at scale 2. A mismatch is recorded
            // without stopping, so the comparison below still runs.
            EXPECT_EQ(image.getWidth(), juce::roundToInt(480 * scale));
            const auto suffix = scale == 1.0f ? "" : "@2x";
            // An empty string means the picture matches; any other text is printed with the
            // failure. "meters-at-peak" is compared under that name first, then as
            // "meters-at-peak@2x".
            EXPECT_EQ(compareWithReference(image, name + suffix), "") << name << " at scale " << scale;
        }
    }
};

struct State
{
    // Serves as both the failure trace and the reference's base name, so it must be unique among
    // the states.
    const char* name;
    std::function<void(ThornvaleAudioProcessorEditor&)> set;
};
} // namespace

// The states a musician sees; the references are also the editor's screenshots in docs/editor/.
TEST_F(Snapshots, EditorStatesMatchTheirReferences)
{
    const std::vector<State> states{
        {"not-connected", [](auto&) {}},
        {"audio-stereo", [](auto& e) { showState(e, 2, 2, -1); }},
        {"control-mono-left", [](auto& e) { showState(e, 1, 0, -1); }},
        {"pedalboard-in-stereo", [](auto& e) { showState(e, 3, 2, 0); }},
        {"pedalboard-out-mono-right", [](auto& e) { showState(e, 3, 1, 1); }},
        {"footswitch-indicator-on",
         [](auto& e)
         {
             // Starts from the same settings as "audio-stereo", so the indicator is the one
             // deliberate difference between the two pictures.
             showState(e, 2, 2, -1);
             e.getPedal().footswitch.component->setIndicator(true);
         }},
        {"meters-at-peak",
         [](auto& e)
         {
             showState(e, 2, 2, -1);
             e.getPedal().setPeaks({0.5f, 0.9f});
         }},
        {"update-notice",
         [](auto& e)
         {
             e.getUpdateButton().setButtonText("Firmware Update\nAvailable...");
             e.getUpdateButton().setVisible(true);
         }},
    };

    for (const auto& state : states)
    {
        SCOPED_TRACE(state.name);
        // A fresh editor for each state keeps a lit indicator, raised meters or a visible update
        // button from carrying over into the next picture.
        openEditor();
        state.set(*editor);
        expectMatches(state.name);
        editor.reset();
    }
}

// The two dialogs over the editor (fixed read-outs, so the pictures do not depend on a pedal);
// also the dialogs' screenshots in docs/editor/.
TEST_F(Snapshots, DialogsMatchTheirReferences)
{
    openEditor();
    showState(*editor, 2, 2, -1);
    juce::ValueTree tree(DeviceSettings::deviceType);
    tree.setProperty("blockSize", 128, nullptr);
    tree.setProperty("extraLatency", 241, nullptr);
    editor->getAlerts().alert_pedalOptions(tree, false,
                                           [](int code, juce::ValueTree& readOuts)
                                           {
                                               // Only a request for the read-outs is answered; for
                                               // any other code the tree is left as it came.
                                               if (code != PedalOptionsComponent::codeReadOuts)
                                                   return;
                                               using K = PedalOptionsComponent;
                                               readOuts.setProperty(K::hostBlockSizeKey, 256, nullptr);
                                               readOuts.setProperty(K::totalLatencyKey, 1081, nullptr);
                                               readOuts.setProperty(K::loopLatencyKey, 241, nullptr);
                                               // Agrees with the loop latency above: 241 samples at
                                               // 44.1 kHz last about 5.46 ms.
                                               readOuts.setProperty(K::loopLatencyMsKey, 5.46, nullptr);
                                               readOuts.setProperty(K::clockOffsetPpmKey, 37.2, nullptr);
                                               readOuts.setProperty(K::streamRestartsKey, 0, nullptr);
                                           });
    expectMatches("dialog-device-options");

    juce::PropertySet settings;
    settings.setValue("checkForUpdates", true);
    VersionQuery carried;
    carried.result = VersionQuery::firmwareFromCarriedImage;
    editor->getAlerts().alert_updateFirmware(carried, settings, nullptr);
    expectMatches("dialog-firmware-update");
    // The editor belongs to the fixture and would otherwise outlive the local settings and query
    // handed to its dialogs.
    editor.reset();
}

// The longest message of the update dialog on the rows it is written in (it once wrapped to four
// lines with a word alone on one).
TEST_F(Snapshots, TheNoInformationMessageOnItsThreeRows)
{
    openEditor();
    juce::PropertySet settings;
    settings.setValue("checkForUpdates", true);
    // Points the update check at the local machine, so the outcome does not hang on a real
    // server's reply.
    settings.setValue(UpdateServer::baseAddressKey, "https://127.0.0.1:9");
    VersionQuery check;
    check.result = VersionQuery::upToDate;
    editor->getAlerts().alert_updateFirmware(check, settings, nullptr);
    auto* dialog = dynamic_cast<FirmwareUpdateComponent*>(editor->getAlerts().getContent());
    ASSERT_NE(dialog, nullptr);
    // The dialog reaches this state while messages are being dispatched, so the loop has to run,
    // for at most ten seconds. The assertion ends the test on a timeout rather than comparing a
    // picture of some earlier state.
    ASSERT_TRUE(testing_support::runMessageLoopUntil(
        [&] { return dialog->getState() == FirmwareUpdateComponent::noInformation; }, 10000));
    expectMatches("dialog-no-information");
    editor.reset();
}

// The notices the window gives of a problem (an export with a gap, settings not saved).
TEST_F(Snapshots, ProblemNoticesMatchTheirReferences)
{
    openEditor();
    showState(*editor, 2, 2, -1);
    editor->getAlerts().alert_message("Export Incomplete", ThornvaleAudioProcessorEditor::exportIncompleteText, 3);
    expectMatches("notice-export-incomplete");
    // The path is a fixed text, so the wrapping and the picture are the same whichever machine or
    // user runs the test.
    editor->getAlerts().alert_message(
        "Settings Not Saved",
        ThornvaleAudioProcessorEditor::settingsNotSavedText(
            "Could not write /home/user/.config/Audio/Presets/Quorrel-Vantix/Vellicor/KVO-0001-settings.xml"),
        3);
    expectMatches("notice-settings-not-saved");
    editor.reset();
}
