/*
 * Tests how a pedal driver takes on and gives up a connection: it learns the pedal's device byte
 * from an announce, then takes mode, channel and firmware version from a connect reply, and drops
 * both on disconnect. One half feeds hand-built frames straight into the driver and checks the
 * result at once, since no port or message loop is involved. The other half scans a virtual
 * platform for a pedal, performs real handshakes and has to run the message loop until the replies
 * arrive. In both halves a recording listener counts notifications, which separates an accepted
 * frame from an ignored one where the status alone would not.
 */
#include "DeviceTestSupport.h"

using namespace device_tests;
using namespace SysexProtocol;
using testing_support::runMessageLoopUntil;

namespace
{
/** A driver fed directly, with no ports behind it (a platform without pedals). */
struct FedDriver
{
    // Declaration order matters here: the device is built from the platform, and the driver
    // reference is bound to a device that must already exist.
    std::shared_ptr<VirtualPlatform> platform = std::make_shared<VirtualPlatform>();
    UsbDevice device{platform, "KVO-0001", {"KVO-0001 MIDI 1", "in"}, {"KVO-0001 MIDI 1", "out"}};
    UsbDeviceDriver& driver = device.getDriver();
    DriverEvents events;

    FedDriver() { driver.addListener(&events); }
    // The destructor body runs before the members go, so the listener is removed while both the
    // driver and the event recorder still exist.
    ~FedDriver() { driver.removeListener(&events); }

    void feed(const juce::MidiMessage& m) { driver.incomingMidiMessage(nullptr, m); }
};

/** A registry with one virtual pedal, found and ready. */
struct PedalRig
{
    // Declared first, so the virtual platform is in force before the registry is built and stays
    // so until after the registry is destroyed.
    ScopedVirtualPlatform scoped;
    std::shared_ptr<VirtualPedal> pedal;
    UsbBaseDeviceManager<UsbDevice> registry{scoped.platform};
    UsbDevice* device = nullptr;
    DriverEvents events;

    explicit PedalRig(int channelNibble = 3)
    {
        // The pedal has to be on the platform before the scan, which then finds it as the only
        // device, at index 0.
        pedal = scoped.add("KVO-0001", channelNibble);
        registry.scanForDevices();
        device = registry.getDevice(0);
        driver().addListener(&events);
    }
    ~PedalRig()
    {
        if (device != nullptr)
            driver().removeListener(&events);
    }

    UsbDeviceDriver& driver() { return device->getDriver(); }

    bool connect(int mode)
    {
        // Waiting for a rise over the earlier count, not for a non-zero one, lets a test connect
        // twice on one rig without the first notification satisfying the second wait.
        const int before = events.connected;
        driver().connect(mode);
        return runMessageLoopUntil([&] { return events.connected > before; });
    }

    /** The frames the pedal received from the computer. */
    std::vector<juce::MidiMessage> sentFrames()
    {
        // Frames may still be on their way to the pedal; without this wait the copy below could
        // miss the last ones sent.
        pedal->waitUntilIdle();
        std::vector<juce::MidiMessage> frames;
        for (const auto& m : pedal->getReceivedMessages())
            frames.push_back(m);
        return frames;
    }
};
} // namespace

