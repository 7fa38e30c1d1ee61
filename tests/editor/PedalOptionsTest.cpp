/*
 * Exercises the device options dialog twice over: alone on a bare settings tree, then inside an
 * editor whose processor holds a simulated pedal. The standalone tests drive the controls and
 * check the tree, the codes sent to the owner callback and the read-out texts. The pedal tests
 * attach an instance, open the dialog through the editor, then stall, unplug or disconnect the
 * pedal and watch the dialog react. Much of the dialog's work arrives by timer or posted message,
 * so most checks come after the message loop has run, either for a fixed time or until a condition
 * holds.
 */
#include "EditorTestSupport.h"
#include "Windows/PedalOptionsComponent.h"
#include "streaming/StreamTestSupport.h"

using namespace editor_tests;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

namespace
{
using Options = PedalOptionsComponent;

// Gives the text shown in the named combo box. A name the dialog does not know yields "(missing)",
// so the comparison fails with readable text rather than a null dereference.
juce::String entry(Options& dialog, const char* name)
{
    auto* box = dialog.getComboBox(name);
    return box != nullptr ? box->getText() : "(missing)";
}

/** The dialog alone, with an owner that records its codes and fills fixed read-outs. */
struct OptionsDialog
{
    // The callback captures `this`, so the struct has to stay where it was built. Read-outs can be
    // requested while the dialog is still being constructed, which is why `fill` is set in the
    // initialiser list, before the dialog exists.
    explicit OptionsDialog(bool calibrationRequired, std::function<void(juce::ValueTree&)> readOuts = nullptr)
        : fill(std::move(readOuts))
    {
        dialog = std::make_unique<Options>(tree, calibrationRequired,
                                           [this](int code, juce::ValueTree& t)
                                           {
                                               // Read-out requests recur for as long as the dialog
                                               // is open. Keeping them out of `codes` lets a test
                                               // compare the list exactly, for example {1} after a
                                               // calibration request.
                                               if (code == Options::codeReadOuts)
                                               {
                                                   if (fill)
                                                       fill(t);
                                               }
                                               else
                                               {
                                                   codes.push_back(code);
                                               }
                                           });
        dialog->setSize(413, 462);
    }

    // A juce::ValueTree is a handle to shared data, so what a test writes here is what the dialog
    // sees, and the reverse.
    juce::ValueTree tree{DeviceSettings::deviceType};
    std::function<void(juce::ValueTree&)> fill;
    std::vector<int> codes;
    // Declared last so that it is destroyed first: the dialog may still write to the tree or call
    // back while it closes, and both must be alive then.
    std::unique_ptr<Options> dialog;
};
} // namespace

