/*
 * Exercises the editor window on a processor with or without a virtual pedal, and reads the
 * outcome from status line, menus, LEDs, meters, alerts and update button. Much of this travels by
 * message: a request attaches the pedal later, and a change broadcast or an editor timer then
 * brings the window up to date, so tests pump the message loop under a time limit before they
 * compare. Where timing would blur a result, timer and button handlers are called directly. An
 * editor has to go before the processor that created it; the fixtures' tear-down keeps that order.
 */
#include "EditorTestSupport.h"
#include "DeviceMenuRules.h"
#include "Online/UpdateServer.h"
#include "Windows/AlertBoxComponent.h"
#include "Windows/FirmwareUpdateComponent.h"
#include "streaming/StreamTestSupport.h"

using namespace editor_tests;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

namespace
{
struct Editor : EditorFixture
{
    void SetUp() override { openEditor(); }
};

/** An editor on an instance that can attach the virtual pedal. */
struct EditorWithPedal : stream_tests::PedalFixture
{
    // createEditor() hands over ownership as a base-class pointer, hence the cast into the
    // unique_ptr. Calling this again deletes the editor held before, but after the new one has
    // been built.
    ThornvaleAudioProcessorEditor& openEditor(ThornvaleAudioProcessor& p)
    {
        editor.reset(static_cast<ThornvaleAudioProcessorEditor*>(p.createEditor()));
        return *editor;
    }

    // setUsbDevice() only starts the connection, so the loop runs until device, client and the
    // driver's status agree with the requested mode. Returns false after 8 s, which callers turn
    // into a failed assertion. An editor may still lag behind when this returns true, because it
    // hears of the change separately.
    bool attach(ThornvaleAudioProcessor& p, int mode, int channel, int config)
    {
        p.setUsbDevice(stream_tests::pedalName, mode, channel, config);
        return runMessageLoopUntil(
            [&] {
                // The null check on the device has to come first, since the last term dereferences
                // it and the device is absent while the connection is still being made.
                return p.getDevice() != nullptr && p.getClient() != nullptr &&
                       p.getDevice()->getDriver().getStatus() == mode;
            },
            8000);
    }

    void TearDown() override
    {
        // JUCE expects an editor to be deleted before its processor, so it goes before the base
        // class takes its own things down.
        editor.reset();
        stream_tests::PedalFixture::TearDown();
    }

    std::unique_ptr<ThornvaleAudioProcessorEditor> editor;
};
} // namespace

