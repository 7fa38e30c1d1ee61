/*
 * Exercises a pedal simulated in software, from its text configuration up to the driver that talks
 * to it. Some tests parse settings or hand frames straight to the protocol functions; others put a
 * pedal on a scoped virtual platform and reach it through a device registry and driver, or feed
 * frames into it directly. Frames sent to a pedal are handled asynchronously, so a test waits for
 * it to be idle before reading its state, and runs the message loop before looking for what the
 * driver's listener has collected. A pedal's generation number ties a sender to one plugged-in
 * period.
 */
#include "DeviceTestSupport.h"
#include <algorithm>

using namespace device_tests;
using namespace SysexProtocol;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

TEST(VirtualPedalConfig, ParsesTheEnvironmentSyntax)
{
    struct Case
    {
        const char* text;
        juce::StringArray identities;
    };
    // A bare number stands for that many pedals: 3 gives KVO-0001 to KVO-0003. Identities and
    // numbers can be mixed, and in the last case the 2 adds KVO-0002 and KVO-0003 without
    // repeating the KVO-0001 already listed. Listed order is kept, so KVO-00B0 stays ahead of
    // KVO-00A0.
    const Case cases[] = {
        {"", {}},
        {"0", {}},
        {"off", {}},
        {"1", {"KVO-0001"}},
        {"on", {"KVO-0001"}},
        {"3", {"KVO-0001", "KVO-0002", "KVO-0003"}},
        {"KVO-00B0, KVO-00A0", {"KVO-00B0", "KVO-00A0"}},
        {"KVO-0001,2", {"KVO-0001", "KVO-0002", "KVO-0003"}},
    };
    for (const auto& c : cases)
    {
        juce::String error;
        // An empty list is a successful parse meaning no pedals; a missing value means the text
        // was refused. The two must stay distinct, as "off" is valid.
        const auto pedals = VirtualPedalConfig::parseList(c.text, error);
        ASSERT_TRUE(pedals.has_value()) << c.text << ": " << error;
        juce::StringArray identities;
        for (const auto& p : *pedals)
            identities.add(p.identity);
        EXPECT_EQ(identities, c.identities) << c.text;
    }

    juce::String error;
    // Options follow the identity as colon-separated key=value pairs. Each value here differs from
    // the others, so an option stored in the wrong field would show up.
    const auto tuned = VirtualPedalConfig::parseList(
        "KVO-07A1:drift=100:jitter=0.5:latency=128:byte=9:channel=15:unplug=8000:replug=1500:play=2000", error);
    ASSERT_TRUE(tuned.has_value()) << error;
    ASSERT_EQ(tuned->size(), 1u);
    const auto& p = tuned->front();
    EXPECT_EQ(p.identity, "KVO-07A1");
    EXPECT_DOUBLE_EQ(p.driftPpm, 100.0);
    EXPECT_DOUBLE_EQ(p.jitterMs, 0.5);
    EXPECT_EQ(p.loopLatency, 128);
    EXPECT_EQ(p.deviceByte, 9);
    EXPECT_EQ(p.channelNibble, 15);
    EXPECT_EQ(p.unplugAfterMs, 8000);
    EXPECT_EQ(p.replugAfterMs, 1500);
    EXPECT_EQ(p.playEveryMs, 2000);

    // One malformed part refuses the whole list, even beside a valid entry, as in
    // "KVO-0001,,KVO-0002". The cases cover lower-case hex digits, a count of 17, keys that are
    // unknown or lack a value, numbers out of range or of the wrong kind, and a repeated identity.
    for (const char* bad :
         {"KVO-07a1", "17", "KVO-0001:drift", "KVO-0001:speed=3", "KVO-0001:byte=0", "KVO-0001:byte=128",
          "KVO-0001:jitter=-1", "KVO-0001,,KVO-0002", "KVO-0001,KVO-0001", "KVO-0001:latency=abc", "KVO-0001:byte=1.5",
          "KVO-0001:drift=", "KVO-0001:unplug=-1", "KVO-0001:replug=-1", "KVO-0001:play=-5", "KVO-0001:play=0.5"})
    {
        // A fresh string for each case, so a message left by the previous one cannot satisfy the
        // check below.
        juce::String why;
        EXPECT_FALSE(VirtualPedalConfig::parseList(bad, why).has_value()) << bad;
        EXPECT_TRUE(why.isNotEmpty()) << bad;
    }
}