// Covers how stored values become shown entries: a listed value selects its entry, an absent one
// falls back to the setting's default, and one outside the table selects the first entry.
TEST(PedalOptions, ComboBoxesOpenOnTheStoredEntryOrTheFirst)
{
    struct Case
    {
        const char* name;
        // Only these properties are written. Anything left out stays absent from the tree, so the
        // expected text for it is the one a default gives.
        std::vector<std::pair<const char*, int>> stored;
        const char *blockSize, *outAdjust, *inAdjust, *extraLatency, *speedControl;
    };
    // In the last case block size 100 and output size 7 match no entry, so both boxes show their
    // first one, while the latency is limited instead: 20000 becomes 9999. The fresh tree shows
    // "Medium" for the output size, which is its default and not the first entry.
    const std::vector<Case> cases{
        {"fresh tree (block size default 8 is not in the table)",
         {},
         "Same As Host",
         "Medium",
         "Small",
         "0",
         "Enabled"},
        {"every option set",
         {{"blockSize", 256}, {"outAdjust", 2}, {"inAdjust", 1}, {"extraLatency", 1234}, {"ascEnabled", 0}},
         "256 samples",
         "Large",
         "Medium",
         "1234",
         "Disabled"},
        {"largest block, smallest buffers",
         {{"blockSize", 2048}, {"outAdjust", 0}, {"inAdjust", 0}},
         "2048 samples",
         "Small",
         "Small",
         "0",
         "Enabled"},
        {"the lowest latency",
         {{"blockSize", 64}, {"outAdjust", 3}, {"inAdjust", 3}},
         "64 samples",
         "Minimal",
         "Minimal",
         "0",
         "Enabled"},
        {"values outside the tables",
         {{"blockSize", 100}, {"outAdjust", 7}, {"extraLatency", 20000}},
         "Same As Host",
         "Small",
         "Small",
         "9999",
         "Enabled"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OptionsDialog d(false);
        for (auto [key, value] : c.stored)
            d.tree.setProperty(key, value, nullptr);
        // The combo boxes take their entries from the tree only when the dialog is built, so the
        // one made by OptionsDialog, before the properties were stored, has to be replaced.
        d.dialog = std::make_unique<Options>(d.tree, false, nullptr);
        EXPECT_EQ(entry(*d.dialog, "blockSize"), c.blockSize);
        EXPECT_EQ(entry(*d.dialog, "outAdjust"), c.outAdjust);
        EXPECT_EQ(entry(*d.dialog, "inAdjust"), c.inAdjust);
        EXPECT_EQ(d.dialog->getExtraLatencyEditor().getText(), c.extraLatency);
        EXPECT_EQ(entry(*d.dialog, "ascEnabled"), c.speedControl);
    }

    // With a null callback there is nobody to fill the read-outs. The dialog must cope with that
    // and keep its placeholders.
    Options fresh(juce::ValueTree(DeviceSettings::deviceType), false, nullptr);
    EXPECT_EQ(fresh.getComboBox("blockSize")->getNumItems(), 10);
    EXPECT_EQ(fresh.getComboBox("blockSize")->getItemText(9), "2048 samples");
    EXPECT_EQ(fresh.getTitleLabel().getText(), "Device Options");
    EXPECT_EQ(fresh.getMessageLabel().getText(),
              "Please select your desired audio block size,       or calibrate the current block size.");
    EXPECT_EQ(fresh.getReadOut("Host Block Size")->getText(), "-") << "no owner: the read-outs stay as opened";
}

// Tells apart three kinds of action when a calibration is required: buffer sizes and speed control
// leave "Done" disabled, a calibration or a new block size sends code 1 and enables it, and a
// typed latency enables it without any code.
TEST(PedalOptions, DoneWaitsForACalibrationOrALatencyRelevantChange)
{
    struct Case
    {
        const char* name;
        std::function<void(Options&)> act;
        bool doneEnabled;
        std::vector<int> codes;
        // Property to check in the tree afterwards, or null when the action stores nothing of its
        // own.
        const char* key;
        int stored;
    };
    // Captures by value because the returned function outlives this call. The synchronous
    // notification makes the dialog handle the choice before the setter returns, as if the user
    // had picked the entry.
    auto choose = [](const char* box, int index)
    { return [=](Options& o) { o.getComboBox(box)->setSelectedItemIndex(index, juce::sendNotificationSync); }; };

    const std::vector<Case> cases{
        {"output buffer size changed", choose("outAdjust", 2), false, {}, "outAdjust", 2},
        {"input buffer size changed", choose("inAdjust", 1), false, {}, "inAdjust", 1},
        {"speed control switched off", choose("ascEnabled", 0), false, {}, "ascEnabled", 0},
        {"Calibrate pressed", [](Options& o) { o.getCalibrateButton().triggerClick(); }, true, {1}, nullptr, 0},
        {"256 samples chosen", choose("blockSize", 6), true, {1}, "blockSize", 256},
        {"Same As Host chosen", choose("blockSize", 0), true, {1}, "blockSize", 0},
        {"typed into the latency field",
         [](Options& o)
         {
             o.getExtraLatencyEditor().selectAll();
             // The whole text is selected first, so the insertion replaces the stored 300 with 12
             // instead of adding to it.
             o.getExtraLatencyEditor().insertTextAtCaret("12");
         },
         true,
         {},
         "extraLatency",
         12},
        {"five digits typed: four kept",
         [](Options& o)
         {
             o.getExtraLatencyEditor().selectAll();
             // The field holds at most four characters, so 12345 is cut to 1234.
             o.getExtraLatencyEditor().insertTextAtCaret("12345");
         },
         true,
         {},
         "extraLatency",
         1234},
        {"letters typed: refused",
         [](Options& o)
         {
             o.getExtraLatencyEditor().selectAll();
             // Characters are filtered one at a time: the sign and the letter are dropped and the
             // digit stays, so 7 is stored.
             o.getExtraLatencyEditor().insertTextAtCaret("-7x");
         },
         true,
         {},
         "extraLatency",
         7},
        {"field cleared",
         [](Options& o)
         {
             o.getExtraLatencyEditor().selectAll();
             o.getExtraLatencyEditor().insertTextAtCaret("");
         },
         true,
         {},
         "extraLatency",
         0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OptionsDialog d(true);
        // Starting from 512 makes both 256 and "Same As Host" real changes. A combo box set to the
        // entry it already shows sends no notification, and the case would then test nothing.
        d.tree.setProperty("blockSize", 512, nullptr);
        d.tree.setProperty("extraLatency", 300, nullptr);
        // The rebuilt dialog gets a callback of its own that records into the same `codes`. It
        // answers no read-out request, so only the action under test can leave a mark.
        d.dialog = std::make_unique<Options>(d.tree, true,
                                             [&d](int code, juce::ValueTree&)
                                             {
                                                 if (code != Options::codeReadOuts)
                                                     d.codes.push_back(code);
                                             });
        // A figure already stored at opening, here 300, does not count as a calibration: the
        // required flag alone keeps "Done" disabled.
        ASSERT_FALSE(d.dialog->getDoneButton().isEnabled());

        c.act(*d.dialog);
        // The read-out tick (250 ms) enables "Done"; text changes arrive asynchronously.
        runMessageLoopFor(600);
        // In the typed cases nothing ends the edit explicitly, so the wait above also has to
        // outlast the typing pause after which the latency is written to the tree.
        EXPECT_EQ(d.dialog->getDoneButton().isEnabled(), c.doneEnabled);
        EXPECT_EQ(d.codes, c.codes);
        if (c.key != nullptr)
        {
            EXPECT_EQ((int)d.tree[c.key], c.stored);
        }
    }
}

// Regression: when the connection's own measurement finished while the prompt was open, "Done"
// stayed disabled and the user had to calibrate again. A figure that arrives in the tree enables
// it as "Calibrate" does; another option written meanwhile does not.
TEST(PedalOptions, AMeasurementFinishingInTheOpenDialogLeftDoneDisabled)
{
    OptionsDialog d(true);
    ASSERT_FALSE(d.dialog->getDoneButton().isEnabled());
    // Written straight into the tree, as code outside the dialog would do it. The wait that
    // follows is longer than one read-out tick, so a tick that wrongly enabled "Done" would show.
    d.tree.setProperty("outAdjust", 2, nullptr);
    runMessageLoopFor(300);
    EXPECT_FALSE(d.dialog->getDoneButton().isEnabled()) << "not a measurement";

    d.tree.setProperty("extraLatency", 241, nullptr); // as the measurement writes it
    // Checked without running the message loop: the dialog reacts inside the tree's change
    // notification, not at its next tick.
    EXPECT_TRUE(d.dialog->getDoneButton().isEnabled());
    runMessageLoopFor(300);
    EXPECT_TRUE(d.dialog->getDoneButton().isEnabled()) << "the read-out tick keeps it";
    // The arriving figure clears the requirement itself, which is why later ticks have no reason
    // to disable the button again.
    EXPECT_FALSE(d.dialog->isCalibrationRequired());
    EXPECT_EQ(d.dialog->getExtraLatencyEditor().getText(), "241");
    EXPECT_TRUE(d.codes.empty()) << "no calibration asked for";
}

// Regression: every key typed into the extra-latency field wrote the setting, and the driver
// restarted every stream on the pedal for each write (a dropout per key). The figure is written
// once, when editing ends.
TEST(PedalOptions, EveryKeystrokeRestartedTheStreams)
{
    struct Case
    {
        const char* name;
        std::function<void(Options&)> endEditing;
    };
    // Each entry is one way for an edit to end, and all must lead to the same single write.
    // Closing the dialog has an empty action because it needs the owning pointer, which the loop
    // below resets by name.
    const std::vector<Case> cases{
        {"Enter", [](Options& o) { o.getExtraLatencyEditor().keyPressed(juce::KeyPress(juce::KeyPress::returnKey)); }},
        {"the focus leaves",
         [](Options& o) { o.getExtraLatencyEditor().focusLost(juce::Component::focusChangedByMouseClick); }},
        {"a pause", [](Options&) { runMessageLoopFor(Options::latencyPauseMs + 400); }},
        {"Done", [](Options& o) { o.getDoneButton().triggerClick(); }},
        {"another option",
         [](Options& o) { o.getComboBox("inAdjust")->setSelectedItemIndex(1, juce::sendNotificationSync); }},
        {"the dialog closed", [](Options&) {}},
    };

    // Records each change of the latency and ignores other keys, since the "another option" case
    // also writes `inAdjust`. A ValueTree notifies only when a value really changes, so the stored
    // 300 must differ from the typed 123.
    struct WriteCounter : juce::ValueTree::Listener
    {
        std::vector<int> written;
        void valueTreePropertyChanged(juce::ValueTree& t, const juce::Identifier& key) override
        {
            if (key == juce::Identifier("extraLatency"))
                written.push_back((int)t[key]);
        }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OptionsDialog d(false);
        d.tree.setProperty("extraLatency", 300, nullptr);
        d.dialog = std::make_unique<Options>(d.tree, false, [](int, juce::ValueTree&) {});
        WriteCounter counter;
        d.tree.addListener(&counter);

        auto& field = d.dialog->getExtraLatencyEditor();
        field.selectAll();
        for (const auto* key : {"1", "2", "3"})
        {
            // The first key replaces the selected 300 and the next two are appended, giving 1, 12
            // and 123. Writing per key would therefore put three values in the counter.
            field.insertTextAtCaret(key);
            runMessageLoopFor(100); // typing: the text change arrives, the pause has not passed
        }
        EXPECT_TRUE(counter.written.empty()) << "nothing written while typing";

        c.endEditing(*d.dialog);
        if (juce::String(c.name) == "the dialog closed")
            d.dialog.reset();
        // A triggered button click is posted, not run at once, so "Done" takes effect only while
        // this loop runs.
        runMessageLoopFor(100);
        // Compares the whole list: one entry proves a single write, and its value proves that
        // nothing of the typing was lost.
        EXPECT_EQ(counter.written, std::vector<int>{123});
        // The counter is declared after `d` and so dies before it. If it stayed registered, a
        // write during the dialog's destruction would call a listener that no longer exists.
        d.tree.removeListener(&counter);
    }
}

TEST(PedalOptions, AStoredLatencyShowsUpInTheField)
{
    OptionsDialog d(false);
    // The latency field follows the tree while the dialog is open, since a measurement can write a
    // new figure at that time. The update is immediate, without the message loop.
    d.tree.setProperty("extraLatency", 321, nullptr);
    EXPECT_EQ(d.dialog->getExtraLatencyEditor().getText(), "321");
    d.tree.setProperty("blockSize", 64, nullptr);
    EXPECT_EQ(entry(*d.dialog, "blockSize"), "Same As Host") << "the combo boxes are not refreshed";
}

// Checks how raw figures from the owner turn into text. A loop latency of 0 means a stream without
// a measurement and reads "Not measured", whereas an absent key reads "-".
TEST(PedalOptions, ReadOutsAndStreamHealth)
{
    using K = Options;
    struct Case
    {
        const char* name;
        std::function<void(juce::ValueTree&)> fill;
        const char *hostBlock, *total, *loop, *offset;
    };
    const std::vector<Case> cases{
        {"no processor figures", [](juce::ValueTree&) {}, "", "", "-", "-"},
        {"no pedal: the processor's figures only",
         [](juce::ValueTree& t)
         {
             t.setProperty(K::hostBlockSizeKey, 256, nullptr);
             t.setProperty(K::totalLatencyKey, 1081, nullptr);
         },
         "256", "1081", "-", "-"},
        {"a stream never measured",
         [](juce::ValueTree& t)
         {
             t.setProperty(K::loopLatencyKey, 0, nullptr);
             t.setProperty(K::streamRestartsKey, 0, nullptr);
         },
         "", "", "Not measured", "-"},
        {"a measured stream, pedal fast",
         [](juce::ValueTree& t)
         {
             t.setProperty(K::loopLatencyKey, 123, nullptr);
             // 123 samples at 44100 Hz are 2.789 ms, shown as 2.8. The offset 12.34 is cut to one
             // decimal and gets an explicit plus sign; zero carries no sign.
             t.setProperty(K::loopLatencyMsKey, 123.0 * 1000.0 / 44100.0, nullptr);
             t.setProperty(K::clockOffsetPpmKey, 12.34, nullptr);
             t.setProperty(K::streamRestartsKey, 0, nullptr);
         },
         "", "", "123 (2.8 ms)", "+12.3 ppm"},
        {"pedal slow", [](juce::ValueTree& t) { t.setProperty(K::clockOffsetPpmKey, -250.0, nullptr); }, "", "", "-",
         "-250.0 ppm"},
        {"clocks agree", [](juce::ValueTree& t) { t.setProperty(K::clockOffsetPpmKey, 0.0, nullptr); }, "", "", "-",
         "0.0 ppm"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No message loop runs before the checks, so the dialog must have asked its owner for the
        // figures by the time this constructor returns.
        OptionsDialog d(false, c.fill);
        EXPECT_EQ(d.dialog->getReadOut("Host Block Size")->getText(), c.hostBlock);
        EXPECT_EQ(d.dialog->getReadOut("Total Latency")->getText(), c.total);
        EXPECT_EQ(d.dialog->getReadOut("Measured Loop Latency")->getText(), c.loop);
        EXPECT_EQ(d.dialog->getReadOut("Clock Offset")->getText(), c.offset);
    }
}

// The restart count the dialog shows is what happened while it was open, across a stream that
// was replaced (its own count starting again) or missing for a while.
TEST(PedalOptions, RestartsAreCountedSinceOpening)
{
    // Successive readings of the stream's own count, with the void one standing for a missing
    // stream. A rise adds the difference, so 3 to 5 gives 2 and 6 gives 3. The void reading keeps
    // 3. A fall means a new stream whose count is added whole: 1 gives 4, 0 keeps 4, and 2 then
    // gives 6.
    std::vector<juce::var> counts{3, 3, 5, 6, juce::var(), 1, 0, 2};
    size_t next = 0;
    // Set before the dialog is built, because a reading taken while it opens becomes the baseline
    // of 3 that does not count.
    juce::var current = counts[0];
    OptionsDialog d(false,
                    [&](juce::ValueTree& t)
                    {
                        if (!current.isVoid())
                            t.setProperty(Options::streamRestartsKey, current, nullptr);
                    });
    const std::vector<int> expected{0, 0, 2, 3, 3, 4, 4, 6};
    for (; next < counts.size(); ++next)
    {
        current = counts[next];
        d.dialog->updateUI();
        EXPECT_EQ(d.dialog->getRestartsSinceOpening(), expected[next]) << "after reading " << current.toString();
        EXPECT_EQ(d.dialog->getReadOut("Stream Restarts")->getText(), juce::String(expected[next]));
    }
}

//==============================================================================
namespace
{
struct OptionsWithPedal : stream_tests::PedalFixture
{
    // createEditor() hands ownership to the caller, so the editor is kept in the fixture, where
    // shownOptions() and TearDown() find it.
    ThornvaleAudioProcessorEditor& openEditor(ThornvaleAudioProcessor& p)
    {
        editor.reset(static_cast<ThornvaleAudioProcessorEditor*>(p.createEditor()));
        return *editor;
    }

    // Selects the pedal and waits up to 8 s until the instance has a device and a client and the
    // driver reports the requested mode. That does not mean audio is flowing yet, so tests that
    // need a running stream wait for its state as well.
    bool attach(ThornvaleAudioProcessor& p, int mode, int channel, int config)
    {
        p.setUsbDevice(stream_tests::pedalName, mode, channel, config);
        return runMessageLoopUntil(
            [&] {
                return p.getDevice() != nullptr && p.getClient() != nullptr &&
                       p.getDevice()->getDriver().getStatus() == mode;
            },
            8000);
    }

    // Null both when no dialog is shown and when the one shown is of another kind. Needs
    // openEditor() to have been called first.
    Options* shownOptions() { return dynamic_cast<Options*>(editor->getAlerts().getContent()); }

    // Returns a text even without a dialog, so it can be polled from a wait condition while
    // dialogs come and go.
    juce::String readOut(const char* caption)
    {
        auto* o = shownOptions();
        return o != nullptr ? o->getReadOut(caption)->getText() : "(no dialog)";
    }

    void TearDown() override
    {
        // The editor refers to a processor that belongs to the fixture, so it has to go before the
        // base class tears its instances down.
        editor.reset();
        stream_tests::PedalFixture::TearDown();
    }

    std::unique_ptr<ThornvaleAudioProcessorEditor> editor;
};
} // namespace

TEST_F(OptionsWithPedal, CalibrateMeasuresTheLoopAndEnablesDone)
{
    auto& p = makeInstance(44100.0, 256);
    // With this configuration the dialog requires a calibration. The tests that pass 500 as the
    // second value open it with "Done" already enabled.
    configure(0, 0);
    auto& e = openEditor(p);
    stream_tests::RealtimeHost host(p, 44100.0, 256, 1.0);
    host.start();
    // hold the pedal's audio back so the measurement connecting starts cannot finish first
    pedal->stallAudio(3000);
    ASSERT_TRUE(attach(p, 2, 2, -1));

    e.alert_pedalOptions();
    auto* options = shownOptions();
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->isCalibrationRequired());
    EXPECT_FALSE(options->getDoneButton().isEnabled());
    EXPECT_EQ(readOut("Host Block Size"), "256");
    EXPECT_EQ(readOut("Measured Loop Latency"), "Not measured");

    // Connecting may have started a measurement of its own, so the click is recognised by the
    // count rising above this value and not by a fixed number.
    const auto startsBefore = pedal->getState().calibrationStarts;
    options->getCalibrateButton().triggerClick();
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().calibrationStarts > startsBefore; }, 5000))
        << "CalibrateStart reached the pedal";
    ASSERT_TRUE(runMessageLoopUntil([&] { return options->getDoneButton().isEnabled(); }, 1000));

    // The measurement's result lands in the settings, the field and the health rows.
    ASSERT_TRUE(runMessageLoopUntil([&] { return device().getDriver().getSettings().extraLatency.get() > 0; }, 15000));
    const auto measured = device().getDriver().getSettings().extraLatency.get();
    EXPECT_EQ(options->getExtraLatencyEditor().getText(), juce::String(measured));
    // The row begins with the figure in samples and goes on with milliseconds, so only its start
    // is compared. It is refreshed by the read-out tick, hence the polling.
    ASSERT_TRUE(
        runMessageLoopUntil([&] { return readOut("Measured Loop Latency").startsWith(juce::String(measured)); }, 5000))
        << readOut("Measured Loop Latency");
    EXPECT_TRUE(readOut("Measured Loop Latency").endsWith(" ms)"));
    EXPECT_TRUE(runMessageLoopUntil([&] { return readOut("Clock Offset").endsWith(" ppm"); }, 5000))
        << readOut("Clock Offset");
    EXPECT_EQ(readOut("Total Latency"), juce::String(p.getLatency()));

    // The dialog may be destroyed once the click is handled, so `options` must not be used after
    // this.
    options->getDoneButton().triggerClick();
    EXPECT_TRUE(runMessageLoopUntil([&] { return !e.getAlerts().hasContent(); }, 2000));
    host.stop();
}

