#include "StreamTestSupport.h"

using namespace stream_tests;
using namespace testing_support;
using namespace SysexProtocol;

namespace
{
struct LinkFixture : PedalFixture
{
};

int levelOf(ThornvaleAudioProcessor& p, const char* id)
{
    return p.findParameter(id)->getIntValue();
}

} // namespace

//==============================================================================
TEST_F(LinkFixture, AttachesInEveryRoleAndChannelSettingAndLetsGoAgain)
{
    struct Case
    {
        int mode, channels, side;
    };
    const Case cases[] = {{modeAudio, channelStereo, -1},     {modeAudio, channelMonoLeft, -1},
                          {modeAudio, channelMonoRight, -1},  {modeControl, channelStereo, -1},
                          {modePedalboard, channelStereo, 0}, {modePedalboard, channelStereo, 1}};

    auto& p = makeInstance();
    configure(0, 40); // a measured pedal: no calibration on connect
    RealtimeHost host(p, 44100.0, 256, 1.0);
    host.start();

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.mode) + "/" + juce::String(c.channels) + "/" + juce::String(c.side));
        p.setUsbDevice(pedalName, c.mode, c.channels, c.side);
        ASSERT_NE(p.getClient(), nullptr);
        // The status is set when the request goes out; the pedal's answer confirms it.
        ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == c.mode; }));
        ASSERT_TRUE(runMessageLoopUntil([&] { return device().getDriver().getStatus() == c.mode; }));
        EXPECT_EQ(p.getChannelSetting(), c.channels);
        EXPECT_EQ(p.getClient()->getPedalMode(), c.mode == modePedalboard ? c.side : -1);
        EXPECT_EQ(p.isIgnoringOutputLevels(), c.mode == modeControl || (c.mode == modePedalboard && c.side == 0));

        if (c.mode == modeControl)
        {
            EXPECT_EQ(device().getDriver().getAudioDevice(), nullptr);
        }
        else
        {
            ASSERT_TRUE(waitForStreaming(p));
            const auto& stream = p.getClient()->getStream();
            // Same as host: D = H = 256, so 1 x 256 + 512 out, 512 in, the extra latency (a
            // Pedalboard pair's audio takes the same loop), 56, and the default band-limited kernel's 60.
            EXPECT_EQ(stream.getStreamLatency(), 768 + 512 + 40 + 56 + AudioIODeviceSource::getKernelLatency(1));
            EXPECT_EQ(p.getLatency(), stream.getStreamLatency());
            EXPECT_EQ(p.getLatencySamples(), stream.getStreamLatency()) << "the figure the host is told";
            EXPECT_EQ(device().getDriver().getAudioDevice()->getCurrentBufferSizeSamples(), 256);
        }

        p.disconnectUsbClient();
        EXPECT_EQ(p.getClient(), nullptr);
        EXPECT_EQ(p.getDevice(), nullptr);
        EXPECT_EQ(p.getChannelSetting(), channelNone);
        EXPECT_EQ(p.getPreviousChannelSetting(), c.channels);
        EXPECT_EQ(device().getDriver().getStatus(), modeNone);
        pedal->waitUntilIdle();
        EXPECT_EQ(pedal->getState().mode, 0) << "the last instance to leave sends Disconnect";
    }

    host.stop();
    EXPECT_EQ(host.getViolations(), 0u);
    EXPECT_EQ(host.getBadSamples(), 0);
}

TEST_F(LinkFixture, LatencyFollowsTheStreamAndThePedalHearsTheReport)
{
    auto& p = makeInstance(44100.0, 512);
    configure(512, 0);

    RealtimeHost host(p, 44100.0, 512, 1.0);
    host.start();
    p.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
    ASSERT_TRUE(waitForStreaming(p));

    // 1536 + 1024 + 56 (+ the default band-limited kernel's 60), and 69 ms reported (bytes 45 00) before the loop is
    // measured.
    const auto reports = framesReceived(*pedal, streamLatencyCommand, StreamLatencyReport);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (std::vector<juce::uint8>{0x45, 0x00}));
    EXPECT_EQ(pedal->getState().streamLatencyMs, 69);

    // The automatic measurement of the loop (one 512-sample buffer here, less the 32 the
    // measurement leaves out) ends with CalibrateEnd and an extra latency the host hears about.
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().calibrationEnds == 1; }, 8000));
    ASSERT_TRUE(
        runMessageLoopUntil([&] { return p.getLatency() == 2616 + 480 + AudioIODeviceSource::getKernelLatency(1); }))
        << p.getLatency();
    EXPECT_EQ(device().getDriver().getSettings().extraLatency.get(), 480);
    ASSERT_TRUE(waitForStreaming(p));

    host.stop();
    EXPECT_EQ(host.getViolations(), 0u);
}