TEST(VirtualPedalConfig, EnvironmentChoosesThePlatform)
{
    // The variable belongs to the whole process and would leak into later tests, so its value is
    // kept here and put back at the end. An unset variable reads as empty, which is why an empty
    // value is restored by unsetting it.
    const auto previous = juce::SystemStats::getEnvironmentVariable(Platform::virtualPedalsVariable, {});
    setenv(Platform::virtualPedalsVariable, "KVO-00C0,KVO-00C1", 1);
    auto platform = Platform::createFromEnvironment();
    auto* virtualPlatform = dynamic_cast<VirtualPlatform*>(platform.get());
    ASSERT_NE(virtualPlatform, nullptr);
    EXPECT_EQ(virtualPlatform->getMidiInputs().size(), 2);

    for (const char* text : {"off", "KVO-bad"})
    {
        setenv(Platform::virtualPedalsVariable, text, 1);
        // A malformed list yields the same kind of platform as "off". The temporary platform lives
        // until the end of the full expression, so the cast pointer is compared while its object
        // still exists.
        EXPECT_EQ(dynamic_cast<VirtualPlatform*>(Platform::createFromEnvironment().get()), nullptr) << text;
    }
    if (previous.isEmpty())
        unsetenv(Platform::virtualPedalsVariable);
    else
        setenv(Platform::virtualPedalsVariable, previous.toRawUTF8(), 1);
}

//==============================================================================
namespace
{
/** A connected driver on one virtual pedal, in Control mode (no audio). */
struct ConnectedPedal
{
    // Member order matters: the registry is built from the platform held here, so this must come
    // first, and reverse destruction then takes the registry down before it.
    ScopedVirtualPlatform scoped;
    std::shared_ptr<VirtualPedal> pedal = scoped.add("KVO-0001", 2);
    UsbBaseDeviceManager<UsbDevice> registry{scoped.platform};
    UsbDeviceDriver* driver = nullptr;
    DriverEvents events;

    // The listener is attached before connecting, otherwise the connected event could be missed
    // and the wait would run out. The driver is reached through device 0, which exists only after
    // the scan.
    ConnectedPedal()
    {
        registry.scanForDevices();
        driver = &registry.getDevice(0)->getDriver();
        driver->addListener(&events);
        driver->connect(modeControl);
        EXPECT_TRUE(runMessageLoopUntil([&] { return events.connected == 1; }));
    }
    // This body runs before the members are destroyed, so the driver is detached from events while
    // both still exist.
    ~ConnectedPedal() { driver->removeListener(&events); }

    // Returns null if the message has not arrived when the wait gives up, so callers check the
    // pointer before reading it.
    const juce::MidiMessage* waitFor(int command, int sub)
    {
        runMessageLoopUntil([&] { return events.find(command, sub) != nullptr; });
        return events.find(command, sub);
    }

    void send(juce::uint8 command, juce::uint8 sub, std::vector<juce::uint8> payload)
    {
        driver->sendSysExMessage(command, sub, payload.data(), (int)payload.size());
        // Once this returns the pedal has dealt with the frame and its state can be read. Replies
        // reach the listener separately and still need waitFor.
        pedal->waitUntilIdle();
    }
};

std::vector<juce::uint8> payloadOf(const juce::MidiMessage& m)
{
    // Nine bytes precede the payload: 0xF0, five fixed bytes, the device byte, the command byte
    // and the sub byte. The closing 0xF7 is dropped as well, so a 12-byte message carrying {106,
    // 99} yields those two bytes. The message must be a complete frame, as the length is not
    // checked.
    return {m.getRawData() + 9, m.getRawData() + m.getRawDataSize() - 1};
}
} // namespace