TEST_F(OptionsWithPedal, AStalledPedalShowsAsRestarts)
{
    auto& p = makeInstance(44100.0, 256);
    configure(0, 500);
    auto& e = openEditor(p);
    ASSERT_TRUE(attach(p, 2, 2, -1));
    // a host that processes in real time, so the stream's rings run
    stream_tests::RealtimeHost host(p, 44100.0, 256, 1.0);
    host.start();
    ASSERT_TRUE(runMessageLoopUntil([&] { return p.getClient()->getStream().getState() == 3; }, 8000));
    // Lets the stream settle, so that anything counted while it starts up falls before the dialog
    // opens.
    runMessageLoopFor(500);

    e.alert_pedalOptions();
    ASSERT_NE(shownOptions(), nullptr);
    EXPECT_FALSE(shownOptions()->isCalibrationRequired());
    EXPECT_TRUE(shownOptions()->getDoneButton().isEnabled());
    const auto before = p.getClient()->getStream().getRecoveryCount();
    EXPECT_EQ(readOut("Stream Restarts"), "0") << "counted from the opening, not the stream's start";

    // Long enough to force a recovery of the stream, unlike the 60 ms stall in the next test,
    // which it has to ride through.
    pedal->stallAudio(400);
    ASSERT_TRUE(runMessageLoopUntil([&] { return p.getClient()->getStream().getRecoveryCount() > before; }, 8000));
    EXPECT_TRUE(runMessageLoopUntil([&] { return readOut("Stream Restarts").getIntValue() >= 1; }, 2000))
        << readOut("Stream Restarts");
}