// The kernel is chosen like a block size: a change sets the stream up anew with both rings on the
// new kernel, and the latency the host hears moves by exactly the kernel's delay (2 x 26 samples).
TEST_F(LinkFixture, ChangingTheResampleQualityRestartsTheStreamAndMovesTheLatencyByTheKernelsDelay)
{
    auto& p = makeInstance(48000.0, 256);
    configure(128, 200);

    RealtimeHost host(p, 48000.0, 256, 1.0);
    host.start();
    p.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
    ASSERT_TRUE(waitForStreaming(p));
    auto& settings = device().getDriver().getSettings();
    auto& stream = p.getClient()->getStream();
    const auto highQuality = p.getLatency();
    EXPECT_EQ(stream.getRing(true).getKernel(), ResamplingCircularAudioBuffer::Kernel::highQuality);

    using Kernel = ResamplingCircularAudioBuffer::Kernel;
    struct Step
    {
        int written;
        Kernel kernel;
        int latencyChange;
    };
    const Step steps[] = {{0, Kernel::standard, -52}, {5, Kernel::highQuality, 0}, {0, Kernel::standard, -52}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(testing::Message() << "resampleQuality " << step.written);
        settings.resampleQuality.setValue(step.written, nullptr);
        ASSERT_TRUE(runMessageLoopUntil([&] { return p.getLatency() == highQuality + step.latencyChange; }))
            << p.getLatency();
        ASSERT_TRUE(waitForStreaming(p));
        EXPECT_EQ(stream.getRing(true).getKernel(), step.kernel);
        EXPECT_EQ(stream.getRing(false).getKernel(), step.kernel);
    }

    host.stop();
    EXPECT_EQ(host.getViolations(), 0u);
}

TEST_F(LinkFixture, AFreshInstanceAdoptsThePedalsStateAndARestoredOnePushesItsOwn)
{
    pedal->turnKnob(106, 30);
    pedal->turnKnob(113, 90);
    pedal->waitUntilIdle();

    auto& fresh = makeInstance();
    const auto now = std::make_shared<juce::uint32>(0u); // the arbiter's window stays open
    fresh.getStateArbiter().setClock([now] { return *now; });
    juce::MemoryBlock freshState;
    fresh.getStateInformation(freshState);
    configure(0, 40);
    fresh.setUsbDevice(pedalName, modeControl, channelStereo, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return levelOf(fresh, "adcL") == 30 && levelOf(fresh, "dacL") == 90; }));
    EXPECT_EQ(framesReceived(*pedal, presetCommand, PresetReadCurrent).size(), 1u);

    // The host hands back the fresh state it took at creation: the values the pedal set are not
    // a change that restore undoes.
    fresh.setStateInformation(freshState.getData(), (int)freshState.getSize());
    runMessageLoopFor(100);
    EXPECT_TRUE(fresh.hasNoHostState());
    EXPECT_EQ(levelOf(fresh, "adcL"), 30);
    EXPECT_TRUE(framesReceived(*pedal, presetCommand, PresetWriteCurrent).empty());
    fresh.disconnectUsbClient();

    // A second instance restored from a project: its values win.
    juce::MemoryBlock saved;
    {
        ThornvaleAudioProcessor source;
        setParameter(source, "adcL", 100);
        setParameter(source, "dacR", 12);
        source.getStateInformation(saved);
    }
    auto& restored = makeInstance();
    restored.setStateInformation(saved.getData(), (int)saved.getSize());
    ASSERT_FALSE(restored.hasNoHostState());
    restored.setUsbDevice(pedalName, modeControl, channelStereo, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().adcL == 100 && pedal->getState().dacR == 12; }));
    EXPECT_EQ(levelOf(restored, "adcL"), 100);
    EXPECT_EQ(framesReceived(*pedal, presetCommand, PresetWriteCurrent).size(), 1u);
}

