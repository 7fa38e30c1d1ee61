/*
 * Drives the firmware and plug-in update dialog through its states, first on its own and then
 * inside an editor with a virtual pedal. On its own, a VersionQuery picks the first state, button
 * presses and ending jobs move it on, and a callback collects the Outcome handed to the opener.
 * Presses act at once, whereas the end of a check, download or update arrives through the message
 * loop and has to be awaited. The later tests follow the outcome back into the processor, which
 * remembers the pedal in use and attaches it again after an update.
 */
#include "Devices/FirmwareImage.h"
#include "EditorTestSupport.h"
#include "Online/UpdateServer.h"
#include "Windows/FirmwareUpdateComponent.h"
#include "devices/DeviceTestSupport.h"
#include "streaming/StreamTestSupport.h"

#include <optional>

// GoogleTest finds this through the namespace of its argument's type, so it stands outside the
// unnamed namespace. With it a failed comparison prints the fields instead of raw bytes.
static void PrintTo(const FirmwareUpdateComponent::Outcome& o, std::ostream* os)
{
    *os << "{updateRan " << o.updateRan << ", updateResult " << o.updateResult << ", jobEnded " << o.jobEnded << "}";
}

using namespace editor_tests;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

namespace
{
using Dialog = FirmwareUpdateComponent;
using Outcome = Dialog::Outcome;

// What an opener can learn: nothing ran, a job (check or download) ended, an update ran.
const Outcome nothingRan{};
const Outcome aJobEnded{false, 0, true};
// An update is a job too, so jobEnded is true here whatever the result.
Outcome updateRan(int result)
{
    return {true, result, true};
}

// Read from the carried image itself, so the expected message follows when that image is replaced.
const juce::String carried = versionToString(FirmwareImage::getFirmwareVersion());

struct NoPedal : UsbDevice::Holder
{
    UsbDevice* getDevice() override { return nullptr; }
};

std::vector<std::string> buttonTexts(const Dialog& d)
{
    std::vector<std::string> texts;
    for (auto* b : d.getButtons())
        texts.push_back(b->getButtonText().toStdString());
    return texts;
}

// The version holds one part per byte, highest first: 0x010203 is shown as v1.2.3 and 0x020100 as
// v2.1.0. The info entries stand for what the online document would have supplied.
VersionQuery makeQuery(int result, unsigned int version = 0, std::map<juce::String, juce::String> info = {})
{
    VersionQuery q;
    q.result = result;
    q.version = version;
    for (auto& [key, value] : info)
        q.info.setValue(key, value);
    return q;
}

/** A dialog on its own (no editor), no pedal, a virtual platform with no bootloader, and an online
    check that fails at once. */
struct FirmwareDialog : ::testing::Test
{
    // Members are built from top to bottom and destroyed in reverse, so the temporary home exists
    // before the platform and the dialog and outlasts both.
    testing_support::ScopedTemporaryHome home;
    device_tests::ScopedVirtualPlatform platform;
    NoPedal holder;
    juce::PropertySet settings;
    std::vector<Outcome> results;
    std::unique_ptr<Dialog> dialog;

    FirmwareDialog() { settings.setValue(UpdateServer::baseAddressKey, "https://127.0.0.1:9"); }

    Dialog& open(const VersionQuery& query)
    {
        // When a dialog is already open, the new one is built before the assignment destroys the
        // old one. Outcomes from either land in the same list, so tests that reopen it clear the
        // list where they compare it.
        dialog = std::make_unique<Dialog>(holder, query, settings, [this](const Outcome& r) { results.push_back(r); });
        dialog->setSize(403, 219);
        // Setting the times after construction is early enough, because an update starts only when
        // a button is pressed. 300 ms keeps the timeout cases short.
        dialog->bootloaderWaitMs = 300;
        dialog->messagePacingMs = 1;
        return *dialog;
    }

    /** Presses a button the way a click does (synchronously). */
    void press(const juce::String& text)
    {
        // A missing button ends this function but not the calling test, which then fails in its
        // own checks.
        auto* button = dialog->findButton(text);
        ASSERT_NE(button, nullptr) << text;
        dialog->buttonClicked(button);
    }

    // Call this right after the action, before the message loop has run again: the state found on
    // entry is the one that has to change. Any other state ends the wait, so the caller checks
    // which one it got.
    bool waitForStateChange()
    {
        const auto from = dialog->getState();
        return runMessageLoopUntil([&] { return dialog->getState() != from; }, 30000);
    }