// A pedal held up for a moment used to restart the stream like any fault; now it is ridden
// through: the dialog counts a dropout, and no restart.
TEST_F(OptionsWithPedal, AShortStallShowsAsADropoutNotARestart)
{
    auto& p = makeInstance(44100.0, 256);
    configure(0, 500);
    auto& e = openEditor(p);
    ASSERT_TRUE(attach(p, 2, 2, -1));
    stream_tests::RealtimeHost host(p, 44100.0, 256, 1.0);
    host.start();
    ASSERT_TRUE(runMessageLoopUntil([&] { return p.getClient()->getStream().getState() == 3; }, 8000));
    runMessageLoopFor(500);

    e.alert_pedalOptions();
    ASSERT_NE(shownOptions(), nullptr);
    EXPECT_EQ(readOut("Stream Dropouts"), "0") << "counted from the opening, not the stream's start";
    // This reference is used to the end of the test and relies on the client and its stream not
    // being replaced by the stall.
    auto& stream = p.getClient()->getStream();
    const auto restartsBefore = stream.getRecoveryCount();
    const auto dropoutsBefore = stream.getDropoutCount();

    pedal->stallAudio(60);
    ASSERT_TRUE(runMessageLoopUntil([&] { return stream.getDropoutCount() > dropoutsBefore; }, 8000));
    EXPECT_TRUE(runMessageLoopUntil([&] { return readOut("Stream Dropouts").getIntValue() >= 1; }, 2000))
        << readOut("Stream Dropouts");
    // Leaves time for a late restart to show up before the counts are compared.
    runMessageLoopFor(500);
    // A loaded machine can hold up a callback on its own; only a restart loop would be a fault.
    EXPECT_EQ(stream.getRecoveryCount(), restartsBefore) << "the stall restarted the stream";
    EXPECT_EQ(readOut("Stream Restarts"), juce::String(stream.getRecoveryCount() - restartsBefore));
    host.stop();
}