TEST(VirtualPedal, AppliesParamChangesAndWrittenPresets)
{
    ConnectedPedal rig;
    rig.send(paramChangeCommand, ParamChange, {105, 20});
    rig.send(paramChangeCommand, ParamChange, {113, 30});
    rig.send(paramChangeCommand, ParamChange, {115, 64});
    rig.send(paramChangeCommand, ParamChange, {110, 0});
    auto state = rig.pedal->getState();
    // Parameter 105 sets both input levels at once, while 113 sets the left output alone. The
    // right output reads 63 rather than 30, so switching the link on with 115 does not copy the
    // left level across.
    EXPECT_EQ(state.adcL, 20);
    EXPECT_EQ(state.adcR, 20);
    EXPECT_EQ(state.dacL, 30);
    EXPECT_EQ(state.dacR, 63);
    EXPECT_EQ(state.dacLink, 1);
    EXPECT_FALSE(state.effectOn);

    // The settings sit in the last seven of the record's 25 bytes. Their values differ from the
    // state left by the parameter changes, so the checks below show that the write replaced it;
    // the final 3 sets both modified and effectOn.
    std::vector<juce::uint8> record(25, 0);
    record[18] = 1;
    record[19] = 2;
    record[20] = 1;
    record[21] = 4;
    record[22] = 5;
    record[23] = 0;
    record[24] = 3;
    rig.send(presetCommand, PresetWriteCurrent, record);
    state = rig.pedal->getState();
    EXPECT_EQ(state.adcL, 1);
    EXPECT_EQ(state.adcR, 2);
    EXPECT_EQ(state.adcLink, 1);
    EXPECT_EQ(state.dacL, 4);
    EXPECT_EQ(state.dacR, 5);
    EXPECT_EQ(state.dacLink, 0);
    EXPECT_TRUE(state.modified);
    EXPECT_TRUE(state.effectOn);

    // SysEx data bytes carry seven bits, so 300 does not fit in one and travels as two.
    const auto latency = encodeStreamLatency(300);
    rig.send(streamLatencyCommand, StreamLatencyReport, {latency[0], latency[1]});
    EXPECT_EQ(rig.pedal->getState().streamLatencyMs, 300);
}

TEST(VirtualPedal, AnswersPresetReadsWithRecords)
{
    ConnectedPedal rig;
    // Storing at 99 and then moving on to 11 makes the two presets differ, so a reply built from
    // the wrong one is caught.
    rig.send(paramChangeCommand, ParamChange, {106, 99});
    rig.pedal->storeCurrentPreset();
    rig.send(paramChangeCommand, ParamChange, {106, 11});

    rig.send(presetCommand, PresetReadCurrent, {});
    const auto* current = rig.waitFor(0, PresetCurrent);
    ASSERT_NE(current, nullptr);
    auto record = payloadOf(*current);
    ASSERT_EQ(record.size(), 25u);
    EXPECT_EQ(record[18], 11);
    // Byte 7 of the raw message holds the command in its high nibble and the channel in its low
    // one; the 2 is what the rig gave the pedal when adding it.
    EXPECT_EQ(current->getRawData()[7] & 0x0F, 2);
    // A data byte of 0x80 or more would be taken for a MIDI status byte and break the message.
    for (size_t i = 0; i < 24; ++i)
        EXPECT_LT(record[i], 0x80);

    rig.send(presetCommand, PresetReadStored, {});
    const auto* stored = rig.waitFor(0, PresetStored);
    ASSERT_NE(stored, nullptr);
    record = payloadOf(*stored);
    ASSERT_EQ(record.size(), 25u);
    EXPECT_EQ(record[18], 99);
}

TEST(VirtualPedal, ReportsItsOwnControls)
{
    ConnectedPedal rig;
    rig.pedal->turnKnob(113, 42);
    rig.pedal->pressFootswitch();
    rig.pedal->sendProgramChangeZero();
    rig.pedal->sendIndicatorState(1);
    rig.send(connectionCommand, Calibrate, {1}); // CalibrateStart → CalibrateNow

    // The calibration request was made last, so once its answer is here the earlier reports are
    // expected to be in the list too.
    ASSERT_TRUE(runMessageLoopUntil([&] { return rig.events.find(1, Calibrate) != nullptr; }));
    std::vector<std::vector<juce::uint8>> paramChanges;
    for (const auto& m : rig.events.messages)
        if ((m.getRawData()[7] >> 4) == paramChangeCommand)
            paramChanges.push_back(payloadOf(m));
    // The footswitch reports 110 with value 0 because the effect was on at the start and the press
    // switched it off. Comparing the complete list also catches a report sent twice or out of
    // order.
    const std::vector<std::vector<juce::uint8>> expected{{113, 42}, {110, 0}};
    EXPECT_EQ(paramChanges, expected);
    ASSERT_NE(rig.events.find(3, 0), nullptr);
    const auto* indicator = rig.events.find(4, IndicatorState);
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(payloadOf(*indicator), std::vector<juce::uint8>{1});
    EXPECT_EQ(rig.pedal->getState().calibrationStarts, 1);
    EXPECT_EQ(rig.pedal->getState().dacL, 42);
    EXPECT_FALSE(rig.pedal->getState().effectOn);
}