    // The dialog was given the holder, the settings and a callback into this fixture, so it goes
    // while they still exist.
    void TearDown() override { dialog.reset(); }
};

// An event together with what the dialog has to look like directly after it. The event is what
// drives the test; the other fields are compared.
struct Step
{
    const char* event; // "open", "job ends" or a button's text
    Dialog::State state;
    const char* title;
    std::vector<std::string> buttons;
    // Compared as a beginning only, so an empty string accepts whatever is shown. The updating
    // steps use that, as their message comes later from the running job.
    juce::String messageStart;
    bool toggle;
};

struct MachineCase
{
    const char* name;
    VersionQuery query;
    std::vector<Step> steps;
    std::optional<Outcome> result; // what the opener gets from the last step (none: the dialog stays open)
};
} // namespace

// The state machine as a user drives it: state x event -> next state, title, message, buttons,
// and what the opener gets in the end.
TEST_F(FirmwareDialog, StateMachine)
{
    const juce::String noInfo = "Unable to download version information.\nPlease go to ";
    const juce::String timeout = "Operation timeout";
    // An upToDate or noInformation query makes the dialog run its own check, while the others open
    // on an offer. In the timeout case both attempts end in timedOut and nothing is reported until
    // "Cancel", so the opener gets a single outcome with resultNoBootloader. A last press leaves
    // the state as it was: the dialog reports and then waits for its owner to remove it.
    const std::vector<MachineCase> cases{
        {"Update Plugin... with no network",
         makeQuery(VersionQuery::upToDate),
         {{"open",
           Dialog::checking,
           "Checking for updates",
           {"Cancel"},
           "Checking online for new plugin & firmware updates...",
           false},
          {"job ends", Dialog::noInformation, "Checking for updates", {"Visit website", "Close"}, noInfo, true},
          {"Close", Dialog::noInformation, "Checking for updates", {"Visit website", "Close"}, noInfo, true}},
         aJobEnded},
        {"no information from the start-up check: checks again",
         makeQuery(VersionQuery::noInformation),
         {{"open", Dialog::checking, "Checking for updates", {"Cancel"}, "Checking online", false},
          {"Cancel", Dialog::checking, "Checking for updates", {"Cancel"}, "Checking online", false}},
         nothingRan},
        {"carried image, no bootloader: timeout, retry, cancel",
         makeQuery(VersionQuery::firmwareFromCarriedImage, 0x010000),
         {{"open",
           Dialog::offerImage,
           "Firmware Update",
           {"OK", "Cancel"},
           "Update pedal firmware to v" + carried + "?",
           true},
          {"OK", Dialog::updating, "Firmware Update", {}, "", false},
          {"job ends", Dialog::timedOut, "Firmware Update", {"Retry", "Cancel"}, timeout, false},
          {"Retry", Dialog::updating, "Firmware Update", {}, "", false},
          {"job ends", Dialog::timedOut, "Firmware Update", {"Retry", "Cancel"}, timeout, false},
          {"Cancel", Dialog::timedOut, "Firmware Update", {"Retry", "Cancel"}, timeout, false}},
         updateRan(FirmwareUpdateController::resultNoBootloader)},
        {"carried image declined",
         makeQuery(VersionQuery::firmwareFromCarriedImage),
         {{"open", Dialog::offerImage, "Firmware Update", {"OK", "Cancel"}, "Update pedal firmware to v", true},
          {"Cancel", Dialog::offerImage, "Firmware Update", {"OK", "Cancel"}, "Update pedal", true}},
         nothingRan},
        {"download whose address is not https: refused",
         makeQuery(VersionQuery::firmwareToDownload, 0x010203, {{"firmwareURL", "http://example.com/fw.zip"}}),
         {{"open",
           Dialog::offerDownload,
           "Firmware Update",
           {"OK", "Cancel"},
           "Download & update pedal firmware to v1.2.3?",
           true},
          {"OK", Dialog::downloading, "Firmware Update", {"Cancel"}, "Download & update", false},
          {"job ends", Dialog::finished, "Firmware Update", {"Close"}, "Download failed", false},
          {"Close", Dialog::finished, "Firmware Update", {"Close"}, "Download failed", false}},
         aJobEnded},
        {"newer plug-in",
         makeQuery(VersionQuery::pluginUpdate, 0x020100),
         {{"open",
           Dialog::offerPlugin,
           "Plugin Update",
           {"Visit website", "Close"},
           juce::String("Plugin update v2.1.0 is available.\nPlease go to ") + Dialog::websiteText +
               " to download\nand install this update.",
           true}},
         std::nullopt},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture and not to the dialog, so it would still hold the
        // previous case's outcome.
        results.clear();
        for (const auto& step : c.steps)
        {
            SCOPED_TRACE(step.event);
            const juce::String event(step.event);
            if (event == "open")
                open(c.query);
            else if (event == "job ends")
                ASSERT_TRUE(waitForStateChange()) << "stuck in state " << dialog->getState();
            else
                press(event);

            EXPECT_EQ(dialog->getState(), step.state);
            EXPECT_EQ(dialog->getTitleLabel().getText(), step.title);
            EXPECT_EQ(buttonTexts(*dialog), step.buttons);
            EXPECT_TRUE(dialog->getMessageLabel().getText().startsWith(step.messageStart))
                << dialog->getMessageLabel().getText();
            EXPECT_EQ(dialog->getAutoCheckToggle() != nullptr, step.toggle);
        }
        if (c.result.has_value())
        {
            // Compares the whole list, so an outcome delivered twice fails as well as a wrong one.
            EXPECT_EQ(results, std::vector<Outcome>{*c.result});
        }
        else
        {
            EXPECT_TRUE(results.empty());
        }
        dialog.reset();
    }
}