TEST_F(OptionsWithPedal, ThePedalUnpluggedWhileTheDialogIsOpen)
{
    auto& p = makeInstance(44100.0, 256);
    configure(0, 500);
    auto& e = openEditor(p);
    ASSERT_TRUE(attach(p, 2, 2, -1));
    e.alert_pedalOptions();
    auto* options = shownOptions();
    ASSERT_NE(options, nullptr);

    pedal->unplug();
    ASSERT_TRUE(runMessageLoopUntil([&] { return p.getClient() == nullptr || p.getDevice() == nullptr; }, 8000));
    runMessageLoopFor(600);
    // The same object must still be shown, not a new dialog of the same kind. The calls through
    // `options` below depend on that.
    ASSERT_EQ(shownOptions(), options) << "the dialog stays";
    EXPECT_EQ(readOut("Clock Offset"), "-");

    // Calibrate without a pedal sends nothing and still lets the user close.
    const auto starts = pedal->getState().calibrationStarts;
    options->getCalibrateButton().triggerClick();
    // The click is only posted, so the loop has to run before an unchanged count means anything.
    runMessageLoopFor(300);
    EXPECT_EQ(pedal->getState().calibrationStarts, starts);
    options->getExtraLatencyEditor().insertTextAtCaret("9");
    options->getDoneButton().triggerClick();
    EXPECT_TRUE(runMessageLoopUntil([&] { return !e.getAlerts().hasContent(); }, 2000));
}