TEST(VirtualPedal, PlaysItselfWhenItsConfigurationSaysSo)
{
    // A long host run has the pedal's footswitch and knobs move from its side: a fixed round,
    // each move reported as the pedal's own ParamChange, levels never low enough to silence it.
    ScopedVirtualPlatform scoped;
    VirtualPedalConfig config;
    // At 40 ms a move, the round of six takes about a quarter of a second.
    config.playEveryMs = 40;
    auto pedal = scoped.platform->addPedal(config);
    UsbBaseDeviceManager<UsbDevice> registry{scoped.platform};
    registry.scanForDevices();
    auto& driver = registry.getDevice(0)->getDriver();
    DriverEvents events;
    driver.addListener(&events);
    driver.connect(modeControl);

    const std::vector<std::vector<juce::uint8>> round{{110, 0}, {106, 48}, {113, 90}, {110, 64}, {106, 63}, {113, 63}};
    std::vector<std::vector<juce::uint8>> moves;
    ASSERT_TRUE(runMessageLoopUntil(
        [&]
        {
            // The collected messages keep growing, so the list is rebuilt on each poll; without
            // the clear, earlier moves would be added again.
            moves.clear();
            for (const auto& m : events.messages)
                if ((m.getRawData()[7] >> 4) == paramChangeCommand)
                    moves.push_back(payloadOf(m));
            // One move more than the round has, so the wrap from its last entry back to the first
            // is covered.
            return moves.size() >= round.size() + 1;
        }));
    driver.removeListener(&events);

    // Moves made before the connection are not heard; from the first one heard the round goes on.
    const auto start = std::find(round.begin(), round.end(), moves.front());
    ASSERT_NE(start, round.end());
    // If the first move heard is {110, 64}, start is at index 3 and move 3 is compared with entry
    // (3 + 3) % 6 = 0. The six entries differ from one another, so the search finds a single
    // possible starting point.
    for (size_t i = 0; i < moves.size(); ++i)
        EXPECT_EQ(moves[i], round[((size_t)(start - round.begin()) + i) % round.size()]) << "move " << i;
}

TEST(VirtualPedal, IgnoresFramesForAnotherDeviceByte)
{
    ScopedVirtualPlatform scoped;
    auto pedal = scoped.add("KVO-0001");
    const auto before = pedal->getState();
    const int generation = pedal->getGeneration();
    // The pedal answers to 0x21, so this frame is counted as ignored and its 5 is not applied. The
    // next two are accepted, one by the pedal's own byte and one by 0x00, which addresses
    // whichever pedal receives it.
    pedal->receiveFromComputer(pedalFrame(0x22, 2, 1, 0, {106, 5}), generation);
    pedal->receiveFromComputer(pedalFrame(0x21, 2, 1, 0, {106, 6}), generation);
    pedal->receiveFromComputer(pedalFrame(0x00, 2, 1, 0, {107, 7}), generation);
    pedal->waitUntilIdle();
    const auto after = pedal->getState();
    EXPECT_EQ(after.framesIgnored, before.framesIgnored + 1);
    EXPECT_EQ(after.adcL, 6);
    EXPECT_EQ(after.adcR, 7);

    // Ports opened before a replug are dead.
    pedal->unplug();
    pedal->plug();
    // The device byte is right but the generation is the one read before the replug, so the 9 is
    // dropped and the level stays at 6.
    pedal->receiveFromComputer(pedalFrame(0x21, 2, 1, 0, {106, 9}), generation);
    pedal->waitUntilIdle();
    EXPECT_EQ(pedal->getState().adcL, 6);
}