TEST_F(LinkFixture, ParameterChangesTravelBothWaysWithoutEchoAndFollowTheLinks)
{
    auto& p = makeInstance();
    configure(0, 40);
    p.setUsbDevice(pedalName, modeControl, channelStereo, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == modeControl; }));
    runMessageLoopFor(300); // the state exchange settles

    auto paramChanges = [&] { return framesReceived(*pedal, paramChangeCommand, ParamChange); };
    const auto before = paramChanges().size();

    // Linked input levels: one message for the pair.
    setParameter(p, "adcLink", 1);
    setParameter(p, "adcL", 90);
    pedal->waitUntilIdle();
    auto sent = paramChanges();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent[before], (std::vector<juce::uint8>{108, 64}));
    EXPECT_EQ(sent[before + 1], (std::vector<juce::uint8>{105, 90}));
    EXPECT_EQ(levelOf(p, "adcR"), 90);

    // The pedal moves the right input while linked: both follow, nothing goes back.
    pedal->turnKnob(107, 50);
    ASSERT_TRUE(runMessageLoopUntil([&] { return levelOf(p, "adcL") == 50 && levelOf(p, "adcR") == 50; }));
    runMessageLoopFor(500); // past the pedal gesture's end
    pedal->waitUntilIdle();
    EXPECT_EQ(paramChanges().size(), before + 2) << "a pedal value was echoed back";

    // The footswitch as a switch: 0 and 64.
    setParameter(p, "bypass", 0);
    setParameter(p, "bypass", 1);
    pedal->waitUntilIdle();
    sent = paramChanges();
    ASSERT_EQ(sent.size(), before + 4);
    EXPECT_EQ(sent[before + 2], (std::vector<juce::uint8>{110, 0}));
    EXPECT_EQ(sent[before + 3], (std::vector<juce::uint8>{110, 64}));

    // A message that is taken, sent after one that must not be: once it has arrived, the one
    // before it has been handled too (the pedal's messages arrive in order).
    auto afterSentinel = [&]
    {
        const auto bypass = levelOf(p, "bypass");
        pedal->pressFootswitch();
        return runMessageLoopUntil([&] { return levelOf(p, "bypass") != bypass; });
    };

    // As a Control instance, the pedal's output levels are not taken.
    pedal->turnKnob(113, 7);
    ASSERT_TRUE(afterSentinel());
    EXPECT_NE(levelOf(p, "dacL"), 7);

    // Another channel nibble than the stored one changes nothing.
    pedal->sendRawToComputer(device_tests::pedalFrame(pedal->getConfig().deviceByte, 2, 5, 0, {106, 3}));
    ASSERT_TRUE(afterSentinel());
    EXPECT_NE(levelOf(p, "adcL"), 3);
}

TEST_F(LinkFixture, AMonoInstanceSpeaksOnlyForItsChannelAndDropsTheLinks)
{
    auto& p = makeInstance();
    configure(0, 40);
    setParameter(p, "adcLink", 1);
    p.setUsbDevice(pedalName, modeControl, channelMonoLeft, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == modeControl; }));
    // The pedal's current state (links off) arrives; a mono instance keeps its links off anyway.
    ASSERT_TRUE(runMessageLoopUntil([&] { return levelOf(p, "adcLink") == 0; }));
    runMessageLoopFor(300);

    const auto before = framesReceived(*pedal, paramChangeCommand, ParamChange).size();
    setParameter(p, "adcR", 20);
    setParameter(p, "adcL", 21);
    pedal->waitUntilIdle();
    const auto sent = framesReceived(*pedal, paramChangeCommand, ParamChange);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), (std::vector<juce::uint8>{106, 21}));
}

TEST_F(LinkFixture, AProjectClosedAndReopenedInTheSameProcessGetsItsPedalBack)
{
    // A DAW closes a project (every instance goes, and with them the pedal registry) and opens it
    // again without quitting: the restored instance must attach to the pedal as it did the first
    // time, in whichever order the host restores the state and prepares.
    for (const bool restoreBeforePrepare : {true, false})
    {
        SCOPED_TRACE(restoreBeforePrepare ? "restored, then prepared" : "prepared, then restored");
        juce::MemoryBlock saved;
        {
            auto& first = makeInstance(48000.0, 1024);
            configure(0, 40);
            RealtimeHost host(first, 48000.0, 1024, 1.0);
            host.start();
            first.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
            ASSERT_TRUE(waitForStreaming(first));
            first.getStateInformation(saved);
            host.stop();
        }
        instances.clear();
        runMessageLoopFor(100);
        pedal->waitUntilIdle();
        ASSERT_EQ(pedal->getState().mode, 0) << "closing the project let the pedal go";

        instances.push_back(std::make_unique<ThornvaleAudioProcessor>());
        auto& reopened = *instances.back();
        if (restoreBeforePrepare)
            reopened.setStateInformation(saved.getData(), (int)saved.getSize());
        reopened.prepareToPlay(48000.0, 1024);
        if (!restoreBeforePrepare)
            reopened.setStateInformation(saved.getData(), (int)saved.getSize());
        RealtimeHost host(reopened, 48000.0, 1024, 1.0);
        host.start();

        ASSERT_TRUE(runMessageLoopUntil([&] { return reopened.getDevice() != nullptr; }, 5000))
            << "the saved pedal was not attached again";
        ASSERT_TRUE(waitForStreaming(reopened));
        EXPECT_EQ(reopened.getChannelSetting(), channelStereo);
        EXPECT_EQ(pedal->getState().mode, modeAudio);
        host.stop();
        instances.clear();
        runMessageLoopFor(100);
        pedal->waitUntilIdle();
    }
}