// Regression: with "Device Options" open the pedal was unplugged and plugged in again, and the
// dialog went on editing the old pedal's tree: every later choice was silently lost. While the
// pedal is away the dialog says so and offers only "Done"; once the instance holds the pedal
// again the dialog is about its new tree.
TEST_F(OptionsWithPedal, AReplugLeftTheDialogEditingTheOldPedal)
{
    auto& p = makeInstance(44100.0, 256);
    configure(0, 500);
    auto& e = openEditor(p);
    ASSERT_TRUE(attach(p, 2, 2, -1));
    e.alert_pedalOptions();
    ASSERT_NE(shownOptions(), nullptr);
    // Stored while the pedal is still there; the end of the test expects to find this choice again
    // after the replug.
    shownOptions()->getComboBox("outAdjust")->setSelectedItemIndex(2, juce::sendNotificationSync);

    pedal->unplug();
    ASSERT_TRUE(runMessageLoopUntil([&] { return p.getClient() == nullptr; }, 8000));
    ASSERT_TRUE(runMessageLoopUntil([&] { return shownOptions() != nullptr && shownOptions()->isPedalGone(); }, 1000));
    EXPECT_EQ(shownOptions()->getMessageLabel().getText(), "The pedal is not connected.");
    EXPECT_FALSE(shownOptions()->getComboBox("inAdjust")->isEnabled()) << "no choice can go nowhere";
    EXPECT_FALSE(shownOptions()->getExtraLatencyEditor().isEnabled());
    EXPECT_FALSE(shownOptions()->getCalibrateButton().isEnabled());
    EXPECT_TRUE(shownOptions()->getDoneButton().isEnabled());

    pedal->plug();
    ASSERT_TRUE(runMessageLoopUntil([&] { return findPedal() != nullptr; }, 8000));
    ASSERT_TRUE(attach(p, 2, 2, -1)) << "the instance holds the pedal again (as a reconnect does)";
    // Comparing two ValueTrees asks whether they are the same underlying tree, not whether their
    // contents match. An old tree with equal values would therefore not pass.
    ASSERT_TRUE(runMessageLoopUntil(
        [&] { return shownOptions() != nullptr && shownOptions()->getDeviceTree() == device().getSettingsTree(); },
        1000))
        << "the dialog follows the pedal";
    EXPECT_FALSE(shownOptions()->isPedalGone());
    EXPECT_EQ(entry(*shownOptions(), "outAdjust"), "Large") << "the choice made before the unplug";
    shownOptions()->getComboBox("inAdjust")->setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(device().getDriver().getSettings().inAdjust.get(), 1) << "a choice now reaches the pedal";
}