//==============================================================================
TEST(Driver, LearnsTheDeviceByteOnlyFromAnAnnounce)
{
    FedDriver fed;
    // A connect reply before any announce is ignored.
    fed.feed(pedalFrame(0x21, 1, 2, ConnectAudio, {1, 2, 0, 3, 0, 4}));
    EXPECT_EQ(fed.driver.getStatus(), modeNone);
    EXPECT_EQ(fed.events.connected, 0);
    EXPECT_TRUE(fed.events.messages.empty());

    // An announce with D = 0 teaches nothing.
    fed.feed(pedalFrame(0x00, 1, 0, Announce));
    EXPECT_EQ(fed.driver.getDeviceByte(), 0);

    fed.feed(pedalFrame(0x21, 1, 0, Announce));
    EXPECT_EQ(fed.driver.getDeviceByte(), 0x21);
    EXPECT_TRUE(fed.events.messages.empty()); // the announce itself is not delivered

    // A second announce with another byte is dropped; frames with that byte too.
    fed.feed(pedalFrame(0x33, 1, 0, Announce));
    EXPECT_EQ(fed.driver.getDeviceByte(), 0x21);
    fed.feed(pedalFrame(0x33, 1, 2, ConnectControl, {1, 2, 0, 3, 0, 4}));
    EXPECT_EQ(fed.driver.getStatus(), modeNone);

    fed.feed(pedalFrame(0x21, 1, 2, ConnectControl, {1, 2, 0, 3, 0, 4}));
    EXPECT_EQ(fed.driver.getStatus(), modeControl);
    EXPECT_EQ(fed.driver.getChannel(), 2);
    // The payload holds the version as pairs of nibbles, high one first: 1, 2 gives 1 * 16 + 2 =
    // 18, then 0, 3 gives 3 and 0, 4 gives 4, packed as 0x120304.
    EXPECT_EQ(fed.driver.getFirmwareVersion(), (18 << 16) | (3 << 8) | 4);
    EXPECT_EQ(fed.events.connected, 1);
    EXPECT_EQ(fed.events.statusChanges, 1);
    // Of the six frames fed, only the accepted reply reaches the listener.
    EXPECT_EQ(fed.events.messages.size(), 1u);
}

TEST(Driver, AConnectReplyWithAShortPayloadConnectsWithAnUnknownVersion)
{
    for (int size = 0; size < 6; ++size)
    {
        // A fresh driver for each size, so that a status or version left by the previous round
        // cannot satisfy the checks.
        FedDriver fed;
        fed.feed(pedalFrame(0x21, 1, 0, Announce));
        std::vector<juce::uint8> payload{1, 2, 0, 3, 0, 4};
        payload.resize((size_t)size);
        fed.feed(pedalFrame(0x21, 1, 4, ConnectControl, payload));
        EXPECT_EQ(fed.driver.getStatus(), modeControl) << size;
        EXPECT_EQ(fed.driver.getChannel(), 4) << size;
        // A partial version is not reported either: with size 4 the payload 1, 2, 0, 3 would
        // already give 18 and 3, yet the result is 0.
        EXPECT_EQ(fed.driver.getFirmwareVersion(), 0) << size;
    }
}

TEST(Driver, AConnectReplyAfterWeLetGoIsIgnoredUntilTheNextConnect)
{
    // A pedal that said Disconnected (or a reply that crossed our Disconnect) and then answers a
    // connect nobody sent must not leave the pedal connected, its audio open, for no instance.
    FedDriver fed;
    fed.feed(pedalFrame(0x21, 1, 0, Announce));
    // A new driver takes a reply although connect() was not called; only after disconnect() does a
    // reply need a connect() first.
    fed.feed(pedalFrame(0x21, 1, 2, ConnectControl, {1, 2, 0, 3, 0, 4}));
    ASSERT_EQ(fed.driver.getStatus(), modeControl);
    fed.feed(pedalFrame(0x21, 1, 2, Disconnected));
    fed.driver.disconnect();

    // disconnect() forgets the device byte, so it is taught again; otherwise the replies below
    // would be dropped for their unknown byte and the test would prove nothing about the missing
    // connect.
    fed.feed(pedalFrame(0x21, 1, 0, Announce));
    const auto connectedBefore = fed.events.connected;
    for (const auto reply : {ConnectAudio, ConnectControl, ConnectPedalboard})
    {
        fed.feed(pedalFrame(0x21, 1, 2, reply, {1, 2, 0, 3, 0, 4}));
        EXPECT_EQ(fed.driver.getStatus(), modeNone) << (int)reply;
    }
    EXPECT_EQ(fed.events.connected, connectedBefore);

    fed.driver.connect(modeAudio);
    fed.feed(pedalFrame(0x21, 1, 0, Announce));
    fed.feed(pedalFrame(0x21, 1, 2, ConnectAudio, {1, 2, 0, 3, 0, 4}));
    EXPECT_EQ(fed.driver.getStatus(), modeAudio);
    // The count is the real proof that the reply was accepted, because connect() can show the
    // requested mode in the status before any answer.
    EXPECT_EQ(fed.events.connected, connectedBefore + 1);
    fed.driver.disconnect();
}