TEST_F(LinkFixture, ARestoredInstanceWhosePedalIsStillHeldAttachesWhenTheOldInstanceLetsGo)
{
    // A host that opens a project again before it has let the closed project's instance go: the
    // old instance still holds the pedal's stereo Audio role when the new one reconnects.
    auto& old = makeInstance(48000.0, 1024);
    configure(0, 40);
    old.setUsbDevice(pedalName, modeAudio, channelStereo, -1);
    ASSERT_NE(old.getClient(), nullptr);
    juce::MemoryBlock saved;
    old.getStateInformation(saved);

    auto& reopened = makeInstance(48000.0, 1024);
    reopened.setStateInformation(saved.getData(), (int)saved.getSize());
    runMessageLoopFor(500);
    ASSERT_EQ(reopened.getDevice(), nullptr) << "the role is taken";
    EXPECT_TRUE(reopened.isTimerRunning(ThornvaleAudioProcessor::reconnectTimer)) << "the reconnect gave up";

    instances.erase(instances.begin());
    ASSERT_TRUE(runMessageLoopUntil([&] { return reopened.getDevice() != nullptr; },
                                    2 * ThornvaleAudioProcessor::reconnectRetryMs + 1000))
        << "the reopened project did not get its pedal back";
    EXPECT_EQ(reopened.getChannelSetting(), channelStereo);
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == modeAudio; }));
    EXPECT_FALSE(reopened.isTimerRunning(ThornvaleAudioProcessor::reconnectTimer));

    // A user who chooses meanwhile has the last word: no later retry undoes a Disconnect.
    reopened.disconnectUsbClient();
    auto& third = makeInstance(48000.0, 1024);
    third.setStateInformation(saved.getData(), (int)saved.getSize());
    ASSERT_TRUE(runMessageLoopUntil([&] { return third.getDevice() != nullptr; }, 3000));
    auto& fourth = makeInstance(48000.0, 1024);
    fourth.setStateInformation(saved.getData(), (int)saved.getSize());
    runMessageLoopFor(500);
    ASSERT_EQ(fourth.getDevice(), nullptr);
    fourth.disconnectUsbClient();
    EXPECT_FALSE(fourth.isTimerRunning(ThornvaleAudioProcessor::reconnectTimer));
}

// Regression: a Pedalboard connect erased the stored Audio calibration (its reply set
// "extraLatency" to 0, and the registry saved that): a user who tried Pedalboard once had to
// calibrate again. The Audio role has it back without a new
// measurement, whether the role changes on the attached pedal or after letting go, and the file
// keeps it. (The pair's streams run with it too: their audio takes the pedal's loop.)
TEST_F(LinkFixture, APedalboardConnectErasedTheAudioCalibration)
{
    struct Step
    {
        int mode, side;
        bool letGoAfter;
    };
    const Step steps[] = {{modeAudio, -1, false},    {modePedalboard, 0, false}, {modeAudio, -1, true},
                          {modePedalboard, 1, true}, {modeAudio, -1, false},     {modePedalboard, 0, false},
                          {modePedalboard, 1, true}, {modeAudio, -1, true}};

    auto& p = makeInstance();
    configure(0, 40);
    RealtimeHost host(p, 44100.0, 256, 1.0);
    host.start();
    const auto kernel = AudioIODeviceSource::getKernelLatency(1);

    for (const auto& step : steps)
    {
        SCOPED_TRACE(juce::String(step.mode) + "/" + juce::String(step.side));
        p.setUsbDevice(pedalName, step.mode, channelStereo, step.side);
        ASSERT_NE(p.getClient(), nullptr);
        ASSERT_TRUE(runMessageLoopUntil([&] { return device().getDriver().getStatus() == step.mode; }));
        ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->getState().mode == step.mode; }));
        ASSERT_TRUE(waitForStreaming(p));

        // D = H = 256: 768 out, 512 in, the measured extra latency, 56 and the kernel's delay.
        const auto expected = 768 + 512 + 40 + 56 + kernel;
        ASSERT_TRUE(runMessageLoopUntil([&] { return p.getClient()->getStream().getStreamLatency() == expected; }))
            << p.getClient()->getStream().getStreamLatency();
        ASSERT_TRUE(runMessageLoopUntil([&] { return p.getLatencySamples() == expected; }))
            << "the host is told " << p.getLatencySamples();
        EXPECT_EQ(device().getDriver().getSettings().extraLatency.get(), 40) << "the measured figure is kept";
        EXPECT_EQ(pedal->getState().calibrationStarts, 0) << "and nothing measures the loop again";

        if (step.letGoAfter)
        {
            p.disconnectUsbClient();
            pedal->waitUntilIdle();
        }
    }

    auto& registry = p.getRegistry();
    registry.writePendingSettings();
    const auto saved = juce::parseXML(registry.getSettingsFile(&device()));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getIntAttribute("extraLatency"), 40) << "and saved";

    host.stop();
    EXPECT_EQ(host.getViolations(), 0u);
}