// Regression: the one-time calibration prompt could open behind an open menu; "Disconnect" there
// left it up with "Not Connected", read-outs "-" and "Done" disabled, and the menu button ignored.
TEST_F(OptionsWithPedal, AnOrphanDialogAfterDisconnect)
{
    auto& p = makeInstance(44100.0, 256);
    configure(0, 0);
    auto& e = openEditor(p);
    pedal->stallAudio(10000); // the connection's measurement cannot finish meanwhile
    ASSERT_TRUE(attach(p, 2, 2, -1));

    // No prompt while the menu is open.
    e.addToDesktop(0);
    e.setVisible(true);
    // The menu is opened by calling the handler directly, and the button is put in its pressed
    // state first, as a real click would leave it.
    e.getMenuButton().setState(juce::Button::buttonDown);
    e.buttonClicked(&e.getMenuButton());
    ASSERT_EQ(e.getMenuState(), 2);
    // Calls the prompt's timer handler directly instead of waiting for its 2 s interval.
    e.timerCallback(ThornvaleAudioProcessorEditor::optionsPromptTimer);
    EXPECT_FALSE(e.getAlerts().hasContent()) << "the prompt waits for the menu to close";
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(runMessageLoopUntil([&] { return e.getMenuState() == 0; }, 2000));

    // The prompt up, then "Disconnect" (as from a menu that was open before the prompt came).
    e.timerCallback(ThornvaleAudioProcessorEditor::optionsPromptTimer);
    ASSERT_NE(shownOptions(), nullptr);
    ASSERT_FALSE(shownOptions()->getDoneButton().isEnabled());
    e.settingsMenuCallback(ThornvaleAudioProcessorEditor::idDisconnect, {stream_tests::pedalName});
    EXPECT_EQ(e.getStatusText(), "Not Connected");
    ASSERT_NE(shownOptions(), nullptr);
    // No message loop runs between the disconnect and these checks, so the dialog must already
    // know about it when settingsMenuCallback() returns.
    EXPECT_TRUE(shownOptions()->isPedalGone());
    EXPECT_TRUE(shownOptions()->getDoneButton().isEnabled()) << "the way out";
    shownOptions()->getDoneButton().triggerClick();
    EXPECT_TRUE(runMessageLoopUntil([&] { return !e.getAlerts().hasContent(); }, 2000));
}