TEST(Driver, MalformedFramesChangeNothingAndAreNotDelivered)
{
    FedDriver fed;
    fed.feed(pedalFrame(0x21, 1, 0, Announce));
    fed.feed(pedalFrame(0x21, 1, 1, ConnectControl, {1, 2, 0, 3, 0, 4}));
    ASSERT_EQ(fed.events.messages.size(), 1u);

    // Where a row carries 0x14, that is command 1 on channel 4. The driver is on channel 1, so a
    // frame wrongly accepted as a reply would show in the channel check below.
    const std::vector<std::vector<juce::uint8>> malformed{
        {0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x02, 0x21, 0x14, 0xF7},       // seven data bytes
        {0xF0, 0x00, 0x6D, 0x3A, 0x01, 0x02, 0x21, 0x14, 0x00, 0xF7}, // wrong header
        {0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x02, 0x21, 0x14, 0x04, 0x00}, // no terminator
        {0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x02, 0x21, 0x14, 0x84, 0xF7}, // status byte inside
        {0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x02, 0x00, 0x14, 0x04, 0xF7}, // D = 0
        {0xF0, 0xF7},
        {0xF0},
    };
    for (const auto& bytes : malformed)
        fed.feed(rawMessage(bytes));
    EXPECT_EQ(fed.driver.getStatus(), modeControl);
    EXPECT_EQ(fed.driver.getDeviceByte(), 0x21);
    EXPECT_EQ(fed.driver.getChannel(), 1);
    EXPECT_EQ(fed.events.messages.size(), 1u);
    EXPECT_EQ(fed.events.statusChanges, 1);

    // Non-SysEx messages are passed on raw.
    fed.feed(rawMessage({0xB0, 7, 100}));
    EXPECT_EQ(fed.events.messages.size(), 2u);
}

TEST(Driver, OtherCommandOneKindsAreDeliveredWithoutAction)
{
    FedDriver fed;
    // Needed so that the next two frames carry a known byte. The announce itself is not delivered,
    // which leaves exactly two messages to count.
    fed.feed(pedalFrame(0x21, 1, 0, Announce));
    fed.feed(pedalFrame(0x21, 1, 0, 9));
    fed.feed(pedalFrame(0x21, 1, 0, Calibrate));
    EXPECT_EQ(fed.driver.getStatus(), modeNone);
    EXPECT_EQ(fed.events.messages.size(), 2u);
    EXPECT_EQ(fed.events.statusChanges, 0);
}

TEST(Driver, ConnectOutsideTheModesLeavesStatusNone)
{
    FedDriver fed;
    fed.driver.connect(modeNone);
    EXPECT_EQ(fed.driver.getStatus(), modeNone);
    fed.driver.connect(7);
    EXPECT_EQ(fed.driver.getStatus(), modeNone);
}