// Regression: "Cancel" pressed just as a download finished could start the update: the dialog is
// closed later (posted) and the download's end arrived in between.
TEST_F(FirmwareDialog, CancelAsADownloadFinishedStartedTheUpdate)
{
    // The address has to be https to get past the dialog's own check; a plain http one ends in
    // "Download failed", as the state machine test shows. Its host is not expected to answer,
    // which keeps the download pending while "Cancel" is pressed.
    open(makeQuery(VersionQuery::firmwareToDownload, 0x010203, {{"firmwareURL", "https://10.255.255.1/fw.zip"}}));
    press("OK");
    ASSERT_EQ(dialog->getState(), Dialog::downloading);
    ASSERT_NE(dialog->getDownloadJob(), nullptr);
    press("Cancel");
    // The outcome arrives within the press itself, while the dialog object lives on. That leaves
    // the span in which the download's end can still come in.
    ASSERT_EQ(results, std::vector<Outcome>{nothingRan});

    // The download's end as its thread reports it, a good one, after the result was delivered.
    const_cast<FirmwareDownloadController*>(dialog->getDownloadJob())->result.store(0);
    // Called by hand in place of the thread's own report, so the end falls exactly after the
    // cancel instead of depending on timing.
    dialog->threadComplete(true);
    EXPECT_EQ(dialog->getUpdateJob(), nullptr) << "no update starts once the dialog has answered";
    EXPECT_EQ(dialog->getState(), Dialog::downloading);
    EXPECT_TRUE(dialog->hasDeliveredOutcome());

    press("Cancel");
    EXPECT_EQ(results.size(), 1u) << "the outcome is delivered once";
}