TEST(VirtualPedal, KeepsABoundedHistoryOfWhatItReceived)
{
    // A Standalone session runs for hours: the pedal must not keep every message it was sent.
    ScopedVirtualPlatform scoped;
    auto pedal = scoped.add("KVO-0001");
    const int generation = pedal->getGeneration();
    constexpr int sent = 10 * VirtualPedal::receivedHistoryLength;
    // The value wraps at 128 to remain a valid seven-bit data byte.
    for (int i = 0; i < sent; ++i)
        pedal->receiveFromComputer(pedalFrame(0x21, 2, 1, 0, {106, (juce::uint8)(i % 128)}), generation);
    pedal->waitUntilIdle();

    const auto history = pedal->getReceivedMessages();
    EXPECT_GE(history.size(), VirtualPedal::receivedHistoryLength);
    // The upper bound is twice the nominal length, which leaves room to trim in batches rather
    // than on each message.
    EXPECT_LE(history.size(), 2 * VirtualPedal::receivedHistoryLength);
    // The newest messages are kept, in order.
    ASSERT_FALSE(history.isEmpty());
    // Byte 10 is the second payload byte: parameter number 106 is at 9 and its value follows.
    EXPECT_EQ(history.getLast().getRawData()[10], (sent - 1) % 128);
    // The counter covers messages that have already dropped out of the history.
    EXPECT_EQ(pedal->getState().framesHandled, sent);
}