//==============================================================================
TEST(DriverWithPedal, HandshakeInEachMode)
{
    struct Case
    {
        int mode;
        juce::uint8 request;
        bool audio;
    };
    const Case cases[] = {{modeAudio, ConnectAudio, true},
                          {modeControl, ConnectControl, false},
                          {modePedalboard, ConnectPedalboard, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        PedalRig rig;
        auto& settings = rig.driver().getSettings();
        // Set before connecting, because the audio device opened during the handshake must already
        // use this block size.
        settings.blockSize.setValue(128, nullptr);
        settings.extraLatency.setValue(500, nullptr);

        ASSERT_TRUE(rig.connect(c.mode));
        EXPECT_EQ(rig.driver().getStatus(), c.mode);
        EXPECT_EQ(rig.driver().getDeviceByte(), rig.pedal->getConfig().deviceByte);
        EXPECT_EQ(rig.driver().getChannel(), 3);
        EXPECT_EQ(SysexProtocol::versionToString(rig.driver().getFirmwareVersion()), "18.3.4");
        EXPECT_EQ(rig.events.statusChanges, 1);
        EXPECT_EQ(rig.pedal->getState().mode, c.mode);

        // The request went out with D = 0 and channel nibble 1.
        const auto frames = rig.sentFrames();
        ASSERT_FALSE(frames.empty());
        // Raw layout: 0xF0 at index 0, five header bytes, the device byte at 6, command and
        // channel nibbles at 7, the sub-command at 8.
        const auto* first = frames.front().getRawData();
        EXPECT_EQ(first[6], 0);
        EXPECT_EQ(first[7], 0x11);
        EXPECT_EQ(first[8], c.request);

        auto* audio = rig.driver().getAudioDevice();
        EXPECT_EQ(audio != nullptr, c.audio);
        if (audio != nullptr)
        {
            EXPECT_EQ(audio->getName(), "KVO-0001");
            EXPECT_EQ(audio->getCurrentBufferSizeSamples(), 128);
            EXPECT_EQ(audio->getCurrentSampleRate(), 44100.0);
            // The channel set is a bit mask: 3 is binary 11, so channels 0 and 1 are both active.
            EXPECT_EQ(audio->getActiveInputChannels().toInteger(), 3);
            EXPECT_EQ(audio->getActiveOutputChannels().toInteger(), 3);
            EXPECT_TRUE(runMessageLoopUntil([&] { return rig.driver().getAudioCallbackCount() > 5; }));
        }
        EXPECT_EQ(settings.extraLatency.get(), 500) << "every role keeps the measured figure";
    }
}

TEST(DriverWithPedal, AControlReplyClosesRunningAudio)
{
    PedalRig rig;
    ASSERT_TRUE(rig.connect(modeAudio));
    ASSERT_NE(rig.driver().getAudioDevice(), nullptr);

    // Requested without a disconnect first, so audio is still running when the control reply
    // arrives.
    rig.driver().sendConnectRequest(modeControl);
    ASSERT_TRUE(runMessageLoopUntil([&] { return rig.driver().getStatus() == modeControl; }));
    EXPECT_EQ(rig.driver().getAudioDevice(), nullptr);
    // Taken once the device is gone; the count must then stand still for 100 ms, which shows that
    // no callback outlives the close.
    const auto callbacks = rig.driver().getAudioCallbackCount();
    testing_support::runMessageLoopFor(100);
    EXPECT_EQ(rig.driver().getAudioCallbackCount(), callbacks);
}

TEST(DriverWithPedal, DisconnectedReportClosesAudioAndNotifies)
{
    PedalRig rig;
    ASSERT_TRUE(rig.connect(modePedalboard));
    ASSERT_NE(rig.driver().getAudioDevice(), nullptr);
    rig.pedal->reportDisconnected();
    ASSERT_TRUE(runMessageLoopUntil([&] { return rig.driver().getStatus() == modeNone; }));
    EXPECT_EQ(rig.driver().getAudioDevice(), nullptr);
    // One change for the connection and one for its loss.
    EXPECT_EQ(rig.events.statusChanges, 2);
}

TEST(DriverWithPedal, DisconnectClearsTheDeviceByteAndANewConnectionNeedsANewAnnounce)
{
    PedalRig rig;
    ASSERT_TRUE(rig.connect(modeAudio));
    rig.driver().disconnect();
    EXPECT_EQ(rig.driver().getStatus(), modeNone);
    EXPECT_EQ(rig.driver().getDeviceByte(), 0);
    EXPECT_EQ(rig.driver().getAudioDevice(), nullptr);
    EXPECT_FALSE(rig.driver().getMidiDevice().isOutputOpen());

    const auto frames = rig.sentFrames();
    const auto* last = frames.back().getRawData();
    // The driver's own byte already reads 0 here, yet the farewell frame carries the learnt one,
    // so it must be built before the byte is cleared.
    EXPECT_EQ(last[6], rig.pedal->getConfig().deviceByte);
    EXPECT_EQ(last[7] >> 4, 1);
    EXPECT_EQ(last[8], Disconnect);
    EXPECT_EQ(rig.pedal->getState().mode, 0);

    // Without an announce the pedal's replies would be ignored; the pedal announces again.
    ASSERT_TRUE(rig.connect(modeControl));
    EXPECT_EQ(rig.driver().getDeviceByte(), rig.pedal->getConfig().deviceByte);
    rig.driver().disconnect();
}

TEST(DriverWithPedal, AQuietPedalKeepsItsStatusAndNoKeepAliveIsSent)
{
    PedalRig rig;
    ASSERT_TRUE(rig.connect(modeControl));
    // Silenced only after the handshake, so the pedal is connected and still plugged in but no
    // longer replies.
    rig.pedal->setAnswering(false);
    testing_support::runMessageLoopFor(1200);
    EXPECT_EQ(rig.driver().getStatus(), modeControl);
    for (const auto& frame : rig.sentFrames())
        EXPECT_NE(frame.getRawData()[8], KeepAlive);
}

TEST(DriverWithPedal, ANeverAnsweringPedalLeavesTheRequestedStatus)
{
    PedalRig rig;
    rig.pedal->setAnswering(false);
    // Calls the driver directly, as the rig's connect() would wait for a notification that does
    // not come.
    rig.driver().connect(modeAudio);
    testing_support::runMessageLoopFor(300);
    EXPECT_EQ(rig.driver().getStatus(), modeAudio);
    EXPECT_EQ(rig.events.connected, 0);
    EXPECT_EQ(rig.driver().getAudioDevice(), nullptr);
}

TEST(DriverWithPedal, StoredChannelFifteenStillSendsAValidCommandByte)
{
    PedalRig rig(15);
    ASSERT_TRUE(rig.connect(modeControl));
    EXPECT_EQ(rig.driver().getChannel(), 15);
    const juce::uint8 pair[] = {106, 80};
    rig.driver().sendSysExMessage(paramChangeCommand, ParamChange, pair, 2);
    const auto frames = rig.sentFrames();
    const auto& last = frames.back();
    // High nibble 2 is the command and the low nibble is 0: the stored 15 is not sent as it
    // stands, and nothing spills over into the command.
    EXPECT_EQ(last.getRawData()[7], 0x20);
    // Skips the opening 0xF0 and the closing 0xF7; every byte between them in a SysEx message must
    // stay below 0x80.
    for (int i = 1; i < last.getRawDataSize() - 1; ++i)
        EXPECT_LT(last.getRawData()[i], 0x80);
    // The pair is a parameter number and its value: 106 addresses adcL, which becomes 80.
    EXPECT_EQ(rig.pedal->getState().adcL, 80);
}

TEST(DriverWithPedal, UnpluggedPedalSwallowsSendsSilently)
{
    PedalRig rig;
    ASSERT_TRUE(rig.connect(modeControl));
    rig.pedal->unplug();
    const juce::uint8 pair[] = {106, 10};
    rig.driver().sendSysExMessage(paramChangeCommand, ParamChange, pair, 2);
    rig.driver().sendSysExMessage(paramChangeCommand, ParamChange, nullptr, 2); // null payload: dropped
    // Had the first send arrived, this would read 10.
    EXPECT_EQ(rig.pedal->getState().adcL, 63);
    // Letting go of a pedal that is already unplugged must work as well.
    rig.driver().disconnect();
}