// Regression: "Unable to download version information..." wrapped to four lines, one word alone
// on one of them. Every message keeps to the lines it is written in, within its rows.
TEST_F(FirmwareDialog, AMessageWrappedBeyondItsRows)
{
    struct Case
    {
        const char* name;
        std::function<void()> reach;
    };
    const std::vector<Case> cases{
        {"no information",
         [&]
         {
             open(makeQuery(VersionQuery::upToDate));
             waitForStateChange();
         }},
        {"checking", [&] { open(makeQuery(VersionQuery::upToDate)); }},
        {"plug-in news", [&] { open(makeQuery(VersionQuery::pluginUpdate, 0x020100)); }},
        {"carried image", [&] { open(makeQuery(VersionQuery::firmwareFromCarriedImage)); }},
        {"download", [&] { open(makeQuery(VersionQuery::firmwareToDownload, 0x0A0B0C)); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.reach();
        auto& label = dialog->getMessageLabel();
        // Counts the line breaks written into the text. The layout below wraps the same text at
        // the label's real width, so a higher count there means that a line did not fit.
        const auto lines = juce::StringArray::fromLines(label.getText()).size();
        juce::TextLayout layout;
        layout.createLayout(label.getAttributedString(), (float)label.getWidth());
        EXPECT_EQ(layout.getNumLines(), lines) << label.getText();
        // The text height is fractional and the label's a whole number of pixels, hence the half
        // pixel of tolerance.
        EXPECT_LE(layout.getHeight(), (float)label.getHeight() + 0.5f) << label.getText();
        dialog.reset();
    }
}

TEST_F(FirmwareDialog, TheUpdatingStateShowsOnlyAProgressBar)
{
    open(makeQuery(VersionQuery::firmwareFromCarriedImage));
    // Has to be set before "OK" starts the job. With the fixture's 300 ms the update could time
    // out and leave this state during the checks.
    dialog->bootloaderWaitMs = 60000;
    press("OK");
    ASSERT_EQ(dialog->getState(), Dialog::updating);
    EXPECT_TRUE(dialog->getButtons().isEmpty());
    ASSERT_EQ(dialog->getComponents().size(), 1);
    EXPECT_NE(dynamic_cast<juce::ProgressBar*>(dialog->getComponents()[0]), nullptr);
    // A JUCE progress bar given a value outside 0 to 1 shows activity without a measure, which
    // suits a wait of unknown length.
    EXPECT_EQ(dialog->getProgressValue(), -1.0);
    // The message is empty right after "OK" and is filled by the job through the message loop.
    ASSERT_TRUE(runMessageLoopUntil([&] { return dialog->getMessageLabel().getText().isNotEmpty(); }, 5000));
    EXPECT_TRUE(dialog->getMessageLabel().getText().startsWith("Waiting for device..."));
}

TEST_F(FirmwareDialog, DroppedFilesOnlyOneSyxInTheImageOffer)
{
    // Gives absolute paths on each platform. The files are never created, because a drop is judged
    // by its path, the number of files and the dialog's state; the content is read once the update
    // runs.
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName();
    struct Case
    {
        const char* name;
        juce::StringArray files;
        int queryResult;
        bool accepted;
    };
    // Accepted is a single absolute path ending in lower-case ".syx" while the carried image is on
    // offer. Each further row breaks one of these conditions, for instance "pedal.syx.zip", where
    // the extension is .zip.
    const std::vector<Case> cases{
        {"one .syx file", {folder + "/pedal.syx"}, VersionQuery::firmwareFromCarriedImage, true},
        {"upper-case extension", {folder + "/pedal.SYX"}, VersionQuery::firmwareFromCarriedImage, false},
        {"mixed-case extension", {folder + "/pedal.Syx"}, VersionQuery::firmwareFromCarriedImage, false},
        {"another extension", {folder + "/pedal.mid"}, VersionQuery::firmwareFromCarriedImage, false},
        {".syx inside the name only", {folder + "/pedal.syx.zip"}, VersionQuery::firmwareFromCarriedImage, false},
        {"no extension", {folder + "/syx"}, VersionQuery::firmwareFromCarriedImage, false},
        {"a folder named like a file", {folder + "/dir.syx/pedal"}, VersionQuery::firmwareFromCarriedImage, false},
        {"two .syx files", {folder + "/a.syx", folder + "/b.syx"}, VersionQuery::firmwareFromCarriedImage, false},
        {"no file", {}, VersionQuery::firmwareFromCarriedImage, false},
        {"a relative path", {"pedal.syx"}, VersionQuery::firmwareFromCarriedImage, false},
        {"one .syx file in the download offer", {folder + "/pedal.syx"}, VersionQuery::firmwareToDownload, false},
        {"one .syx file in the plug-in news", {folder + "/pedal.syx"}, VersionQuery::pluginUpdate, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        open(makeQuery(c.queryResult, 0x010203));
        const auto message = dialog->getMessageLabel().getText();
        EXPECT_EQ(dialog->isInterestedInFileDrag(c.files), c.accepted);

        dialog->fileDragEnter(c.files, 10, 10);
        EXPECT_EQ(dialog->getBackgroundColour(), juce::Colours::grey);
        // Called even for lists that isInterestedInFileDrag() turned down, so filesDropped() has
        // to apply the same rules itself.
        dialog->filesDropped(c.files, 10, 10);
        EXPECT_FALSE(dialog->isDragHovering());
        EXPECT_NE(dialog->getBackgroundColour(), juce::Colours::grey);
        if (c.accepted)
        {
            EXPECT_EQ(dialog->getUpdateFile(), c.files[0]);
            EXPECT_EQ(dialog->getMessageLabel().getText(), "Update pedal firmware from " + c.files[0] + "?");
            EXPECT_EQ(dialog->getState(), Dialog::offerImage);
        }
        else
        {
            EXPECT_TRUE(dialog->getUpdateFile().isEmpty());
            EXPECT_EQ(dialog->getMessageLabel().getText(), message) << "a refused drop changes nothing";
        }
    }
}

TEST_F(FirmwareDialog, ABrokenDroppedFileIsFoundWhenTheUpdateRuns)
{
    // The object deletes its file when it goes out of scope, so it has to live until the job has
    // tried to read it.
    juce::TemporaryFile broken(".syx");
    ASSERT_TRUE(broken.getFile().replaceWithText("not a firmware stream"));
    open(makeQuery(VersionQuery::firmwareFromCarriedImage));
    dialog->filesDropped({broken.getFile().getFullPathName()}, 0, 0);
    press("OK");
    ASSERT_TRUE(waitForStateChange());
    EXPECT_EQ(dialog->getState(), Dialog::updateEnded);
    EXPECT_EQ(dialog->getMessageLabel().getText(), "Failed to load update file");
    // In the ended state "OK" closes the dialog, and the failure is reported to the opener only
    // then.
    press("OK");
    EXPECT_EQ(results, std::vector<Outcome>{updateRan(FirmwareUpdateController::resultFailed)});
}

// "Visit website" hands the browser only https addresses: a document cannot make it open anything
// else; the built-in page stands in.
TEST_F(FirmwareDialog, VisitWebsiteOpensOnlyHttpsAddresses)
{
    const juce::String builtIn = UpdateServer::defaultInfoPage;
    struct Case
    {
        const char* name;
        const char* pluginInfoURL; // null: absent
        juce::String opened;
    };
    const std::vector<Case> cases{
        {"https page", "https://example.com/vellicor/news", "https://example.com/vellicor/news"},
        {"upper-case scheme", "HTTPS://example.com/x", "HTTPS://example.com/x"},
        {"plain http", "http://example.com/vellicor", builtIn},
        {"a file", "file:///etc/passwd", builtIn},
        {"script", "javascript:alert(1)", builtIn},
        {"a program", "/usr/bin/xterm", builtIn},
        {"https without a host", "https://", builtIn},
        {"empty", "", builtIn},
        {"absent", nullptr, builtIn},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::map<juce::String, juce::String> info;
        // A null pointer leaves the key out entirely, which keeps "absent" apart from the "empty"
        // row, where the key exists without a value.
        if (c.pluginInfoURL != nullptr)
            info["pluginInfoURL"] = c.pluginInfoURL;
        results.clear();
        open(makeQuery(VersionQuery::pluginUpdate, 0x020000, info));
        juce::StringArray opened;
        // Replaces the function that opens a browser, so nothing leaves the test and the address
        // can be compared.
        dialog->openLink = [&](const juce::URL& url) { opened.add(url.toString(false)); };
        press("Visit website");
        EXPECT_EQ(opened, juce::StringArray{c.opened});
        EXPECT_EQ(results, std::vector<Outcome>{nothingRan});
    }

    // The no-information state opens the built-in page.
    open(makeQuery(VersionQuery::upToDate));
    ASSERT_TRUE(waitForStateChange());
    juce::StringArray opened;
    dialog->openLink = [&](const juce::URL& url) { opened.add(url.toString(false)); };
    press("Visit website");
    EXPECT_EQ(opened, juce::StringArray{builtIn});
}

TEST_F(FirmwareDialog, TheAutomaticCheckSwitchIsStoredAtOnce)
{
    for (const auto query :
         {VersionQuery::firmwareFromCarriedImage, VersionQuery::firmwareToDownload, VersionQuery::pluginUpdate})
    {
        SCOPED_TRACE(query);
        // Each query starts with no stored value, since the previous pass ends by storing false
        // and the "absent" check would otherwise read that.
        settings.removeValue("checkForUpdates");
        open(makeQuery(query, 0x010000));
        ASSERT_NE(dialog->getAutoCheckToggle(), nullptr);
        EXPECT_FALSE(dialog->getAutoCheckToggle()->getToggleState()) << "absent reads as off";

        // With sendNotificationSync the handler runs inside this call, so the setting can be read
        // on the next line without a message loop.
        dialog->getAutoCheckToggle()->setToggleState(true, juce::sendNotificationSync);
        EXPECT_TRUE(settings.getBoolValue("checkForUpdates"));
        EXPECT_TRUE(results.empty()) << "the switch closes nothing";

        open(makeQuery(query, 0x010000));
        EXPECT_TRUE(dialog->getAutoCheckToggle()->getToggleState()) << "reopened: the stored state";
        dialog->getAutoCheckToggle()->setToggleState(false, juce::sendNotificationSync);
        // The default of true makes the difference: a missing entry would read as true, so false
        // proves that the value was written.
        EXPECT_FALSE(settings.getBoolValue("checkForUpdates", true));
    }
}

// Closing or replacing the dialog in every state stops what it runs and tells the opener nothing more.
TEST_F(FirmwareDialog, ClosedInEveryState)
{
    struct Case
    {
        Dialog::State state;
        std::function<void()> reach;
    };
    // Defined ahead of the table because the lambdas capture it by reference and run later, in the
    // loop.
    const auto download =
        makeQuery(VersionQuery::firmwareToDownload, 0x010203, {{"firmwareURL", "https://10.255.255.1/firmware.zip"}});
    const std::vector<Case> cases{
        {Dialog::checking, [&] { open(makeQuery(VersionQuery::upToDate)); }},
        {Dialog::noInformation,
         [&]
         {
             open(makeQuery(VersionQuery::upToDate));
             waitForStateChange();
         }},
        {Dialog::downloading,
         [&]
         {
             open(download);
             press("OK");
         }},
        {Dialog::finished,
         [&]
         {
             open(makeQuery(VersionQuery::firmwareToDownload, 0x010203));
             // This query carries no firmwareURL, so the download fails without a network and the
             // dialog ends in the finished state.
             press("OK");
             waitForStateChange();
         }},
        {Dialog::updating,
         [&]
         {
             open(makeQuery(VersionQuery::firmwareFromCarriedImage));
             dialog->bootloaderWaitMs = 60000;
             press("OK");
         }},
        {Dialog::timedOut,
         [&]
         {
             open(makeQuery(VersionQuery::firmwareFromCarriedImage));
             press("OK");
             waitForStateChange();
         }},
        {Dialog::offerImage, [&] { open(makeQuery(VersionQuery::firmwareFromCarriedImage)); }},
        {Dialog::offerDownload, [&] { open(download); }},
        {Dialog::offerPlugin, [&] { open(makeQuery(VersionQuery::pluginUpdate, 0x020000)); }},
        {Dialog::updateEnded,
         [&]
         {
             // The file disappears when this lambda returns. That is late enough, because the wait
             // at the end lasts until the job has tried to load it.
             juce::TemporaryFile broken(".syx");
             broken.getFile().replaceWithText("x");
             open(makeQuery(VersionQuery::firmwareFromCarriedImage));
             dialog->filesDropped({broken.getFile().getFullPathName()}, 0, 0);
             press("OK");
             waitForStateChange();
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.state);
        results.clear();
        c.reach();
        // Confirms that the dialog really got there; the waits inside the lambdas leave their
        // result unchecked.
        ASSERT_EQ(dialog->getState(), c.state);
        dialog.reset();
        // Time for a message posted by a job before it stopped to arrive, now that its dialog is
        // gone.
        runMessageLoopFor(300);
        EXPECT_TRUE(results.empty());
    }
    EXPECT_EQ(juce::SharedResourcePointer<UsbBaseDeviceManager<UsbBootDevice>>()->getNumDevices(), 0);
}

//==============================================================================
namespace
{
struct UpdateWithPedal : stream_tests::PedalFixture
{
    void TearDown() override
    {
        editor.reset();
        stream_tests::PedalFixture::TearDown();
    }

    // Null without an editor, without an alert, or when the alert is something else. Ask again
    // after each wait instead of keeping the pointer, as the content can be replaced or closed
    // while the loop runs.
    Dialog* shown() { return editor != nullptr ? dynamic_cast<Dialog*>(editor->getAlerts().getContent()) : nullptr; }

    std::unique_ptr<ThornvaleAudioProcessorEditor> editor;
};
} // namespace

// The whole way from the menu: the carried image reaches the pedal, "OK" closes the dialog with
// result 0, and the reconnect timer attaches the pedal again in the role it had.
TEST_F(UpdateWithPedal, UpdateFirmwareFromTheMenuReconnectsThePedal)
{
    auto& p = makeInstance();
    configure(0, 500);
    editor.reset(static_cast<ThornvaleAudioProcessorEditor*>(p.createEditor()));
    p.setUsbDevice(stream_tests::pedalName, 2, 1, -1);
    ASSERT_TRUE(
        runMessageLoopUntil([&] { return p.getClient() != nullptr && device().getDriver().getStatus() == 2; }, 8000));
    // Without a difference at the start, the equal versions at the end would not show that an
    // update took place.
    ASSERT_NE(pedal->getState().firmwareVersion, FirmwareImage::getFirmwareVersion());

    editor->settingsMenuCallback(ThornvaleAudioProcessorEditor::idUpdateFirmware, {stream_tests::pedalName});
    ASSERT_NE(shown(), nullptr);
    EXPECT_EQ(shown()->getState(), Dialog::offerImage);
    EXPECT_EQ(p.getUpdateLinkName(), stream_tests::pedalName) << "the pedal in use is remembered";
    EXPECT_EQ(p.getUpdateLinkMode(), 2);
    EXPECT_EQ(p.getUpdateLinkChannelSetting(), 1);
    EXPECT_EQ(p.getUpdateLinkPedalModeConfig(), -1);
    EXPECT_EQ(p.getSavedDeviceName(), "") << "apart from a restored project's link";

    shown()->messagePacingMs = 1;
    shown()->findButton("OK")->triggerClick();
    // The click is posted, so the dialog is still in its offer when the call returns. Waiting for
    // updating first matters: the next wait, for any state other than updating, would otherwise
    // succeed at once.
    ASSERT_TRUE(
        runMessageLoopUntil([&] { return shown() != nullptr && shown()->getState() == Dialog::updating; }, 2000));
    ASSERT_TRUE(
        runMessageLoopUntil([&] { return shown() != nullptr && shown()->getState() != Dialog::updating; }, 60000));
    EXPECT_EQ(shown()->getState(), Dialog::updateEnded);
    EXPECT_EQ(shown()->getMessageLabel().getText(), "Update complete");
    EXPECT_EQ(buttonTexts(*shown()), std::vector<std::string>{"OK"});

    // The reconnect is tried once, 200 ms after "OK": a user reads the message while the pedal
    // restarts and the registry finds it again.
    ASSERT_TRUE(runMessageLoopUntil([&] { return findPedal() != nullptr; }, 20000));
    shown()->findButton("OK")->triggerClick();
    ASSERT_TRUE(runMessageLoopUntil([&] { return !editor->getAlerts().hasContent(); }, 2000));
    ASSERT_TRUE(runMessageLoopUntil(
        [&]
        { return p.getDevice() != nullptr && p.getClient() != nullptr && p.getDevice()->getDriver().getStatus() == 2; },
        20000))
        << "the reconnect timer attached the pedal again";
    EXPECT_EQ(p.getChannelSetting(), 1);
    EXPECT_EQ(pedal->getState().firmwareVersion, FirmwareImage::getFirmwareVersion());
    // A count of one rules out a second transfer started by the reconnect.
    EXPECT_EQ(pedal->getState().firmwareUpdatesCompleted, 1);
}

// Regression: closing the update dialog re-attached a pedal the user had disconnected. "Close",
// "Cancel" and "Visit website" gave the result an update gives when complete, and the reconnect
// used the last link remembered (a restored project's, or an earlier dialog's).
TEST_F(UpdateWithPedal, ClosingTheDialogReattachedAPedalTheUserDisconnected)
{
    // A project restored with the pedal, then "Disconnect".
    auto& source = makeInstance();
    configure(0, 500);
    source.setUsbDevice(stream_tests::pedalName, 2, 2, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return source.getClient() != nullptr; }, 8000));
    juce::MemoryBlock state;
    // The first instance merely records a state that names the pedal; the second restores it,
    // which gives it a link to a pedal without any dialog.
    source.getStateInformation(state);
    source.disconnectUsbClient();

    auto& p = makeInstance();
    p.getGlobalSettings()->setValue(UpdateServer::baseAddressKey, "https://127.0.0.1:9");
    p.setStateInformation(state.getData(), (int)state.getSize());
    ASSERT_TRUE(runMessageLoopUntil([&] { return p.getClient() != nullptr; }, 8000));
    editor.reset(static_cast<ThornvaleAudioProcessorEditor*>(p.createEditor()));

    auto disconnect = [&]
    {
        editor->settingsMenuCallback(ThornvaleAudioProcessorEditor::idDisconnect, {stream_tests::pedalName});
        ASSERT_EQ(p.getClient(), nullptr);
    };
    // "Close" and "Visit website" appear once the online check has failed, so for them that state
    // is awaited. "Cancel" is there from the start, both during the check and in the firmware
    // offer.
    auto closeWith = [&](const juce::String& button)
    {
        ASSERT_NE(shown(), nullptr);
        shown()->openLink = [](const juce::URL&) {};
        if (button != "Cancel")
        {
            ASSERT_TRUE(runMessageLoopUntil([&] { return shown()->getState() == Dialog::noInformation; }, 10000));
        }
        ASSERT_NE(shown()->findButton(button), nullptr) << button;
        shown()->buttonClicked(shown()->findButton(button)); // at once: the check ends soon
        ASSERT_TRUE(runMessageLoopUntil([&] { return !editor->getAlerts().hasContent(); }, 2000));
        // Longer than the 200 ms after which a reconnect would be tried, so one that was wrongly
        // started would show up in the checks that follow.
        runMessageLoopFor(700);
    };

    disconnect();
    for (const auto* button : {"Cancel", "Close", "Visit website"})
    {
        SCOPED_TRACE(button);
        editor->buttonClicked(&editor->getUpdateButton());
        closeWith(button);
        EXPECT_EQ(p.getClient(), nullptr) << "the pedal the user let go stays free";
    }

    // An earlier dialog, declined while attached, leaves nothing behind either.
    p.setUsbDevice(stream_tests::pedalName, 2, 1, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return p.getClient() != nullptr; }, 8000));
    editor->settingsMenuCallback(ThornvaleAudioProcessorEditor::idUpdateFirmware, {stream_tests::pedalName});
    // With the pedal attached the menu opened the carried-image offer, so this declines an update
    // and not an online check.
    closeWith("Cancel");
    EXPECT_NE(p.getClient(), nullptr);
    EXPECT_EQ(p.getUpdateLinkName(), "") << "a dialog without an update forgets the link";
    disconnect();
    editor->buttonClicked(&editor->getUpdateButton());
    closeWith("Close");
    // Repeats the first check after a dialog that had a live pedal to remember; a leftover link
    // would attach it again here.
    EXPECT_EQ(p.getClient(), nullptr);
}