TEST(VirtualPedalProtocol, FramesThePedalCannotUseChangeNothing)
{
    namespace P = VirtualPedalProtocol;
    const VirtualPedalConfig config;
    // JUCE adds the 0xF0 and 0xF7 itself, so the body leaves them out and its offsets are one
    // lower than in the raw message.
    const auto sysex = [](std::vector<juce::uint8> body)
    { return juce::MidiMessage::createSysExMessage(body.data(), (int)body.size()); };
    const auto frameFor =
        [&](juce::uint8 device, juce::uint8 command, juce::uint8 sub, std::vector<juce::uint8> payload)
    {
        std::vector<juce::uint8> body{0x00, 0x6D, 0x3A, 0x00, 0x02, device, (juce::uint8)(command << 4), sub};
        body.insert(body.end(), payload.begin(), payload.end());
        return sysex(body);
    };

    // Not frames at all: read as nothing.
    for (const auto& message :
         {sysex({0x00, 0x6D, 0x3A, 0x00, 0x02, 0x21, 0x10}), // one byte short
          sysex({0x00, 0x6D, 0x3B, 0x00, 0x02, 0x21, 0x10, 0x01}), juce::MidiMessage::noteOn(1, 60, 1.0f)})
        EXPECT_FALSE(P::readFrame(message).has_value());

    // readFrame returns an optional, and dereferencing it is valid here because frameFor builds
    // the complete eight-byte head. A default configuration listens on 0x21, so 0x22 is another
    // pedal's.
    EXPECT_FALSE(P::isForPedal(*P::readFrame(frameFor(0x22, P::Command::connection, 1, {})), config));
    EXPECT_TRUE(P::isForPedal(*P::readFrame(frameFor(P::anyDevice, P::Command::connection, 1, {})), config));

    // Frames for this pedal that it has no use for: counted, no reply, the state otherwise as it was.
    const struct
    {
        const char* what;
        juce::uint8 command, sub;
        // A parameter change carries number and value pairs, so {104, 1, 111, 1} is two changes to
        // unknown parameters and {106} is half a pair. The preset write has 24 bytes, one fewer
        // than a record.
        std::vector<juce::uint8> payload;
    } cases[] = {
        {"calibrate without its payload byte", P::Command::connection, P::ConnectionSub::calibrate, {}},
        {"calibrate with an unknown payload", P::Command::connection, P::ConnectionSub::calibrate, {7}},
        {"an unknown connection request", P::Command::connection, 9, {}},
        {"a preset write shorter than a record", P::Command::preset, P::PresetSub::writeCurrent,
         std::vector<juce::uint8>(24, 1)},
        {"a parameter the pedal does not have", P::Command::parameters, P::ParameterSub::change, {104, 1, 111, 1}},
        {"a parameter number without its value", P::Command::parameters, P::ParameterSub::change, {106}},
        {"a latency report one byte short", P::Command::streamLatency, 0, {5}},
        {"an unknown command", 9, 0, {1, 2}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new state for each case keeps the counters at zero beforehand, so framesHandled must
        // be exactly 1 afterwards.
        P::State state;
        const auto before = P::currentRecord(state, config);
        const auto response = P::handle(*P::readFrame(frameFor(0x21, c.command, c.sub, c.payload)), state, config);
        EXPECT_TRUE(response.replies.isEmpty());
        EXPECT_FALSE(response.enterBootloader);
        EXPECT_EQ(P::currentRecord(state, config), before);
        EXPECT_EQ(state.mode, P::Mode::none);
        // The state starts at -1, meaning no latency reported, so a half-read report would be
        // visible here.
        EXPECT_EQ(state.streamLatencyMs, -1);
        EXPECT_EQ(state.calibrationStarts + state.calibrationEnds, 0);
        EXPECT_EQ(state.framesHandled, 1);
    }
}

TEST(VirtualPedal, UnplugsItselfWhenItsConfigurationSaysSo)
{
    // Host tests inject an unplug from outside the process through the pedal list.
    ScopedVirtualPlatform scoped;
    VirtualPedalConfig config;
    config.unplugAfterMs = 300;
    // Taken before the pedal is added, so the measured time cannot come out shorter than the
    // pedal's own delay.
    const auto started = juce::Time::getMillisecondCounter();
    auto pedal = scoped.platform->addPedal(config);
    EXPECT_TRUE(pedal->isPresent(VirtualPedal::audioEndpoint));

    // This sleeps without running the message loop, so the unplug has to happen without help from
    // the message thread. The unsigned subtraction stays right when the counter wraps.
    while (pedal->isPresent(VirtualPedal::audioEndpoint) && juce::Time::getMillisecondCounter() - started < 5000)
        juce::Thread::sleep(5);
    const auto after = juce::Time::getMillisecondCounter() - started;
    EXPECT_FALSE(pedal->isPresent(VirtualPedal::midiInputEndpoint));
    // Ten milliseconds of slack below the configured 300 allow for timer rounding.
    EXPECT_GE(after, 290u);
    EXPECT_LT(after, 5000u);
    runMessageLoopFor(400);
    EXPECT_FALSE(pedal->isPresent(VirtualPedal::audioEndpoint)) << "without replug= it stays away";
}

TEST(VirtualPedal, ComesBackWhenItsConfigurationSaysSo)
{
    // unplug= then replug=: a user pulling the cable and plugging it back, from outside the process.
    ScopedVirtualPlatform scoped;
    VirtualPedalConfig config;
    config.unplugAfterMs = 100;
    config.replugAfterMs = 300;
    auto pedal = scoped.platform->addPedal(config);
    const auto generation = pedal->getGeneration();

    ASSERT_TRUE(runMessageLoopUntil([&] { return !pedal->isPresent(VirtualPedal::midiInputEndpoint); }, 5000));
    // The clock starts when the absence is noticed, slightly after the unplug itself, so the gap
    // is checked against 250 ms instead of the configured 300.
    const auto gone = juce::Time::getMillisecondCounter();
    ASSERT_TRUE(runMessageLoopUntil([&] { return pedal->isPresent(VirtualPedal::midiInputEndpoint); }, 5000));
    EXPECT_GE(juce::Time::getMillisecondCounter() - gone, 250u);
    EXPECT_TRUE(pedal->isPresent(VirtualPedal::audioEndpoint));
    // The pedal must return as its normal self and not in its bootloader.
    EXPECT_FALSE(pedal->isPresent(VirtualPedal::bootInputEndpoint));
    EXPECT_GT(pedal->getGeneration(), generation) << "its old handles stay dead";
    runMessageLoopFor(400);
    EXPECT_TRUE(pedal->isPresent(VirtualPedal::audioEndpoint)) << "once";
}