TEST_F(OptionsWithPedal, PedalboardDoesNotCalibrateAndNoPedalOpensNothing)
{
    auto& p = makeInstance(44100.0, 256);
    configure(0, 500);
    auto& e = openEditor(p);

    e.alert_pedalOptions();
    EXPECT_FALSE(e.getAlerts().hasContent()) << "no pedal selected: no dialog";

    ASSERT_TRUE(attach(p, 3, 2, 0));
    e.alert_pedalOptions();
    auto* options = shownOptions();
    ASSERT_NE(options, nullptr);
    EXPECT_FALSE(options->isCalibrationRequired()) << "only an Audio pedal needs the measurement";
    const auto starts = pedal->getState().calibrationStarts;
    // The button can be pressed in this mode too, but no measurement may reach the pedal, which
    // the unchanged count shows after 500 ms.
    options->getCalibrateButton().triggerClick();
    runMessageLoopFor(500);
    EXPECT_EQ(pedal->getState().calibrationStarts, starts);
}

// The one-time calibration prompt waited for nothing: it replaced whatever dialog was open, a
// firmware update included. It now waits until no dialog is shown.
TEST_F(OptionsWithPedal, ThePromptDoesNotReplaceAnOpenDialog)
{
    auto& p = makeInstance(44100.0, 256);
    configure(0, 0);
    auto& e = openEditor(p);
    // Keeps the connection's measurement from finishing, so the prompt is still needed when the
    // other dialog closes.
    pedal->stallAudio(10000);

    VersionQuery carried;
    carried.result = VersionQuery::firmwareFromCarriedImage;
    juce::PropertySet settings;
    e.getAlerts().alert_updateFirmware(carried, settings, nullptr);
    auto* update = e.getAlerts().getContent();
    ASSERT_TRUE(attach(p, 2, 2, -1));

    runMessageLoopFor(3000); // the prompt timer ticks every 2 s
    EXPECT_EQ(e.getAlerts().getContent(), update) << "the update dialog is still the one shown";
    EXPECT_TRUE(e.isTimerRunning(ThornvaleAudioProcessorEditor::optionsPromptTimer)) << "the prompt still waits";

    // The prompt timer was left running, so the next tick after this finds no dialog and opens the
    // prompt. The 5 s limit covers that tick.
    e.getAlerts().close();
    ASSERT_TRUE(runMessageLoopUntil([&] { return shownOptions() != nullptr; }, 5000)) << "then the prompt comes";
    EXPECT_TRUE(shownOptions()->isCalibrationRequired());
}

// "Resampling" opens on the stored kernel ("High Quality" for a fresh tree and for a value that is
// not a kernel), stores the choice, and, like the buffer sizes, neither calibrates nor enables Done.
TEST(PedalOptions, ResamplingShowsTheStoredKernelAndStoresTheChoice)
{
    struct Opening
    {
        int stored; // -1: absent
        const char* shown;
    };
    // An unknown value, here 4, falls back to "High Quality", the second entry. The other boxes
    // fall back to their first.
    for (const auto& c :
         {Opening{-1, "High Quality"}, Opening{0, "Standard"}, Opening{1, "High Quality"}, Opening{4, "High Quality"}})
    {
        SCOPED_TRACE(c.stored);
        juce::ValueTree tree(DeviceSettings::deviceType);
        if (c.stored >= 0)
            tree.setProperty("resampleQuality", c.stored, nullptr);
        Options dialog(tree, false, nullptr);
        EXPECT_EQ(entry(dialog, "resampleQuality"), c.shown);
        ASSERT_NE(dialog.getComboBox("resampleQuality"), nullptr);
        EXPECT_EQ(dialog.getComboBox("resampleQuality")->getNumItems(), 2);
    }

    OptionsDialog d(true);
    auto* box = d.dialog->getComboBox("resampleQuality");
    ASSERT_NE(box, nullptr);
    // The box opens on index 1, so beginning with 0 makes each of the three steps a real change
    // that sends a notification.
    for (const auto& [index, stored] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{0, 0}})
    {
        box->setSelectedItemIndex(index, juce::sendNotificationSync);
        EXPECT_EQ((int)d.tree.getProperty("resampleQuality"), stored);
    }
    runMessageLoopFor(300);
    EXPECT_TRUE(d.codes.empty()) << "no calibration asked for";
    EXPECT_FALSE(d.dialog->getDoneButton().isEnabled()) << "the kernel does not stand for a calibration";
}