TEST_F(UpdateWithPedal, ThePedalUnpluggedOrTheEditorClosedDuringTheDialog)
{
    auto& p = makeInstance();
    configure(0, 500);
    editor.reset(static_cast<ThornvaleAudioProcessorEditor*>(p.createEditor()));
    p.setUsbDevice(stream_tests::pedalName, 2, 2, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return p.getClient() != nullptr; }, 8000));

    editor->settingsMenuCallback(ThornvaleAudioProcessorEditor::idUpdateFirmware, {stream_tests::pedalName});
    ASSERT_NE(shown(), nullptr);
    // Unplugged after the dialog has opened, so the offer is already on screen when its pedal
    // goes.
    pedal->unplug();
    ASSERT_TRUE(runMessageLoopUntil([&] { return p.getDevice() == nullptr; }, 8000));

    // No pedal and no bootloader any more: the update waits in vain and offers to retry.
    shown()->bootloaderWaitMs = 300;
    shown()->findButton("OK")->triggerClick();
    ASSERT_TRUE(
        runMessageLoopUntil([&] { return shown() != nullptr && shown()->getState() == Dialog::timedOut; }, 10000));

    // Retry, then the editor goes while the job waits for a bootloader.
    shown()->bootloaderWaitMs = 60000;
    // The 60 s wait set above keeps this second job running, so the editor is destroyed in the
    // middle of it.
    shown()->findButton("Retry")->triggerClick();
    ASSERT_TRUE(
        runMessageLoopUntil([&] { return shown() != nullptr && shown()->getState() == Dialog::updating; }, 2000));
    // Watches the dialog without keeping it alive: the temporary shared_ptr is gone after this
    // statement. If the pointer has expired after the reset, neither the editor nor the running
    // job still holds the dialog.
    std::weak_ptr<juce::Component> dialog = std::shared_ptr<juce::Component>(editor->getAlerts().getAlertBox().content);
    editor.reset();
    EXPECT_TRUE(dialog.expired());
    runMessageLoopFor(300);
    // The processor outlives its editor here, so a reconnect requested by the closing dialog would
    // show as a running timer.
    EXPECT_FALSE(p.isTimerRunning(ThornvaleAudioProcessor::reconnectTimer)) << "a closed editor reconnects nothing";
    EXPECT_FALSE(p.isTimerRunning(ThornvaleAudioProcessor::updateReconnectTimer));
}