TEST(EditorStatus, StatusLineTexts)
{
    struct Case
    {
        int mode, channel, config;
        const char* text;
    };
    // Channel 0, 1 and 2 give L, R and S (or "Mono L", "Mono R", "Stereo"), and -1 leaves that
    // part empty. In mode 3 a config of 0 reads IN and 1 reads OUT, while 5 drops that part: {3,
    // 2, 5} becomes "Pedalboard : S". Mode 0 and the unknown mode 7 read "Not Connected" whatever
    // the other values. The trailing spaces belong to the expected text.
    const Case cases[]{
        {0, 2, -1, "Not Connected"},      {0, 0, 1, "Not Connected"},       {1, 0, -1, "Control : Mono L "},
        {2, 2, -1, "Audio : Stereo "},    {2, 1, -1, "Audio : Mono R "},    {3, 1, 1, "Pedalboard : OUT - R"},
        {3, 2, 0, "Pedalboard : IN - S"}, {3, 0, 0, "Pedalboard : IN - L"}, {3, -1, 0, "Pedalboard : IN - "},
        {3, 2, 5, "Pedalboard : S"},      {2, -1, -1, "Audio : "},          {7, 2, -1, "Not Connected"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThornvaleAudioProcessorEditor::makeStatusText(c.mode, c.channel, c.config), c.text)
            << c.mode << " " << c.channel << " " << c.config;
}

TEST_F(Editor, StartsNotConnectedWithThePlainChassis)
{
    EXPECT_EQ(editor->getStatusText(), "Not Connected");
    EXPECT_EQ(editor->getStatusLabel().getText(), "Not Connected");
    // juce::Image compares the shared pixel data it points to, not the pixels, so this asks for
    // the very same cached image rather than one that looks alike.
    EXPECT_TRUE(editor->getChassisImage() == Images::Chassis_Stereo.getImage());
    EXPECT_FALSE(editor->getUpdateButton().isVisible());
    EXPECT_FALSE(editor->isResizable());
    EXPECT_FALSE(editor->getMenuButton().getWantsKeyboardFocus());
    EXPECT_EQ(editor->getPedal().usbLed.component->index, 0);
}

TEST_F(Editor, MenusWithoutAPedal)
{
    using Rows = std::vector<std::string>;
    // Each row is described as its item ID followed by its text, so these lists pin the IDs and
    // the order as well as the wording.
    EXPECT_EQ(describeMenu(editor->getHardwareMenu(false)),
              (Rows{"2001 Device Name: No Device Selected", "2002 Firmware Version: None", "2003 Serial Number: None",
                    "9999 ---"}));
    EXPECT_EQ(describeMenu(editor->getHardwareMenu(true)),
              (Rows{"2001 Device Name: No Device Selected", "2002 Firmware Version: None", "2003 Serial Number: None",
                    "9999 ---", "2006 Update Firmware... (disabled)"}))
        << "the option key offers the update, disabled without any pedal";
    EXPECT_EQ(describeMenu(editor->getPluginMenu()),
              (Rows{"3000 Software Version: 0.3.73", "9999 ---", "3001 Update Plugin..."}));

    juce::StringArray names;
    EXPECT_EQ(describeMenu(editor->getDeviceMenu(names)), Rows{});
}

TEST_F(EditorWithPedal, MenusLedsAndStatusFollowTheAttachedPedal)
{
    auto& p = makeInstance();
    // The second argument decides whether the pedal counts as calibrated: with 500 no options
    // prompt appears, with 0 it does, as the two prompt tests show. Here it keeps that dialog out
    // of the way.
    configure(0, 500);
    auto& e = openEditor(p);

    struct Case
    {
        int mode, channel, config;
        bool deviceOptions;
        const char* status;
    };
    const Case cases[]{
        {2, 2, -1, true, "Audio : Stereo "},
        {1, 0, -1, false, "Control : Mono L "},
        {3, 2, 0, true, "Pedalboard : IN - S"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        p.disconnectUsbClient();
        ASSERT_TRUE(attach(p, c.mode, c.channel, c.config));
        ASSERT_TRUE(runMessageLoopUntil([&] { return e.getStatusText() == c.status; }, 3000))
            << e.getStatusText() << ": the change broadcast updates the status line";

        // The LEDs are refreshed by the meter timer, not by the change broadcast. Calling the tick
        // by hand shows the new state at once instead of waiting for the timer.
        e.timerCallback(ThornvaleAudioProcessorEditor::meterTimer);
        // The LED index is the mode itself, so three modes need three indices, but only mode 1
        // uses the red picture; 2 and 3 share the green one.
        EXPECT_EQ(e.getPedal().usbLed.component->index, c.mode);
        EXPECT_EQ(e.getPedal().powerLed.component->index, c.mode);
        EXPECT_TRUE(e.getPedal().usbLed.component->getImage() ==
                    (c.mode == 1 ? Images::LED_Red_On : Images::LED_Green_On).getImage());

        const auto rows = describeMenu(e.getHardwareMenu(false));
        // An assertion rather than an expectation, because rows 0 and 2 are indexed next and a
        // shorter menu would read past the end.
        ASSERT_GE(rows.size(), 4u);
        EXPECT_EQ(rows[0], "2001 Device Name: KVO-0001");
        EXPECT_EQ(rows[2], "2003 Serial Number: 0001");
        EXPECT_EQ(std::find(rows.begin(), rows.end(), "2007 Device Options...") != rows.end(), c.deviceOptions);
        const auto withOption = describeMenu(e.getHardwareMenu(true));
        EXPECT_NE(std::find(withOption.begin(), withOption.end(), "2006 Update Firmware..."), withOption.end())
            << "enabled with a pedal selected";
    }

    juce::StringArray names;
    // The menu also fills the list of device names passed in; settingsMenuCallback() takes such a
    // list together with the chosen ID.
    const auto deviceRows = describeMenu(e.getDeviceMenu(names));
    EXPECT_EQ(names, juce::StringArray{"KVO-0001"});
    EXPECT_EQ(deviceRows.front(), "9999 [KVO-0001]");

    p.disconnectUsbClient();
    ASSERT_TRUE(runMessageLoopUntil([&] { return e.getStatusText() == "Not Connected"; }, 3000));
    e.timerCallback(ThornvaleAudioProcessorEditor::meterTimer);
    EXPECT_EQ(e.getPedal().usbLed.component->index, 0);
}

TEST_F(EditorWithPedal, PeaksInStereoAndMono)
{
    auto& p = makeInstance();
    configure(0, 500);
    auto& e = openEditor(p);

    struct Case
    {
        int channel;
        float left, right;
        float meterLeft, meterRight;
    };
    // Stereo keeps the two peaks apart, while channel 0 shows the left one on both meters: 0.5 and
    // 0.25 come out as 0.5 and 0.5.
    for (const auto& c : {Case{2, 0.5f, 0.25f, 0.5f, 0.25f}, Case{0, 0.5f, 0.25f, 0.5f, 0.5f}})
    {
        SCOPED_TRACE(c.channel);
        // Both cases use mode 2, so without this the second attach() would find its condition
        // already met by the first case's connection and return before the channel had changed.
        p.disconnectUsbClient();
        ASSERT_TRUE(attach(p, 2, c.channel, -1));
        // Gives the editor time to follow the new role: chassis 0 belongs to stereo, 3 to channel
        // 0.
        runMessageLoopUntil([&] { return e.getPedal().getChassis() == (c.channel == 2 ? 0 : 3); }, 2000);
        // A meter tick that fires by itself would take the peaks before the call below does, so
        // the timers stop before the block is fed in.
        e.stopTimer(ThornvaleAudioProcessorEditor::meterTimer);
        e.stopTimer(ThornvaleAudioProcessorEditor::optionsPromptTimer);

        // Taking a peak also clears it. This throws away whatever the pedal's stream has measured
        // so far, so that the block below is the sole source.
        auto& peaks = p.getClient()->getPeaks();
        (void)peaks.takePeak(0);
        (void)peaks.takePeak(1);
        auto& meters = e.getPedal();
        // The meters hold their last level, so the first case's values would otherwise still stand
        // when the second begins.
        meters.leftMeter.component->level = 0.0f;
        meters.rightMeter.component->level = 0.0f;

        juce::AudioBuffer<float> block(2, 16);
        block.clear();
        block.setSample(0, 3, c.left);
        // The negative sample shows that a peak is the magnitude: -0.25 has to arrive as 0.25.
        block.setSample(1, 5, -c.right);
        peaks.update(block, 0, 16);

        e.timerCallback(ThornvaleAudioProcessorEditor::meterTimer);
        EXPECT_EQ(meters.leftMeter.component->level, c.meterLeft);
        EXPECT_EQ(meters.rightMeter.component->level, c.meterRight);
        EXPECT_EQ(peaks.getPeak(0), -1.0f) << "both channels are taken, in mono too";
        EXPECT_EQ(peaks.getPeak(1), -1.0f);

        // No new block: -1 reaches the meters, which hold their level.
        e.timerCallback(ThornvaleAudioProcessorEditor::meterTimer);
        EXPECT_EQ(meters.leftMeter.component->level, c.meterLeft);
        EXPECT_EQ(meters.leftMeter.component->holdTime, 50);
    }
}

TEST_F(EditorWithPedal, TheOptionsPromptFiresOnceForAnUncalibratedAudioPedal)
{
    auto& p = makeInstance();
    configure(0, 0);
    auto& e = openEditor(p);
    // The pedal's audio holds back for longer than the prompt waits, so the measurement that
    // connecting starts cannot finish first.
    pedal->stallAudio(7000);
    // Attaching starts the measurement, so the stall has to be in place before this call.
    ASSERT_TRUE(attach(p, 2, 2, -1));

    // Yields null both when nothing is shown and when some other dialog is, which is why the
    // content is waited for first and its type asserted afterwards.
    auto options = [&] { return dynamic_cast<PedalOptionsComponent*>(e.getAlerts().getContent()); };
    ASSERT_TRUE(runMessageLoopUntil([&] { return e.getAlerts().hasContent(); }, 5000))
        << "status " << device().getDriver().getStatus() << ", clients " << device().getNumClients()
        << ", stream extra latency " << p.getClient()->getStream().getExtraLatency() << ", setting "
        << device().getDriver().getSettings().extraLatency.get();
    auto* shown = options();
    ASSERT_NE(shown, nullptr) << "the prompt is the device options dialog";
    EXPECT_TRUE(shown->isCalibrationRequired());
    EXPECT_FALSE(shown->getDoneButton().isEnabled());
    EXPECT_FALSE(e.isTimerRunning(ThornvaleAudioProcessorEditor::optionsPromptTimer));

    runMessageLoopFor(4500);
    // Compares addresses: a second prompt would have put a new component in place of the first.
    EXPECT_EQ(options(), shown) << "the prompt is not shown again by the same editor";
}

// Regression: a state restore with the window open ended "Not Connected". The restore's change
// broadcast reached the editor before the reconnect had attached; the editor then chose "no
// pedal", which ended the reconnect. Without an editor the same restore attached.
TEST_F(EditorWithPedal, ARestoreWithTheEditorOpenDroppedThePedal)
{
    auto& p = makeInstance();
    configure(0, 500);
    ASSERT_TRUE(attach(p, 2, 1, -1));
    juce::MemoryBlock state;
    // Taken while the pedal is attached, so the saved state names it with mode 2 and channel 1.
    // The disconnect that follows leaves the restore something to reconnect.
    p.getStateInformation(state);
    p.disconnectUsbClient();

    auto& e = openEditor(p);
    ASSERT_EQ(e.getStatusText(), "Not Connected");
    p.setStateInformation(state.getData(), (int)state.getSize());
    // The broadcast is posted, not delivered here. It reaches the editor once the loop below runs,
    // while the reconnect is still under way, and that is the order this test needs.
    p.sendChangeMessage(); // as a restore that moves a parameter broadcasts
    ASSERT_TRUE(runMessageLoopUntil(
        [&] { return p.getClient() != nullptr && p.getDevice() != nullptr && device().getDriver().getStatus() == 2; },
        8000))
        << "the restore's reconnect attached the pedal";
    EXPECT_TRUE(runMessageLoopUntil([&] { return e.getStatusText() == "Audio : Mono R "; }, 2000)) << e.getStatusText();
}

// Regression: a pedal's settings file that could not be written, and an export that went dry or
// has a gap because the pedal stopped answering, were kept but shown nowhere. Each is told once,
// in an alert of the window.
TEST_F(EditorWithPedal, ProblemsTheUserWasNeverToldOf)
{
    // Rate and block size match those given to the RealtimeHost further down, which drives this
    // same instance.
    auto& p = makeInstance(48000.0, 256);
    configure(0, 500);
    auto& e = openEditor(p);
    ASSERT_TRUE(attach(p, 2, 2, -1));
    auto shownBox = [&] { return dynamic_cast<AlertBoxComponent*>(e.getAlerts().getContent()); };
    // triggerClick() posts the click, so the alert is still there when it returns and its
    // disappearance has to be awaited. A failed assertion in here leaves just the lambda, not the
    // test.
    auto pressOk = [&]
    {
        ASSERT_NE(shownBox(), nullptr);
        shownBox()->findButton("OK")->triggerClick();
        ASSERT_TRUE(runMessageLoopUntil([&] { return !e.getAlerts().hasContent(); }, 2000));
    };

    // The settings folder below a plain file: nothing can be written there.
    auto& registry = p.getRegistry();
    const auto folder = registry.getSettingsFolder();
    ASSERT_TRUE(home.getHome().getChildFile("in-the-way").replaceWithText("a file"));
    registry.setSettingsFolder(home.getHome().getChildFile("in-the-way/settings"));
    // Changing a setting makes the registry write the file, which now fails. The error first shows
    // in the registry and reaches the window later, so the two are waited for separately.
    device().getDriver().getSettings().outAdjust.setValue(2, nullptr);
    ASSERT_TRUE(runMessageLoopUntil([&] { return registry.getSettingsWriteError().isNotEmpty(); }, 4000));
    ASSERT_TRUE(runMessageLoopUntil([&] { return shownBox() != nullptr; }, 2500)) << "told in the window";
    EXPECT_EQ(shownBox()->getTitleLabel().getText(), "Settings Not Saved");
    EXPECT_TRUE(
        shownBox()->getMessageLabel().getText().contains(juce::String(stream_tests::pedalName) + "-settings.xml"))
        << shownBox()->getMessageLabel().getText();
    pressOk();
    runMessageLoopFor(2500);
    EXPECT_FALSE(e.getAlerts().hasContent()) << "the same error is told once";
    registry.setSettingsFolder(folder);
    // The error clears once the file can be written again. Waiting for that keeps the settings
    // problem from mixing with the export alert that comes next.
    ASSERT_TRUE(runMessageLoopUntil([&] { return registry.getSettingsWriteError().isEmpty(); }, 4000));

    // An export in which the pedal's stream is set up again: it has a gap.
    stream_tests::RealtimeHost host(p, 48000.0, 256, 2.0, stream_tests::RealtimeHost::Signal::clicks);
    host.start();
    ASSERT_TRUE(stream_tests::waitForStreaming(p));
    ASSERT_TRUE(host.setOffline(true));
    host.restartRecording();
    const auto blocksBefore = host.getBlocks();
    // Lets more than 100 offline blocks pass first, so that the interruption falls inside the
    // export and not at its start.
    ASSERT_TRUE(runMessageLoopUntil([&] { return host.getBlocks() > blocksBefore + 100; }, 5000));
    // A new block size forces the stream to be set up again in the middle of the render, which is
    // what leaves the gap.
    device().getDriver().getSettings().blockSize.setValue(64, nullptr);
    ASSERT_TRUE(runMessageLoopUntil([&] { return host.isRecordingFull(); }, 20000));
    ASSERT_TRUE(host.setOffline(false));
    ASSERT_TRUE(p.hasOfflineRenderFault());
    ASSERT_TRUE(runMessageLoopUntil([&] { return shownBox() != nullptr; }, 2500)) << "told in the window";
    EXPECT_EQ(shownBox()->getTitleLabel().getText(), "Export Incomplete");
    pressOk();
    runMessageLoopFor(1500);
    EXPECT_FALSE(e.getAlerts().hasContent()) << "the same export is told of once";
    host.stop();
    EXPECT_EQ(host.getViolations(), 0u);
}

TEST_F(EditorWithPedal, NoPromptForACalibratedPedal)
{
    auto& p = makeInstance();
    configure(0, 500);
    auto& e = openEditor(p);
    ASSERT_TRUE(attach(p, 2, 2, -1));
    runMessageLoopFor(4500);
    EXPECT_FALSE(e.getAlerts().hasContent());
    // With nothing to prompt for, the timer goes on running; in the uncalibrated case it has
    // stopped once the dialog is up.
    EXPECT_TRUE(e.isTimerRunning(ThornvaleAudioProcessorEditor::optionsPromptTimer));
}

//==============================================================================
namespace
{
// Splits a mouse click into its press and its click, so that a test can let the menu be dismissed
// between the two, as happens on screen.
struct MenuSequence : Editor
{
    void SetUp() override
    {
        Editor::SetUp();
        editor->addToDesktop(0);
        editor->setVisible(true);
    }

    // A JUCE popup menu is a modal component, and this counts those of the whole process, other
    // editors' menus included.
    int openMenus() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

    void press()
    {
        auto& button = editor->getMenuButton();
        // Button::setState() does nothing when the state is unchanged, so going back to normal
        // first makes sure that the next line counts as a new press.
        button.setState(juce::Button::buttonNormal);
        button.setState(juce::Button::buttonDown);
    }
    void click() { editor->buttonClicked(&editor->getMenuButton()); }
};
} // namespace

TEST_F(MenuSequence, PressOpensPressAgainClosesWithoutReopening)
{
    auto& button = editor->getMenuButton();

    press();
    click();
    EXPECT_EQ(editor->getMenuState(), 2);
    EXPECT_EQ(openMenus(), 1);
    EXPECT_TRUE(button.getNormalImage() == editor->getMenuOpenImage()) << "the button shows its open frame";

    // A press while the menu is open: the press dismisses the menu (its callback resets the state)
    // before the click arrives.
    press();
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(runMessageLoopUntil([&] { return openMenus() == 0 && editor->getMenuState() == 0; }, 2000))
        << "the dismissed menu's callback resets the state";
    EXPECT_TRUE(button.getNormalImage() == Images::Hamburger_button.getImage());
    click();
    EXPECT_EQ(editor->getMenuState(), 0) << "the click only closed the menu";
    EXPECT_EQ(openMenus(), 0);

    press();
    click();
    EXPECT_EQ(editor->getMenuState(), 2) << "the next click opens it again";
    EXPECT_EQ(openMenus(), 1);

    // A click that arrives while the menu is still open closes it.
    click();
    // Closing by click ends the menu through a message, so the count drops only after the loop has
    // run.
    runMessageLoopUntil([&] { return openMenus() == 0; }, 2000);
    EXPECT_EQ(editor->getMenuState(), 0);
    EXPECT_EQ(openMenus(), 0);
}

TEST_F(MenuSequence, ClicksAreIgnoredWhileAnAlertIsShown)
{
    // the dialog's online check goes nowhere
    processor->getGlobalSettings()->setValue(UpdateServer::baseAddressKey, "https://127.0.0.1:9");
    auto placeholder = std::make_shared<juce::Component>();
    editor->getAlerts().show(placeholder);
    press();
    click();
    EXPECT_EQ(editor->getMenuState(), 0);
    EXPECT_EQ(openMenus(), 0);
    editor->buttonClicked(&editor->getUpdateButton());
    EXPECT_EQ(editor->getAlerts().getContent(), placeholder.get()) << "no dialog replaced the shown alert";
    editor->getAlerts().close();

    editor->buttonClicked(&editor->getUpdateButton());
    auto* update = dynamic_cast<FirmwareUpdateComponent*>(editor->getAlerts().getContent());
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->getState(), FirmwareUpdateComponent::checking) << "no start-up query: the dialog checks";
}

TEST_F(MenuSequence, ClosingTheEditorWithTheMenuOpen)
{
    press();
    click();
    ASSERT_EQ(openMenus(), 1);
    editor.reset();
    // Gives anything the menu may still have posted time to arrive after its editor is gone.
    runMessageLoopFor(100);
    EXPECT_EQ(openMenus(), 0);
    processor.reset(); // the processor right after its editor
}

// Regression: a role chosen on a pedal that went away while the menu was open showed in the
// status line although nothing was attached.
TEST_F(Editor, AChoiceOnAVanishedPedalShowedARoleNeverAttached)
{
    struct Case
    {
        const char* name;
        int kind, mode, channel;
    };
    const Case cases[]{
        {"Audio Stereo", 1, 2, 2},
        {"Control Mono L", 1, 1, 0},
        {"Pedalboard OUT Mono R", 5, 3, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The ID carries the chosen role and the list carries the name the menu was built with.
        // This fixture has no pedal, so the choice finds nothing to attach.
        editor->settingsMenuCallback(DeviceMenuRules::resultId(c.kind, 0, c.mode, c.channel), {"KVO-0001"});
        EXPECT_EQ(processor->getClient(), nullptr);
        // Read without running the message loop, so even a text that stood there for a moment
        // would be caught.
        EXPECT_EQ(editor->getStatusText(), "Not Connected");
    }
}

// Regression: the Standalone window could be stretched to 800 x 800 under a window manager that
// honours no size hints (the wrapper sizes the editor through its constrainer), and the chassis
// stretched with it.
TEST_F(Editor, TheWindowCouldBeStretched)
{
    EXPECT_FALSE(editor->isResizable());
    ASSERT_NE(editor->getConstrainer(), nullptr);
    // Far too large, far too small, and one pixel off in width or height alone, so each dimension
    // has to be pinned by itself.
    const juce::Rectangle<int> asked[]{{0, 0, 800, 800}, {0, 0, 100, 100}, {0, 0, 481, 540}, {0, 0, 480, 541}};
    for (const auto& bounds : asked)
    {
        editor->setBoundsConstrained(bounds);
        EXPECT_EQ(editor->getWidth(), 480) << bounds.toString();
        EXPECT_EQ(editor->getHeight(), 540) << bounds.toString();
    }
}

// Regression: closing one editor closed every menu of the process, another instance's included.
TEST_F(MenuSequence, ClosingAnEditorClosedOtherEditorsMenus)
{
    auto otherProcessor = std::make_unique<ThornvaleAudioProcessor>();
    std::unique_ptr<ThornvaleAudioProcessorEditor> other(
        static_cast<ThornvaleAudioProcessorEditor*>(otherProcessor->createEditor()));

    // Looked at before the message loop runs again: on a bare virtual display no window has the
    // keyboard focus, and a menu then closes itself within a few timer ticks.
    press();
    click();
    ASSERT_EQ(openMenus(), 1);
    other.reset();
    EXPECT_EQ(openMenus(), 1) << "this editor's menu stays open";
    EXPECT_EQ(editor->getMenuState(), 2);
    otherProcessor.reset();

    editor.reset();
    // No message loop runs between the reset and this check, so the editor has to take its menu
    // down while it is being destroyed.
    EXPECT_EQ(openMenus(), 0) << "its own menu goes with it";
}

TEST_F(Editor, UpdateNoticeByResultCode)
{
    struct Case
    {
        int code;
        bool visible;
        const char* text; // the button keeps its last text when hidden
    };
    // The order of rows matters, since each hidden one expects the text left by the row before:
    // code 1 hides the button but leaves the text set by code 3.
    const Case cases[]{
        {3, true, "Firmware Update\nAvailable..."}, {1, false, "Firmware Update\nAvailable..."},
        {4, true, "Plugin Update\nAvailable..."},   {5, false, "Plugin Update\nAvailable..."},
        {2, true, "Firmware Update\nRequired..."},  {0, false, "Firmware Update\nRequired..."},
    };
    auto& button = editor->getUpdateButton();
    for (const auto& c : cases)
    {
        editor->showUpdateNotice(c.code);
        EXPECT_EQ(button.isVisible(), c.visible) << c.code;
        EXPECT_EQ(button.getButtonText(), c.text) << c.code;
    }

    // Choosing a role hides a firmware notice but keeps the plug-in notice.
    editor->showUpdateNotice(4);
    // No pedal of this name exists here, so the notice reacts to the choice itself and not to a
    // connection.
    editor->selectUsbDevice("KVO-FFFF", 2, 2, -1);
    EXPECT_TRUE(button.isVisible());
    editor->showUpdateNotice(3);
    editor->selectUsbDevice("KVO-FFFF", 2, 2, -1);
    EXPECT_FALSE(button.isVisible());
}
